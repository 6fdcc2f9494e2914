// The path guard and the grant store: every command that names a user's
// file passes guard_granted_path (or one of its forms) first and from then
// on works only on the canonical path it answers. A path passes when it
// exists, lies outside the sensitive folders and a row of path_grants covers
// it (the path itself, or a 'dir' row above it).
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "base/result.h"
#include "base/db_pool.h"
#include "framework/command.h"
#include "platform/linux/fs_open.h"

namespace zelk {

inline constexpr std::string_view kInvalidPathText = "Đường dẫn không hợp lệ";
inline constexpr std::string_view kSensitivePathText = "Truy cập file trong thư mục nhạy cảm bị chặn";
inline constexpr std::string_view kNotGrantedPrefix = "path_not_granted:";

// --- canonical paths ----------------------------------------------------------

// Opens the path named by `text` (see linux_fs::open_canonical). Empty text
// or a NUL byte: "Đường dẫn không hợp lệ"; a system refusal: "Không mở được
// đường dẫn: {}"; a canonical path that is not valid UTF-8 is refused with
// "Đường dẫn không hợp lệ", so two files never share one grant key.
Result<linux_fs::OpenedPath> open_checked(std::string_view text);
Result<std::string> canonicalize_checked(std::string_view text);

// --- sensitive folders --------------------------------------------------------

// True for a filesystem root, the home folder and every folder above it,
// anything inside one of the sensitive folders (credential stores, browser
// and mail profiles, /proc, /sys, /dev) and anything inside this program's
// own data, config and cache folders. Names compare case-insensitively.
// `own_dirs` adds folders of this program known to the caller (the folder
// of the open database). Reads no file but the bases' canonical forms; never fails.
bool is_sensitive_path(std::string_view path, std::span<const std::string> own_dirs = {});

// The folder of the database file `db` has open, as a protected folder.
std::vector<std::string> own_dirs_of(sqlite3* db);
std::vector<std::string> own_dirs_of(const DbPool& pool);

// --- grant checks -------------------------------------------------------------

Result<bool> path_is_granted(sqlite3* db, std::string_view canonical);
// Canonicalise, refuse sensitive paths, then look the grant up on `db`;
// the open form keeps the descriptor the checks were made on.
Result<linux_fs::OpenedPath> open_granted(sqlite3* db, std::string_view text);
Result<std::string> check_granted(sqlite3* db, std::string_view text);
// Looks the grant up on a pooled connection (no sensitivity test).
Result<std::string> check_granted_pooled(DbPool& pool, std::string canonical);
// The whole guard: canonicalise → sensitive → grant.
Result<std::string> guard_granted_path(DbPool& pool, std::string_view text);
// The same, keeping the descriptor the checks were made on, so that the
// caller reads exactly the file the guard let through.
Result<linux_fs::OpenedPath> guard_open_granted(DbPool& pool, std::string_view text);
// Yes or no, for paths that may not exist yet (judged by their nearest
// existing ancestor); false on every failure.
bool is_path_allowed(DbPool& pool, std::string_view text);

struct AncestorSplit {
  std::string ancestor;               // canonical path of the nearest existing ancestor
  std::vector<std::string> missing;   // the names below it, top down
};
Result<AncestorSplit> split_existing_ancestor(std::string_view text);

// --- extension checks ---------------------------------------------------------

bool is_executable_path(std::string_view path);
bool can_open_with_system(std::string_view path);

// --- grant store --------------------------------------------------------------

inline constexpr const char* kCreatePathGrants =
    "CREATE TABLE IF NOT EXISTS path_grants ("
    "path TEXT PRIMARY KEY, "
    "kind TEXT NOT NULL CHECK (kind IN ('file','dir')), "
    "source TEXT NOT NULL, "
    "created_at TEXT NOT NULL DEFAULT (datetime('now')))";

Status insert_path_grant(sqlite3* db, std::string_view canonical, std::string_view source);
// Creates path_grants and, once (marked in app_meta grants/backfill_files_v1),
// grants the existing regular files of the file library's items.
Result<std::int64_t> init_path_grants(sqlite3* db);
Result<std::int64_t> init_path_grants(DbPool& pool);

Result<ordered_json> list_path_grants(sqlite3* db);
Result<bool> revoke_path_grant(sqlite3* db, std::string_view path);

// The process-wide pool, or the text a command answers before it exists.
Result<std::shared_ptr<DbPool>> command_pool(const CommandCall& c);

}  // namespace zelk
