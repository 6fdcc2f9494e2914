/*
 * Assembles the application and carries calls and events between the page, the plugins and the
 * platform backend. AppBuilder::build fills an App, and run then creates the windows, sets up the
 * plugins and calls the setup hook. Page calls enter through invoke, while events leave through
 * deliver. The listener list is guarded by a mutex; the plugins and callbacks are read without
 * one, so they belong in place before run.
 */
#include "framework/app.h"

#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "base/fatal.h"
#include "base/log.h"

namespace zelk {

App::App(AppContext context, AppPaths paths, std::unique_ptr<platform::Backend> backend, std::vector<std::string> argv,
         std::size_t task_threads)
    : context_(std::move(context)), paths_(std::move(paths)), backend_(std::move(backend)), argv_(std::move(argv)) {
  // hardware_concurrency may answer 0 when the count is unknown. The pool gets at least two
  // threads: 0 or 1 becomes 2, while 8 stays 8.
  if (task_threads == 0) task_threads = std::max<std::size_t>(2, std::thread::hardware_concurrency());
  tasks_ = std::make_unique<TaskPool>(task_threads, "zelk-task");
  blocking_ = std::make_unique<BlockingPool>(512);
  fatal_setup_error = [](const std::string& text) { fatal_error(text); };
}

App::~App() {
  // Members are destroyed in reverse order of declaration, so the listeners and their mutex would
  // go before the pools. Shutting the pools down here comes before either is gone.
  tasks_->shutdown();
  blocking_->shutdown();
}

Result<std::filesystem::path> App::app_data_dir() const {
  if (paths_.data_dir.empty()) return fail("Failed to get app data dir");
  return paths_.data_dir;
}

void App::run_on_main(Job fn) {
  if (backend_->is_loop_thread())
    fn();
  else
    backend_->post(std::move(fn));
}

// Text that is not UTF-8 is replaced, as the bridge replaces it in answers.
void App::emit(std::string_view event, const json& payload) {
  deliver(event, payload, payload.dump(-1, ' ', false, json::error_handler_t::replace));
}

void App::emit_ordered(std::string_view event, const ordered_json& payload) {
  std::string text = payload.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  // Listeners get the written text parsed back, so they see the same replacements for invalid
  // UTF-8 as the page.
  deliver(event, json::parse(text), text);
}

void App::deliver(std::string_view event, const json& value, const std::string& text) {
  // The matching listeners are copied and called after the lock is released. A listener may itself
  // call listen or emit, which take the same non-recursive mutex and would deadlock. One added
  // meanwhile misses this event.
  std::vector<EventListener> matching;
  {
    std::lock_guard lock(listeners_mutex_);
    for (auto& [name, l] : listeners_)
      if (name == event) matching.push_back(l);
  }
  for (auto& l : matching) l(*this, value);
  for (const auto& w : context_.windows) backend_->emit_to_page(w.label, event, text);
}

void App::listen(std::string event, EventListener listener) {
  std::lock_guard lock(listeners_mutex_);
  listeners_.emplace_back(std::move(event), std::move(listener));
}

Plugin* App::plugin(std::string_view name) const {
  for (const auto& p : plugins)
    if (p->name() == name) return p.get();
  return nullptr;
}

void App::invoke(Invocation inv) {
  constexpr std::string_view kPluginPrefix = "plugin:";
  std::string_view name = inv.command;
  if (name.starts_with(kPluginPrefix)) {
    std::string_view rest = name.substr(kPluginPrefix.size());
    auto bar = rest.find('|');
    if (bar == std::string_view::npos) {
      inv.responder.reject(fmt::format("Command {} not found", name));
      return;
    }
    // "plugin:fs|read_file" gives "fs" and "read_file", while the permission check receives the
    // full name. It runs before the plugin is looked up, so a refused call gets the same answer
    // whether or not that plugin exists.
    std::string plugin_name(rest.substr(0, bar));
    std::string command(rest.substr(bar + 1));
    if (permission_check) {
      if (auto ok = permission_check(name, inv.window); !ok) {
        inv.responder.reject(ok.error());
        return;
      }
    }
    Plugin* p = plugin(plugin_name);
    // A plugin that answers false must leave the responder unanswered, because the call is
    // rejected here. The same holds for the dispatcher below.
    if (!p || !p->invoke(*this, command, inv)) inv.responder.reject(fmt::format("Command {} not found", command));
    return;
  }
  if (dispatcher && dispatcher(*this, inv)) return;
  inv.responder.reject(fmt::format("Command {} not found", name));
}

int App::run() {
  // The order matters: plugins are set up when the windows exist, and the hook runs after the
  // setup of the plugins.
  return backend_->run_loop(*this, [this] {
    // Each window is a copy, so filling in the default icon does not change the context.
    for (auto w : context_.windows) {
      if (!w.icon_path) w.icon_path = context_.default_window_icon;
      if (auto ok = backend_->create_window(w); !ok) fatal_error("error while running application: " + ok.error());
    }
    for (auto& p : plugins) {
      if (auto ok = p->setup(*this); !ok)
        fatal_error(fmt::format("failed to setup plugin {}: {}", p->name(), ok.error()));
    }
    if (setup_hook) {
      if (auto ok = setup_hook(*this); !ok) fatal_setup_error("Failed to setup app: " + ok.error());
    }
    setup_done = true;
  });
}

bool App::on_window_event(const platform::WindowEvent& event) {
  bool cancel = window_event_handler ? window_event_handler(*this, event) : false;
  // A drop reaches the page only after the handler recorded the paths, so a
  // command the page sends in answer finds them.
  if (event.kind == platform::WindowEvent::Kind::FilesDropped) {
    json payload{{"paths", event.paths}};
    if (event.position) payload["position"] = {{"x", event.position->x}, {"y", event.position->y}};
    emit(kDragDropEvent, payload);
  } else if (event.kind == platform::WindowEvent::Kind::DragEntered) {
    emit(kDragEnterEvent, json::object());
  } else if (event.kind == platform::WindowEvent::Kind::DragLeft) {
    emit(kDragLeaveEvent, json::object());
  }
  return cancel;
}

void App::on_tray_icon_event(const platform::TrayIconEvent& event) {
  if (tray_icon_handler) tray_icon_handler(*this, event);
}

void App::on_tray_menu_event(std::string_view id) {
  if (tray_menu_handler) tray_menu_handler(*this, id);
}

// A missing backend is refused before anything is moved. After that the plugins and callbacks are
// moved out, so one builder makes one App. State objects are registered in the order of the manage
// calls.
Result<std::unique_ptr<App>> AppBuilder::build(AppContext context, AppPaths paths,
                                               std::unique_ptr<platform::Backend> backend,
                                               std::vector<std::string> argv) {
  if (!backend) return fail("no platform backend");
  auto app = std::make_unique<App>(std::move(context), std::move(paths), std::move(backend), std::move(argv));
  app->plugins = std::move(plugins_);
  for (auto& reg : states_) reg(app->states());
  app->setup_hook = std::move(setup_);
  app->window_event_handler = std::move(window_);
  app->tray_icon_handler = std::move(tray_icon_);
  app->tray_menu_handler = std::move(tray_menu_);
  app->dispatcher = std::move(dispatcher_);
  app->permission_check = std::move(permissions_);
  return app;
}

}  // namespace zelk
