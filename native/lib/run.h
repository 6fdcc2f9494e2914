// The run routine: assembles the application (logging plugin, the other
// framework plugins, the six state objects, the setup hook, the window-event
// and tray handlers, the command dispatcher), builds the application context
// on a thread with an 8 MiB stack, and runs the event loop.
//
// The GTK program, the headless command runner and the tests all assemble the
// App through build_app(); only the RunOptions differ.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/credential_store.h"
#include "framework/notifier.h"

namespace zelk {

struct RunOptions {
  // The platform backend (GTK/WebKit in the program, headless elsewhere).
  std::function<std::unique_ptr<platform::Backend>()> make_backend;
  // Adds the framework plugins after logging, in this order: single
  // instance (its callback: handle_second_instance), opening URLs and
  // folders, dialogs, file system, notifications, deep links, updates,
  // process control, autostart (launch argument "--autostart").
  std::function<void(AppBuilder&)> add_framework_plugins;
  // Builds the application context (configuration, permission set, assets);
  // run on the 8 MiB thread. Default: AppContext{}.
  std::function<AppContext()> build_context;
  // Folders; default: the XDG folders for the context's identifier.
  std::optional<AppPaths> paths;
  // The process's command line (the program's path first).
  std::vector<std::string> argv;
  // The credential store; default: the Secret Service (tests pass an
  // in-memory store).
  std::function<std::shared_ptr<platform::CredentialStore>()> make_credential_store;
  // The desktop's notification service; default: one that records (the
  // headless runner and tests).
  std::function<std::shared_ptr<platform::Notifier>()> make_notifier;
  // The runner keeps stdout for its answers and logs to the file only.
  bool log_to_stdout = true;
  // Called once the App is built, before its event loop runs, and once the
  // loop has ended, before the App goes away.
  std::function<void(App&)> on_built;
  std::function<void(App&)> on_ended;
};

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// Runs `build` on a new thread with an 8 MiB stack and answers its context.
// A thread that cannot be started is a fatal error; a builder that fails
// writes one line to stderr and exits with code 101.
AppContext build_context_on_big_stack(const std::function<AppContext()>& build);

// Assembles the App without running it.
Result<std::unique_ptr<App>> build_app(RunOptions options);

// Once the event loop ended: checkpoints and closes the database, and after
// a clean close leaves the record that spares the next start the whole
// check of the file (commands/recovery.h).
void close_database(App& app);

// build_app (a failure is fatal), then the event loop; once it ends, the
// database is checkpointed and closed. Answers the loop's exit code.
int run(RunOptions options);

}  // namespace zelk
