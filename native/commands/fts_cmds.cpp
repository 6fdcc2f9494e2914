// Full-text search over plugin tables. The SQL here is built from names that
// passed the identifier rule and runs without the plugin authorizer (which
// refuses virtual tables); the MATCH text and filter values are bound.
#include "commands/fts_cmds.h"
#include "commands/common/module.h"

#include <algorithm>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "commands/db_cmds.h"
#include "commands/fts_dirty.h"
#include "commands/fts_step.h"
#include "commands/plugin_statements.h"
#include "commands/common/plugin_id.h"
#include "commands/common/unicode_text.h"
#include "base/log.h"
#include "base/sqlite.h"

namespace zelk {

using json = nlohmann::json;

namespace {

constexpr std::size_t kMaxWordBytes = 64;
constexpr std::size_t kMaxDAlternativeLetters = 4;

bool is_d_letter(char32_t c) { return c == U'D' || c == U'd' || c == U'Đ' || c == U'đ'; }

std::string encode(const std::u32string& chars) {
  std::string out;
  for (char32_t c : chars) utf8_append(out, c);
  return out;
}

std::vector<std::string> alternatives(const std::string& word) {
  std::u32string chars;
  for (std::size_t p = 0; p < word.size();) chars.push_back(utf8_next(word, p));
  std::vector<std::size_t> pos;
  for (std::size_t i = 0; i < chars.size(); ++i)
    if (is_d_letter(chars[i])) pos.push_back(i);
  std::vector<std::string> alts;
  auto spelled = [&](std::uint32_t mask) {
    std::u32string c = chars;
    for (std::size_t i = 0; i < pos.size(); ++i) c[pos[i]] = (mask >> i) & 1 ? U'đ' : U'd';
    return encode(c);
  };
  if (pos.empty()) {
    alts.push_back(word);
  } else if (pos.size() <= kMaxDAlternativeLetters) {
    for (std::uint32_t mask = 0; mask < (1u << pos.size()); ++mask) alts.push_back(spelled(mask));
  } else {
    alts.push_back(spelled(0));
    alts.push_back(spelled(~0u));
  }
  if (std::find(alts.begin(), alts.end(), word) == alts.end()) alts.insert(alts.begin(), word);
  return alts;
}

bool has_letter_or_digit(std::string_view w) {
  for (std::size_t p = 0; p < w.size();)
    if (is_unicode_alnum(utf8_next(w, p))) return true;
  return false;
}

}  // namespace

std::string fts_match_query(std::string_view input) {
  std::vector<std::string> terms;
  for (std::string_view raw : split_unicode_words(input)) {
    std::string word;
    for (char c : raw)
      if (c != '"') word.push_back(c);
    if (word.empty() || word.size() > kMaxWordBytes || !has_letter_or_digit(word)) continue;
    auto alts = alternatives(word);
    if (alts.size() == 1) {
      terms.push_back(fmt::format("\"{}\"*", alts[0]));
    } else {
      std::string joined;
      for (std::size_t i = 0; i < alts.size(); ++i) joined += fmt::format("{}\"{}\"*", i ? " OR " : "", alts[i]);
      terms.push_back("(" + joined + ")");
    }
  }
  std::string out;
  for (std::size_t i = 0; i < terms.size(); ++i) out += (i ? " AND " : "") + terms[i];
  return out;
}

std::string fts_content_table_name(std::string_view plugin_id, std::string_view table) {
  return plugin_table_prefix(plugin_id) + std::string(table);
}

std::string fts_index_table_name(std::string_view plugin_id, std::string_view table) {
  return plugin_table_prefix(plugin_id) + "fts_" + std::string(table);
}

namespace {

Status run_sql(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr);
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> st(raw, &sqlite3_finalize);
  if (rc != SQLITE_OK) return fail(prepare_error_text(db, rc, sql));
  for (;;) {
    rc = sqlite3_step(raw);
    if (rc == SQLITE_DONE) return {};
    if (rc != SQLITE_ROW) return fail(sql::last_error(db));
  }
}

// The stored definition of the index table, if there is one.
std::optional<std::string> index_definition(sqlite3* db, const std::string& index) {
  auto st = sql::Statement::prepare(db, "SELECT sql FROM sqlite_master WHERE type='table' AND name=?");
  if (!st || !st->bind_text(1, index)) return std::nullopt;
  auto row = st->step();
  if (!row || !*row || st->column_type(0) != SQLITE_TEXT) return std::nullopt;
  return st->column_text(0);
}

Status refill(sqlite3* db, const std::string& index) {
  return run_sql(db, fmt::format("INSERT INTO {}({}) VALUES('rebuild')", index, index));
}

}  // namespace

Status fts_ensure_index(DbPool& pool, std::string_view plugin_id, std::string_view table,
                        const std::vector<std::string>& fields) {
  if (auto ok = validate_sql_identifier(table); !ok) return ok;
  if (fields.empty()) return fail("fts_fields không được rỗng");
  for (const auto& f : fields)
    if (auto ok = validate_sql_identifier(f); !ok) return ok;
  const std::string content = fts_content_table_name(plugin_id, table);
  const std::string index = fts_index_table_name(plugin_id, table);
  std::string joined;
  for (std::size_t i = 0; i < fields.size(); ++i) joined += (i ? ", " : "") + fields[i];
  ZELK_TRY(conn, pool.get());
  sqlite3* db = conn->get();
  // Made, refilled and marked in step in one transaction: from its commit
  // on, every plugin write keeps the index up to date.
  ZELK_TRY(tx, sql::Transaction::begin(db, true));
  if (auto def = index_definition(db, index); def && def->find("remove_diacritics") == std::string::npos)
    if (auto ok = run_sql(db, fmt::format("DROP TABLE IF EXISTS {}", index)); !ok) return ok;
  if (auto ok = run_sql(db, fmt::format("CREATE VIRTUAL TABLE IF NOT EXISTS {} USING fts5({}, content='{}', "
                                        "content_rowid='rowid', tokenize='{}')",
                                        index, joined, content, "unicode61 remove_diacritics 2"));
      !ok)
    return ok;
  ZELK_CHECK(refill(db, index));
  ZELK_CHECK(fts_set_in_step(db, index, true));
  return tx->commit();
}

namespace {

// The searches' own connections to the database, opened at the first
// search. A write waits for the write lock on a connection of the pool, and
// the program's writes queued behind a long one (a feature's large write, an
// audit row next to it) can hold every connection of the pool until it ends:
// a search that needed one of them waited for writes it has nothing to do
// with. The searches read on these instead; only an index build (a write)
// takes one of the pool's. When they cannot be opened, the pool serves.
// Four: the global search asks every feature at once, and a word found in
// half of a large table takes a tenth of a second to rank; with two, the
// searches of the other features waited for those in turn.
class FtsReaders {
 public:
  static constexpr std::size_t kConnections = 4;

  DbPool& pool_for(DbPool& main) {
    std::lock_guard lock(mutex_);
    if (!pool_ && !failed_) {
      DbPoolOptions options;
      options.max_connections = kConnections;
      options.wait = std::chrono::seconds(5);
      if (auto opened = DbPool::open(main.path(), options)) {
        pool_ = std::move(*opened);
      } else {
        failed_ = true;
        logging::warn("desktop_lib::fts", "the search's own connections could not be opened: {}", opened.error());
      }
    }
    return pool_ ? *pool_ : main;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<DbPool> pool_;
  bool failed_ = false;
};

// What a search found of its index.
struct IndexState {
  bool folded = false;  // it exists, built with diacritics folding
  bool in_step = false;
};

Result<IndexState> read_index_state(DbPool& readers, const std::string& index) {
  ZELK_TRY(conn, readers.get());
  auto definition = index_definition(conn->get(), index);
  ZELK_TRY(step, fts_is_in_step(conn->get(), index));
  return IndexState{definition && definition->find("remove_diacritics") != std::string::npos, *step};
}

// Before the first search of an index in this process, and after a write of
// its plugin's table: an index that is in step is searched as it is (one
// read, whatever another connection is writing meanwhile); one that is
// missing, built without folding or not in step is made or refilled once, in
// the process's build turn. A search that waited for the turn looks again:
// the build before it may have been of this very index.
Status prepare_index(DbPool& pool, DbPool& readers, std::string_view plugin_id, const FtsSearch& s,
                     FtsDirtyState& dirty, const std::string& index) {
  ZELK_TRY(state, read_index_state(readers, index));
  if (!state->folded || !state->in_step) {
    auto turn = dirty.build_turn();
    ZELK_TRY(again, read_index_state(readers, index));
    if (!again->folded || !again->in_step) {
      // An index that exists with folding needs no fields: only its content is re-read.
      if (again->folded && s.fts_fields.empty()) {
        ZELK_TRY(conn, pool.get());
        ZELK_TRY(tx, sql::Transaction::begin(conn->get(), true));
        ZELK_CHECK(refill(conn->get(), index));
        ZELK_CHECK(fts_set_in_step(conn->get(), index, true));
        ZELK_CHECK(tx->commit());
      } else if (auto ok = fts_ensure_index(pool, plugin_id, s.table, s.fts_fields); !ok) {
        return fail(ok.error());
      }
    }
  }
  ZELK_CHECK(dirty.is_marked(plugin_id, s.table));
  (void)dirty.mark_fresh(plugin_id, s.table);
  return {};
}

Result<bool> content_table_exists(DbPool& readers, const std::string& content) {
  ZELK_TRY(conn, readers.get());
  ZELK_TRY(st, sql::Statement::prepare(conn->get(), "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1"));
  ZELK_CHECK(st->bind_text(1, content));
  ZELK_TRY(row, st->step());
  return *row;
}


struct SearchOutcome {
  Result<std::string> rows;
  bool index_missing = false;  // the statement could not be prepared and the index does not exist
};

SearchOutcome run_search(DbPool& readers, std::string_view plugin_id, const FtsSearch& s, const std::string& index,
                         const std::string& match, std::int64_t limit) {
  const std::string content = fts_content_table_name(plugin_id, s.table);
  std::string columns;
  for (std::size_t i = 0; i < s.return_fields.size(); ++i) columns += (i ? ", d." : "d.") + s.return_fields[i];
  std::vector<std::pair<std::string, const json*>> filters;
  if (s.filter.is_object())
    for (auto it = s.filter.begin(); it != s.filter.end(); ++it) filters.emplace_back(it.key(), &it.value());
  std::string clauses;
  for (const auto& [key, value] : filters) {  // the object's keys come in byte order
    if (auto ok = validate_sql_identifier(key); !ok) return {fail(ok.error())};
    if (!clauses.empty()) clauses += " ";
    clauses += value->is_null() ? fmt::format("AND d.{} IS NULL", key) : fmt::format("AND d.{} = ?", key);
  }
  const std::string sql =
      fmt::format("SELECT {} FROM {} d JOIN {} f ON d.rowid = f.rowid WHERE {} MATCH ? {} ORDER BY f.rank LIMIT ?",
                  columns, content, index, index, clauses);
  auto conn = readers.get();
  if (!conn) return {fail(conn.error())};
  sqlite3* db = conn->get();
  // The search runs in a read transaction whose snapshot is taken before the
  // statement is compiled. Compiling it connects the index, and FTS5 then
  // reads the index's own tables; outside a transaction that read takes a
  // newer snapshot than the schema the statement was compiled against, and
  // when another connection changed the schema in between (a feature's
  // migration while it starts) the index cannot be opened ("vtable
  // constructor failed", SQLITE_SCHEMA). Inside it, schema and index are read
  // from one snapshot.
  auto tx = sql::Transaction::begin(db);
  if (!tx) return {fail(tx.error())};
  if (auto ok = PluginStatementCache::of(*conn).load_current_schema(db); !ok) return {fail(ok.error())};
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr);
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> st(raw, &sqlite3_finalize);
  if (rc != SQLITE_OK) return {fail(prepare_error_text(db, rc, sql)), !index_definition(db, index)};
  int p = 1;
  if (sqlite3_bind_text64(raw, p++, match.data(), match.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
    return {fail(sql::last_error(db))};
  for (const auto& [key, value] : filters)
    if (!value->is_null())
      if (auto ok = bind_json_value(raw, p++, *value); !ok) return {fail(ok.error())};
  if (sqlite3_bind_int64(raw, p, limit) != SQLITE_OK) return {fail(sql::last_error(db))};
  const RowObjectWriter writer(column_names(raw), BlobAs::Null);
  std::string rows = "[";
  for (bool first = true;; first = false) {
    rc = sqlite3_step(raw);
    if (rc == SQLITE_DONE) break;
    // A MATCH text FTS5 refuses shows up here, at the first step.
    if (rc != SQLITE_ROW) return {fail(sql::last_error(db))};
    if (!first) rows.push_back(',');
    writer.write(rows, raw);
  }
  rows.push_back(']');
  st.reset();
  if (auto ok = tx->commit(); !ok) return {fail(ok.error())};
  return {std::move(rows)};
}

}  // namespace

Result<std::string> fts_search(DbPool& pool, DbPool& readers, std::string_view plugin_id, const FtsSearch& s,
                               FtsDirtyState& dirty) {
  ZELK_CHECK(validate_sql_identifier(s.table));
  for (const auto& f : s.fts_fields)
    ZELK_CHECK(validate_sql_identifier(f));
  for (const auto& f : s.return_fields)
    ZELK_CHECK(validate_sql_identifier(f));
  const std::int64_t limit = std::min(s.limit, kMaxFtsResults);
  const std::string match = fts_match_query(s.query);
  if (match.empty()) return std::string("[]");
  const std::string index = fts_index_table_name(plugin_id, s.table);

  ZELK_TRY(stale, dirty.needs_refill(plugin_id, s.table));
  // An index this process found in step, with no schema statement of its
  // plugin since, is searched at once, without looking it up first. Only
  // when its statement cannot be prepared because the index is gone (its
  // plugin's data was removed) is it made again.
  if (!*stale) {
    auto found = run_search(readers, plugin_id, s, index, match, limit);
    if (!found.index_missing) return std::move(found.rows);
  }
  // A search that comes before the plugin's migration made the table (the
  // feature is still starting) finds nothing; making the index would fail
  // on the missing table, and leave a failed index in its place.
  ZELK_TRY(exists, content_table_exists(readers, fts_content_table_name(plugin_id, s.table)));
  if (!*exists) return std::string("[]");
  ZELK_CHECK(prepare_index(pool, readers, plugin_id, s, dirty, index));
  return std::move(run_search(readers, plugin_id, s, index, match, limit).rows);
}

namespace {

Reply cmd_db_fts_search(CommandCall& c) {
  ZELK_TRY(id, c.arg<std::string>("pluginId"));
  FtsSearch s;
  ZELK_TRY(table, c.arg<std::string>("table"));
  ZELK_TRY(fts_fields, c.arg<std::vector<std::string>>("ftsFields"));
  ZELK_TRY(return_fields, c.arg<std::vector<std::string>>("returnFields"));
  ZELK_TRY(query, c.arg<std::string>("query"));
  ZELK_TRY(filter, c.opt<json>("filter"));
  if (*filter && !(*filter)->is_object())
    return fail(invalid_args_error(c.name, "filter", "invalid type: " + describe_json(**filter) + ", expected a map"));
  ZELK_TRY(limit, c.opt<std::uint64_t>("limit"));
  ZELK_CHECK(check_plugin_id(*id));
  auto pool = c.state<DbPool>();
  auto dirty = c.state<FtsDirtyState>();
  if (!pool || !dirty) return fail("timed out waiting for connection");
  s.table = std::move(*table);
  s.fts_fields = std::move(*fts_fields);
  s.return_fields = std::move(*return_fields);
  s.query = std::move(*query);
  s.filter = *filter ? **filter : json(nullptr);
  s.limit = limit->has_value()
                ? static_cast<std::int64_t>(std::min<std::uint64_t>(**limit, static_cast<std::uint64_t>(kMaxFtsResults)))
                : kDefaultFtsResults;
  auto readers = c.state<FtsReaders>();
  ZELK_TRY(rows, fts_search(*pool, readers ? readers->pool_for(*pool) : *pool, *id, s, *dirty));
  return Answer::encoded(std::move(*rows));
}

Reply cmd_db_fts_rebuild(CommandCall& c) {
  ZELK_TRY(id, c.arg<std::string>("pluginId"));
  ZELK_TRY(table, c.arg<std::string>("table"));
  ZELK_TRY(fields, c.arg<std::vector<std::string>>("ftsFields"));
  ZELK_CHECK(check_plugin_id(*id));
  auto pool = c.state<DbPool>();
  if (!pool) return fail("timed out waiting for connection");
  auto dirty = c.state<FtsDirtyState>();
  {
    std::unique_lock<std::mutex> turn;
    if (dirty) turn = dirty->build_turn();
    ZELK_CHECK(fts_ensure_index(*pool, *id, *table, *fields));
  }
  if (dirty) (void)dirty->mark_fresh(*id, *table);
  return Answer(json(nullptr));
}

}  // namespace

namespace {

Status step_fts_dirty(SetupContext& c) {
  c.app.states().emplace<FtsDirtyState>();
  c.app.states().emplace<FtsReaders>();
  return {};
}

}  // namespace

const Module& fts_module() {
  static const Module module{
      "fts",
      {
        {"db_fts_search", RunMode::Task, cmd_db_fts_search},
        {"db_fts_rebuild", RunMode::Task, cmd_db_fts_rebuild},
      },
      nullptr,
      {{"full-text dirty set", SetupPhase::Shell, step_fts_dirty}}};
  return module;
}

}  // namespace zelk
