// A start whose database cannot be used: the check of zelk.db before the
// pool opens (it opens, it passes its quick check, it is not a workspace
// that was emptied or lost), the state that keeps the problem while the
// window shows the recovery screen, and that screen's commands: what went
// wrong, restore a backup (the database moved aside, never deleted), start
// a new workspace on the user's word, or try again once the cause is gone
// (a full disk, a folder without write access).
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"
#include "commands/common/module.h"
#include "commands/workspace.h"

namespace zelk {

// How much of zelk.db a start reads before the pool opens: the whole file
// (SQLite's quick check, every page), or its header and schema only.
enum class CheckReach { Whole, Schema };

// Classifies zelk.db before the pool opens; none when it can be used (also
// on a first start, when neither it nor the workspace file exists).
std::optional<DatabaseProblem> check_database(const std::filesystem::path& data_dir,
                                              const std::filesystem::path& db_path,
                                              CheckReach reach = CheckReach::Whole);

// The record a clean close leaves beside zelk.db: the file as that run left
// it, and when a start last checked it whole. The whole check reads every
// page (about a second for half a gigabyte), so a start that finds the file
// as a clean close left it reads only its header and schema; any other
// start checks it whole: a crash or a kill left no record (each start takes
// it away), another program or the disk changed the file, a write-ahead log
// was left, the run before met damage (it writes no record then), a week
// went by since the last whole check, or the clock is behind it.
inline constexpr const char* kCleanCloseFile = "db-closed.json";
inline constexpr std::int64_t kWholeCheckEveryMs = std::int64_t{7} * 24 * 60 * 60 * 1000;

struct CleanClose {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::uint64_t inode = 0;
  std::int64_t checked_at_ms = 0;  // the last whole check
};

// Reads the record and removes it; none when there is none or it does not read.
std::optional<CleanClose> take_clean_close(const std::filesystem::path& data_dir);

// Writes the record of a clean close: zelk.db as it is now, last checked
// whole at `checked_at_ms`.
Status record_clean_close(const std::filesystem::path& data_dir, const std::filesystem::path& db_path,
                          std::int64_t checked_at_ms);

// How far this start checks, from the record the last clean close left.
CheckReach start_check_reach(const std::optional<CleanClose>& record, const std::filesystem::path& db_path,
                             std::int64_t now_ms);

// What the start's check leaves for the close: the data folder, how far it
// read, when the database was last checked whole, and how many damage
// reports the process had counted by then (sqlite_damage.h): the close
// vouches for the file only when none came since.
struct DatabaseCheck {
  std::filesystem::path data_dir;
  CheckReach reach = CheckReach::Whole;
  std::int64_t checked_at_ms = 0;
  std::uint64_t damage_reports = 0;
};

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
