// The plugin SQL pipeline: size limit, keyword guard, connection, prefix
// rewrite, authorizer, prepare, read-only test, parameters, rows as JSON.
// Every statement runs in a transaction of the command, so the schema it is
// compiled against stays the one it is checked against: its bytecode must
// open only the plugin's own tables (commands/sql_confinement) before its
// first step. Schema statements are also checked against the schema
// afterwards, so a plugin cannot create or rename a name, or point a
// foreign key, outside its own prefix.
#include "commands/db_cmds.h"
#include "commands/common/module.h"
#include "base/ascii.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "commands/fts_dirty.h"
#include "commands/fts_step.h"
#include "commands/common/plugin_id.h"
#include "commands/plugin_sql_gate.h"
#include "commands/plugin_statements.h"
#include "commands/sql_confinement.h"
#include "commands/sql_sandbox.h"
#include "commands/common/unicode_text.h"
#include "base/log.h"
#include "base/encoding.h"
#include "base/json_text.h"
#include "base/sqlite.h"

namespace zelk {

using json = nlohmann::json;

namespace {

constexpr std::string_view kLogTarget = "desktop_lib::commands::plugin_sandbox";
constexpr std::string_view kQueryOnlyReads = "db.query() chỉ chạy câu lệnh đọc dữ liệu — dùng db.execute() để ghi";
constexpr std::string_view kExecuteReturnedRows = "Execute returned results - did you mean to call query?";

// Interrupts the connection's statements once the deadline has passed.
class StatementDeadline {
 public:
  StatementDeadline(sqlite3* db, std::chrono::milliseconds limit)
      : db_(db), limit_(limit), until_(std::chrono::steady_clock::now() + limit) {
    sqlite3_progress_handler(db_, 1000, &StatementDeadline::tick, this);
  }
  // A write holding the gate's write turn that, past `share`, yields it to
  // another plugin waiting for it.
  StatementDeadline(sqlite3* db, std::chrono::milliseconds limit, PluginSqlGate* gate, std::chrono::milliseconds share)
      : StatementDeadline(db, limit) {
    gate_ = gate;
    share_ = share;
    share_until_ = std::chrono::steady_clock::now() + share;
  }
  ~StatementDeadline() { sqlite3_progress_handler(db_, 0, nullptr, nullptr); }
  StatementDeadline(const StatementDeadline&) = delete;
  StatementDeadline& operator=(const StatementDeadline&) = delete;

  // The connection's error, or the deadline's text when it stopped the work.
  std::string error_text(std::string text) const {
    if (yielded_)
      return fmt::format("Câu lệnh SQL giữ quyền ghi quá {} ms trong khi plugin khác đang chờ ghi nên đã bị dừng và huỷ",
                         share_.count());
    if (!expired_) return text;
    return fmt::format("Câu lệnh SQL chạy quá {} ms nên đã bị dừng", limit_.count());
  }
  std::string last_error() const { return error_text(sql::last_error(db_)); }

 private:
  static int tick(void* self) {
    auto* d = static_cast<StatementDeadline*>(self);
    const auto now = std::chrono::steady_clock::now();
    if (d->gate_ && now >= d->share_until_ && d->gate_->others_wait_to_write()) {
      d->yielded_ = true;
      return 1;
    }
    if (now < d->until_) return 0;
    d->expired_ = true;
    return 1;
  }
  PluginSqlGate* gate_ = nullptr;
  std::chrono::milliseconds share_{0};
  std::chrono::steady_clock::time_point share_until_;
  bool yielded_ = false;
  sqlite3* db_;
  std::chrono::milliseconds limit_;
  std::chrono::steady_clock::time_point until_;
  bool expired_ = false;
};

// Prepares the first statement of `sql`; a text without a statement gives a
// null statement.
Result<StmtPtr> prepare_first(sqlite3* db, std::string_view sql, const StatementDeadline& deadline) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  StmtPtr stmt(raw, &sqlite3_finalize);
  if (rc != SQLITE_OK) return fail(deadline.error_text(prepare_error_text(db, rc, sql)));
  return stmt;
}

Status bind_params(sqlite3_stmt* stmt, const json& params) {
  const auto needed = static_cast<std::size_t>(sqlite3_bind_parameter_count(stmt));
  const std::size_t got = params.size();
  if (got != needed)
    return fail(fmt::format("Wrong number of parameters passed to query. Got {}, needed {}",
                            got > needed ? needed + 1 : got, needed));
  for (std::size_t i = 0; i < got; ++i)
    if (auto ok = bind_json_value(stmt, static_cast<int>(i + 1), params[i]); !ok) return ok;
  return {};
}

// Bytes the row would take as JSON text, roughly; used for the result cap.
std::size_t row_cost(sqlite3_stmt* stmt, const std::vector<std::string>& names) {
  std::size_t cost = 2;
  for (int i = 0; i < static_cast<int>(names.size()); ++i) {
    cost += names[static_cast<std::size_t>(i)].size() + 4;
    switch (sqlite3_column_type(stmt, i)) {
      case SQLITE_TEXT: cost += static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)) + 2; break;
      case SQLITE_BLOB: cost += 2 * static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)) + 2; break;
      default: cost += 20;
    }
  }
  return cost;
}

// Steps the statement to its end, writing the rows as the JSON text of an
// array of row objects.
Result<std::string> collect_rows(sqlite3_stmt* stmt, const std::vector<std::string>& names, std::size_t max_bytes,
                                 const StatementDeadline& deadline, std::size_t max_rows = SIZE_MAX) {
  const RowObjectWriter writer(names, BlobAs::Hex);
  std::string out = "[";
  std::size_t total = 2, count = 0;
  for (;;) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return fail(deadline.last_error());
    total += row_cost(stmt, names);
    if (total > max_bytes) return fail(fmt::format("Kết quả truy vấn vượt quá giới hạn {} byte", max_bytes));
    if (count >= max_rows) return fail(fmt::format("Kết quả truy vấn vượt quá giới hạn {} dòng", max_rows));
    if (count++ > 0) out.push_back(',');
    writer.write(out, stmt);
  }
  out.push_back(']');
  return out;
}

// --- schema namespace check ---------------------------------------------------

struct SchemaRow {
  std::string tbl_name;
  std::optional<std::string> sql;
  bool operator==(const SchemaRow&) const = default;
};
using SchemaMap = std::map<std::pair<std::string, std::string>, SchemaRow>;

Result<SchemaMap> read_schema(sqlite3* db) {
  ZELK_TRY(st, sql::Statement::prepare(db, "SELECT type, name, tbl_name, sql FROM main.sqlite_schema"));
  SchemaMap out;
  for (;;) {
    ZELK_TRY(row, st->step());
    if (!*row) return out;
    out[{st->column_text(0), st->column_text(1)}] = SchemaRow{st->column_text(2), st->column_opt_text(3)};
  }
}

bool iequals_prefix(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && ascii_lower(s.substr(0, prefix.size())) == ascii_lower(prefix);
}

std::string outside_prefix_text(std::string_view name, std::string_view prefix) {
  return fmt::format("Tên '{}' nằm ngoài vùng bảng của plugin: bảng và chỉ mục phải mang tiền tố {}", name, prefix);
}

// Every schema entry that the statement added or changed must lie inside the
// prefix, and every foreign key of such a table must point inside it.
Status check_schema_changes(sqlite3* db, const SchemaMap& before, std::string_view prefix) {
  ZELK_TRY(after, read_schema(db));
  for (const auto& [key, row] : *after) {
    auto it = before.find(key);
    if (it != before.end() && it->second == row) continue;
    const auto& [type, name] = key;
    if (type == "table" && ascii_lower(name) == "sqlite_sequence") continue;
    bool auto_index = type == "index" && name.starts_with("sqlite_autoindex_");
    if (!auto_index && !iequals_prefix(name, prefix)) return fail(outside_prefix_text(name, prefix));
    if (!iequals_prefix(row.tbl_name, prefix)) return fail(outside_prefix_text(row.tbl_name, prefix));
    if (type != "table") continue;
    ZELK_TRY(fk, sql::Statement::prepare(db, "SELECT \"table\" FROM pragma_foreign_key_list(?1)"));
    if (auto ok = fk->bind_text(1, name); !ok) return ok;
    for (;;) {
      ZELK_TRY(r, fk->step());
      if (!*r) break;
      std::string target = fk->column_text(0);
      if (!iequals_prefix(target, prefix))
        return fail(fmt::format("Bảng '{}' có khoá ngoại trỏ tới '{}' nằm ngoài vùng bảng của plugin (cần tiền tố {})",
                                name, target, prefix));
    }
  }
  return {};
}

// Plain (unprefixed, lower-case) names of the tables the authorizer let the
// statements write, without repeats.
std::vector<std::string> plain_written_tables(const std::vector<std::string>& written, std::string_view prefix) {
  std::set<std::string> names;
  for (const auto& t : written)
    if (t.size() > prefix.size()) names.insert(ascii_lower(std::string_view(t).substr(prefix.size())));
  return {names.begin(), names.end()};
}

// Ends a transaction the command opened; a connection that stays inside a
// transaction after a failed COMMIT and ROLLBACK is not reused.
Status finish_transaction(DbConnection& conn, bool commit) {
  sqlite3* db = conn.get();
  Status result;
  if (commit) result = PluginStatementCache::of(conn).run_kept(db, "COMMIT");
  if (!commit || !result) (void)sql::exec(db, "ROLLBACK;");
  if (!sqlite3_get_autocommit(db)) conn.discard();
  return result;
}

struct PluginSqlText {
  std::string rewritten;
  StatementMode mode = StatementMode::Other;
  std::string key;  // of the statement cache; empty: nothing is kept
};

Status check_plugin_sql_size(std::string_view sql, std::string_view what) {
  if (sql.size() > kMaxPluginSqlBytes)
    return fail(fmt::format("{} SQL too large ({} bytes, max {})", what, sql.size(), kMaxPluginSqlBytes));
  return {};
}

Status check_plugin_sql_text(std::string_view sql) {
  ZELK_CHECK(check_forbidden_sql_keywords(sql));
  ZELK_CHECK(check_sql_tokenizes(sql));
  return {};
}

// The text steps of one statement on a connection already taken: the size
// limit, the keyword guard, the prefix rewrite. The guard and the rewrite are
// pure functions of the text and the plugin: a text that the connection
// keeps a statement for passed them when it was kept, and the rewritten text
// is kept with it.
Result<PluginSqlText> plugin_sql_text(DbConnection& conn, std::string_view plugin_id, std::string_view sql,
                                      std::string_view what, std::optional<bool> kept_with_rights) {
  ZELK_CHECK(check_plugin_sql_size(sql, what));
  PluginSqlText out;
  if (kept_with_rights) {
    out.key = PluginStatementCache::key(plugin_id, *kept_with_rights, sql);
    // Only statements of rows are kept.
    if (const std::string* rewritten = PluginStatementCache::of(conn).rewritten_text(out.key)) {
      out.rewritten = *rewritten;
      return out;
    }
  }
  ZELK_CHECK(check_plugin_sql_text(sql));
  out.rewritten = rewrite_plugin_table_names(sql, plugin_id);
  out.mode = classify_statement_mode(out.rewritten);
  return out;
}

// The first steps every plugin SQL command takes: a pooled connection and
// the text steps of its (first) statement. The text's errors come before the
// pool's, as when they ran before the connection was taken.
struct PreparedPluginSql {
  DbConnection conn;
  std::string rewritten;
  StatementMode mode = StatementMode::Other;
  std::string key;  // of the statement cache; empty: nothing is kept
};

Result<PreparedPluginSql> begin_plugin_sql(DbPool& pool, std::string_view plugin_id, std::string_view sql,
                                           std::string_view what, std::optional<bool> kept_with_rights = {}) {
  ZELK_CHECK(check_plugin_sql_size(sql, what));
  auto conn = pool.get();
  if (!conn) {
    ZELK_CHECK(check_plugin_sql_text(sql));
    return fail(conn.error());
  }
  ZELK_TRY(text, plugin_sql_text(*conn, plugin_id, sql, what, kept_with_rights));
  return PreparedPluginSql{std::move(*conn), std::move(text->rewritten), text->mode, std::move(text->key)};
}

// The schema as the command's transaction sees it, from the cache while
// that holds the same version.
Result<std::shared_ptr<const SchemaSnapshot>> committed_schema(sqlite3* db, SchemaSnapshotCache* cache,
                                                               std::int64_t version) {
  if (cache) return cache->get(db, version);
  ZELK_TRY(fresh, read_schema_snapshot(db));
  return std::make_shared<const SchemaSnapshot>(std::move(*fresh));
}

ConfinementRules rules_for(std::string_view plugin_id, StatementMode mode, bool write_allowed) {
  return {ascii_lower(plugin_table_prefix(plugin_id)), mode, write_allowed};
}

// Prepares the first statement of `sql` under the authorizer and checks its
// program before anything runs it; the authorizer is off while the program
// is listed.
Result<StmtPtr> prepare_confined(sqlite3* db, PluginAuthorizerGuard& guard, std::string_view sql,
                                 const SchemaSnapshot& schema, const ConfinementRules& rules,
                                 const StatementDeadline& deadline, DbConnection* pooled = nullptr) {
  if (pooled) (void)pooled->take_authorizer_asked();
  auto stmt = prepare_first(db, sql, deadline);
  if (!stmt || !*stmt) return stmt;
  // The guard sits in the pooled connection's cell, which only the
  // connection's own authorizer asks: a statement compiled without it being
  // asked is compiled again once the own authorizer is proven in place.
  if (pooled && !pooled->take_authorizer_asked() && !pooled->prove_own_authorizer()) {
    stmt = prepare_first(db, sql, deadline);
    if (!stmt || !*stmt) return stmt;
  }
  guard.pause();
  auto ok = check_statement_confinement(db, stmt->get(), schema, rules);
  guard.resume();
  if (!ok) return fail(deadline.error_text(ok.error()));
  return stmt;
}

// A plugin statement for one run: the one the connection kept for the same
// key under the same stamp, or one prepared under the authorizer and
// checked now. Only statements of rows (no schema change) are kept.
struct RunStatement {
  StmtPtr stmt{nullptr, &sqlite3_finalize};
  std::vector<std::string> written;  // prefixed tables the compilation wrote
  int reprepares = 0;  // SQLite's count before the run
  std::string key;     // empty: not to be kept
  StatementStamp stamp;
};

struct StatementSource {
  DbConnection& conn;
  PluginSqlGeneration* generation;  // null: nothing is kept
  bool use_cache;
  const std::string& key;  // the text's key in the connection's cache
};

Result<RunStatement> statement_for_run(const StatementSource& src, PluginAuthorizerGuard& guard,
                                       std::string_view rewritten, const SchemaSnapshot& schema,
                                       const ConfinementRules& rules, const StatementDeadline& deadline) {
  RunStatement run;
  if (src.use_cache && src.generation && !src.key.empty() && rules.mode == StatementMode::Other) {
    run.key = src.key;
    run.stamp = {schema.schema_version, src.generation->current()};
    if (auto kept = PluginStatementCache::of(src.conn).take(run.key, run.stamp)) {
      run.stmt = std::move(kept->stmt);
      run.written = std::move(kept->written_tables);
    }
  }
  if (!run.stmt) {
    ZELK_TRY(fresh, prepare_confined(src.conn.get(), guard, rewritten, schema, rules, deadline, &src.conn));
    run.stmt = std::move(*fresh);
    run.written = guard.written_tables();
  }
  if (run.stmt) run.reprepares = statement_reprepares(run.stmt.get());
  return run;
}

// After a run: a statement that SQLite recompiled while it ran did not run
// the checked program, and its result columns may not be the ones read
// before its first step (the caller undoes the run and goes again with a
// fresh prepare). Kept or fresh alike: a connection prepares against the
// schema it last loaded, so a table another connection changed since
// compiles against its old shape and is recompiled at its first step. The
// step loaded the new schema, so the second prepare sees it. Bound values
// never cause one: pooled connections compile a statement the same whatever
// is bound to it (a LIKE or GLOB pattern among them).
bool recompiled_while_running(const RunStatement& run) {
  return statement_reprepares(run.stmt.get()) != run.reprepares;
}

void keep_statement(const StatementSource& src, RunStatement& run, std::string_view rewritten) {
  if (run.key.empty() || !run.stmt) return;
  PluginStatementCache::of(src.conn).put(std::move(run.key), std::move(run.stmt), run.stamp, std::move(run.written),
                                         std::string(rewritten));
}

constexpr std::string_view kRecompiledText = "the statement was recompiled while it ran";

// Opens the command's transaction and brings the connection's copy of the
// schema up to it before anything is prepared; answers the schema version.
Result<std::int64_t> begin_with_current_schema(DbConnection& conn, const char* begin) {
  auto& kept = PluginStatementCache::of(conn);
  ZELK_CHECK(kept.run_kept(conn.get(), begin));
  return kept.load_current_schema(conn.get());
}

}  // namespace

// --- conversions --------------------------------------------------------------

Status bind_json_value(sqlite3_stmt* stmt, int index, const json& v) {
  int rc = SQLITE_OK;
  switch (v.type()) {
    case json::value_t::boolean: rc = sqlite3_bind_int64(stmt, index, v.get<bool>() ? 1 : 0); break;
    case json::value_t::number_integer: rc = sqlite3_bind_int64(stmt, index, v.get<std::int64_t>()); break;
    case json::value_t::number_unsigned: {
      auto u = v.get<std::uint64_t>();
      rc = u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? sqlite3_bind_int64(stmt, index, static_cast<std::int64_t>(u))
               : sqlite3_bind_double(stmt, index, static_cast<double>(u));
      break;
    }
    case json::value_t::number_float: rc = sqlite3_bind_double(stmt, index, v.get<double>()); break;
    case json::value_t::string: {
      const auto& s = v.get_ref<const std::string&>();
      rc = sqlite3_bind_text64(stmt, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      break;
    }
    case json::value_t::array:
    case json::value_t::object: {
      std::string s = v.dump(-1, ' ', false, json::error_handler_t::replace);
      rc = sqlite3_bind_text64(stmt, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      break;
    }
    default: rc = sqlite3_bind_null(stmt, index);
  }
  if (rc != SQLITE_OK) return fail(sql::last_error(sqlite3_db_handle(stmt)));
  return {};
}

std::vector<std::string> column_names(sqlite3_stmt* stmt) {
  std::vector<std::string> out;
  const int n = sqlite3_column_count(stmt);
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const char* name = sqlite3_column_name(stmt, i);
    out.emplace_back(name && encoding::validate_utf8(std::string_view(name)) ? name : "?");
  }
  return out;
}

RowObjectWriter::RowObjectWriter(const std::vector<std::string>& names, BlobAs blobs) : blobs_(blobs) {
  std::vector<int> order(names.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  auto name = [&](int i) -> const std::string& { return names[static_cast<std::size_t>(i)]; };
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return name(a) < name(b); });
  for (std::size_t i = 0; i < order.size(); ++i) {
    // Of equal names, the last column in the statement gives the value.
    if (i + 1 < order.size() && name(order[i]) == name(order[i + 1])) continue;
    Key key{{}, order[i]};
    json_text::append_string(key.text, name(order[i]));
    key.text.push_back(':');
    keys_.push_back(std::move(key));
  }
}

void RowObjectWriter::write(std::string& out, sqlite3_stmt* stmt) const {
  out.push_back('{');
  bool first = true;
  for (const Key& key : keys_) {
    if (!first) out.push_back(',');
    first = false;
    out += key.text;
    const int i = key.column;
    switch (sqlite3_column_type(stmt, i)) {
      case SQLITE_INTEGER: json_text::append_int(out, sqlite3_column_int64(stmt, i)); break;
      case SQLITE_FLOAT: {
        double d = sqlite3_column_double(stmt, i);
        if (std::isfinite(d))
          json_text::append_double(out, d);
        else
          out += "null";
        break;
      }
      case SQLITE_TEXT: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        std::string_view text(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
        json_text::append_string(out, encoding::validate_utf8(text) ? text : std::string_view());
        break;
      }
      case SQLITE_BLOB: {
        if (blobs_ == BlobAs::Null) {
          out += "null";
          break;
        }
        const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, i));
        auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
        out.push_back('"');
        if (p) out += encoding::hex_encode(std::span<const std::uint8_t>(p, n));
        out.push_back('"');
        break;
      }
      default: out += "null";
    }
  }
  out.push_back('}');
}

std::string prepare_error_text(sqlite3* db, int rc, std::string_view sql) {
  std::string msg = sql::last_error(db);
  int offset = sqlite3_error_offset(db);
  if ((rc & 0xff) == SQLITE_ERROR && sqlite3_extended_errcode(db) == SQLITE_ERROR && offset >= 0)
    return fmt::format("{} in {} at offset {}", msg, sql, offset);
  return msg;
}

std::string written_table_of_statement(std::string_view sql) {
  const std::string stripped = strip_sql_comments_and_literals(sql);
  enum class Expect { None, Into, From } expect = Expect::None;
  bool table_next = false;
  bool after_update = false;
  int skip = 0;
  auto upper = [](std::string_view w) {
    std::string u(w);
    for (char& c : u)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return u;
  };
  // The name run at the start of `w` after any opening quotes.
  auto name_run = [](std::string_view w, std::size_t& pos) {
    while (pos < w.size() && (w[pos] == '"' || w[pos] == '[' || w[pos] == '`')) ++pos;
    std::size_t start = pos;
    while (pos < w.size()) {
      std::size_t p = pos;
      char32_t c = utf8_next(w, p);
      if (c != U'_' && !is_unicode_alnum(c)) break;
      pos = p;
    }
    return std::string(w.substr(start, pos - start));
  };
  for (std::string_view w : split_unicode_words(stripped)) {
    if (skip > 0) {
      --skip;
      continue;
    }
    if (table_next) {
      // UPDATE OR <action> name: the conflict clause is not the table.
      if (after_update && upper(w) == "OR") {
        after_update = false;
        skip = 1;
        continue;
      }
      std::size_t pos = 0;
      std::string name = name_run(w, pos);
      // A schema-qualified name (main.t): the table is the part after the dot.
      while (pos < w.size() && (w[pos] == '"' || w[pos] == ']' || w[pos] == '`')) ++pos;
      if (!name.empty() && pos < w.size() && w[pos] == '.') {
        ++pos;
        std::string second = name_run(w, pos);
        if (!second.empty()) return second;
      }
      return name;
    }
    std::string u = upper(w);
    if (u == "UPDATE") {
      table_next = true;
      after_update = true;
    } else if (u == "INSERT" || u == "REPLACE") {
      expect = Expect::Into;
    } else if (u == "DELETE") {
      expect = Expect::From;
    } else if (u == "INTO" && expect == Expect::Into) {
      table_next = true;
    } else if (u == "FROM" && expect == Expect::From) {
      table_next = true;
    }
  }
  return {};
}

// --- the three pipelines ------------------------------------------------------

Result<std::string> run_plugin_query(DbPool& pool, std::string_view plugin_id, std::string_view sql, const json& params,
                                     const PluginSqlLimits& limits, SchemaSnapshotCache* schema_cache,
                                     PluginSqlGeneration* generation) {
  ZELK_TRY(begun, begin_plugin_sql(pool, plugin_id, sql, "Query", generation ? std::optional(false) : std::nullopt));
  DbConnection* conn = &begun->conn;
  sqlite3* db = conn->get();
  const std::string& rewritten = begun->rewritten;
  const StatementMode mode = begun->mode;

  // A read transaction holds one snapshot from the schema read to the last
  // row; a program compiled against the connection's older schema is
  // recompiled at its first step, found after the run and read again.
  ZELK_TRY(version, begin_with_current_schema(*conn, "BEGIN"));
  bool recompiled = false;
  auto attempt = [&](bool use_cache) -> Result<std::string> {
    ZELK_TRY(schema, committed_schema(db, schema_cache, *version));
    StatementDeadline deadline(db, limits.deadline);
    auto guard = install_plugin_authorizer(db, conn->authorizer(), plugin_id, false, &(*schema)->table_names);
    guard.set_mode(mode);
    const StatementSource src{*conn, generation, use_cache, begun->key};
    auto run = statement_for_run(src, guard, rewritten, **schema, rules_for(plugin_id, mode, false), deadline);
    // The authorizer refuses a write while the statement compiles, before
    // its read-only test could: both answer the same text.
    if (!run) return fail(guard.refused_a_write() ? std::string(kQueryOnlyReads) : run.error());
    sqlite3_stmt* stmt = run->stmt.get();
    if (!stmt) return std::string("[]");
    if (!sqlite3_stmt_readonly(stmt)) return fail(std::string(kQueryOnlyReads));
    const auto names = column_names(stmt);
    ZELK_CHECK(bind_params(stmt, params));
    auto rows = collect_rows(stmt, names, limits.max_result_bytes, deadline);
    if (recompiled_while_running(*run)) {
      recompiled = true;
      return fail(std::string(kRecompiledText));
    }
    if (rows) keep_statement(src, *run, rewritten);
    return rows;
  };
  auto rows = attempt(true);
  // Nothing was written: the rows are read again from a checked program.
  if (recompiled) rows = attempt(false);
  auto done = finish_transaction(*conn, rows.has_value());
  if (rows && !done) return fail(done.error());
  return rows;
}

Result<std::string> run_bounded_read(sqlite3* db, std::string_view sql, const PluginSqlLimits& limits) {
  StatementDeadline deadline(db, limits.deadline);
  ZELK_TRY(stmt, prepare_first(db, sql, deadline));
  if (!*stmt) return std::string("[]");
  if (!sqlite3_stmt_readonly(stmt->get())) return fail("chỉ chạy được câu lệnh đọc dữ liệu");
  const auto names = column_names(stmt->get());
  ZELK_CHECK(bind_params(stmt->get(), json::array()));
  return collect_rows(stmt->get(), names, limits.max_result_bytes, deadline, limits.max_rows);
}

namespace {

// What one writing statement of a command becomes before its transaction
// opens: its text checked and rewritten (or taken from the connection's
// kept statements), and its parameters.
struct WriteText {
  std::string rewritten;
  StatementMode mode = StatementMode::Other;
  std::string key;
  const json* params = nullptr;
};

// Runs the statements in order in one IMMEDIATE transaction on one pooled
// connection, each confined and checked as db_execute checks its one
// statement; the first failure undoes them all. Answers each statement's
// changed rows and the plain names of the tables they wrote.
Result<BatchOutcome> run_plugin_writes(DbPool& pool, std::string_view plugin_id, std::span<const PluginWrite> writes,
                                       const PluginSqlLimits& limits, SchemaSnapshotCache* schema_cache,
                                       PluginSqlGeneration* generation, bool numbered) {
  const auto kept = generation ? std::optional(true) : std::nullopt;
  // Errors of a batch name the statement they belong to.
  auto at = [numbered](std::size_t i, std::string text) {
    return numbered ? fmt::format("Câu lệnh {}: {}", i + 1, text) : text;
  };
  auto begun = begin_plugin_sql(pool, plugin_id, writes.front().sql, "Execute", kept);
  if (!begun) return fail(at(0, begun.error()));
  DbConnection* conn = &begun->conn;
  sqlite3* db = conn->get();
  const std::string prefix = plugin_table_prefix(plugin_id);
  std::vector<WriteText> texts;
  texts.reserve(writes.size());
  texts.push_back({std::move(begun->rewritten), begun->mode, std::move(begun->key), writes.front().params});
  for (std::size_t i = 1; i < writes.size(); ++i) {
    auto text = plugin_sql_text(*conn, plugin_id, writes[i].sql, "Execute", kept);
    if (!text) return fail(at(i, text.error()));
    texts.push_back({std::move(text->rewritten), text->mode, std::move(text->key), writes[i].params});
  }
  // A schema statement is checked against the schema before and after it:
  // a command of several statements takes rows only (db_migrate takes schema).
  if (numbered)
    for (std::size_t i = 0; i < texts.size(); ++i)
      if (texts[i].mode != StatementMode::Other)
        return fail(at(i, "một lô chỉ chạy câu lệnh ghi dòng — đổi lược đồ bằng db.migrate()"));

  bool recompiled = false;
  std::int64_t version = 0;  // of the schema, read when the transaction opens
  auto attempt = [&](bool use_cache) -> Result<BatchOutcome> {
    // Read before the statements run: the committed schema.
    ZELK_TRY(schema, committed_schema(db, schema_cache, version));
    // Opened before the authorizer: it reads app_meta, outside the plugin's tables.
    ZELK_TRY(capture, FtsCapture::open(db, plugin_id));
    StatementDeadline deadline(db, limits.deadline, limits.gate, limits.write_share);
    BatchOutcome out;
    std::vector<std::string> written;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const WriteText& text = texts[i];
      const bool schema_statement = text.mode != StatementMode::Other;
      SchemaMap before;
      if (schema_statement) {
        ZELK_TRY(rows, read_schema(db));
        before = std::move(*rows);
      }
      auto guard = install_plugin_authorizer(db, conn->authorizer(), plugin_id, true, &(*schema)->table_names);
      guard.set_mode(text.mode);
      const StatementSource src{*conn, generation, use_cache, text.key};
      auto run = statement_for_run(src, guard, text.rewritten, **schema, rules_for(plugin_id, text.mode, true), deadline);
      if (!run) return fail(at(i, run.error()));
      sqlite3_stmt* stmt = run->stmt.get();
      if (!stmt) return fail(at(i, "Không có câu lệnh SQL nào để chạy"));
      // A writing statement with result columns (RETURNING) would change rows
      // before its first row could be refused: refuse it before it runs.
      if (!sqlite3_stmt_readonly(stmt) && sqlite3_column_count(stmt) > 0)
        return fail(at(i, std::string(kExecuteReturnedRows)));
      if (auto bound = bind_params(stmt, *text.params); !bound) return fail(at(i, bound.error()));
      int rc = sqlite3_step(stmt);
      if (recompiled_while_running(*run)) {
        recompiled = true;
        return fail(std::string(kRecompiledText));
      }
      if (rc == SQLITE_ROW) return fail(at(i, std::string(kExecuteReturnedRows)));
      if (rc != SQLITE_DONE) return fail(at(i, deadline.last_error()));
      out.changes.push_back(static_cast<std::uint64_t>(sqlite3_changes64(db)));
      sqlite3_reset(stmt);
      guard.pause();
      if (schema_statement) ZELK_CHECK(check_schema_changes(db, before, prefix));
      written.insert(written.end(), run->written.begin(), run->written.end());
      keep_statement(src, *run, text.rewritten);
    }
    ZELK_CHECK(capture->apply());
    out.written_tables = plain_written_tables(written, prefix);
    return out;
  };

  // The statements run in a transaction of their own: the checked program is
  // the one that runs, and a schema statement can still be undone by the
  // namespace check. IMMEDIATE takes the write lock first: a read
  // transaction that later wants to write could fail at once with
  // SQLITE_BUSY when another connection committed in between. A kept
  // statement that was recompiled while it ran is undone with its
  // transaction and the whole run goes again, prepared and checked anew.
  // The plugin's write turn first (held until the transaction ends), then
  // the write lock, which no other plugin's write then holds.
  std::optional<PluginSqlGate::WriteTurn> write_turn;
  if (limits.gate) {
    auto turn = limits.gate->enter_write(plugin_id);
    if (!turn) return fail(turn.error());
    write_turn.emplace(std::move(*turn));
  }
  auto take_write_lock = [&] { return begin_with_current_schema(*conn, "BEGIN IMMEDIATE"); };
  auto begun_version = take_write_lock();
  if (!begun_version) return fail(begun_version.error());
  version = *begun_version;
  auto outcome = attempt(true);
  if (recompiled) {
    if (auto undone = finish_transaction(*conn, false); !undone || !*conn) return fail(std::string(kRecompiledText));
    begun_version = take_write_lock();
    if (!begun_version) return fail(begun_version.error());
    version = *begun_version;
    outcome = attempt(false);
  }
  auto done = finish_transaction(*conn, outcome.has_value());
  if (outcome && !done) return fail(done.error());
  return outcome;
}

}  // namespace

Result<ExecuteOutcome> run_plugin_execute(DbPool& pool, std::string_view plugin_id, std::string_view sql,
                                          const json& params, const PluginSqlLimits& limits,
                                          SchemaSnapshotCache* schema_cache, PluginSqlGeneration* generation) {
  const PluginWrite one{sql, &params};
  ZELK_TRY(out, run_plugin_writes(pool, plugin_id, std::span(&one, 1), limits, schema_cache, generation, false));
  return ExecuteOutcome{out->changes.front(), std::move(out->written_tables)};
}

Result<BatchOutcome> run_plugin_batch(DbPool& pool, std::string_view plugin_id, std::span<const PluginWrite> writes,
                                      const PluginSqlLimits& limits, SchemaSnapshotCache* schema_cache,
                                      PluginSqlGeneration* generation) {
  if (writes.size() > kMaxPluginBatchStatements)
    return fail(fmt::format("Lô có {} câu lệnh, tối đa {}", writes.size(), kMaxPluginBatchStatements));
  if (writes.empty()) return BatchOutcome{};
  return run_plugin_writes(pool, plugin_id, writes, limits, schema_cache, generation, true);
}

Result<std::vector<std::string>> run_plugin_migration(DbPool& pool, std::string_view plugin_id,
                                                      std::string_view script, const PluginSqlLimits& limits) {
  ZELK_TRY(begun, begin_plugin_sql(pool, plugin_id, script, "Migration"));
  DbConnection* conn = &begun->conn;
  sqlite3* db = conn->get();
  const std::string& rewritten = begun->rewritten;
  const std::string prefix = plugin_table_prefix(plugin_id);
  // IMMEDIATE for the same reason as above: the schema is read before the
  // script's first write.
  ZELK_CHECK(begin_with_current_schema(*conn, "BEGIN IMMEDIATE"));

  auto written = [&]() -> Result<std::vector<std::string>> {
    ZELK_TRY(capture, FtsCapture::open(db, plugin_id));
    StatementDeadline deadline(db, limits.deadline, limits.gate, limits.write_share);
    SchemaSnapshot schema;
    auto guard = install_plugin_authorizer(db, plugin_id, true, &schema.table_names);
    for (const std::string& statement : split_sql_statements(rewritten)) {
      const StatementMode mode = classify_statement_mode(statement);
      guard.set_mode(mode);
      // Each statement is checked against the schema the earlier ones left.
      guard.pause();
      auto current = read_schema_snapshot(db);
      SchemaMap before;
      Status before_read;
      if (current && mode != StatementMode::Other) {
        auto rows = read_schema(db);
        if (rows) before = std::move(*rows);
        else before_read = fail(rows.error());
      }
      guard.resume();
      if (!current) return fail(current.error());
      if (!before_read) return fail(before_read.error());
      schema = std::move(*current);
      ZELK_TRY(stmt, prepare_confined(db, guard, statement, schema, rules_for(plugin_id, mode, true), deadline));
      if (!*stmt) continue;
      int rc = sqlite3_step(stmt->get());
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) return fail(deadline.last_error());
      stmt->reset();
      if (mode != StatementMode::Other) {
        guard.pause();
        auto ok = check_schema_changes(db, before, prefix);
        guard.resume();
        if (!ok) return fail(ok.error());
      }
    }
    auto names = plain_written_tables(guard.written_tables(), prefix);
    guard.release();
    ZELK_CHECK(capture->apply());
    return names;
  }();

  auto done = finish_transaction(*conn, written.has_value());
  if (written && !done) return fail(done.error());
  return written;
}

// --- commands -----------------------------------------------------------------

namespace {

// The arguments, read in place: the views and the parameters point into the
// call's arguments, which outlive the command body.
struct SqlArgs {
  std::string_view plugin_id;
  std::string_view sql;
  const json* params = &kNoParams;
  static inline const json kNoParams = json::array();
};

Result<SqlArgs> read_sql_args(CommandCall& c, bool with_params) {
  SqlArgs a;
  ZELK_TRY(id, c.arg<std::string_view>("pluginId"));
  ZELK_TRY(sql, c.arg<std::string_view>("sql"));
  if (with_params) {
    // In place, with the texts of the sequence reader.
    auto it = c.args.is_object() ? c.args.find("params") : c.args.end();
    if (!c.args.is_object() || it == c.args.end()) return fail(missing_key_error(c.name, "params"));
    if (!it->is_array())
      return fail(invalid_args_error(c.name, "params", "invalid type: " + describe_json(*it) + ", expected a sequence"));
    a.params = &*it;
  }
  ZELK_CHECK(check_plugin_id(*id));
  a.plugin_id = *id;
  a.sql = *sql;
  return a;
}

Result<std::shared_ptr<DbPool>> pool_of(CommandCall& c) {
  auto pool = c.state<DbPool>();
  if (!pool) return fail("timed out waiting for connection");
  return pool;
}

void mark_written(CommandCall& c, std::string_view plugin_id, const std::vector<std::string>& tables) {
  auto dirty = c.state<FtsDirtyState>();
  if (!dirty) return;
  for (const auto& t : tables) (void)dirty->mark(plugin_id, t);
}

// The plugin's turn to run a statement (commands/plugin_sql_gate) and the
// bounds of the statement once it runs.
struct StatementTurn {
  std::optional<PluginSqlGate::Turn> turn;
  PluginSqlLimits limits;
};

Result<StatementTurn> turn_of(CommandCall& c, std::string_view plugin_id,
                              std::chrono::milliseconds PluginSqlGateLimits::*deadline) {
  StatementTurn out;
  auto gate = c.state<PluginSqlGate>();
  out.limits.deadline = gate ? gate->limits().*deadline : PluginSqlGateLimits{}.*deadline;
  if (!gate) return out;
  out.limits.gate = gate.get();
  out.limits.write_share = gate->limits().write_share;
  ZELK_TRY(turn, gate->enter(plugin_id));
  out.turn.emplace(std::move(*turn));
  return out;
}

Reply cmd_db_query(CommandCall& c) {
  ZELK_TRY(a, read_sql_args(c, true));
  ZELK_TRY(pool, pool_of(c));
  ZELK_TRY(turn, turn_of(c, a->plugin_id, &PluginSqlGateLimits::query_deadline));
  auto schema_cache = c.state<SchemaSnapshotCache>();
  auto generation = c.state<PluginSqlGeneration>();
  ZELK_TRY(rows, run_plugin_query(**pool, a->plugin_id, a->sql, *a->params, turn->limits, schema_cache.get(),
                                  generation.get()));
  return Answer::encoded(std::move(*rows));
}

Reply cmd_db_execute(CommandCall& c) {
  ZELK_TRY(a, read_sql_args(c, true));
  ZELK_TRY(pool, pool_of(c));
  ZELK_TRY(turn, turn_of(c, a->plugin_id, &PluginSqlGateLimits::execute_deadline));
  auto schema_cache = c.state<SchemaSnapshotCache>();
  auto generation = c.state<PluginSqlGeneration>();
  ZELK_TRY(out, run_plugin_execute(**pool, a->plugin_id, a->sql, *a->params, turn->limits, schema_cache.get(),
                                   generation.get()));
  std::vector<std::string> tables = std::move(out->written_tables);
  if (std::string named = written_table_of_statement(a->sql); !named.empty()) tables.push_back(std::move(named));
  mark_written(c, a->plugin_id, tables);
  return Answer(json(out->changes));
}

// {pluginId, statements: [{sql, params?}]}: the statements in one
// transaction; answers each one's changed rows.
Reply cmd_db_execute_batch(CommandCall& c) {
  ZELK_TRY(id, c.arg<std::string_view>("pluginId"));
  auto it = c.args.is_object() ? c.args.find("statements") : c.args.end();
  if (!c.args.is_object() || it == c.args.end()) return fail(missing_key_error(c.name, "statements"));
  if (!it->is_array())
    return fail(invalid_args_error(c.name, "statements", "invalid type: " + describe_json(*it) + ", expected a sequence"));
  std::vector<PluginWrite> writes;
  writes.reserve(it->size());
  for (const json& s : *it) {
    auto sql = s.is_object() ? s.find("sql") : s.end();
    if (!s.is_object() || sql == s.end() || !sql->is_string())
      return fail(invalid_args_error(c.name, "statements", "each statement is an object with a text \"sql\""));
    auto params = s.find("params");
    if (params != s.end() && !params->is_array())
      return fail(invalid_args_error(c.name, "statements", "a statement's \"params\" is a sequence"));
    writes.push_back({sql->get_ref<const std::string&>(), params == s.end() ? &SqlArgs::kNoParams : &*params});
  }
  ZELK_CHECK(check_plugin_id(*id));
  ZELK_TRY(pool, pool_of(c));
  ZELK_TRY(turn, turn_of(c, *id, &PluginSqlGateLimits::execute_deadline));
  auto schema_cache = c.state<SchemaSnapshotCache>();
  auto generation = c.state<PluginSqlGeneration>();
  ZELK_TRY(out, run_plugin_batch(**pool, *id, writes, turn->limits, schema_cache.get(), generation.get()));
  std::vector<std::string> tables = std::move(out->written_tables);
  for (const PluginWrite& w : writes)
    if (std::string named = written_table_of_statement(w.sql); !named.empty()) tables.push_back(std::move(named));
  mark_written(c, *id, tables);
  return Answer(json(out->changes));
}

Reply cmd_db_migrate(CommandCall& c) {
  ZELK_TRY(a, read_sql_args(c, false));
  logging::debug(kLogTarget, "db_migrate plugin_id={} sql_len={}", a->plugin_id, a->sql.size());
  auto pool = pool_of(c);
  auto turn = pool ? turn_of(c, a->plugin_id, &PluginSqlGateLimits::migration_deadline)
                   : Result<StatementTurn>(fail(pool.error()));
  auto written = turn ? run_plugin_migration(**pool, a->plugin_id, a->sql, turn->limits)
                      : Result<std::vector<std::string>>(fail(turn.error()));
  if (!written) {
    // A feature adds its later columns with one ADD COLUMN each at every
    // start and ignores the answer, so an existing column is the expected
    // answer there, not a fault worth a warning in every start's log.
    if (written.error().starts_with("duplicate column name"))
      logging::debug(kLogTarget, "db_migrate for plugin_id={}: {}", a->plugin_id, written.error());
    else
      logging::warn(kLogTarget, "db_migrate failed for plugin_id={}: {}", a->plugin_id, written.error());
    return fail(written.error());
  }
  // Rows a migration writes must reach the full-text indexes too.
  mark_written(c, a->plugin_id, *written);
  return Answer(json(nullptr));
}

// One schema snapshot shared by every plugin statement while the schema
// version stays, and the generation that the statements kept with the
// pooled connections are stamped with.
Status step_schema_cache(SetupContext& c) {
  c.app.states().emplace<SchemaSnapshotCache>();
  c.app.states().emplace<PluginSqlGeneration>();
  c.app.states().emplace<PluginSqlGate>();
  return {};
}

}  // namespace

const Module& db_query_module() {
  static const Module module{
      "db_query",
      {
        {"db_query", RunMode::Blocking, cmd_db_query},
        {"db_execute", RunMode::Blocking, cmd_db_execute},
        {"db_execute_batch", RunMode::Blocking, cmd_db_execute_batch},
        {"db_migrate", RunMode::Blocking, cmd_db_migrate},
      },
      nullptr,
      {{"plugin SQL schema cache", SetupPhase::Register, step_schema_cache}}};
  return module;
}

}  // namespace zelk
