// The audit log's storage and its three commands.
#include "commands/audit.h"
#include "commands/common/module.h"

#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "commands/common/plugin_id.h"
#include "base/sqlite.h"

namespace zelk {

// Clamps a clock set before 1970 to 0, so stored timestamps taken from it are not negative.
std::int64_t system_unix_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

// The caller supplies the time, so the row's timestamp does not depend on when the connection
// became available.
Status audit_log_write(DbPool& pool, const AuditWrite& e, std::int64_t now_ms) {
  ZELK_TRY(conn, pool.get());
  ZELK_TRY(st, sql::Statement::prepare(conn->get(),
                                       "INSERT INTO plugin_audit_log (plugin_id, action, resource, payload_hash, "
                                       "timestamp, success, error) VALUES (?1,?2,?3,?4,?5,?6,?7)"));
  // Parameter numbers follow the column order in the INSERT. The first failed bind skips the rest
  // and its error is returned, so a partly bound row is not run.
  Status ok = st->bind_text(1, e.plugin_id);
  if (ok) ok = st->bind_text(2, e.action);
  if (ok) ok = st->bind_opt_text(3, e.resource);
  if (ok) ok = st->bind_opt_text(4, e.payload_hash);
  if (ok) ok = st->bind_int(5, now_ms);
  if (ok) ok = st->bind_int(6, e.success ? 1 : 0);
  if (ok) ok = st->bind_opt_text(7, e.error);
  if (!ok) return ok;
  return st->run();
}

// The stored payload hash is not selected, so it does not reach the query's caller. Rows with
// equal timestamps come in no promised order.
Result<std::vector<AuditLogEntry>> audit_log_query(DbPool& pool, const std::optional<std::string>& plugin_id,
                                                   std::int64_t limit) {
  ZELK_TRY(conn, pool.get());
  const char* sql = plugin_id ? "SELECT id, plugin_id, action, resource, timestamp, success, error FROM "
                                "plugin_audit_log WHERE plugin_id=?1 ORDER BY timestamp DESC LIMIT ?2"
                              : "SELECT id, plugin_id, action, resource, timestamp, success, error FROM "
                                "plugin_audit_log ORDER BY timestamp DESC LIMIT ?1";
  ZELK_TRY(st, sql::Statement::prepare(conn->get(), sql));
  // The limit is parameter 2 when a plugin is named and 1 when not, so the index advances only
  // after the plugin id is bound.
  int next = 1;
  if (plugin_id)
    ZELK_CHECK(st->bind_text(next++, *plugin_id));
  ZELK_CHECK(st->bind_int(next, limit));
  std::vector<AuditLogEntry> out;
  // NULL leaves the field empty and counts as success; a type other than text answers false, which
  // makes the caller drop the row.
  auto opt_text = [&](int i, std::optional<std::string>& v) {
    int t = st->column_type(i);
    if (t == SQLITE_NULL) return true;
    if (t != SQLITE_TEXT) return false;
    v = st->column_text(i);
    return true;
  };
  for (;;) {
    auto row = st->step();
    if (!row || !*row) break;
    AuditLogEntry e;
    // SQLite can store a value of another type than the column declares, so types are checked
    // before reading, as the column getters would convert silently. A mismatched row is skipped
    // without failing the query. LIMIT has already counted it, so the list may be shorter than
    // asked.
    if (st->column_type(0) != SQLITE_INTEGER || st->column_type(1) != SQLITE_TEXT ||
        st->column_type(2) != SQLITE_TEXT || st->column_type(4) != SQLITE_INTEGER ||
        st->column_type(5) != SQLITE_INTEGER)
      continue;
    // A value outside 32 bits drops the row; within the range any nonzero value means success, so
    // 2 reads as true and 2147483648 is skipped.
    std::int64_t success = st->column_int(5);
    if (success < std::numeric_limits<std::int32_t>::min() || success > std::numeric_limits<std::int32_t>::max())
      continue;
    e.id = st->column_int(0);
    e.plugin_id = st->column_text(1);
    e.action = st->column_text(2);
    e.timestamp = st->column_int(4);
    e.success = success != 0;
    if (!opt_text(3, e.resource) || !opt_text(6, e.error)) continue;
    out.push_back(std::move(e));
  }
  return out;
}

Result<std::int64_t> audit_log_clear(DbPool& pool, std::int64_t days, std::int64_t now_ms) {
  if (days < kMinAuditRetentionDays)
    return fail(fmt::format("Phải giữ tối thiểu {} ngày log kiểm toán", kMinAuditRetentionDays));
  // A cut-off below the range of the column deletes nothing.
  std::int64_t span = 0, cut = 0;
  // Seven days is 604800000 ms, so with now at 1700000000000 the cut-off is 1699395200000; a row
  // stamped exactly then stays, because the DELETE compares with "<". More than 106751991167 days
  // overflows the multiplication and ends here with 0. The minimum value is excluded too, since no
  // timestamp can be below it.
  if (__builtin_mul_overflow(days, std::int64_t{86'400'000}, &span) || __builtin_sub_overflow(now_ms, span, &cut) ||
      cut == std::numeric_limits<std::int64_t>::min())
    return std::int64_t{0};
  ZELK_TRY(conn, pool.get());
  ZELK_TRY(st, sql::Statement::prepare(conn->get(), "DELETE FROM plugin_audit_log WHERE timestamp < ?1"));
  ZELK_CHECK(st->bind_int(1, cut));
  ZELK_CHECK(st->run());
  // The count belongs to the connection's latest change, so it must be read before that connection
  // runs another one.
  return static_cast<std::int64_t>(sqlite3_changes64(conn->get()));
}

namespace {

// Falls back to the system clock both when no clock is registered and when its function is empty,
// as calling an empty std::function would throw.
std::int64_t now_for(CommandCall& c) {
  auto clock = c.state<AuditClock>();
  return clock && clock->now_ms ? clock->now_ms() : system_unix_ms();
}

// Missing values become explicit nulls, so every entry carries the same keys in the same order.
ordered_json entry_json(const AuditLogEntry& e) {
  auto opt = [](const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); };
  return ordered_json{{"id", e.id},         {"plugin_id", e.plugin_id}, {"action", e.action}, {"resource", opt(e.resource)},
                      {"timestamp", e.timestamp}, {"success", e.success}, {"error", opt(e.error)}};
}

Reply cmd_audit_log_write(CommandCall& c) {
  AuditWrite e;
  ZELK_TRY(id, c.arg<std::string>("pluginId"));
  ZELK_TRY(action, c.arg<std::string>("action"));
  ZELK_TRY(resource, c.opt<std::string>("resource"));
  ZELK_TRY(hash, c.opt<std::string>("payloadHash"));
  ZELK_TRY(success, c.arg<bool>("success"));
  ZELK_TRY(error, c.opt<std::string>("error"));
  // The plugin id is checked before the pool is looked up, so a bad id gives its own error even
  // when there is no database.
  ZELK_CHECK(check_plugin_id(*id));
  auto pool = c.state<DbPool>();
  if (!pool) return fail("timed out waiting for connection");
  e.plugin_id = std::move(*id);
  e.action = std::move(*action);
  e.resource = std::move(*resource);
  e.payload_hash = std::move(*hash);
  e.success = *success;
  e.error = std::move(*error);
  ZELK_CHECK(audit_log_write(*pool, e, now_for(c)));
  return Answer(json(nullptr));
}

Reply cmd_audit_log_query(CommandCall& c) {
  ZELK_TRY(id, c.opt<std::string>("pluginId"));
  ZELK_TRY(limit, c.opt<std::int64_t>("limit"));
  auto pool = c.state<DbPool>();
  if (!pool) return fail("timed out waiting for connection");
  // The default applies only when the limit is absent; an explicit 0 or negative limit is passed
  // on.
  ZELK_TRY(rows, audit_log_query(*pool, *id, limit->value_or(kDefaultAuditQueryLimit)));
  ordered_json out = ordered_json::array();
  for (const auto& e : *rows) out.push_back(entry_json(e));
  return Answer::ordered(out);
}

Reply cmd_audit_log_clear(CommandCall& c) {
  ZELK_TRY(days, c.arg<std::int64_t>("days"));
  // Repeats the test in audit_log_clear so that too short a period is refused before the pool is
  // needed. Keep both in step, including the message, or the error would depend on which one
  // catches it.
  if (*days < kMinAuditRetentionDays)
    return fail(fmt::format("Phải giữ tối thiểu {} ngày log kiểm toán", kMinAuditRetentionDays));
  auto pool = c.state<DbPool>();
  if (!pool) return fail("timed out waiting for connection");
  ZELK_TRY(n, audit_log_clear(*pool, *days, now_for(c)));
  return Answer(json(*n));
}

}  // namespace

// The strings are the names the commands are registered under; each handler finds the pool and the
// clock through its call's state.
const Module& audit_module() {
  static const Module module{
      "audit",
      {
        {"audit_log_write", RunMode::Task, cmd_audit_log_write},
        {"audit_log_query", RunMode::Task, cmd_audit_log_query},
        {"audit_log_clear", RunMode::Task, cmd_audit_log_clear},
      },
      nullptr,
      {}};
  return module;
}

}  // namespace zelk
