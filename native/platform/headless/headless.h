// The headless backend: no display. Windows are records whose state the
// requests change, the tray is a record, events sent to pages are kept in a
// list. The event loop is a queue drained on the thread that runs it. Tests
// and the command runner use it; tests also feed it window and tray events.
#pragma once
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/platform.h"

namespace zelk::platform {

struct HeadlessWindow {
  WindowConfig config;
  bool visible = true;
  bool minimized = false;
  bool focused = false;
  bool closed = false;
  std::vector<WindowOp> requests;  // every request, in order
};

struct EmittedEvent {
  std::string label;
  std::string event;
  nlohmann::json payload;
};

class HeadlessBackend : public Backend {
 public:
  int run_loop(EventSink& sink, std::function<void()> on_ready) override;
  void post(std::function<void()> fn) override;
  void quit(int code) override;
  bool is_loop_thread() const override;

  Status create_window(const WindowConfig& config) override;
  bool has_window(std::string_view label) const override;
  Status window_request(std::string_view label, WindowOp op) override;
  Status build_tray(const TrayConfig& config) override;
  void emit_to_page(std::string_view label, std::string_view event, const nlohmann::json& payload) override;

  // --- for tests -------------------------------------------------------
  // Delivers a close request through the sink, as a user's click on the
  // close button would; the window closes unless the sink cancels.
  void user_closes(std::string_view label);
  void user_drops(std::string_view label, std::vector<std::string> paths);
  void tray_click(TrayIconEvent event);
  void tray_menu(std::string_view id);

  std::optional<HeadlessWindow> window(std::string_view label) const;
  std::optional<TrayConfig> tray() const;
  std::vector<EmittedEvent> emitted() const;
  // Fails the next tray build with this text (to test the fatal path).
  void fail_tray_with(std::string text);
  bool quit_requested() const;
  int exit_code() const;

 private:
  void run_queue_until_quit();
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::map<std::string, HeadlessWindow, std::less<>> windows_;
  std::optional<TrayConfig> tray_;
  std::optional<std::string> tray_failure_;
  std::vector<EmittedEvent> emitted_;
  EventSink* sink_ = nullptr;
  std::thread::id loop_thread_;
  bool quit_ = false;
  int exit_code_ = 0;
};

}  // namespace zelk::platform
