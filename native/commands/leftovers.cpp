#include "commands/leftovers.h"

#include "base/log.h"
#include "commands/common/module.h"

#include "commands/snapshots.h"
#include "base/atomic_file.h"

namespace zelk {

std::size_t remove_start_leftovers(const std::filesystem::path& data_dir) {
  std::size_t removed = remove_stale_temp_files(data_dir);
  removed += remove_stale_temp_files(data_dir / "plugin-data", true);
  remove_backup_leftovers(default_backup_dir(data_dir));
  if (auto c = load_backup_config(data_dir); c.dir) remove_backup_leftovers(*c.dir);
  return removed;
}

namespace {

// Removes the temporary files and broken copies a killed run left.
Status step_leftovers(SetupContext& c) {
  if (auto n = remove_start_leftovers(c.data_dir))
    logging::info("desktop_lib", "removed {} leftovers of an earlier run", n);
  return {};
}

}  // namespace

const Module& leftovers_module() {
  static const Module module{"leftovers", {}, nullptr, {{"leftovers", SetupPhase::BeforeOpen, step_leftovers}}};
  return module;
}

}  // namespace zelk
