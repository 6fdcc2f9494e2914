#include "commands/tray.h"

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
  if (!config.icon_path) {
    std::fputs(kMissingIconWarning, stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
  }
  return app.backend().build_tray(config);
}

}  // namespace zelk
