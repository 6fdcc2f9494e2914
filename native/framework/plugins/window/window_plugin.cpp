// The `window` plugin: the window's theme (light, dark, or the system's).
#include "framework/plugins/command_plugin.h"
#include "framework/plugins/plugins.h"

namespace zelk::plugins {

namespace {
class WindowPlugin : public CommandPlugin {
 public:
  WindowPlugin() : CommandPlugin("window") {
    add_sync("set_theme", [](App& app, const json& args) -> Reply {
      constexpr std::string_view cmd = "plugin:window|set_theme";
      ZELK_TRY(label, read_opt_arg<std::string>(args, cmd, "label"));
      ZELK_TRY(value, read_opt_arg<std::string>(args, cmd, "value"));
      // `*value` asks whether a theme was given, `**value` is its text. With none given the check
      // is skipped and the empty optional goes on to the backend. The match is exact, so "Dark" is
      // refused.
      if (*value && **value != "light" && **value != "dark")
        return fail(invalid_args_error(cmd, "value", "unknown variant `" + **value + "`, expected `light` or `dark`"));
      ZELK_CHECK(app.backend().set_theme(label->value_or("main"), *value));
      return Answer(json(nullptr));
    });
    add_sync("theme", [](App& app, const json& args) -> Reply {
      ZELK_TRY(label, read_opt_arg<std::string>(args, "plugin:window|theme", "label"));
      // Falls back to "main" just as `set_theme` does, so a caller that omits the label in both
      // commands reads the window it changed.
      return Answer(json(app.backend().theme(label->value_or("main"))));
    });
  }
};
}  // namespace

std::unique_ptr<Plugin> make_window_plugin() { return std::make_unique<WindowPlugin>(); }

}  // namespace zelk::plugins
