// The `app` plugin: the application's name, version and identifier.
#include "framework/plugins/command_plugin.h"
#include "framework/plugins/plugins.h"

namespace zelk::plugins {

namespace {
// The commands are registered with add_sync, so the reply is given before invoke() returns, and
// none of them looks at its arguments.
class AppPlugin : public CommandPlugin {
 public:
  AppPlugin() : CommandPlugin("app") {
    // The context is read from the App at each call; the plugin keeps no copy of it.
    add_sync("version", [](App& app, const json&) -> Reply { return Answer(json(app.context().version)); });
    add_sync("name", [](App& app, const json&) -> Reply { return Answer(json(app.context().product_name)); });
    add_sync("identifier", [](App& app, const json&) -> Reply { return Answer(json(app.context().identifier)); });
    add_sync("framework_version", [](App&, const json&) -> Reply { return Answer(json(ZELK_VERSION)); });
    // Null is a successful answer here, not a rejection.
    add_sync("bundle_type", [](App&, const json&) -> Reply { return Answer(json(nullptr)); });
  }
};
}  // namespace

std::unique_ptr<Plugin> make_app_plugin() { return std::make_unique<AppPlugin>(); }

}  // namespace zelk::plugins
