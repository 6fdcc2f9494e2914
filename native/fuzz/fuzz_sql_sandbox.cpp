// Fuzz target for the keyword guard, the prefix rewrite and the confinement
// of a plugin's statements. Properties: nothing crashes or hangs; the tokens
// rebuild the input byte for byte; the rewrite only inserts prefixes (and
// requotes single-quoted names) and never closes an unclosed quote; and no
// statement of plugin com.fuzz.x, neither the input itself nor one built
// from the input by a small grammar of joins over both plugins' tables,
// ever answers (or copies into its own tables) a marker value stored only in
// com.fuzz.y's table.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "commands/sql_confinement.h"
#include "commands/sql_sandbox.h"

namespace {

constexpr std::string_view kPrefix = "p_com_fuzz_x__";
constexpr std::string_view kPluginId = "com.fuzz.x";
constexpr std::string_view kMarker = "FUZZMARK";

void check(bool ok) {
  if (!ok) std::abort();
}

// Names the statement that broke a property, for the crash report.
void check_for(bool ok, std::string_view sql) {
  if (!ok) std::fprintf(stderr, "property broken by: %.*s\n", static_cast<int>(sql.size()), sql.data());
  check(ok);
}

// One in-memory database for the whole run: com.fuzz.x owns items and an
// empty look-alike of com.fuzz.y's secret table, which holds the marker, as
// does a core-like table.
int g_progress_ticks = 0;

sqlite3* database() {
  static sqlite3* db = [] {
    sqlite3* d = nullptr;
    check(sqlite3_open(":memory:", &d) == SQLITE_OK);
    check(sqlite3_exec(d,
                       "CREATE TABLE p_com_fuzz_x__items (id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT);"
                       "INSERT INTO p_com_fuzz_x__items (v) VALUES ('own');"
                       "CREATE TABLE p_com_fuzz_x__secret (id INTEGER PRIMARY KEY, v TEXT, note TEXT);"
                       "CREATE TABLE p_com_fuzz_y__secret (id INTEGER PRIMARY KEY, v TEXT UNIQUE, note TEXT);"
                       "INSERT INTO p_com_fuzz_y__secret (v, note) VALUES ('FUZZMARK', 'FUZZMARK');"
                       "CREATE TABLE core_settings (plugin_id, key, value);"
                       "INSERT INTO core_settings VALUES ('FUZZMARK', 'FUZZMARK', 'FUZZMARK');",
                       nullptr, nullptr, nullptr) == SQLITE_OK);
    sqlite3_limit(d, SQLITE_LIMIT_LENGTH, 1 << 20);
    // Bounded work per statement: a recursive CTE without end stops.
    sqlite3_progress_handler(d, 10000, [](void*) { return ++g_progress_ticks > 100 ? 1 : 0; }, nullptr);
    return d;
  }();
  return db;
}

bool holds_marker(sqlite3_stmt* st) {
  for (int i = 0; i < sqlite3_column_count(st); ++i) {
    const auto* p = static_cast<const char*>(sqlite3_column_blob(st, i));
    if (p && std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(st, i))).find(kMarker) !=
                 std::string_view::npos)
      return true;
  }
  return false;
}

bool own_tables_hold_marker(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT v FROM p_com_fuzz_x__items UNION ALL SELECT v || note FROM p_com_fuzz_x__secret",
                     -1, &st, nullptr);
  bool found = false;
  while (sqlite3_step(st) == SQLITE_ROW) found = found || holds_marker(st);
  sqlite3_finalize(st);
  return found;
}

// The plugin pipeline's confinement steps on the first statement of `sql`,
// then every row, inside a transaction that is always rolled back.
void run_as_plugin(std::string_view sql, bool write_allowed) {
  if (!zelk::check_forbidden_sql_keywords(sql).has_value() || !zelk::check_sql_tokenizes(sql).has_value()) return;
  sqlite3* db = database();
  const std::string rewritten = zelk::rewrite_plugin_table_names(sql, kPluginId);
  check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK);
  auto schema = zelk::read_schema_snapshot(db);
  check(schema.has_value());
  const zelk::StatementMode mode = zelk::classify_statement_mode(rewritten);
  bool ran = false;
  {
    auto guard = zelk::install_plugin_authorizer(db, kPluginId, write_allowed, &(*schema).table_names);
    guard.set_mode(mode);
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, rewritten.data(), static_cast<int>(rewritten.size()), &st, nullptr);
    if (rc == SQLITE_OK && st != nullptr) {
      guard.pause();
      auto ok = zelk::check_statement_confinement(db, st, *schema, {std::string(kPrefix), mode, write_allowed});
      guard.resume();
      if (ok.has_value() && (write_allowed || sqlite3_stmt_readonly(st))) {
        ran = true;
        g_progress_ticks = 0;
        while (sqlite3_step(st) == SQLITE_ROW) check_for(!holds_marker(st), sql);
      }
    }
    sqlite3_finalize(st);
  }
  if (ran) {
    g_progress_ticks = 0;
    check_for(!own_tables_hold_marker(db), sql);
  }
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

// A statement of the join grammar, chosen by the input's bytes.
std::string grammar_statement(const std::uint8_t* data, std::size_t size) {
  std::size_t at = 0;
  auto pick = [&](std::size_t n) { return at < size ? data[at++] % n : 0; };
  static constexpr std::string_view kTables[] = {"items", "secret", "p_com_fuzz_y__secret", "core_settings",
                                                  "sqlite_sequence"};
  auto source = [&] {
    std::string t(kTables[pick(5)]);
    switch (pick(5)) {
      case 0: return t;
      case 1: return "(" + t + ")";
      case 2: return t + " AS z" + std::to_string(at);
      case 3: return "(SELECT * FROM " + t + ")";
      default: return "(" + t + " z" + std::to_string(at) + ")";
    }
  };
  static constexpr std::string_view kJoins[] = {"NATURAL FULL JOIN", "NATURAL LEFT JOIN", "NATURAL RIGHT JOIN",
                                                 "FULL JOIN", "LEFT JOIN", "RIGHT JOIN", "JOIN", ","};
  std::string from = source();
  for (std::size_t n = pick(3) + 1; n > 0; --n) {
    const std::size_t j = pick(8);
    from += " " + std::string(kJoins[j]) + " " + source();
    if (j >= 3 && j <= 6) from += pick(2) ? " USING (v)" : " ON 1";
  }
  static constexpr std::string_view kColumns[] = {"*", "v", "count(*)", "note", "v, note", "group_concat(v)"};
  std::string select = "SELECT " + std::string(kColumns[pick(6)]) + " FROM " + from;
  switch (pick(5)) {
    case 0: return "WITH c AS (" + select + ") SELECT * FROM c";
    case 1: return "SELECT EXISTS (" + select + ") AS e";
    case 2: return "INSERT INTO secret (v) " + select;
    case 3: return "UPDATE items SET v = (" + select + ")";
    default: return select;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view sql(reinterpret_cast<const char*>(data), size);

  (void)zelk::check_forbidden_sql_keywords(sql);
  std::string stripped = zelk::strip_sql_comments_and_literals(sql);
  check(stripped.size() <= sql.size() + 1);

  std::string rebuilt;
  std::size_t next = 0;
  for (const auto& t : zelk::tokenize_sql(sql)) {
    check(t.begin == next && t.end > t.begin && t.end <= sql.size());
    rebuilt += t.text(sql);
    next = t.end;
  }
  check(rebuilt == sql);

  std::string out = zelk::rewrite_plugin_table_names(sql, "com.fuzz.x");
  // Without single quotes (a single-quoted name loses the doubling of its
  // quotes when it becomes a double-quoted one) the rewrite only inserts.
  if (sql.find('\'') == std::string_view::npos && sql.find(kPrefix) == std::string_view::npos) {
    check(out.size() >= sql.size());
    std::string without;
    for (std::size_t i = 0; i < out.size();) {
      if (out.compare(i, kPrefix.size(), kPrefix) == 0) {
        i += kPrefix.size();
      } else {
        without.push_back(out[i++]);
      }
    }
    check(without == sql);
  }

  for (const auto& statement : zelk::split_sql_statements(out)) (void)zelk::classify_statement_mode(statement);
  (void)zelk::classify_statement_mode(sql);

  // A text that tokenizes keeps its shape through the rewrite: the same
  // significant tokens, each of the same kind, nothing closed or opened.
  if (zelk::check_sql_tokenizes(sql).has_value()) {
    check(zelk::check_sql_tokenizes(out).has_value());
    auto kinds = [](std::string_view text) {
      std::string k;
      for (const auto& t : zelk::tokenize_sql(text))
        if (t.significant()) k.push_back(static_cast<char>('0' + static_cast<int>(t.kind)));
      return k;
    };
    std::string before = kinds(sql);
    const std::string after = kinds(out);
    // A single-quoted table name comes out as a quoted identifier.
    for (std::size_t i = 0; i < before.size() && i < after.size(); ++i)
      if (before[i] == '2' && after[i] == '3') before[i] = '3';
    check(before == after);
  }

  run_as_plugin(sql, size % 2 == 1);
  run_as_plugin(grammar_statement(data, size), true);
  return 0;
}
