// What the GTK backend's files share: the window record, the main-loop
// helpers and the backend's state. Only this folder includes it.
#pragma once
#include <libayatana-appindicator/app-indicator.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/gtk/gtk_backend.h"

namespace zelk::platform::gtk {

inline constexpr std::string_view kLog = "desktop_lib::platform::gtk";

struct GtkWin {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool drop_pending = false;  // a drop of outside files waits for its data
  bool drag_over = false;     // an outside drag is over the view (the page was told)
};

template <class F>
void call_later(F fn) {
  auto* f = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        (*static_cast<std::function<void()>*>(d))();
        return G_SOURCE_REMOVE;
      },
      f, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

// A plain function as a signal handler (a function, not the macro, so that
// lambdas with commas in their bodies can be passed).
template <class F>
GCallback to_callback(F* fn) {
  return reinterpret_cast<GCallback>(fn);
}

struct GtkBackend::Impl {
  GtkOptions opt;
  std::function<void(Invocation)> invoke;
  EventSink* sink = nullptr;
  std::atomic<std::thread::id> loop_thread{};
  std::mutex exit_mutex;
  std::optional<int> exit_code;
  bool loop_running = false;

  WebKitWebContext* context = nullptr;
  std::vector<std::unique_ptr<GtkWin>> windows;
  AppIndicator* indicator = nullptr;
  GtkWidget* tray_menu = nullptr;
  std::vector<std::pair<GtkWidget*, std::string>> tray_items;
  std::optional<bool> system_prefers_dark;
  std::string launch_token;  // the top frame's bridge token, drawn once per launch

  GtkWin* find(std::string_view label) {
    for (auto& w : windows)
      if (w->label == label) return w.get();
    return nullptr;
  }
  GtkWin* find_view(WebKitWebView* view) {
    for (auto& w : windows)
      if (w->view == view) return w.get();
    return nullptr;
  }
  GtkWindow* parent_of(std::string_view label) {
    GtkWin* w = find(label);
    return w ? GTK_WINDOW(w->window) : nullptr;
  }

  void ensure_context();
  void on_scheme_request(WebKitURISchemeRequest* request);
  void on_ipc(WebKitURISchemeRequest* request);
  bool status_notifier_host_present();
};

}  // namespace zelk::platform::gtk
