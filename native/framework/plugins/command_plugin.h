// A framework plugin made of a table of commands: each row names a command
// and the function that answers its invocation. A command that is not in the
// table answers "Command {} not found" (the framework does that). Every body
// runs through the program's one command runner (framework/command.h): an
// exception is reported and answers an error, it never reaches the caller's
// event-loop callback or pool thread.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/app.h"
#include "framework/command.h"

namespace zelk::plugins {

// The body of one command: reads its arguments, answers the responder (now
// or later; a dropped responder rejects the call).
using PluginFn = std::function<void(App&, Invocation&)>;

// The full name of a plugin command, as argument errors name it.
inline std::string full_name(std::string_view plugin, std::string_view command) {
  return "plugin:" + std::string(plugin) + "|" + std::string(command);
}

class CommandPlugin : public Plugin {
 public:
  explicit CommandPlugin(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  bool invoke(App& app, std::string_view command, Invocation& inv) override {
    for (auto& [n, fn] : commands_)
      if (n == command) {
        Responder responder = inv.responder;
        Reply r = run_command_body(full_name(name_, n), [&]() -> Reply {
          fn(app, inv);
          return Answer();
        });
        // Only a body that threw leaves an error here; a responder answered
        // before keeps its answer.
        if (!r) responder.answer_with(std::move(r));
        return true;
      }
    return false;
  }

 protected:
  void add(std::string command, PluginFn fn) { commands_.emplace_back(std::move(command), std::move(fn)); }
  // A command answered at once by a function of (app, args).
  void add_sync(std::string command, std::function<Reply(App&, const json&)> fn) {
    add(std::move(command), [fn = std::move(fn)](App& app, Invocation& inv) { inv.responder.answer_with(fn(app, inv.args)); });
  }
  // A command whose body runs on the blocking pool (file work).
  void add_blocking(std::string command, std::function<Reply(App&, const json&)> fn) {
    add(command, [fn = std::move(fn), name = full_name(name_, command)](App& app, Invocation& inv) {
      app.blocking().spawn([&app, fn, name, args = std::move(inv.args), responder = inv.responder] {
        responder.answer_with(run_command_body(name, [&] { return fn(app, args); }));
      });
    });
  }

 private:
  std::string name_;
  std::vector<std::pair<std::string, PluginFn>> commands_;
};

}  // namespace zelk::plugins
