// Backups of zelk.db: the backup folder and its configuration file, backup
// file names, creation with VACUUM INTO and retention, listing, and the
// restore that is scheduled by a marker file and applied at the next start,
// before the connection pool opens. Also the pre-upgrade test.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "framework/ipc.h"
#include "base/result.h"
#include "base/db_pool.h"
#include "base/sqlite.h"

namespace zelk {

namespace fs = std::filesystem;

inline constexpr std::string_view kBackupConfigFile = "backup-config.json";
inline constexpr std::string_view kDefaultBackupFolder = "backups";
inline constexpr std::string_view kRestoreMarkerFile = "restore-pending";
inline constexpr std::string_view kBackupSubfolderPrefix = "Zelk-backups-";
inline constexpr std::string_view kPreRestoreLabel = "truoc-khoi-phuc";
// The creation order of a folder's backups, one name a line, oldest first.
inline constexpr std::string_view kBackupOrderFile = ".zelk-backup-order";
// A scheduled restore whose current database could not be backed up first
// (it is damaged): the restore moves that database aside instead of
// replacing it.
inline constexpr std::string_view kRestoreMoveAsideFile = "restore-move-aside";
// The folder of the data folder that damaged databases are moved to; nothing
// deletes them.
inline constexpr std::string_view kDamagedFolder = "damaged";
// The backups of a folder that a restore's check found damaged, one
// "name<TAB>size" a line: the listing marks them, so they are not offered
// as if they could be restored.
inline constexpr std::string_view kDamagedBackupsFile = ".zelk-backup-damaged";
// The error code of a backup that fails its integrity check; SQLite's own
// report follows after ": " (the interface shows its sentence, the report
// only as the details).
inline constexpr std::string_view kBackupDamagedCode = "backup_damaged";
// The start of the error of a backup whose copy came out damaged.
inline constexpr std::string_view kDamagedBackupText =
    "Bản sao lưu vừa tạo bị hỏng nên đã bị xoá — dữ liệu hiện tại có thể đã hỏng";

// --- folder and configuration --------------------------------------------------

struct BackupConfig {
  std::optional<std::string> dir;      // the custom folder; none: the default one
  std::optional<std::string> machine;  // 8 lower-case hex digits naming the subfolder
};

struct BackupDirInfo {
  std::string path;
  bool custom = false;
  std::optional<std::string> unavailable;
};
// Members in the order path, custom, unavailable (the folder command's
// answer); the backup listing nests it with its members sorted.
ordered_json to_json(const BackupDirInfo& info);

fs::path default_backup_dir(const fs::path& data_dir);
// Lenient: a missing or invalid file gives both fields empty.
BackupConfig load_backup_config(const fs::path& data_dir);
std::optional<BackupConfig> parse_backup_config(std::string_view text);
std::string format_backup_config(const BackupConfig& config);
Status save_backup_config(const fs::path& data_dir, const BackupConfig& config);
BackupDirInfo backup_dir(const fs::path& data_dir);
Result<BackupDirInfo> set_backup_dir(const fs::path& data_dir, const std::optional<std::string>& dir);

// --- names, creation, listing -----------------------------------------------------

struct BackupName {
  std::uint64_t created_at;
  std::string label;
};
std::optional<BackupName> parse_backup_file_name(std::string_view name);
std::string sanitize_backup_label(std::string_view label);
std::string retention_group(std::string_view label);

struct SnapshotEntry {
  std::string name;
  std::string path;
  std::string label;
  std::uint64_t created_at = 0;
  std::uint64_t size = 0;
  bool custom = false;
  // A restore found it damaged (see kDamagedBackupsFile).
  bool damaged = false;
};
json to_json(const SnapshotEntry& e);

// The clock behind backup names (seconds since 1970); tests pass their own.
using UnixClock = std::int64_t (*)();
std::int64_t system_unix_seconds();

// None when the SQLite file opens read-only and passes the check, else the
// first problem (or the opening's error).
std::optional<std::string> database_file_problem(const fs::path& path, sql::CheckDepth depth);

// VACUUM INTO a temporary file of the active folder, flushed, given a full
// integrity check (a damaged copy is deleted and answered with
// kDamagedBackupText) and renamed to its backup name (never replacing one),
// then retention (3 per group, 15 in all, active folder only, newest first
// by creation order). Folders are made 0700, files 0600.
Result<std::string> create_backup(sqlite3* db, const fs::path& data_dir, std::string_view label,
                                  UnixClock clock = system_unix_seconds);
Result<std::string> create_backup(DbPool& pool, const fs::path& data_dir, std::string_view label);
// The backups of one folder, newest first: names that parse, holding a whole
// SQLite file (backup_file_looks_whole).
std::vector<SnapshotEntry> scan_backup_folder(const fs::path& folder, bool custom);
// A cheap check of an SQLite file's header against its size: the magic text,
// a valid page size, and as many pages as the header counts. A file cut short
// or holding anything else fails.
bool backup_file_looks_whole(const fs::path& path, std::uint64_t size);
// Removes what interrupted backups left in `folder`: stale temporary copies
// and their journals, and journals beside backup names.
void remove_backup_leftovers(const fs::path& folder);
std::vector<SnapshotEntry> list_backups(const fs::path& data_dir);

// --- restore ------------------------------------------------------------------------

// A small file's UTF-8 text, white space trimmed at both ends; none when it
// is missing, unreadable or not UTF-8.
std::optional<std::string> read_trimmed_text(const fs::path& file);
std::optional<std::string> read_restore_marker(const fs::path& data_dir);
Result<std::string> resolve_backup_path(const fs::path& data_dir, std::string_view path);
// A sound SQLite file (integrity "ok") with plugin_registry and app_meta and
// no triggers or views (the program never makes them; a backup that has one
// would run foreign code on the next write).
Status verify_backup_file(const fs::path& path);
// With `move_current_aside` the restore at start keeps the current database
// in the damaged folder instead of replacing it.
Status schedule_restore(const fs::path& data_dir, std::string_view path, bool move_current_aside = false);
// Deletes the marker and the move-aside mark; ignores every failure.
void clear_restore_marker(const fs::path& data_dir);
// Moves the database and its companions into the damaged folder, under
// "zelk-<unix seconds>.db" (and that name with "-wal", "-shm", "-journal"),
// flushed; answers the new path of the database file. A missing database
// answers an empty path.
Result<fs::path> move_database_aside(const fs::path& data_dir, const fs::path& db_path);
Status delete_backup(const fs::path& data_dir, std::string_view path);

// The file operations of a restore, replaceable so that tests can make one fail.
class RestoreFileOps {
 public:
  virtual ~RestoreFileOps() = default;
  // Copies `from` over `to` (created or truncated, 0600) and flushes it.
  virtual Status copy_file(const fs::path& from, const fs::path& to);
  virtual Status rename(const fs::path& from, const fs::path& to);
  virtual Status remove(const fs::path& path);
  virtual Status fsync_dir(const fs::path& dir);
};
RestoreFileOps& real_restore_file_ops();

struct RestoreResult {
  enum class Kind { NothingPending, Restored, Failed } kind = Kind::NothingPending;
  std::string text;  // the backup's file name, or the error
};

// Names in the data folder that a restore at start uses.
inline constexpr const char* kRestoreJournalFile = "restore-journal";

// Finishes what a killed start left, then consumes the marker and swaps the
// backup in. The steps: the marker is deleted (the restore is tried once);
// the backup is copied to zelk.db.restore-tmp, flushed and verified; the
// journal `restore-journal` (the backup's name) is written; the current
// database is checkpointed and its -wal, -shm and -journal removed; the copy
// is renamed over zelk.db in one step; the journal is deleted. zelk.db is
// whole at every moment: the old one until the rename, the restored one
// after it. A start that finds the journal completes the swap (the copy is
// still there) or only deletes the journal (the rename happened); a copy
// without a journal is an interrupted copy and is removed. Files that an
// older version moved aside (*.restore-old) are put back when zelk.db is
// missing, and removed otherwise.
RestoreResult apply_pending_restore(const fs::path& data_dir, const fs::path& db_path,
                                    RestoreFileOps& ops = real_restore_file_ops());

// None: no backup wanted; otherwise the version the database last ran under ("cu" when unknown).
std::optional<std::string> needs_pre_upgrade_backup(sqlite3* db);

}  // namespace zelk
