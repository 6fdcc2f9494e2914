// The MIME command: the types of a list of paths, from their names alone.
#include "commands/common/mime_types.h"
#include "commands/common/module.h"
#include "framework/command.h"

namespace zelk {

namespace {
Reply cmd_mime_for_paths(CommandCall& c) {
  ZELK_TRY(paths, c.arg<std::vector<std::string>>("paths"));
  return Answer(json(mime_types_for_paths(*paths)));
}
}  // namespace

const Module& mime_module() {
  static const Module module{
      "mime",
      {
        {"mime_for_paths", RunMode::Main, cmd_mime_for_paths},
      },
      nullptr,
      {}};
  return module;
}

}  // namespace zelk
