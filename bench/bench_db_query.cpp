// db_query on the program's road (invoked on the event loop, run on the
// blocking pool: argument reading, guard, rewrite, authorizer, confinement
// check, rows written as JSON text, the bridge's {"ok": …} answer, the hop
// back to the event loop) against the same statement stepped directly on a
// sqlite3 connection with its rows written as JSON text, prepared on every
// call and kept prepared; the command's own work on the calling thread
// (the same reply encoded, no hand-off) and the two hand-offs alone, which
// show what the hand-offs add; and the confinement check on its own
// (schema read, EXPLAIN listing, decision), the part of every db_query that
// it adds.
#include <charconv>
#include <cstdio>
#include <future>
#include <string>

#include <sqlite3.h>

#include "bench_common.h"
#include "base/sqlite.h"
#include "commands/db_cmds.h"
#include "commands/plugin_statements.h"
#include "commands/sql_confinement.h"
#include "tests/support/test_app.h"

using namespace zelk;

namespace {

// The rows as JSON text, written as plainly as a direct caller would: one
// object per row, the column names as keys, numbers and escaped texts. The
// bridge's answer is this text, so the baseline does the same work.
void append_rows(std::string& out, sqlite3_stmt* st) {
  out.push_back('[');
  bool first = true;
  char num[24];
  while (sqlite3_step(st) == SQLITE_ROW) {
    if (!first) out.push_back(',');
    first = false;
    out.push_back('{');
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      if (i) out.push_back(',');
      out.push_back('"');
      out += sqlite3_column_name(st, i);
      out += "\":";
      if (sqlite3_column_type(st, i) == SQLITE_TEXT) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
        const int n = sqlite3_column_bytes(st, i);
        out.push_back('"');
        int run = 0;  // start of the bytes not yet written
        for (int k = 0; k < n; ++k) {
          const auto c = static_cast<unsigned char>(p[k]);
          if (c >= 0x20 && c != '"' && c != '\\') continue;
          out.append(p + run, static_cast<std::size_t>(k - run));
          std::snprintf(num, sizeof num, c < 0x20 ? "\\u%04x" : "\\%c", c);
          out += num;
          run = k + 1;
        }
        out.append(p + run, static_cast<std::size_t>(n - run));
        out.push_back('"');
      } else {
        auto r = std::to_chars(num, num + sizeof num, sqlite3_column_int64(st, i));
        out.append(num, r.ptr);
      }
    }
    out.push_back('}');
  }
  out.push_back(']');
}

// The baseline: the same statement on a bare connection, its rows written as
// JSON text into a buffer it keeps (fresh memory costs page faults that
// would swamp the figure on a virtual machine); prepared on every call
// (`kept` null), or prepared once and reset, as a caller that keeps its
// statements does.
std::size_t direct(sqlite3* db, const char* sql, bool bind_id, sqlite3_stmt* kept = nullptr) {
  sqlite3_stmt* st = kept;
  if (!st) sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  if (bind_id) sqlite3_bind_int64(st, 1, 5000);
  static std::string out;
  out.clear();
  append_rows(out, st);
  if (kept)
    sqlite3_reset(st);
  else
    sqlite3_finalize(st);
  return out.size();
}

}  // namespace

int main() {
  testing::TestApp app;
  const std::string id = "com.zelk.tasks";
  std::string script = "CREATE TABLE items (id INTEGER PRIMARY KEY, title TEXT, done INTEGER, due TEXT);";
  script += "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
            "INSERT INTO items (title, done, due) SELECT 'Việc cần làm số ' || i, i % 2, '2026-12-15' FROM n;";
  // A schema of a realistic size: eight more plugins with five indexed
  // tables each.
  for (int p = 0; p < 8; ++p) {
    std::string other = "com.bench.p" + std::to_string(p);
    std::string tables;
    for (int t = 0; t < 5; ++t)
      tables += "CREATE TABLE t" + std::to_string(t) + " (id INTEGER PRIMARY KEY, a TEXT, b INTEGER);" +
                "CREATE INDEX t" + std::to_string(t) + "_a ON t" + std::to_string(t) + " (a);";
    if (auto r = app.call("db_migrate", {{"pluginId", other}, {"sql", tables}}); !r) return 1;
  }
  if (auto r = app.call("db_migrate", {{"pluginId", id}, {"sql", script}}); !r) {
    std::fprintf(stderr, "setup failed: %s\n", r.error().c_str());
    return 1;
  }
  auto conn = sql::open((app.data_dir() / "zelk.db").string(), SQLITE_OPEN_READWRITE);
  if (!conn) return 1;
  sqlite3* db = *conn;

  struct Case {
    const char* label;
    const char* plugin_sql;
    const char* direct_sql;
    bool param;
    int runs;
    double target;
  };
  const Case cases[] = {
      {"1-row SELECT", "SELECT id, title, done, due FROM items WHERE id = ?1",
       "SELECT id, title, done, due FROM p_com_zelk_tasks__items WHERE id = ?1", true, 2000, 3.0},
      {"10,000-row SELECT", "SELECT id, title, done, due FROM items",
       "SELECT id, title, done, due FROM p_com_zelk_tasks__items", false, 60, 2.0},
  };
  std::printf("%-18s %11s %11s %11s %11s %11s %8s %8s %11s %8s\n", "statement", "bridge p50", "bridge p95",
              "bare p50", "bare p95", "kept p50", "ratio", "to kept", "no-hop p50", "ratio");
  auto pool = app.app().state<DbPool>();
  auto schema_cache = app.app().state<SchemaSnapshotCache>();
  auto generation = app.app().state<PluginSqlGeneration>();
  for (const auto& c : cases) {
    json params = c.param ? json::array({5000}) : json::array();
    const json args = {{"pluginId", id}, {"sql", c.plugin_sql}, {"params", params}};
    std::size_t bytes = 0, direct_bytes = 0;
    // The call and its bare statement interleaved, so both see the same load.
    const auto paired = bench::time_pair_on_loop(
        app, c.runs, [&] { bytes = bench::ok_body(bench::bridge_call(app.app(), "db_query", args)).size(); },
        [&] { direct_bytes = direct(db, c.direct_sql, c.param); });
    const auto& via = paired.a;
    const auto& raw = paired.b;
    auto no_hop = bench::time_runs(c.runs, [&] {
      auto rows = run_plugin_query(*pool, id, c.plugin_sql, params, {}, schema_cache.get(), generation.get());
      if (!rows) std::abort();
      (void)bridge::encode_reply(Answer::encoded(std::move(*rows)));
    });
    sqlite3_stmt* kept = nullptr;
    sqlite3_prepare_v2(db, c.direct_sql, -1, &kept, nullptr);
    auto raw_kept = bench::time_runs(c.runs, [&] { (void)direct(db, c.direct_sql, c.param, kept); });
    sqlite3_finalize(kept);
    const double a = bench::percentile(via, 0.5), b = bench::percentile(raw, 0.5);
    const double k = bench::percentile(raw_kept, 0.5);
    const double h = bench::percentile(no_hop, 0.5);
    std::printf("%-18s %9.1fus %9.1fus %9.1fus %9.1fus %9.1fus %7.2fx %7.2fx %9.1fus %7.2fx  (target <= %.0fx: %s; "
                "answer %zu bytes, bare %zu)\n",
                c.label, a, bench::percentile(via, 0.95), b, bench::percentile(raw, 0.95), k, a / b, a / k, h, h / b,
                c.target, a / b <= c.target ? "met" : "NOT met", bytes, direct_bytes);
  }

  // The two hand-offs alone, the floor under every bridge figure above: an
  // empty job sent from the loop thread to the blocking pool, whose answer
  // wakes the waiting loop thread again.
  auto hops = bench::time_on_loop(app, 2000, [&] {
    std::promise<void> done;
    auto answered = done.get_future();
    app.app().blocking().spawn([&done] { done.set_value(); });
    answered.get();
  });
  std::printf("two hand-offs alone (loop thread -> blocking pool -> loop thread): %.1fus p50, %.1fus p95\n",
              bench::percentile(hops, 0.5), bench::percentile(hops, 0.95));

  // The check alone, on the 1-row statement, against preparing it.
  const char* one_row = cases[0].direct_sql;
  const ConfinementRules rules{"p_com_zelk_tasks__", StatementMode::Other, false};
  auto prepare_only = bench::time_runs(2000, [&] {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, one_row, -1, &st, nullptr);
    sqlite3_finalize(st);
  });
  // As db_query runs it: the schema from the shared cache (one version
  // read while the schema stays), then the listing and the decision; and
  // with the schema read every time, as a schema change costs.
  SchemaSnapshotCache cache;
  auto cached = bench::time_runs(2000, [&] {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, one_row, -1, &st, nullptr);
    auto schema = cache.get(db);
    if (!schema || !check_statement_confinement(db, st, **schema, rules)) std::abort();
    sqlite3_finalize(st);
  });
  auto uncached = bench::time_runs(2000, [&] {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, one_row, -1, &st, nullptr);
    auto schema = read_schema_snapshot(db);
    if (!schema || !check_statement_confinement(db, st, *schema, rules)) std::abort();
    sqlite3_finalize(st);
  });
  const double p = bench::percentile(prepare_only, 0.5);
  const int rows = static_cast<int>(sql::query_int(db, "SELECT count(*) FROM sqlite_schema")->value_or(0));
  for (auto [label, runs] : {std::pair{"schema cached", &cached}, std::pair{"schema read", &uncached}}) {
    const double c = bench::percentile(*runs, 0.5) - p;
    std::printf("confinement check per db_query, %s (1-row SELECT, %d schema rows): %.1fus p50, "
                "%.1fx the statement's own prepare (%.1fus)\n",
                label, rows, c, c / p, p);
  }
  sqlite3_close_v2(db);
  return 0;
}
