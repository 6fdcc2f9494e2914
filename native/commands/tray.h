// The tray icon: its menu ("Show Zelk", "Quit"), tooltip and icon. Built once
// at the end of the setup sequence; the handlers are in lib/window_events.h.
#pragma once
#include "framework/app.h"
#include "base/result.h"

namespace zelk {

inline constexpr const char* kMissingIconWarning =
    "[Zelk] Warning: default window icon not found, tray will use system default";

platform::TrayConfig tray_config(const AppContext& context);

// Builds the tray icon; a failure is the setup's fatal error.
Status build_tray(App& app);

}  // namespace zelk
