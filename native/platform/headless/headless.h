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

#include "framework/backend.h"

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
  nlohmann::json payload;  // read back from the text
  std::string text;        // as the page receives it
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
  void emit_to_page(std::string_view label, std::string_view event, std::string_view payload) override;
  // Dialogs answer from the script below; without one a message dialog is
  // declined and a file dialog cancelled, at once.
  void file_dialog(std::string_view label, const FileDialogOptions& o, FileDialogDone done) override;
  void message_dialog(std::string_view label, const MessageDialogOptions& o, MessageDialogDone done) override;

  // --- for tests -------------------------------------------------------
  // Delivers a close request through the sink, as a user's click on the
  // close button would; the window closes unless the sink cancels.
  void user_closes(std::string_view label);
  void user_drops(std::string_view label, std::vector<std::string> paths,
                  std::optional<DropPosition> position = std::nullopt);
  // Files from outside dragged over the window (entered) or away from it.
  void user_drags(std::string_view label, bool entered);
  void tray_click(TrayIconEvent event);
  void tray_menu(std::string_view id);

  std::optional<HeadlessWindow> window(std::string_view label) const;
  std::optional<TrayConfig> tray() const;
  std::vector<EmittedEvent> emitted() const;
  // Called with every event sent to a page, after it is kept, on the thread
  // that sent it (the headless runner's loopback bridge forwards them);
  // an empty function removes it.
  using PageEventListener = std::function<void(std::string_view label, std::string_view event, std::string_view payload)>;
  void on_page_event(PageEventListener listener);
  // Opening and revealing are recorded, not performed.
  Status open_path(const std::filesystem::path& path) override;
  Status reveal_path(const std::filesystem::path& path) override;
  std::vector<std::string> opened_paths() const;
  std::vector<std::string> revealed_paths() const;
  // Dialog script: each message dialog takes the next answer, each file
  // dialog the next pick (nullopt: cancelled). Every shown dialog is kept.
  void script_message_answers(std::vector<bool> answers);
  void script_file_answers(std::vector<std::optional<std::vector<std::string>>> picks);
  // While held, message dialogs stay open until answer_held_message().
  void hold_message_dialogs(bool hold);
  std::size_t open_message_dialogs() const;
  // Answers the oldest open message dialog (on the loop thread); false when none is open.
  bool answer_held_message(bool accept);
  std::vector<MessageDialogOptions> shown_messages() const;
  std::vector<FileDialogOptions> shown_file_dialogs() const;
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
  std::shared_ptr<const PageEventListener> page_listener_;
  std::deque<bool> message_answers_;
  std::deque<std::optional<std::vector<std::string>>> file_answers_;
  std::vector<MessageDialogOptions> shown_messages_;
  std::vector<FileDialogOptions> shown_files_;
  bool hold_messages_ = false;
  std::vector<std::string> opened_, revealed_;
  std::deque<MessageDialogDone> held_messages_;
  EventSink* sink_ = nullptr;
  std::thread::id loop_thread_;
  bool quit_ = false;
  int exit_code_ = 0;
};

}  // namespace zelk::platform
