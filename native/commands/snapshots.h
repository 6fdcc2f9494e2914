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
#include "framework/result.h"
#include "lib/db_pool.h"

namespace zelk {

namespace fs = std::filesystem;

inline constexpr std::string_view kBackupConfigFile = "backup-config.json";
inline constexpr std::string_view kDefaultBackupFolder = "backups";
inline constexpr std::string_view kRestoreMarkerFile = "restore-pending";
inline constexpr std::string_view kBackupSubfolderPrefix = "Zelk-backups-";
inline constexpr std::string_view kPreRestoreLabel = "truoc-khoi-phuc";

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
json to_json(const BackupDirInfo& info);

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
};
json to_json(const SnapshotEntry& e);

// The clock behind backup names (seconds since 1970); tests pass their own.
using UnixClock = std::int64_t (*)();
std::int64_t system_unix_seconds();

// VACUUM INTO a new file of the active folder, then retention (3 per group,
// 15 in all, active folder only). Folders are made 0700, files 0600.
Result<std::string> create_backup(sqlite3* db, const fs::path& data_dir, std::string_view label,
                                  UnixClock clock = system_unix_seconds);
Result<std::string> create_backup(DbPool& pool, const fs::path& data_dir, std::string_view label);
std::vector<SnapshotEntry> scan_backup_folder(const fs::path& folder, bool custom);
std::vector<SnapshotEntry> list_backups(const fs::path& data_dir);

// --- restore ------------------------------------------------------------------------

std::optional<std::string> read_restore_marker(const fs::path& data_dir);
Result<std::string> resolve_backup_path(const fs::path& data_dir, std::string_view path);
// A sound SQLite file (integrity "ok") with plugin_registry and app_meta and
// no triggers or views (the program never makes them; a backup that has one
// would run foreign code on the next write).
Status verify_backup_file(const fs::path& path);
Status schedule_restore(const fs::path& data_dir, std::string_view path);
void clear_restore_marker(const fs::path& data_dir);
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

// Consumes the marker and swaps the backup in: the backup is copied to
// zelk.db.restore-tmp, the copy is verified, the current database and its
// -wal and -shm are moved aside, the copy is renamed into place and the
// folder flushed. When any step fails the old files are put back, so the
// current database is never lost.
RestoreResult apply_pending_restore(const fs::path& data_dir, const fs::path& db_path,
                                    RestoreFileOps& ops = real_restore_file_ops());

// None: no backup wanted; otherwise the version the database last ran under ("cu" when unknown).
std::optional<std::string> needs_pre_upgrade_backup(sqlite3* db);

}  // namespace zelk
