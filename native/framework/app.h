// The application: what the builder assembled (context, plugins, state,
// callbacks) plus the executors and the platform backend. One App lives for
// the whole process; commands and callbacks receive it by reference.
#pragma once
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app_paths.h"
#include "framework/backend.h"
#include "framework/executors.h"
#include "framework/ipc.h"
#include "base/result.h"
#include "framework/state.h"

namespace zelk {

class App;

// The label of the program's one window.
inline constexpr const char* kMainWindow = "main";

// The application context the configuration builder produces.
struct AppContext {
  std::string identifier = "app.zelk.desktop";
  std::string product_name = "Zelk";
  std::string version = ZELK_VERSION;
  std::vector<platform::WindowConfig> windows{platform::WindowConfig{}};
  std::optional<std::string> default_window_icon;  // path of the icon file, when the program has one
  std::vector<std::string> deep_link_schemes{"zelk"};
  // The updater's release-information endpoints and the public key update
  // packages must be signed with (empty: no package is ever installed).
  struct Updater {
    std::vector<std::string> endpoints;
    std::string pubkey;
  } updater;
  // Filled by the configuration module (CSP, permission set, assets...).
  std::shared_ptr<const void> extra;
};

// A framework plugin: set up once, and reached by the page as
// "plugin:<name>|<command>" after the permission set allowed the call.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  virtual Status setup(App&) { return {}; }
  // Answers false when the plugin has no such command.
  virtual bool invoke(App&, std::string_view /*command*/, Invocation& /*inv*/) { return false; }
};

using SetupHook = std::function<Status(App&)>;
// Answers true to cancel a window's close request.
using WindowEventHandler = std::function<bool(App&, const platform::WindowEvent&)>;
using TrayIconHandler = std::function<void(App&, const platform::TrayIconEvent&)>;
using TrayMenuHandler = std::function<void(App&, std::string_view)>;
// Answers true when it took the invocation (it will answer the responder).
using CommandDispatcher = std::function<bool(App&, Invocation&)>;
// Checks a "plugin:<name>|<command>" call (its full name) from the page of
// window `window` against the permission set.
using PermissionCheck = std::function<Status(std::string_view full_command, std::string_view window)>;
// Listener of a framework event raised on the native side (deep links...).
using EventListener = std::function<void(App&, const json& payload)>;

// The event the page receives after files were dropped on a window (and the
// window-event handler recorded them): {"paths": [...]}.
inline constexpr std::string_view kDragDropEvent = "drag-drop://drop";
// Files from outside are dragged over a window, and that drag left it or was
// dropped (after the drop event); both with an empty payload.
inline constexpr std::string_view kDragEnterEvent = "drag-drop://enter";
inline constexpr std::string_view kDragLeaveEvent = "drag-drop://leave";

class App : public platform::EventSink {
 public:
  App(AppContext context, AppPaths paths, std::unique_ptr<platform::Backend> backend, std::vector<std::string> argv,
      std::size_t task_threads = 0);
  ~App() override;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const AppContext& context() const { return context_; }
  const AppPaths& paths() const { return paths_; }
  const std::vector<std::string>& args() const { return argv_; }

  // The application data folder, or the framework's error when none can be named.
  Result<std::filesystem::path> app_data_dir() const;

  StateRegistry& states() { return states_; }
  template <class T>
  std::shared_ptr<T> state() const {
    return states_.try_get<T>();
  }

  TaskPool& tasks() { return *tasks_; }
  BlockingPool& blocking() { return *blocking_; }
  platform::Backend& backend() { return *backend_; }

  // Runs `fn` on the event-loop thread (now, when called there).
  void run_on_main(Job fn);
  void post_main(Job fn) { backend_->post(std::move(fn)); }
  void exit(int code) { backend_->quit(code); }

  // Framework events: native listeners first, then the page of every window.
  void emit(std::string_view event, const json& payload);
  // The same for a record whose members the page receives in the order they
  // were added (json sorts them). Native listeners see it as json.
  void emit_ordered(std::string_view event, const ordered_json& payload);
  void listen(std::string event, EventListener listener);

  // The road of one call from the page: framework plugin behind the
  // permission set, or the program's own dispatcher, or "not found".
  void invoke(Invocation inv);

  Plugin* plugin(std::string_view name) const;

  // Runs the event loop: creates the windows, sets up the plugins, runs the
  // setup hook, then events until exit. Answers the exit code.
  int run();

  // platform::EventSink
  bool on_window_event(const platform::WindowEvent& event) override;
  void on_tray_icon_event(const platform::TrayIconEvent& event) override;
  void on_tray_menu_event(std::string_view id) override;

  // Installed by the builder.
  std::vector<std::unique_ptr<Plugin>> plugins;
  SetupHook setup_hook;
  WindowEventHandler window_event_handler;
  TrayIconHandler tray_icon_handler;
  TrayMenuHandler tray_menu_handler;
  CommandDispatcher dispatcher;
  PermissionCheck permission_check;
  // Called when setup fails: the default logs, writes stderr and aborts.
  std::function<void(const std::string&)> fatal_setup_error;

  // Set once setup has finished (commands that need DbPool answer after it).
  std::atomic<bool> setup_done{false};

 private:
  AppContext context_;
  AppPaths paths_;
  std::unique_ptr<platform::Backend> backend_;
  std::vector<std::string> argv_;
  StateRegistry states_;
  std::unique_ptr<TaskPool> tasks_;
  std::unique_ptr<BlockingPool> blocking_;
  std::mutex listeners_mutex_;
  std::vector<std::pair<std::string, EventListener>> listeners_;

  // Delivers one event: `value` to the native listeners, `text` (the same
  // value written as JSON) to the pages.
  void deliver(std::string_view event, const json& value, const std::string& text);
};

// Assembles an App: plugins, state objects in registration order, callbacks.
class AppBuilder {
 public:
  AppBuilder& plugin(std::unique_ptr<Plugin> p) {
    plugins_.push_back(std::move(p));
    return *this;
  }
  template <class T>
  AppBuilder& manage(std::shared_ptr<T> value) {
    states_.push_back([v = std::move(value)](StateRegistry& r) { r.manage<T>(v); });
    return *this;
  }
  AppBuilder& setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
  }
  AppBuilder& on_window_event(WindowEventHandler h) {
    window_ = std::move(h);
    return *this;
  }
  AppBuilder& on_tray(TrayIconHandler icon, TrayMenuHandler menu) {
    tray_icon_ = std::move(icon);
    tray_menu_ = std::move(menu);
    return *this;
  }
  AppBuilder& invoke_handler(CommandDispatcher d) {
    dispatcher_ = std::move(d);
    return *this;
  }
  AppBuilder& permissions(PermissionCheck check) {
    permissions_ = std::move(check);
    return *this;
  }

  Result<std::unique_ptr<App>> build(AppContext context, AppPaths paths, std::unique_ptr<platform::Backend> backend,
                                     std::vector<std::string> argv);

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::vector<std::function<void(StateRegistry&)>> states_;
  SetupHook setup_;
  WindowEventHandler window_;
  TrayIconHandler tray_icon_;
  TrayMenuHandler tray_menu_;
  CommandDispatcher dispatcher_;
  PermissionCheck permissions_;
};

}  // namespace zelk
