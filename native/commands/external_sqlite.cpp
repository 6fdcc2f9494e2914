/*
 * Answers the rows of one read-only statement on a SQLite file as JSON. The command handler passes
 * its arguments to the path checks, which turn a base name and a relative path into a canonical
 * path, hold that file open, and refuse it unless it lies in the base folder, outside the
 * sensitive folders and within a grant. The query step then opens the path by name, restricts the
 * connection and runs the statement under the limits. Last, the file's device and inode are
 * compared with those of the held descriptor, so rows from a swapped file are not answered.
 */
#include "commands/external_sqlite.h"
#include "commands/common/module.h"

#include <cstring>
#include <memory>

#include <sys/stat.h>

#include "commands/db_cmds.h"
#include "commands/grants.h"
#include "commands/common/mime_types.h"
#include "commands/common/path_parts.h"
#include "platform/linux/fs_open.h"
#include "platform/linux/xdg.h"

namespace zelk {

namespace {

std::string sqlite_error(std::string_view text) { return "Lỗi đọc SQLite: " + std::string(text); }

// Only reading: SELECT, reading columns, functions (but not those that load
// code or swap tokenizers) and recursive CTEs. Everything else, ATTACH,
// PRAGMA and every write among it, is refused at preparation.
int read_only_authorizer(void*, int action, const char*, const char* function, const char*, const char*) {
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_RECURSIVE:
      return SQLITE_OK;
    case SQLITE_FUNCTION:
      // The function's name comes as the fourth argument.
      if (!function || sqlite3_stricmp(function, "load_extension") == 0 || sqlite3_stricmp(function, "fts3_tokenizer") == 0)
        return SQLITE_DENY;
      return SQLITE_OK;
    default:
      return SQLITE_DENY;
  }
}

struct Identity {
  // Device and inode together name one file; an inode number alone can repeat on another file
  // system.
  dev_t dev;
  ino_t ino;
  bool operator==(const Identity&) const = default;
};
std::optional<Identity> identity_of(const std::string& path) {
  struct stat st {};
  // A failed stat gives nullopt, which differs from any Identity, so the caller's comparison also
  // fails for a file that has vanished.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return Identity{st.st_dev, st.st_ino};
}

}  // namespace

Result<std::filesystem::path> external_db_base_dir(std::string_view base) {
  const auto own = platform::linux_paths::app_paths("app.zelk.desktop");
  if (base == "home") {
    auto home = platform::linux_paths::home_dir();
    if (home.empty()) return fail("Không tìm được thư mục Home");
    return home;
  }
  if (base == "appdata") {
    if (own.config_dir.empty()) return fail("Không tìm được APPDATA");
    // The app's own folder sits inside the shared one: a config_dir of
    // /home/u/.config/app.zelk.desktop gives /home/u/.config.
    return own.config_dir.parent_path();
  }
  if (base == "localappdata") {
    if (own.data_dir.empty()) return fail("Không tìm được LOCALAPPDATA");
    return own.data_dir.parent_path();
  }
  return fail("base không hợp lệ: " + std::string(base));
}

Result<nlohmann::json> query_external_sqlite(const std::filesystem::path& path, std::string_view sql,
                                             const ExternalReadLimits& limits) {
  const std::string name = path.string();
  // c_str() would end at an embedded NUL, and SQLite would then open a shorter path than the one
  // that was checked.
  if (name.find('\0') != std::string::npos) return fail(sqlite_error("invalid file name"));
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
  // Owned before rc is tested, because sqlite3_open_v2 usually hands back a handle that must be
  // closed even when it fails. The handle is null when memory ran out, and the error text then
  // comes from rc.
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close_v2);
  if (rc != SQLITE_OK) return fail(sqlite_error(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
  // Waits up to 3 seconds for a lock held by another process before the read fails as busy.
  sqlite3_busy_timeout(db.get(), 3000);
  // A foreign file's views and triggers must not reach risky functions, and
  // nothing may be attached beside it.
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_limit(db.get(), SQLITE_LIMIT_ATTACHED, 0);
  // Must be set before the statement is prepared, since SQLite asks the authorizer while compiling
  // it.
  sqlite3_set_authorizer(db.get(), read_only_authorizer, nullptr);
  PluginSqlLimits bounds;
  bounds.deadline = limits.deadline;
  bounds.max_rows = limits.max_rows;
  bounds.max_result_bytes = limits.max_result_bytes;
  auto rows = run_bounded_read(db.get(), sql, bounds);
  if (!rows) return fail(sqlite_error(rows.error()));
  return nlohmann::json::parse(*rows);
}

Result<nlohmann::json> read_external_sqlite(DbPool& pool, std::string_view base, std::string_view relative_path,
                                            std::string_view sql, const ExternalReadLimits& limits) {
  ZELK_TRY(base_dir, external_db_base_dir(base));
  // Refuses two dots anywhere, so a plain name such as "a..b.db" is turned away too.
  if (relative_path.find("..") != std::string_view::npos) return fail("relative_path không được chứa '..'");
  // An absolute path is taken as it stands, without the base in front; the containment test below
  // still applies to it.
  const std::string joined =
      relative_path.starts_with('/') ? std::string(relative_path) : append_path(base_dir->string(), relative_path);
  auto ext = path_extension(joined);
  const std::string lower = ext ? unicode_lower(*ext) : std::string();
  if (lower != "db" && lower != "sqlite" && lower != "sqlite3") return fail("Chỉ hỗ trợ file .sqlite/.sqlite3/.db");
  struct stat st {};
  if (::stat(joined.c_str(), &st) != 0) return fail("Không tìm thấy file: " + std::string(relative_path));
  ZELK_TRY(file, linux_fs::open_canonical(joined));
  ZELK_TRY(base_canon, linux_fs::open_canonical(base_dir->string()));
  // Both sides are canonical, so links are resolved before comparing, and the comparison goes by
  // path parts: /home/u does not contain /home/user/x.db.
  if (!path_starts_with(split_path(file->path), split_path(base_canon->path)))
    return fail("Đường dẫn nằm ngoài thư mục cho phép");
  if (!linux_fs::is_valid_utf8(file->path)) return fail(std::string(kInvalidPathText));
  if (is_sensitive_path(file->path, own_dirs_of(pool))) return fail(std::string(kSensitivePathText));
  ZELK_TRY(granted, check_granted_pooled(pool, file->path));
  // The file SQLite opens by name must still be the one checked.
  ZELK_TRY(checked, linux_fs::stat_fd(file->fd.get()));
  auto rows = query_external_sqlite(file->path, sql, limits);
  // The descriptor in `file` is still open here, which keeps its inode number from being reused. A
  // mismatch replaces whatever the query answered, its error included.
  if (identity_of(file->path) != Identity{checked->st_dev, checked->st_ino})
    return fail("Không tìm thấy file: " + std::string(relative_path));
  return rows;
}

namespace {
Reply cmd_read_external_sqlite(CommandCall& c) {
  ZELK_TRY(base, c.arg<std::string>("base"));
  ZELK_TRY(rel, c.arg<std::string>("relativePath"));
  ZELK_TRY(sql, c.arg<std::string>("sql"));
  ZELK_TRY(pool, command_pool(c));
  // No limits are passed, so the defaults apply: 10 seconds, 100000 rows and 64 MiB of result.
  ZELK_TRY(rows, read_external_sqlite(**pool, *base, *rel, *sql));
  return Answer(std::move(*rows));
}
}  // namespace

const Module& external_sqlite_module() {
  static const Module module{
      "external_sqlite",
      {
        {"read_external_sqlite", RunMode::Task, cmd_read_external_sqlite},
      },
      nullptr,
      {}};
  return module;
}

}  // namespace zelk
