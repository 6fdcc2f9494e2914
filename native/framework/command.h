// The program's own commands: a table of (name, run mode, body), the
// dispatcher that matches an invocation's name byte for byte and starts the
// body in its run mode, and the one runner every command body (the program's
// and the framework plugins') goes through. The program's table is gathered
// from the module list (lib/modules.h).
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/crypto.h"
#include "framework/app.h"
#include "framework/ipc.h"

namespace zelk {

enum class RunMode {
  Main,      // to completion on the event-loop thread
  Task,      // as a task on the task pool
  Blocking,  // as a task whose body runs on the blocking pool
};

// What a command body sees: the app, its arguments and readers for them.
struct CommandCall {
  App& app;
  const json& args;
  std::string_view name;
  std::string window;
  // The call's responder, for a body that answers later (see defer).
  Responder responder{};
  bool deferred = false;

  // Takes the answering over: the body hands the responder to work that
  // answers it later, from any thread, and what the body then returns is
  // dropped (an error it returns still answers the call, first answer
  // winning). The body's thread is free meanwhile.
  Responder defer() {
    deferred = true;
    return responder;
  }

  template <class T>
  Result<T> arg(std::string_view key) const {
    return read_arg<T>(args, name, key);
  }
  template <class T>
  Result<std::optional<T>> opt(std::string_view key) const {
    return read_opt_arg<T>(args, name, key);
  }
  template <class T>
  std::shared_ptr<T> state() const {
    return app.state<T>();
  }
};

// A required text argument that holds a secret (password, PIN, key text),
// wiped when the caller is done with it.
inline Result<crypto::SecretString> secret_arg(const CommandCall& c, std::string_view key) {
  ZELK_TRY(text, c.arg<std::string>(key));
  return crypto::SecretString(std::move(*text));
}

using CommandFn = Reply (*)(CommandCall&);

struct CommandSpec {
  std::string_view name;
  RunMode mode;
  CommandFn fn;
};

inline constexpr std::size_t kMinCommandName = 8;
inline constexpr std::size_t kMaxCommandName = 27;

class CommandTable {
 public:
  // Adds a command; a name outside 8..27 bytes or already present is a
  // programming error and ends the process at start-up.
  void add(CommandSpec spec);
  const CommandSpec* find(std::string_view name) const;
  std::vector<CommandSpec> all() const { return specs_; }
  std::size_t size() const { return specs_.size(); }

 private:
  std::vector<CommandSpec> specs_;
  std::unordered_map<std::string_view, std::size_t> index_;
};

// Answers true when the name is one of the table's: the responder is then
// answered (now or later); false leaves the invocation to the framework.
bool dispatch_command(App& app, Invocation& inv, const CommandTable& table);

// Runs a command body, turning an escaping exception into a reported fatal
// error (the crash marker is written) and the error answer
// "command <name> failed: <what>". No exception leaves it.
Reply run_command_body(std::string_view name, const std::function<Reply()>& body);
inline Reply run_command_body(const CommandSpec& spec, CommandCall& call) {
  return run_command_body(spec.name, [&] { return spec.fn(call); });
}

}  // namespace zelk
