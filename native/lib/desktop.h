// The desktop program's start on Linux: one instance per user (a second
// start hands its arguments over and ends), the desktop's framework plugins
// wired to the system (autostart entry, restart, the permission set), then
// the run routine with the window backend the caller makes.
#pragma once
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

}  // namespace zelk
