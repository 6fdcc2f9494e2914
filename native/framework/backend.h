// What the framework needs from an operating system's desktop: an event loop
// on the main thread, windows with a web view, a tray icon, and a way to
// send events to the page. Backends: headless/ (records, for tests and the
// command runner) and gtk/ (GTK 3 + WebKitGTK). Commands never see this
// interface directly; they go through the App.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace zelk::platform {

enum class WindowOp { Show, Hide, Unminimize, Minimize, SetFocus, Close };

struct WindowConfig {
  std::string label = "main";
  std::string title = "Zelk";
  std::string url = "index.html";
  int width = 1200;
  int height = 750;
  int min_width = 900;
  int min_height = 600;
  bool center = true;
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
  std::optional<std::string> icon_path;  // none: the application's default icon
};

struct TrayMenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

struct TrayConfig {
  std::string tooltip;
  std::vector<TrayMenuItem> items;
  bool menu_on_left_click = false;
  std::optional<std::string> icon_path;  // none: the system's default icon
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
};

// Where files were dropped, in device pixels from the view's top-left corner.
struct DropPosition {
  double x = 0;
  double y = 0;
};

struct WindowEvent {
  // DragEntered: files from outside the program are first dragged over the
  // window; DragLeft: that drag left the window or was dropped.
  enum class Kind { CloseRequested, FilesDropped, DragEntered, DragLeft, Focused, Moved, Resized, Destroyed, Other };
  Kind kind = Kind::Other;
  std::string label;
  std::vector<std::string> paths;       // FilesDropped only
  std::optional<DropPosition> position;  // FilesDropped only, when the platform tells it
};

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" for every file
};

struct FileDialogOptions {
  enum class Kind { Open, Save };
  Kind kind = Kind::Open;
  std::string title;
  bool multiple = false;
  bool directory = false;
  std::optional<std::string> default_path;  // a folder, or a file to preselect / propose
  std::vector<DialogFilter> filters;
};

struct MessageDialogOptions {
  enum class Level { Info, Warning, Error };
  enum class Buttons { Ok, OkCancel, YesNo };
  std::string title;
  std::string message;
  Level level = Level::Info;
  Buttons buttons = Buttons::Ok;
  std::optional<std::string> ok_label;
  std::optional<std::string> cancel_label;
  // False: no owner window and not modal, so the main window stays usable.
  bool owned = true;
  // True: Enter presses the cancel button (the safe answer is the default).
  bool default_cancel = false;
};

// The picked paths; nullopt when the user cancelled.
using FileDialogDone = std::function<void(std::optional<std::vector<std::string>>)>;
// True for the affirmative button (Ok / Yes).
using MessageDialogDone = std::function<void(bool)>;

// What the backend calls back into; the App implements it.
struct EventSink {
  virtual ~EventSink() = default;
  // Answers true to cancel a close request.
  virtual bool on_window_event(const WindowEvent& event) = 0;
  virtual void on_tray_icon_event(const TrayIconEvent& event) = 0;
  virtual void on_tray_menu_event(std::string_view id) = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Runs the event loop on the calling thread: `on_ready` once, then events,
  // until quit(). Answers the exit code.
  virtual int run_loop(EventSink& sink, std::function<void()> on_ready) = 0;
  // Queues `fn` to run on the loop thread (from any thread).
  virtual void post(std::function<void()> fn) = 0;
  virtual void quit(int code) = 0;
  virtual bool is_loop_thread() const = 0;

  virtual Status create_window(const WindowConfig& config) = 0;
  virtual bool has_window(std::string_view label) const = 0;
  virtual Status window_request(std::string_view label, WindowOp op) = 0;

  virtual Status build_tray(const TrayConfig& config) = 0;

  // Sends an event to the page of window `label`; `payload` is one complete
  // JSON value as text (UTF-8), passed to the page as written.
  virtual void emit_to_page(std::string_view label, std::string_view event, std::string_view payload) = 0;

  // --- desktop services used by the framework plugins --------------------
  // Dialogs run on the loop thread without a nested loop; `done` is called
  // there once. The defaults answer as a cancelled dialog.
  virtual void file_dialog(std::string_view /*label*/, const FileDialogOptions&, FileDialogDone done) {
    done(std::nullopt);
  }
  virtual void message_dialog(std::string_view /*label*/, const MessageDialogOptions&, MessageDialogDone done) {
    done(false);
  }
  // Opens a URL with the desktop's handler for its scheme.
  virtual Status open_url(std::string_view /*url*/) { return fail("opening URLs is not supported here"); }
  // Opens a file or folder with the desktop's default application for it
  // (a folder in the file manager), handing the path over as one value.
  virtual Status open_path(const std::filesystem::path& /*path*/) { return fail("opening files is not supported here"); }
  // Shows a file selected in the file manager.
  virtual Status reveal_path(const std::filesystem::path& /*path*/) {
    return fail("revealing files is not supported here");
  }
  virtual Status set_zoom(std::string_view /*label*/, double /*factor*/) { return {}; }
  // The languages the web views prefer, as locale tags, most wanted first
  // (their date and time inputs follow the first); pages loaded afterwards see them.
  virtual Status set_languages(const std::vector<std::string>& /*tags*/) { return {}; }
  // "light", "dark", or nullopt for the system's choice.
  virtual Status set_theme(std::string_view /*label*/, std::optional<std::string> /*theme*/) { return {}; }
  virtual std::string theme(std::string_view /*label*/) const { return "light"; }
};

}  // namespace zelk::platform
