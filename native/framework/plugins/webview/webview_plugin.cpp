// The `webview` plugin: the page's zoom factor.
#include "framework/plugins/command_plugin.h"
#include "framework/plugins/plugins.h"

namespace zelk::plugins {

namespace {
class WebviewPlugin : public CommandPlugin {
 public:
  WebviewPlugin() : CommandPlugin("webview") {
    add_sync("set_webview_zoom", [](App& app, const json& args) -> Reply {
      constexpr std::string_view cmd = "plugin:webview|set_webview_zoom";
      auto value = read_arg<double>(args, cmd, "value");
      if (!value) return fail(value.error());
      auto label = read_opt_arg<std::string>(args, cmd, "label");
      if (!label) return fail(label.error());
      if (!(*value >= 0.2 && *value <= 5.0)) return fail("zoom must be between 0.2 and 5");
      if (auto ok = app.backend().set_zoom(label->value_or("main"), *value); !ok) return fail(ok.error());
      return Answer(json(nullptr));
    });
  }
};
}  // namespace

std::unique_ptr<Plugin> make_webview_plugin() { return std::make_unique<WebviewPlugin>(); }

}  // namespace zelk::plugins
