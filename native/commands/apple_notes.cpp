// The Apple Notes import commands: there are no Apple Notes on this desktop,
// so the export and the page answer "apple_notes_unsupported" (the page
// command after reading its arguments) and the clean-up does nothing.
#include "framework/command.h"

namespace zelk {

namespace {

constexpr std::string_view kUnsupported = "apple_notes_unsupported";

Reply apple_notes_export(CommandCall&) { return fail(std::string(kUnsupported)); }

Reply apple_notes_page(CommandCall& c) {
  auto start = c.arg<std::uint64_t>("start");
  if (!start) return fail(start.error());
  auto count = c.arg<std::uint64_t>("count");
  if (!count) return fail(count.error());
  return fail(std::string(kUnsupported));
}

Reply apple_notes_cleanup(CommandCall&) { return json(nullptr); }

}  // namespace

void register_apple_notes_commands(CommandTable& table) {
  table.add({"apple_notes_export", RunMode::Task, &apple_notes_export});
  table.add({"apple_notes_page", RunMode::Task, &apple_notes_page});
  table.add({"apple_notes_cleanup", RunMode::Task, &apple_notes_cleanup});
}

}  // namespace zelk
