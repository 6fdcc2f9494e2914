/*
 * Fills a fixed tray configuration from the application context and passes it to the platform
 * backend, from a step that the module registers for the Shell phase of setup.
 */
#include "commands/tray.h"

#include "commands/common/module.h"

#include <cstdio>

namespace zelk {

platform::TrayConfig tray_config(const AppContext& context) {
  platform::TrayConfig t;
  t.tooltip = "Zelk";
  t.items = {{"show", "Show Zelk", true}, {"quit", "Quit", true}};
  t.menu_on_left_click = false;
  t.icon_path = context.default_window_icon;
  return t;
}

Status build_tray(App& app) {
  auto config = tray_config(app.context());
  // An absent icon only prints a warning; the backend's status alone decides whether setup fails.
  if (!config.icon_path) {
    std::fputs(kMissingIconWarning, stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
  }
  return app.backend().build_tray(config);
}

const Module& tray_module() {
  // Built once, at the end of the setup sequence; a failure is fatal.
  static const Module module{
      "tray", {}, nullptr, {{"tray", SetupPhase::Shell, [](SetupContext& c) -> Status { return build_tray(c.app); }}}};
  return module;
}

}  // namespace zelk
