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
      ZELK_TRY(value, read_arg<double>(args, cmd, "value"));
      ZELK_TRY(label, read_opt_arg<std::string>(args, cmd, "label"));
      // Written as a negated range so that NaN, for which both comparisons are false, is refused
      // too; `*value < 0.2 || *value > 5.0` would let it through. Exactly 0.2 and 5 pass.
      if (!(*value >= 0.2 && *value <= 5.0)) return fail("zoom must be between 0.2 and 5");
      // Without a label the call goes to "main"; a backend error becomes the reply.
      ZELK_CHECK(app.backend().set_zoom(label->value_or("main"), *value));
      return Answer(json(nullptr));
    });
  }
};
}  // namespace

std::unique_ptr<Plugin> make_webview_plugin() { return std::make_unique<WebviewPlugin>(); }

}  // namespace zelk::plugins
