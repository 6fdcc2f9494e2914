/*
 * Turns a fatal failure into a FatalInfo, then either throws it to the running command or hands it
 * to the process-wide hook and exits with 101, the path std::terminate also takes.
 */
#include "base/fatal.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <unistd.h>

namespace zelk {

namespace {

void default_hook(const FatalInfo& info) {
  std::string text = "thread panicked at " + info.file + ":" + std::to_string(info.line) + ":\n" +
                     (info.message.empty() ? std::string("panic") : info.message) + "\n";
  ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
  (void)ignored;
}

std::atomic<FatalHook> g_hook{&default_hook};
// A count, not a flag, so scopes nest: with two open, closing the inner one leaves 1 and
// fatal_error still throws.
thread_local int t_command_depth = 0;

[[noreturn]] void on_terminate() {
  FatalInfo info;
  info.file = "<unknown>";
  if (auto ep = std::current_exception()) {
    // An exception not derived from std::exception leaves the message empty, which default_hook
    // prints as "panic".
    try {
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      info.message = e.what();
    } catch (...) {
    }
  }
  report_fatal(info);
  std::_Exit(101);
}

}  // namespace

// Null reinstates default_hook, so g_hook never holds null.
FatalHook set_fatal_hook(FatalHook hook) { return g_hook.exchange(hook ? hook : &default_hook); }
FatalHook current_fatal_hook() { return g_hook.load(); }

void report_fatal(const FatalInfo& info) {
  if (FatalHook h = g_hook.load()) h(info);
}

void fatal_error(std::string_view message, const char* file, unsigned line) {
  FatalInfo info{std::string(message), file, line};
  // No hook has run yet at this throw; reporting is left to the catcher.
  if (t_command_depth > 0) throw FatalInCommand(std::move(info));
  report_fatal(info);
  std::_Exit(101);
}

CommandScope::CommandScope() { ++t_command_depth; }
CommandScope::~CommandScope() { --t_command_depth; }
bool CommandScope::active() { return t_command_depth > 0; }

void install_terminate_handler() { std::set_terminate(&on_terminate); }

}  // namespace zelk
