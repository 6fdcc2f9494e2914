// The shell's handlers outside of commands: window events (close to tray,
// dropped files), the tray icon and menu, a second start of the program and
// deep links. They bring the main window back, hide it or end the
// application; none touches the database. All run on the event-loop thread.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"
#include "framework/deep_link.h"

namespace zelk {

// Answers true to cancel the close (the window is hidden instead).
bool handle_window_event(App& app, const platform::WindowEvent& event);
void on_tray_icon_event(App& app, const platform::TrayIconEvent& event);
void on_tray_menu_event(App& app, std::string_view id);
// `args` is the second process's command line, its program path first.
void handle_second_instance(App& app, const std::vector<std::string>& args, const std::string& cwd);
void on_deep_link_url(App& app, const json& payload);

}  // namespace zelk
