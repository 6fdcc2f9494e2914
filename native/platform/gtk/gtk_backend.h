// The GTK 3 + WebKitGTK 4.1 backend: the main loop, windows with their web
// view, the custom scheme that serves the embedded files and the command
// bridge, the tray icon, dialogs, the opener, zoom and theme. The only code of
// the program that includes GTK, GLib or WebKit lives in this folder.
#pragma once
#include <filesystem>
#include <functional>
#include <memory>

#include "framework/assets.h"
#include "framework/ipc.h"
#include "framework/backend.h"
#ifdef ZELK_TEST_HOOKS
#include "framework/scripted_dialogs.h"
#endif

namespace zelk::platform::gtk {

struct GtkOptions {
  std::filesystem::path data_dir;   // the web view's persistent website data goes below it
  std::filesystem::path cache_dir;
  const assets::AssetIndex* assets = nullptr;
  std::string policy;               // the configured Content-Security-Policy
  std::string frame_policy;         // the policy of the plugin frame page
  bool automation = false;          // allow a WebDriver session (test builds only)
  bool devtools = false;            // the inspector (debug builds only)
  // Prints "first-paint-realtime-ns N" at the first frame painted after the
  // start page loaded (the start-up benchmark; test builds only).
  bool report_first_paint = false;
  // Test builds only: the marketplace base handed to the page, and a PEM
  // certificate the web view accepts from 127.0.0.1 alone (a loopback
  // stand-in's); empty: none.
  std::string marketplace_base;
  std::string loopback_certificate;
  // Links the user follows out of the page that may go to the desktop's
  // handler (the opener's URL scope); everything else is refused.
  std::function<bool(std::string_view)> external_link_allowed;
#ifdef ZELK_TEST_HOOKS
  // File dialogs answered from a test's queue first (test builds only).
  std::optional<ScriptedDialogFiles> scripted_dialogs;
#endif
};

class GtkBackend : public Backend {
 public:
  explicit GtkBackend(GtkOptions options);
  ~GtkBackend() override;

  // Where bridge calls go (the App's invoke), set once before the loop runs.
  void set_invoker(std::function<void(Invocation)> invoke);

  int run_loop(EventSink& sink, std::function<void()> on_ready) override;
  void post(std::function<void()> fn) override;
  void quit(int code) override;
  bool is_loop_thread() const override;

  Status create_window(const WindowConfig& config) override;
  bool has_window(std::string_view label) const override;
  Status window_request(std::string_view label, WindowOp op) override;
  Status build_tray(const TrayConfig& config) override;
  void emit_to_page(std::string_view label, std::string_view event, std::string_view payload) override;

  void file_dialog(std::string_view label, const FileDialogOptions& options, FileDialogDone done) override;
  void message_dialog(std::string_view label, const MessageDialogOptions& options, MessageDialogDone done) override;
  Status open_url(std::string_view url) override;
  Status open_path(const std::filesystem::path& path) override;
  Status reveal_path(const std::filesystem::path& path) override;
  Status set_zoom(std::string_view label, double factor) override;
  Status set_theme(std::string_view label, std::optional<std::string> theme) override;
  Status set_languages(const std::vector<std::string>& tags) override;
  std::string theme(std::string_view label) const override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelk::platform::gtk
