/*
 * Stands in for a desktop without showing anything: windows, tray, dialogs and opened paths are
 * kept as plain records that a caller can inspect. run_loop stores the event sink and the loop's
 * thread, then runs posted functions until quit. The user_ and tray_ methods play the user's part
 * and pass events to that sink, while the script_ methods queue dialog answers in advance. One
 * mutex guards the shared state; the sink, listeners and callbacks are called after it is
 * released, so they may call back into the backend.
 */
#include "platform/headless/headless.h"

namespace zelk::platform {

// The sink is kept by address and must outlive its use here. It is stored before on_ready runs, so
// on_ready can already trigger events; what it posts waits for the queue below.
int HeadlessBackend::run_loop(EventSink& sink, std::function<void()> on_ready) {
  {
    std::lock_guard lock(mutex_);
    sink_ = &sink;
    loop_thread_ = std::this_thread::get_id();
  }
  if (on_ready) on_ready();
  run_queue_until_quit();
  std::lock_guard lock(mutex_);
  return exit_code_;
}

void HeadlessBackend::run_queue_until_quit() {
  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return quit_ || !queue_.empty(); });
      // Quitting does not drop work: with three functions queued at the time of quit, all three
      // run, and so does what they post, before the loop ends.
      if (queue_.empty()) return;  // quit and nothing left
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs without the lock, because the function may itself call post, quit or another method
    // that takes it.
    fn();
  }
}

void HeadlessBackend::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
  }
  cv_.notify_one();
}

void HeadlessBackend::quit(int code) {
  {
    std::lock_guard lock(mutex_);
    // The first code wins: quit(3) followed by quit(0) ends with 3.
    if (!quit_) exit_code_ = code;
    quit_ = true;
  }
  cv_.notify_all();
}

bool HeadlessBackend::is_loop_thread() const {
  std::lock_guard lock(mutex_);
  return loop_thread_ == std::this_thread::get_id();
}

Status HeadlessBackend::create_window(const WindowConfig& config) {
  std::lock_guard lock(mutex_);
  HeadlessWindow w;
  w.config = config;
  w.visible = config.visible;
  // A label used before gets a fresh record, which also makes a closed window open again and
  // forgets its old requests.
  windows_[config.label] = w;
  return {};
}

bool HeadlessBackend::has_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  // Closed windows stay in the map, so window() can still show their last state; here they count
  // as absent.
  return it != windows_.end() && !it->second.closed;
}

Status HeadlessBackend::window_request(std::string_view label, WindowOp op) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end() || it->second.closed) return fail("window not found");
  auto& w = it->second;
  // Recorded once the label is known to be open, so refused requests leave no trace.
  w.requests.push_back(op);
  switch (op) {
    case WindowOp::Show: w.visible = true; break;
    case WindowOp::Hide: w.visible = false; w.focused = false; break;
    case WindowOp::Unminimize: w.minimized = false; break;
    case WindowOp::Minimize: w.minimized = true; w.focused = false; break;
    // A hidden window cannot take the focus, so this request leaves it unfocused.
    case WindowOp::SetFocus: w.focused = w.visible; break;
    // Closes at once, without the CloseRequested event that user_closes sends first.
    case WindowOp::Close: w.closed = true; w.visible = false; break;
  }
  return {};
}

Status HeadlessBackend::build_tray(const TrayConfig& config) {
  std::lock_guard lock(mutex_);
  // A scripted failure leaves the stored tray as it was.
  if (tray_failure_) return fail(*tray_failure_);
  tray_ = config;
  return {};
}

void HeadlessBackend::emit_to_page(std::string_view label, std::string_view event, std::string_view payload) {
  std::shared_ptr<const PageEventListener> listener;
  {
    std::lock_guard lock(mutex_);
    // Parsing throws on text that is not valid JSON; then nothing is recorded and the listener is
    // not called. Both the parsed value and the exact text are kept.
    emitted_.push_back({std::string(label), std::string(event), nlohmann::json::parse(payload), std::string(payload)});
    // The shared pointer keeps the listener alive during the call below, even if on_page_event
    // replaces it meanwhile.
    listener = page_listener_;
  }
  if (listener) (*listener)(label, event, payload);
}

void HeadlessBackend::on_page_event(PageEventListener listener) {
  std::lock_guard lock(mutex_);
  page_listener_ = listener ? std::make_shared<const PageEventListener>(std::move(listener)) : nullptr;
}

void HeadlessBackend::file_dialog(std::string_view, const FileDialogOptions& o, FileDialogDone done) {
  // Stays empty when no answer is queued, so an unscripted dialog reports no selection. The
  // callback runs before file_dialog returns.
  std::optional<std::vector<std::string>> pick;
  {
    std::lock_guard lock(mutex_);
    shown_files_.push_back(o);
    if (!file_answers_.empty()) {
      pick = std::move(file_answers_.front());
      file_answers_.pop_front();
    }
  }
  done(std::move(pick));
}

void HeadlessBackend::message_dialog(std::string_view, const MessageDialogOptions& o, MessageDialogDone done) {
  bool answer = false;
  {
    std::lock_guard lock(mutex_);
    shown_messages_.push_back(o);
    // A held dialog is already listed as shown, but uses up no scripted answer; its callback waits
    // for answer_held_message. Without holding, an unscripted dialog is answered with false.
    if (hold_messages_) {
      held_messages_.push_back(std::move(done));
      return;
    }
    if (!message_answers_.empty()) {
      answer = message_answers_.front();
      message_answers_.pop_front();
    }
  }
  done(answer);
}

Status HeadlessBackend::open_path(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  opened_.push_back(path.string());
  return {};
}

Status HeadlessBackend::reveal_path(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  revealed_.push_back(path.string());
  return {};
}

std::vector<std::string> HeadlessBackend::opened_paths() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::vector<std::string> HeadlessBackend::revealed_paths() const {
  std::lock_guard lock(mutex_);
  return revealed_;
}

void HeadlessBackend::script_message_answers(std::vector<bool> answers) {
  std::lock_guard lock(mutex_);
  // Replaces answers left from an earlier script instead of adding to them.
  message_answers_.assign(answers.begin(), answers.end());
}

void HeadlessBackend::script_file_answers(std::vector<std::optional<std::vector<std::string>>> picks) {
  std::lock_guard lock(mutex_);
  file_answers_.assign(std::make_move_iterator(picks.begin()), std::make_move_iterator(picks.end()));
}

void HeadlessBackend::hold_message_dialogs(bool hold) {
  std::lock_guard lock(mutex_);
  // Affects only dialogs shown from now on; those already held still need an answer each.
  hold_messages_ = hold;
}

std::size_t HeadlessBackend::open_message_dialogs() const {
  std::lock_guard lock(mutex_);
  return held_messages_.size();
}

bool HeadlessBackend::answer_held_message(bool accept) {
  MessageDialogDone done;
  {
    std::lock_guard lock(mutex_);
    if (held_messages_.empty()) return false;
    done = std::move(held_messages_.front());
    held_messages_.pop_front();
  }
  // The oldest held dialog is answered first. Its callback is posted, not called here, so it runs
  // on the loop's thread when this is called from another one.
  post([done = std::move(done), accept] { done(accept); });
  return true;
}

std::vector<MessageDialogOptions> HeadlessBackend::shown_messages() const {
  std::lock_guard lock(mutex_);
  return shown_messages_;
}

std::vector<FileDialogOptions> HeadlessBackend::shown_file_dialogs() const {
  std::lock_guard lock(mutex_);
  return shown_files_;
}

void HeadlessBackend::user_closes(std::string_view label) {
  EventSink* sink;
  {
    std::lock_guard lock(mutex_);
    sink = sink_;
  }
  WindowEvent ev{WindowEvent::Kind::CloseRequested, std::string(label), {}};
  // True from the sink means it refuses the close, and the window stays as it is. Before run_loop
  // has stored a sink, nothing can refuse.
  bool cancel = sink && sink->on_window_event(ev);
  if (cancel) return;
  bool last = false;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    it->second.closed = true;
    it->second.visible = false;
    // Assumed true until an open window is found: closing A while B is open gives false, and
    // closing B afterwards gives true and quits with 0.
    last = true;
    for (auto& [_, w] : windows_)
      if (!w.closed) last = false;
  }
  // Closing the last window ends the application.
  if (last) quit(0);
}

void HeadlessBackend::user_drops(std::string_view label, std::vector<std::string> paths,
                                 std::optional<DropPosition> position) {
  EventSink* sink;
  {
    std::lock_guard lock(mutex_);
    sink = sink_;
  }
  if (sink) sink->on_window_event({WindowEvent::Kind::FilesDropped, std::string(label), std::move(paths), position});
}

void HeadlessBackend::user_drags(std::string_view label, bool entered) {
  EventSink* sink;
  {
    std::lock_guard lock(mutex_);
    sink = sink_;
  }
  if (sink)
    sink->on_window_event({entered ? WindowEvent::Kind::DragEntered : WindowEvent::Kind::DragLeft, std::string(label)});
}

void HeadlessBackend::tray_click(TrayIconEvent event) {
  EventSink* sink;
  {
    std::lock_guard lock(mutex_);
    sink = sink_;
  }
  if (sink) sink->on_tray_icon_event(event);
}

void HeadlessBackend::tray_menu(std::string_view id) {
  EventSink* sink;
  {
    std::lock_guard lock(mutex_);
    sink = sink_;
  }
  if (sink) sink->on_tray_menu_event(id);
}

std::optional<HeadlessWindow> HeadlessBackend::window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  // Empty only for a label that was never created. Otherwise the caller gets a copy, which later
  // changes do not reach.
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::optional<TrayConfig> HeadlessBackend::tray() const {
  std::lock_guard lock(mutex_);
  return tray_;
}

std::vector<EmittedEvent> HeadlessBackend::emitted() const {
  std::lock_guard lock(mutex_);
  return emitted_;
}

void HeadlessBackend::fail_tray_with(std::string text) {
  std::lock_guard lock(mutex_);
  // From here on build_tray fails with this text.
  tray_failure_ = std::move(text);
}

bool HeadlessBackend::quit_requested() const {
  std::lock_guard lock(mutex_);
  return quit_;
}

int HeadlessBackend::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

}  // namespace zelk::platform
