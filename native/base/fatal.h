// Fatal errors. A fatal error first runs the chain of fatal-error hooks (the
// crash marker installs one, the default prints the report to stderr), then
// ends the process with exit code 101. Inside a command's task a failure is
// only reported (the hooks run) and the task answers with an error instead.
#pragma once
#include <exception>
#include <string>
#include <string_view>

namespace zelk {

struct FatalInfo {
  std::string message;  // empty: the failure carried no text
  std::string file;
  unsigned line = 0;
};

using FatalHook = void (*)(const FatalInfo&);

// Installs `hook` and answers the hook it replaces; a hook calls the
// previous one itself when it wants the chain to go on.
FatalHook set_fatal_hook(FatalHook hook);
FatalHook current_fatal_hook();

// Runs the installed hook chain without ending the process.
void report_fatal(const FatalInfo& info);

// Ends the process after the hooks ran. Inside a command body (a
// CommandScope is active on the thread) it throws FatalInCommand instead, so
// only that command ends: its caller gets an error and the hooks still run.
// The place defaults to the caller's file and line (the builtins behind
// std::source_location, which every compiler we build with has).
[[noreturn]] void fatal_error(std::string_view message, const char* file = __builtin_FILE(),
                              unsigned line = __builtin_LINE());

struct FatalInCommand : std::exception {
  FatalInfo info;
  explicit FatalInCommand(FatalInfo i) : info(std::move(i)) {}
  const char* what() const noexcept override { return info.message.c_str(); }
};

// Marks the current thread as running a command body while it lives.
class CommandScope {
 public:
  CommandScope();
  ~CommandScope();
  CommandScope(const CommandScope&) = delete;
  CommandScope& operator=(const CommandScope&) = delete;
  // True while the current thread runs a command body.
  static bool active();
};

// Routes exceptions that escape everything (std::terminate) through the hook
// chain before the process ends.
void install_terminate_handler();

}  // namespace zelk
