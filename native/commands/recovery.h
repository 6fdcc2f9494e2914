// A start whose database cannot be used: the check of zelk.db before the
// pool opens (it opens, it passes its quick check, it is not a workspace
// that was emptied or lost), the state that keeps the problem while the
// window shows the recovery screen, and that screen's commands: what went
// wrong, restore a backup (the database moved aside, never deleted), start
// a new workspace on the user's word, or try again once the cause is gone
// (a full disk, a folder without write access).
#pragma once
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"
#include "commands/common/module.h"
#include "commands/workspace.h"

namespace zelk {

// Classifies zelk.db before the pool opens; none when it can be used (also
// on a first start, when neither it nor the workspace file exists).
std::optional<DatabaseProblem> check_database(const std::filesystem::path& data_dir,
                                              const std::filesystem::path& db_path);

// What the user chose on the recovery screen, handed to the resumed setup.
struct RecoveryChoice {
  RestoreOutcome restore = RestoreOutcome::NothingPending;
  std::string restore_text;
  bool fresh = false;
};

// Kept as state while the start waits on the recovery screen.
class DatabaseRecovery {
 public:
  // Runs the database steps of the setup again with the user's choice;
  // answers the problem that stops them now, or none once the database is
  // open and registered.
  using Resume = std::function<std::optional<DatabaseProblem>(const RecoveryChoice&)>;

  DatabaseRecovery(DatabaseProblem problem, std::filesystem::path data_dir, std::filesystem::path db_path,
                   Resume resume)
      : problem_(std::move(problem)), data_dir_(std::move(data_dir)), db_path_(std::move(db_path)),
        resume_(std::move(resume)) {}

  std::optional<DatabaseProblem> problem() const {
    std::lock_guard lock(mutex_);
    return problem_;
  }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  const std::filesystem::path& db_path() const { return db_path_; }
  // Resumes the setup; keeps and answers its new problem (none: recovered).
  std::optional<DatabaseProblem> resume(const RecoveryChoice& choice);

 private:
  mutable std::mutex mutex_;
  std::optional<DatabaseProblem> problem_;
  std::filesystem::path data_dir_;
  std::filesystem::path db_path_;
  Resume resume_;
};

// "damaged", "missing" or "unavailable".
std::string_view problem_kind_name(DatabaseProblem::Kind kind);

}  // namespace zelk
