// The desktop program's start on Linux: one instance per user (a second
// start hands its arguments over and ends), the desktop's framework plugins
// wired to the system (autostart entry, restart, the permission set), then
// the run routine with the window backend the caller makes.
#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/notifier.h"

namespace zelk {

struct DesktopOptions {
  // The process's command line (the program's path first).
  std::vector<std::string> args;
  // Makes the window backend for the program's folders; the page's calls
  // go to `invoke` (the App's, once it is built).
  std::function<std::unique_ptr<platform::Backend>(const AppPaths& paths, std::function<void(Invocation)> invoke)>
      make_backend;
  // The desktop's notification service (libnotify in the program).
  std::function<std::shared_ptr<platform::Notifier>()> make_notifier;
};

// Answers the process's exit code (0 for a second start that handed over).
int run_desktop(DesktopOptions options);

// The opener's reveal of a file of the user's library: allowed when its path
// grant covers it (and it lies outside the sensitive folders), as for every
// file command; answers the checked path.
Result<std::filesystem::path> reveal_granted_path(App& app, const std::string& path);

}  // namespace zelk
