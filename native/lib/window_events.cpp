/*
 * Turns shell events into requests on the main window and into shared state. Tray clicks, the
 * tray's "show" entry, second starts and valid deep links all pass through one helper that asks
 * the backend to show and focus the window. Closing depends on the tray settings, read under their
 * mutex, and dropped paths go to the allow-list that the module registers while the app is being
 * built. A second start emits the same event that the module's setup step listens to.
 */
#include "lib/window_events.h"

#include "commands/launch.h"
#include "commands/files_drop.h"
#include "commands/app_states.h"
#include "commands/common/module.h"

namespace zelk {

namespace {

using platform::WindowOp;

// Sends the requests to the main window, when there is one; failed requests are ignored.
void main_window(App& app, std::initializer_list<WindowOp> ops) {
  if (!app.backend().has_window(kMainWindow)) return;
  for (WindowOp op : ops) (void)app.backend().window_request(kMainWindow, op);
}

}  // namespace

bool handle_window_event(App& app, const platform::WindowEvent& event) {
  using Kind = platform::WindowEvent::Kind;
  switch (event.kind) {
    case Kind::CloseRequested: {
      auto tray = app.state<TraySettings>();
      if (!tray) return false;
      bool hide;
      {
        // The lock covers only the copy of the flag, so it is no longer held during the backend
        // request.
        std::lock_guard lock(tray->mutex);
        hide = tray->minimize_to_tray;
      }
      if (!hide) return false;
      (void)app.backend().window_request(event.label, WindowOp::Hide);
      return true;
    }
    case Kind::FilesDropped:
      // Dropping files only records their paths; the event is not cancelled.
      if (auto list = app.state<DropAllowlist>()) record_dropped_paths(*list, event.paths);
      return false;
    default:
      return false;
  }
}

void on_tray_icon_event(App& app, const platform::TrayIconEvent& event) {
  using platform::TrayIconEvent;
  // Acts on the release, so one click, which is a press and a release, raises the window once.
  if (event.kind != TrayIconEvent::Kind::Click || event.button != platform::MouseButton::Left ||
      event.state != platform::ButtonState::Up)
    return;
  main_window(app, {WindowOp::Show, WindowOp::SetFocus});
}

void on_tray_menu_event(App& app, std::string_view id) {
  if (id == "show")
    main_window(app, {WindowOp::Show, WindowOp::SetFocus});
  else if (id == "quit")
    app.exit(0);
}

void handle_second_instance(App& app, const std::vector<std::string>& args, const std::string& /*cwd*/) {
  if (std::string url = deep_link_from_args(args, app.context().deep_link_schemes); !url.empty())
    app.emit(kDeepLinkEvent, json::array({url}));
  // A second start without a link still raises the window.
  main_window(app, {WindowOp::Show, WindowOp::Unminimize, WindowOp::SetFocus});
}

// Text that does not parse becomes a discarded value rather than an exception, and the array test
// then ends the call. One entry that is not a string or has no scheme rejects the whole list.
void on_deep_link_url(App& app, const json& event_payload) {
  // The payload may arrive as the array itself or as its JSON text.
  json payload = event_payload.is_string() ? json::parse(event_payload.get<std::string>(), nullptr, false) : event_payload;
  if (!payload.is_array()) return;
  for (const auto& u : payload)
    if (!u.is_string() || url_scheme(u.get<std::string>()).empty()) return;
  main_window(app, {WindowOp::Show, WindowOp::Unminimize, WindowOp::SetFocus});
}

// The shell module: the drop allow-list and the watched folders the window
// and file handlers keep, and the deep-link listener.
const Module& shell_module() {
  static const Module module{"shell",
                             {},
                             [](AppBuilder& b, const AppContext&) {
                               b.manage(std::make_shared<DropAllowlist>());
                               b.manage(std::make_shared<FilesWatch>());
                             },
                             {{"deep links", SetupPhase::Shell, [](SetupContext& c) -> Status {
                                 c.app.listen(kDeepLinkEvent, &on_deep_link_url);
                                 return {};
                               }}}};
  return module;
}

}  // namespace zelk
