#include "commands/leftovers.h"

#include "base/log.h"
#include "commands/common/module.h"

#include "commands/common/temp_journal.h"
#include "commands/files_vault.h"
#include "commands/snapshots.h"
#include "base/atomic_file.h"

namespace zelk {

std::size_t remove_start_leftovers(const std::filesystem::path& data_dir) {
  std::size_t removed = remove_stale_temp_files(data_dir);
  removed += remove_stale_temp_files(data_dir / "plugin-data", true);
  removed += remove_vault_leftovers(data_dir / "files-vault");
  removed += remove_journaled_temps(data_dir / kTempJournalFile);
  remove_backup_leftovers(default_backup_dir(data_dir));
  if (auto c = load_backup_config(data_dir); c.dir) remove_backup_leftovers(*c.dir);
  return removed;
}

namespace {

// Removes the temporary files and broken copies a killed run left, then
// opens the journal this run's saves in the user's folders are listed in.
Status step_leftovers(SetupContext& c) {
  if (auto n = remove_start_leftovers(c.data_dir))
    logging::info("desktop_lib", "removed {} leftovers of an earlier run", n);
  c.app.states().manage<TempJournal>(std::make_shared<TempJournal>(c.data_dir / kTempJournalFile));
  return {};
}

}  // namespace

const Module& leftovers_module() {
  static const Module module{"leftovers", {}, nullptr, {{"leftovers", SetupPhase::BeforeOpen, step_leftovers}}};
  return module;
}

}  // namespace zelk
