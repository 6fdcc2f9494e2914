// The framework plugins of the desktop program, each reached by the page as
// "plugin:<name>|<command>" once the permission set allowed the call. Each is
// created here with what it needs from outside (seams for tests).
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/acl.h"
#include "framework/app.h"
#include "framework/plugins/fs/fs_scope.h"

namespace zelk::plugins {

// The user's start-with-the-system entry.
struct AutostartEntry {
  std::function<Status()> enable;
  std::function<Status()> disable;
  std::function<Result<bool>()> is_enabled;
};

// Ending and restarting the process; restart releases the single-instance
// lock before it starts the new process, so the new one becomes the instance.
struct ProcessControl {
  std::function<void()> release_instance;
  std::function<Status(const std::vector<std::string>& argv)> spawn;  // starts the program anew
};

std::unique_ptr<Plugin> make_event_plugin();
std::unique_ptr<Plugin> make_app_plugin();
std::unique_ptr<Plugin> make_path_plugin();
std::unique_ptr<Plugin> make_fs_plugin(std::shared_ptr<FsScope> scope);
std::unique_ptr<Plugin> make_dialog_plugin(std::shared_ptr<FsScope> scope);
// The path check of the program's own files (path grants and sensitive
// folders, which live above the framework): the canonical path when the page
// may name `path`, else an error.
using RevealGuard = std::function<Result<std::filesystem::path>(App&, const std::string& path)>;

// `url_patterns`: the opener scope's URL entries ("https://*" ...). A path to
// reveal passes when `scope` allows it or `granted` does.
std::unique_ptr<Plugin> make_opener_plugin(std::vector<std::string> url_patterns, std::shared_ptr<FsScope> scope,
                                           RevealGuard granted);
std::unique_ptr<Plugin> make_deep_link_plugin();
std::unique_ptr<Plugin> make_notification_plugin();
std::unique_ptr<Plugin> make_autostart_plugin(AutostartEntry entry);
std::unique_ptr<Plugin> make_process_plugin(ProcessControl control);
std::unique_ptr<Plugin> make_webview_plugin();
std::unique_ptr<Plugin> make_window_plugin();

// True when `url` matches one of the opener's URL patterns and carries no
// space or control character.
bool opener_allows(const std::vector<std::string>& url_patterns, std::string_view url);

}  // namespace zelk::plugins

namespace zelk::plugins {

// A second start of the program, handed to the running instance.
using SecondInstanceHandler = std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)>;
// Starts delivering second starts to the callback (from any thread).
using InstanceListen = std::function<void(std::function<void(std::vector<std::string>, std::string)>)>;

// The single-instance plugin: at setup it starts listening and hands every
// second start to `handler` on the event-loop thread.
std::unique_ptr<Plugin> make_single_instance_plugin(InstanceListen listen, SecondInstanceHandler handler);

// What the desktop's plugins need from the platform.
struct DesktopPluginDeps {
  InstanceListen instance_listen;  // none: no single-instance plugin
  SecondInstanceHandler second_instance;
  AutostartEntry autostart;
  ProcessControl process;
  std::filesystem::path app_cache;
  // The permission set the plugin calls are checked against, and whose
  // scopes the fs and opener plugins keep to; it outlives the App. None:
  // every plugin call is refused.
  const acl::PermissionSet* permissions = nullptr;
  RevealGuard reveal_granted;  // none: only the file-system scope's paths can be revealed
};

// Adds the framework plugins after logging, in the program's order (single
// instance, opener, dialogs, file system, notifications, deep links, process
// control, autostart), then event, app, path, webview and window, and
// installs the permission set's check.
void add_desktop_plugins(AppBuilder& builder, DesktopPluginDeps deps);

}  // namespace zelk::plugins
