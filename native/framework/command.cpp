/*
 * Looks up an invocation's name, runs the matching body on the thread its mode asks for and passes
 * the reply to the responder. Exceptions from a body become error replies, so both paths end in
 * the same answering step. Register all commands before the first dispatch: queued work keeps a
 * pointer into the table's vector, which a later add may reallocate.
 */
#include "framework/command.h"

#include <fmt/format.h>

#include "base/fatal.h"

namespace zelk {

void CommandTable::add(CommandSpec spec) {
  if (spec.name.size() < kMinCommandName || spec.name.size() > kMaxCommandName)
    fatal_error(fmt::format("command name `{}` must be 8 to 27 bytes", spec.name));
  if (index_.contains(spec.name)) fatal_error(fmt::format("command `{}` registered twice", spec.name));
  // The key views the name's characters without copying them, so that text must outlive the table.
  // The value is the slot filled next, 0 for the first command.
  index_.emplace(spec.name, specs_.size());
  specs_.push_back(spec);
}

const CommandSpec* CommandTable::find(std::string_view name) const {
  if (name.size() < kMinCommandName || name.size() > kMaxCommandName) return nullptr;
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &specs_[it->second];
}

Reply run_command_body(std::string_view name, const std::function<Reply()>& body) {
  CommandScope scope;
  try {
    return body();
  } catch (const FatalInCommand& f) {
    report_fatal(f.info);
    return fail(fmt::format("command {} failed: {}", name, f.info.message.empty() ? "panic" : f.info.message));
  } catch (const std::exception& e) {
    report_fatal({e.what(), __FILE__, static_cast<unsigned>(__LINE__)});
    return fail(fmt::format("command {} failed: {}", name, e.what()));
  } catch (...) {
    report_fatal({"", __FILE__, static_cast<unsigned>(__LINE__)});
    return fail(fmt::format("command {} failed", name));
  }
}

namespace {
// A deferred call is answered by the work it handed its responder to,
// unless the body failed.
void answer_call(const CommandCall& call, Reply reply) {
  if (!call.deferred || !reply) call.responder.answer_with(std::move(reply));
}
}  // namespace

bool dispatch_command(App& app, Invocation& inv, const CommandTable& table) {
  const CommandSpec* spec = table.find(inv.command);
  // Nothing has been moved out of the invocation yet, so the caller can still pass it on whole.
  if (!spec) return false;
  switch (spec->mode) {
    case RunMode::Main: {
      CommandCall call{app, inv.args, spec->name, inv.window, inv.responder};
      answer_call(call, run_command_body(*spec, call));
      break;
    }
    case RunMode::Task:
    case RunMode::Blocking: {
      // This work can outlive the invocation, so it owns the arguments, window and responder; app
      // and spec are borrowed and must last until it ends.
      auto run = [&app, spec, args = std::move(inv.args), window = inv.window, responder = inv.responder]() mutable {
        CommandCall call{app, args, spec->name, window, responder};
        answer_call(call, run_command_body(*spec, call));
      };
      if (spec->mode == RunMode::Task)
        app.tasks().spawn(std::move(run));
      else
        app.blocking().spawn(std::move(run));
      break;
    }
  }
  return true;
}

}  // namespace zelk
