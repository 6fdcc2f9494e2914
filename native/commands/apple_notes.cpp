// The Apple Notes import commands: there are no Apple Notes on this desktop,
// so the export and the page answer "apple_notes_unsupported" (the page
// command after reading its arguments) and the clean-up does nothing.
#include "commands/common/module.h"
#include "framework/command.h"

namespace zelk {

namespace {

constexpr std::string_view kUnsupported = "apple_notes_unsupported";

Reply apple_notes_export(CommandCall&) { return fail(std::string(kUnsupported)); }

Reply apple_notes_page(CommandCall& c) {
  ZELK_TRY(start, c.arg<std::uint64_t>("start"));
  ZELK_TRY(count, c.arg<std::uint64_t>("count"));
  return fail(std::string(kUnsupported));
}

Reply apple_notes_cleanup(CommandCall&) { return json(nullptr); }

}  // namespace

const Module& apple_notes_module() {
  static const Module module{
      "apple_notes",
      {
        {"apple_notes_export", RunMode::Task, &apple_notes_export},
        {"apple_notes_page", RunMode::Task, &apple_notes_page},
        {"apple_notes_cleanup", RunMode::Task, &apple_notes_cleanup},
      },
      nullptr,
      {}};
  return module;
}

}  // namespace zelk
