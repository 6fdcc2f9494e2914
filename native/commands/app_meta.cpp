// app_meta access, its write policy and its two commands.
#include "commands/app_meta.h"

#include <algorithm>
#include <array>
#include <chrono>

#include <fmt/format.h>

#include "base/sqlite.h"

namespace zelk {

// Stores small text values in the app_meta table under a scope and a key, each call using one
// connection borrowed from the pool. Two writers exist: this one replaces an earlier value, the
// write-once one keeps the first. A request from the web interface passes the write policy first,
// which picks one of the two or refuses the entry. Reading, and the write-once writer's look at a
// conflicting row, share one helper. At start-up a setup step records the running version and the
// outcome of a restore through the replacing writer.
Status app_meta_write(DbPool& pool, std::string_view scope, std::string_view key, std::string_view value) {
  ZELK_TRY(conn, pool.get());
  ZELK_TRY(st, sql::Statement::prepare(conn->get(),
                                       "INSERT OR REPLACE INTO app_meta (scope, key, value) VALUES (?1, ?2, ?3)"));
  if (auto ok = st->bind_text(1, scope); !ok) return ok;
  if (auto ok = st->bind_text(2, key); !ok) return ok;
  if (auto ok = st->bind_text(3, value); !ok) return ok;
  return st->run();
}

namespace {

// Takes the raw connection so that app_meta_write_once can look at the stored row on the one it
// already holds, without waiting for a second. No row gives an empty optional; a value that is not
// TEXT, SQL NULL included, is an error rather than a missing entry.
Result<std::optional<std::string>> read_on(sqlite3* db, std::string_view scope, std::string_view key) {
  ZELK_TRY(st, sql::Statement::prepare(db, "SELECT value FROM app_meta WHERE scope = ?1 AND key = ?2"));
  ZELK_CHECK(st->bind_text(1, scope));
  ZELK_CHECK(st->bind_text(2, key));
  ZELK_TRY(row, st->step());
  if (!*row) return std::optional<std::string>{};
  if (st->column_type(0) != SQLITE_TEXT) return fail("app_meta value is not text");
  return std::optional<std::string>(st->column_text(0));
}

struct PolicyRow {
  std::string_view scope;
  std::string_view key;
  AppMetaWriteClass cls;
};

// An entry absent from this table is refused, so a new one that the interface must write needs a
// row here and a larger array size. The crypto scope is the exception: app_meta_write_policy
// settles it before looking here.
constexpr std::array<PolicyRow, 6> kPolicy = {{
    {"sync", "paused", AppMetaWriteClass::Writable},
    {"sync", "last_sync_at", AppMetaWriteClass::Writable},
    {"sync", "last_revision", AppMetaWriteClass::Writable},
    {"sync", "device_id", AppMetaWriteClass::WriteOnce},
    {"auth", "profile_cache", AppMetaWriteClass::Writable},
    // The interface clears the notice of a replaced workspace once shown.
    {"workspace", "replaced", AppMetaWriteClass::Writable},
}};

constexpr std::string_view kSaltPrefix = "salt_v1:";
// Measures the whole key: the 8 bytes of kSaltPrefix leave at most 72 for what follows.
constexpr std::size_t kMaxSaltKeyBytes = 80;

}  // namespace

Result<std::optional<std::string>> app_meta_read(DbPool& pool, std::string_view scope, std::string_view key) {
  ZELK_TRY(conn, pool.get());
  return read_on(conn->get(), scope, key);
}

AppMetaWriteClass app_meta_write_policy(std::string_view scope, std::string_view key) {
  if (scope == "crypto")
    return key.starts_with(kSaltPrefix) && key.size() <= kMaxSaltKeyBytes ? AppMetaWriteClass::WriteOnce
                                                                          : AppMetaWriteClass::Refused;
  for (const auto& row : kPolicy)
    if (row.scope == scope && row.key == key) return row.cls;
  return AppMetaWriteClass::Refused;
}

Status app_meta_write_once(DbPool& pool, std::string_view scope, std::string_view key, std::string_view value) {
  ZELK_TRY(conn, pool.get());
  sqlite3* db = conn->get();
  ZELK_TRY(st,
           sql::Statement::prepare(
               db, "INSERT INTO app_meta (scope, key, value) VALUES (?1, ?2, ?3) ON CONFLICT (scope, key) DO NOTHING"));
  if (auto ok = st->bind_text(1, scope); !ok) return ok;
  if (auto ok = st->bind_text(2, key); !ok) return ok;
  if (auto ok = st->bind_text(3, value); !ok) return ok;
  if (auto ok = st->run(); !ok) return ok;
  // SQLite counts the rows changed by this connection's latest insert: 1 when this call came
  // first, 0 when the conflict clause skipped it. The count must be read before anything else
  // writes on the connection.
  if (sqlite3_changes64(db) == 1) return {};
  ZELK_TRY(stored, read_on(db, scope, key));
  // With "abc" stored, writing "abc" again succeeds and writing "abd" fails. A row that has
  // vanished since the conflict also ends in the error below.
  if (*stored && **stored == value) return {};
  return fail(fmt::format("app_meta {}/{} chỉ ghi 1 lần", scope, key));
}

namespace {

Reply cmd_app_meta_get(CommandCall& c) {
  ZELK_TRY(scope, c.arg<std::string>("scope"));
  ZELK_TRY(key, c.arg<std::string>("key"));
  auto pool = c.state<DbPool>();
  if (!pool) return fail("timed out waiting for connection");
  ZELK_TRY(v, app_meta_read(*pool, *scope, *key));
  // A missing row answers null, which the page can tell from a stored empty string.
  return Answer(*v ? json(**v) : json(nullptr));
}

Reply cmd_app_meta_set(CommandCall& c) {
  ZELK_TRY(scope, c.arg<std::string>("scope"));
  ZELK_TRY(key, c.arg<std::string>("key"));
  ZELK_TRY(value, c.arg<std::string>("value"));
  // The policy is settled before the pool is asked for, so a refused entry never waits for a
  // connection.
  auto cls = app_meta_write_policy(*scope, *key);
  if (cls == AppMetaWriteClass::Refused)
    return fail(fmt::format("app_meta {}/{} không được ghi từ frontend", *scope, *key));
  auto pool = c.state<DbPool>();
  if (!pool) return fail("timed out waiting for connection");
  ZELK_TRY(ok, cls == AppMetaWriteClass::Writable ? app_meta_write(*pool, *scope, *key, *value)
                                                  : app_meta_write_once(*pool, *scope, *key, *value));
  return Answer(json(nullptr));
}

}  // namespace

// The third key depends on the outcome: a restore at second 100 with the text "a" gives
// {"at":100,"name":"a","ok":true}, any other outcome {"at":100,"error":"a","ok":false}. Bytes that
// are not UTF-8 are replaced, because dump() would otherwise throw.
std::string last_restore_json(RestoreOutcome outcome, std::string_view text, std::int64_t unix_seconds) {
  // nlohmann's object keeps keys sorted, and dump() without indent is compact.
  nlohmann::json v = {{"at", unix_seconds}, {"ok", outcome == RestoreOutcome::Restored}};
  v[outcome == RestoreOutcome::Restored ? "name" : "error"] = std::string(text);
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// With nothing pending only the version is written, and an earlier last_restore row stays. A
// successful restore also sets sync/paused, before its outcome is recorded.
void write_startup_rows(DbPool& pool, std::string_view version, RestoreOutcome outcome, std::string_view text,
                        std::int64_t unix_seconds) {
  (void)app_meta_write(pool, "app", "last_run_version", version);
  if (outcome == RestoreOutcome::Restored) (void)app_meta_write(pool, "sync", "paused", "restore");
  if (outcome != RestoreOutcome::NothingPending)
    (void)app_meta_write(pool, "backup", "last_restore", last_restore_json(outcome, text, unix_seconds));
}

namespace {

Status step_startup_rows(SetupContext& c) {
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  // A clock set before 1970 is recorded as 0 instead of a negative time.
  write_startup_rows(*c.pool, c.version, c.restore, c.restore_text, std::max<std::int64_t>(0, now.count()));
  return {};
}

}  // namespace

const Module& app_meta_module() {
  static const Module module{
      "app_meta",
      {
        {"app_meta_get", RunMode::Task, cmd_app_meta_get},
        {"app_meta_set", RunMode::Task, cmd_app_meta_set},
      },
      nullptr,
      {{"start-up rows", SetupPhase::Rows, step_startup_rows}}};
  return module;
}

}  // namespace zelk
