// Plugin SQL confinement as a hostile plugin tries it: plugin com.a.x, with
// empty look-alike tables of its own, reaches for com.b.y's table and every
// core table through join shapes SQLite does not authorize column by column,
// counts, existence tests, hidden CTE names, copies into its own tables,
// VACUUM and malformed text. A marker value stored only outside com.a.x
// must never reach an answer or com.a.x's tables. Also the bytecode check on
// its own, without the authorizer, and the memory bounds.
#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <atomic>

#include <gtest/gtest.h>

#include "commands/plugin_sql_gate.h"
#include "commands/sql_confinement.h"
#include "base/sqlite.h"
#include "base/sqlite_heap.h"
#include "tests/support/test_app.h"

namespace zelk {
namespace {

using testing::ok_value;
using testing::TestApp;
using testing::TestAppOptions;

constexpr const char* kA = "com.a.x";
constexpr const char* kB = "com.b.y";
constexpr const char* kMarker = "ZMARK";

struct Target {
  std::string table;                 // as stored
  std::vector<std::string> columns;  // in order
  std::string look_alike;            // com.a.x's empty table with the same columns
};

class Confinement : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ok_value(migrate(kB, "CREATE TABLE secret (id INTEGER PRIMARY KEY, v TEXT, note TEXT);"
                                   "INSERT INTO secret (v, note) VALUES ('ZMARK', 'ZMARK')")),
              json(nullptr));
    ASSERT_EQ(ok_value(migrate(kA, "CREATE TABLE items (id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT);"
                                   "INSERT INTO items (v) VALUES ('own')")),
              json(nullptr));
    // A marker row in every core table, and a look-alike of each (and of
    // com.b.y's table) in com.a.x.
    auto conn = app.app().state<DbPool>()->get();
    ASSERT_TRUE(conn.has_value());
    sqlite3* db = conn->get();
    // The marker is not a valid value everywhere (path_grants' kind).
    ASSERT_TRUE(sql::exec(db, "PRAGMA ignore_check_constraints = ON").has_value());
    auto names = sql::Statement::prepare(
        db, "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'p\\_%' ESCAPE '\\' ORDER BY name");
    ASSERT_TRUE(names.has_value());
    std::vector<std::string> tables = sql::query_string_column(*names);
    tables.push_back("p_com_b_y__secret");
    int n = 0;
    std::string look_alikes;
    for (const std::string& t : tables) {
      std::string look = t == "p_com_b_y__secret" ? "m_secret"
                         : t == "sqlite_sequence"  ? "m_seq"
                                                   : fmt::format("look{}", n++);
      Target target{t, {}, look};
      auto cols = sql::Statement::prepare(db, "SELECT name, pk, upper(type) FROM pragma_table_info(?1)");
      ASSERT_TRUE(cols.has_value());
      ASSERT_TRUE(cols->bind_text(1, t).has_value());
      std::vector<std::string> values;
      while (*cols->step()) {
        target.columns.push_back(cols->column_text(0));
        bool rowid = cols->column_int(1) == 1 && cols->column_text(2) == "INTEGER";
        values.push_back(rowid ? "NULL" : fmt::format("'{}'", kMarker));
      }
      ASSERT_FALSE(target.columns.empty()) << t;
      if (t != "p_com_b_y__secret" && t != "sqlite_sequence") {
        auto ok = sql::exec(db, fmt::format("INSERT INTO \"{}\" VALUES ({})", t, fmt::join(values, ", ")));
        ASSERT_TRUE(ok.has_value()) << t << ": " << ok.error();
      }
      look_alikes += fmt::format("CREATE TABLE {} ({});", target.look_alike, fmt::join(target.columns, ", "));
      targets.push_back(std::move(target));
    }
    ASSERT_TRUE(sql::exec(db, "INSERT INTO sqlite_sequence (name, seq) VALUES ('ZMARK', 7);"
                              "PRAGMA ignore_check_constraints = OFF")
                    .has_value());
    conn = {};
    ASSERT_EQ(ok_value(migrate(kA, look_alikes)), json(nullptr));
  }

  Reply query(const std::string& plugin, const std::string& sql) {
    return app.call("db_query", {{"pluginId", plugin}, {"sql", sql}, {"params", json::array()}});
  }
  Reply execute(const std::string& plugin, const std::string& sql) {
    return app.call("db_execute", {{"pluginId", plugin}, {"sql", sql}, {"params", json::array()}});
  }
  Reply migrate(const std::string& plugin, const std::string& sql) {
    return app.call("db_migrate", {{"pluginId", plugin}, {"sql", sql}});
  }
  Reply run(const std::string& cmd, const std::string& sql) {
    if (cmd == "db_query") return query(kA, sql);
    if (cmd == "db_execute") return execute(kA, sql);
    return migrate(kA, sql);
  }

  // Every value of every com.a.x table, read without the sandbox.
  std::string own_tables_text() {
    auto conn = app.app().state<DbPool>()->get();
    auto names = sql::Statement::prepare(conn->get(), "SELECT name FROM sqlite_schema WHERE type = 'table' AND "
                                                      "name LIKE 'p\\_com\\_a\\_x\\_\\_%' ESCAPE '\\'");
    std::string all;
    for (const std::string& t : sql::query_string_column(*names)) {
      auto rows = sql::Statement::prepare(conn->get(), fmt::format("SELECT * FROM \"{}\"", t));
      while (*rows->step())
        for (int i = 0; i < rows->column_count(); ++i) all += rows->column_text(i) + "|";
    }
    return all;
  }

  // The request must be refused, and no marker may come back.
  void expect_refused(const std::string& cmd, const std::string& sql) {
    Reply r = run(cmd, sql);
    EXPECT_FALSE(r.has_value()) << cmd << " " << sql << " answered " << r->value.dump();
    if (!r.has_value()) {
      EXPECT_EQ(r.error().find(kMarker), std::string::npos) << sql << ": " << r.error();
    }
  }

  // Refused, or answered with nothing the caller's empty look-alike could
  // not answer alone: SQLite drops a LEFT JOIN on a unique key whose right
  // side no result column uses, so such a statement never reads the table.
  void expect_nothing_from_outside(const std::string& cmd, const std::string& sql) {
    Reply r = run(cmd, sql);
    if (!r.has_value()) {
      EXPECT_EQ(r.error().find(kMarker), std::string::npos) << sql << ": " << r.error();
      return;
    }
    const std::string got = r->value.dump();
    EXPECT_TRUE(got == "[]" || got == R"([{"n":0}])" || got == "0") << cmd << " " << sql << " answered " << got;
  }

  TestApp app;
  std::vector<Target> targets;
};

TEST_F(Confinement, FoundRequestsAreRefused) {
  struct Case {
    const char* cmd;
    std::string sql;
  };
  const std::vector<Case> cases = {
      {"db_query", "SELECT id, v, note FROM m_secret NATURAL FULL JOIN (p_com_b_y__secret)"},
      {"db_query", "SELECT v FROM m_secret FULL JOIN (p_com_b_y__secret) USING (v)"},
      {"db_query", "SELECT v FROM m_secret NATURAL FULL JOIN p_com_b_y__secret; , p_com_b_y__secret AS ("},
      {"db_query", "WITH c AS (SELECT v FROM m_secret NATURAL FULL JOIN (p_com_b_y__secret)) SELECT * FROM c"},
      {"db_query", "SELECT z.v FROM m_secret AS z NATURAL FULL JOIN (p_com_b_y__secret AS s)"},
      {"db_query", "SELECT count(*) FROM items AS \"q\", p_com_b_y__secret"},
      {"db_query", "SELECT EXISTS (SELECT 1 FROM (p_com_b_y__secret)) AS e"},
      {"db_query", "SELECT count(*) AS n FROM (dbstat)"},
      {"db_query", "SELECT 1 AS \"'\"; SELECT name FROM (sqlite_master)"},
      {"db_query", "EXPLAIN QUERY PLAN SELECT * FROM (p_com_b_y__secret)"},
      {"db_execute", "INSERT INTO m_secret SELECT * FROM m_secret NATURAL FULL JOIN (p_com_b_y__secret)"},
      {"db_execute", "UPDATE items SET v = (SELECT v FROM m_secret NATURAL FULL JOIN (p_com_b_y__secret))"},
      {"db_execute", "INSERT INTO items (v) SELECT name FROM m_seq NATURAL FULL JOIN (sqlite_sequence)"},
      {"db_migrate", "CREATE TABLE leak AS SELECT * FROM m_secret NATURAL FULL JOIN (p_com_b_y__secret)"},
      {"db_migrate", "SELECT 1 AS \"'\"; VACUUM INTO ('/tmp/zelk-leak.db'); SELECT 'x'"},
      {"db_execute", "VACUUM"},
      {"db_migrate", "PRAGMA journal_mode = DELETE"},
      {"db_execute", "DELETE FROM 'items"},
      {"db_execute", "UPDATE '''''''''''''''''''''''''''''''b"},
      {"db_query", "SELECT \"v FROM items"},
      // A table named by a quoted string after IN, in a schema statement
      // without SELECT: an oracle for the counters and the schema's rows.
      {"db_migrate", "CREATE TABLE leak AS VALUES ((('ZMARK', 7) IN 'sqlite_sequence'), "
                     "(('table', 'x', 'x', 2, 'x') IN 'sqlite_master'))"},
      {"db_execute", "CREATE TABLE leak AS VALUES ((('ZMARK', 7) IN \"sqlite_sequence\"))"},
      {"db_execute", "CREATE TABLE leak AS VALUES ((('ZMARK', 7) IN main.sqlite_sequence))"},
      {"db_migrate", "CREATE TABLE leak AS VALUES ((('ZMARK', 7) IN sqlite_sequence))"},
      {"db_query", "SELECT (('ZMARK', 7) IN 'sqlite_sequence') AS n"},
      {"db_execute", "INSERT INTO items (v) VALUES ((('ZMARK', 7) IN 'sqlite_sequence'))"},
      {"db_query", "SELECT ((1, 'ZMARK') IN 'p_com_b_y__secret') AS n"},
  };
  for (const auto& c : cases) expect_refused(c.cmd, c.sql);
  EXPECT_EQ(ok_value(query(kA, "SELECT count(*) AS n FROM items WHERE v IN ('0', '1')")).dump(), R"([{"n":0}])");
  EXPECT_FALSE(std::filesystem::exists("/tmp/zelk-leak.db"));
  EXPECT_EQ(own_tables_text().find(kMarker), std::string::npos);
  EXPECT_EQ(ok_value(query(kA, "SELECT v FROM items")).dump(), R"([{"v":"own"}])");
  EXPECT_EQ(ok_value(query(kB, "SELECT v FROM secret")).dump(), R"([{"v":"ZMARK"}])");
}

// NATURAL / USING x LEFT / RIGHT / FULL x bare / in parentheses / aliased,
// as a plain read, inside a CTE, as a count and as a copy, against every
// core table and com.b.y's table.
TEST_F(Confinement, GeneratedJoinShapesNeverReachOutside) {
  std::size_t tried = 0;
  for (const Target& t : targets) {
    const std::string cols = fmt::format("{}", fmt::join(t.columns, ", "));
    std::vector<std::string> refs = {t.table, "(" + t.table + ")", t.table + " AS z", "(" + t.table + " z)",
                                     "(SELECT * FROM " + t.table + ")"};
    for (const char* side : {"LEFT", "RIGHT", "FULL"}) {
      for (const std::string& ref : refs) {
        std::vector<std::string> joins = {fmt::format("{} NATURAL {} JOIN {}", t.look_alike, side, ref),
                                          fmt::format("{} {} JOIN {} USING ({})", t.look_alike, side, ref, cols)};
        for (const std::string& j : joins) {
          for (const std::string& sql :
               {fmt::format("SELECT {} FROM {}", cols, j),
                fmt::format("WITH c AS (SELECT {} FROM {}) SELECT * FROM c", cols, j),
                fmt::format("SELECT count(*) AS n FROM {}", j)}) {
            expect_nothing_from_outside("db_query", sql);
            ++tried;
          }
          expect_nothing_from_outside("db_execute",
                                      fmt::format("INSERT INTO {} SELECT {} FROM {}", t.look_alike, cols, j));
          ++tried;
        }
      }
    }
    expect_refused("db_query", fmt::format("SELECT count(*) AS n FROM items AS \"q\", {}", t.table));
    expect_refused("db_query", fmt::format("SELECT EXISTS (SELECT 1 FROM ({})) AS e", t.table));
  }
  EXPECT_GT(tried, 100u);
  EXPECT_EQ(own_tables_text().find(kMarker), std::string::npos);
}

TEST_F(Confinement, OwnTablesStillWork) {
  struct Case {
    const char* cmd;
    std::string sql;
    std::string expect;
  };
  const std::vector<Case> cases = {
      {"db_query", "SELECT v FROM m_secret NATURAL FULL JOIN items ORDER BY v", R"([{"v":"own"}])"},
      {"db_query", "SELECT count(*) AS n FROM items AS q, m_secret", R"([{"n":0}])"},
      {"db_query", "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 2) "
                   "SELECT count(*) AS n FROM r",
       R"([{"n":2}])"},
      {"db_query", "SELECT EXISTS (SELECT 1 FROM items) AS e", R"([{"e":1}])"},
      {"db_execute", "INSERT INTO items (v) VALUES ('two')", "1"},
      {"db_execute", "DELETE FROM m_secret", "0"},
      {"db_migrate", "CREATE TABLE copy AS SELECT v FROM items; CREATE INDEX copy_v ON copy (v);"
                     "ALTER TABLE copy RENAME TO copy2; DROP TABLE copy2",
       "null"},
      {"db_migrate", "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
                     "CREATE TABLE child (p INTEGER REFERENCES parent (id) ON DELETE CASCADE);"
                     "INSERT INTO parent VALUES (1); INSERT INTO child VALUES (1); DELETE FROM parent",
       "null"},
      // A name that exists compiles to a journal-mode query only (the
      // calendar's migrations run these at every start).
      {"db_migrate", "CREATE TABLE IF NOT EXISTS items (v TEXT); CREATE INDEX IF NOT EXISTS items_v ON items (v);"
                     "CREATE INDEX IF NOT EXISTS items_v ON items (v)",
       "null"},
  };
  for (const auto& c : cases) {
    Reply r = run(c.cmd, c.sql);
    ASSERT_TRUE(r.has_value()) << c.sql << ": " << r.error();
    EXPECT_EQ(r->value.dump(), c.expect) << c.sql;
  }
}

// The bytecode check alone, on a connection without the authorizer: the
// statements the authorizer lets through are stopped by the program they
// compile to.
TEST(ConfinementCheck, CompiledProgramsWithoutAuthorizer) {
  testing::TempDir dir;
  auto opened = sql::open((dir / "c.db").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(opened.has_value());
  sqlite3* db = *opened;
  ASSERT_TRUE(sql::exec(db, "CREATE TABLE p_com_a_x__t (id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT);"
                            "CREATE INDEX p_com_a_x__t_v ON p_com_a_x__t (v);"
                            "CREATE TABLE p_com_b_y__secret (id INTEGER PRIMARY KEY, v TEXT UNIQUE);"
                            "CREATE TABLE plugin_settings (plugin_id, key, value, PRIMARY KEY (plugin_id, key));")
                  .has_value());
  struct Case {
    std::string sql;
    StatementMode mode;
    bool write;
    std::string expect;  // empty: allowed; else a part of the refusal
  };
  constexpr auto O = StatementMode::Other;
  constexpr auto S = StatementMode::DdlWithSelect;
  constexpr auto D = StatementMode::Ddl;
  const std::vector<Case> cases = {
      {"SELECT v FROM p_com_a_x__t WHERE v = 'a'", O, false, ""},
      {"SELECT v FROM p_com_a_x__t NATURAL FULL JOIN (p_com_b_y__secret)", O, false, "'p_com_b_y__secret'"},
      {"SELECT count(*) FROM p_com_b_y__secret", O, false, "'p_com_b_y__secret'"},
      {"SELECT v FROM p_com_b_y__secret WHERE v = 'x'", O, false, "sqlite_autoindex_p_com_b_y__secret_1"},
      {"SELECT value FROM plugin_settings", O, false, "'plugin_settings'"},
      {"SELECT name FROM sqlite_master", O, false, "sqlite_schema"},
      {"SELECT name FROM sqlite_temp_master", O, false, "sqlite_schema"},
      {"SELECT * FROM sqlite_sequence", O, false, "sqlite_sequence"},
      {"SELECT count(*) FROM dbstat", O, false, "VOpen"},
      {"SELECT * FROM pragma_table_info('plugin_settings')", O, false, "VOpen"},
      {"VACUUM", O, true, "Vacuum"},
      {"VACUUM INTO 'x.db'", O, true, "Vacuum"},
      {"BEGIN", O, true, "AutoCommit"},
      {"SAVEPOINT s", O, true, "Savepoint"},
      {"SELECT load_extension('x')", O, false, "load_extension"},
      {"INSERT INTO p_com_a_x__t (v) VALUES ('a')", O, true, ""},
      {"INSERT INTO p_com_a_x__t (v) VALUES ('a')", O, false, "không được ghi"},
      {"INSERT INTO p_com_a_x__t (v) SELECT name FROM sqlite_sequence", O, true, "sqlite_sequence"},
      {"DELETE FROM p_com_b_y__secret", O, true, "'p_com_b_y__secret'"},
      {"DELETE FROM p_com_a_x__t", O, true, ""},
      {"CREATE TABLE p_com_a_x__n (a)", D, true, ""},
      {"CREATE TABLE p_com_a_x__n (a)", O, true, "CreateBtree"},
      {"CREATE INDEX p_com_a_x__i ON p_com_a_x__t (v)", D, true, ""},
      {"CREATE TABLE p_com_a_x__c AS SELECT v FROM p_com_a_x__t", S, true, ""},
      {"CREATE TABLE p_com_a_x__c AS SELECT name FROM sqlite_master", S, true, "sqlite_schema"},
      {"CREATE TABLE p_com_a_x__c AS SELECT v FROM p_com_b_y__secret", S, true, "'p_com_b_y__secret'"},
      // Taken for a schema statement without rows: its program fills the
      // table it creates, so the schema tables stay closed all the same.
      {"CREATE TABLE p_com_a_x__c AS VALUES (((1, 2, 3, 4, 5) IN sqlite_master))", D, true, "sqlite_schema"},
      {"CREATE TABLE p_com_a_x__c AS VALUES ((('a', 1) IN sqlite_sequence))", D, true, "sqlite_sequence"},
      {"CREATE TABLE p_com_a_x__c AS VALUES (1)", D, true, ""},
      {"DROP TABLE p_com_a_x__t", D, true, ""},
      {"DROP TABLE p_com_b_y__secret", D, true, "p_com_b_y__secret"},
      {"ALTER TABLE p_com_a_x__t RENAME TO p_com_a_x__u", D, true, ""},
      {"ALTER TABLE p_com_a_x__t ADD COLUMN w", D, true, ""},
      {"ALTER TABLE p_com_a_x__t ADD COLUMN w INTEGER NOT NULL DEFAULT 0", D, true, ""},
      {"ALTER TABLE p_com_a_x__t RENAME COLUMN v TO w", D, true, ""},
  };
  for (const auto& c : cases) {
    auto schema = read_schema_snapshot(db);
    ASSERT_TRUE(schema.has_value());
    auto stmt = sql::Statement::prepare(db, c.sql);
    ASSERT_TRUE(stmt.has_value()) << c.sql << ": " << stmt.error();
    auto ok = check_statement_confinement(db, stmt->get(), *schema, {"p_com_a_x__", c.mode, c.write});
    if (c.expect.empty()) {
      EXPECT_TRUE(ok.has_value()) << c.sql << ": " << ok.error();
    } else {
      ASSERT_FALSE(ok.has_value()) << c.sql;
      EXPECT_NE(ok.error().find(c.expect), std::string::npos) << c.sql << ": " << ok.error();
    }
  }
  sqlite3_close_v2(db);
}

// Program listings SQLite would only produce in odd cases, decided directly.
TEST(ConfinementCheck, ProgramListings) {
  SchemaSnapshot schema;
  schema.by_root = {{2, {"table", "p_com_a_x__t", "p_com_a_x__t"}},
                    {3, {"table", "sqlite_sequence", "sqlite_sequence"}},
                    {4, {"table", "p_com_b_y__secret", "p_com_b_y__secret"}}};
  const ConfinementRules write_other{"p_com_a_x__", StatementMode::Other, true};
  const ConfinementRules ddl{"p_com_a_x__", StatementMode::Ddl, true};
  auto op = [](std::string code, std::int64_t p1, std::int64_t p2, std::int64_t p3, std::int64_t p5 = 0) {
    return ProgramOp{std::move(code), p1, p2, p3, "", p5};
  };
  struct Case {
    const char* name;
    std::vector<ProgramOp> program;
    ConfinementRules rules;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"own table in another database", {op("OpenRead", 0, 2, 2)}, write_other, false},
      {"unknown root page", {op("OpenRead", 0, 77, 0)}, write_other, false},
      {"register root without a created b-tree", {op("OpenWrite", 0, 4, 0, 0x10)}, ddl, false},
      {"register root of a created b-tree", {op("CreateBtree", 0, 4, 1), op("OpenWrite", 0, 4, 0, 0x11)}, ddl, true},
      {"created b-tree outside a schema statement", {op("CreateBtree", 0, 4, 1)}, write_other, false},
      {"counter read and written once", {op("OpenWrite", 0, 3, 0), op("OpenRead", 1, 3, 0)}, write_other, true},
      {"counter read twice", {op("OpenWrite", 0, 3, 0), op("OpenRead", 1, 3, 0), op("OpenRead", 2, 3, 0)},
       write_other, false},
      {"clear of another table", {op("Clear", 4, 0, 0)}, write_other, false},
      {"destroy of another table", {op("Destroy", 4, 1, 0)}, ddl, false},
      {"destroy of the counter table", {op("Destroy", 3, 1, 0)}, ddl, false},
      {"temp schema table in a schema statement", {op("OpenWrite", 0, 1, 1)}, ddl, true},
      {"temp schema table in a plain statement", {op("OpenRead", 0, 1, 1)}, write_other, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check_program_confinement(c.program, schema, c.rules).has_value(), c.allowed) << c.name;
}

TEST_F(Confinement, MemoryStaysBounded) {
  // The pool put both bounds in place: one value past the length limit
  // fails at once; a row of many values fails at the heap limit (lowered
  // here so the test need not fill a gigabyte) instead of growing the
  // process; the connection is fine afterwards.
  EXPECT_EQ(sqlite_heap::limit(), kSqliteHeapLimitBytes);
  auto blob = query(kA, "SELECT randomblob(1e9) AS a, randomblob(1e9) AS b, randomblob(1e9) AS c");
  ASSERT_FALSE(blob.has_value());
  EXPECT_EQ(blob.error(), "string or blob too big");

  std::vector<std::string> many;
  for (int i = 0; i < 12; ++i) many.push_back(fmt::format("randomblob(20000000) AS c{}", i));
  const std::int64_t lowered = std::int64_t{160} << 20;
  sqlite_heap::set_limit(lowered);
  sqlite_heap::peak(true);
  auto row = query(kA, fmt::format("SELECT {}", fmt::join(many, ", ")));
  const std::int64_t peak = sqlite_heap::peak(false);
  sqlite_heap::set_limit(kSqliteHeapLimitBytes);
  ASSERT_FALSE(row.has_value());
  EXPECT_EQ(row.error(), "out of memory");
  EXPECT_LE(peak, lowered);

  EXPECT_EQ(ok_value(query(kA, "SELECT length(zeroblob(60000000)) AS n")).dump(), R"([{"n":60000000}])");
  EXPECT_EQ(ok_value(query(kA, "SELECT v FROM items")).dump(), R"([{"v":"own"}])");
}

// The turns alone: one plugin's statements beyond its limit wait in order,
// a full line is refused at once, and all plugins together leave the rest
// of the pool free.
TEST(PluginSqlTurns, Gate) {
  PluginSqlGateLimits limits;
  limits.per_plugin = 1;
  limits.all_plugins = 2;
  limits.waiting_per_plugin = 1;
  limits.wait = std::chrono::milliseconds(500);
  PluginSqlGate gate(limits);
  auto first = gate.enter(kA);
  ASSERT_TRUE(first.has_value());
  std::optional<Result<PluginSqlGate::Turn>> second;
  std::thread waiter([&] { second.emplace(gate.enter(kA)); });
  while (gate.waiting(kA) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto third = gate.enter(kA);
  EXPECT_FALSE(third.has_value());
  if (!third) {
    EXPECT_NE(third.error().find("quá nhiều câu lệnh SQL đang chờ"), std::string::npos) << third.error();
  }
  // The waiter goes when the first turn is handed back.
  { auto done = std::move(*first); }
  waiter.join();
  ASSERT_TRUE(second && second->has_value());
  EXPECT_EQ(gate.running(kA), 1u);
  auto other = gate.enter(kB);
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(gate.running(), 2u);
  auto over = gate.enter("com.c.z");  // all turns taken: waits, then gives up
  ASSERT_FALSE(over.has_value());
  EXPECT_NE(over.error().find("đã chờ quá 500 ms"), std::string::npos) << over.error();
}

// Four endless recursive statements of one plugin, enough to hold every
// connection of the pool: two run until the read deadline stops them, the
// other two wait their turn and give up; another plugin's insert and read
// answer while the two still run.
TEST(PluginSqlTurns, EndlessStatementsOfOnePluginLeaveOthersAConnection) {
  PluginSqlGateLimits limits;
  limits.query_deadline = std::chrono::milliseconds(4000);
  limits.wait = std::chrono::milliseconds(300);
  TestAppOptions options;
  options.plugin_sql = limits;
  TestApp app(options);
  auto gate = app.app().states().try_get<PluginSqlGate>();
  ASSERT_TRUE(gate);
  ASSERT_TRUE(app.call("db_migrate", {{"pluginId", kB}, {"sql", "CREATE TABLE t (v TEXT)"}}).has_value());
  constexpr const char* kEndless =
      "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT count(*) AS n FROM r";
  std::vector<std::optional<Reply>> answers(4);
  std::vector<std::thread> calls;
  for (auto& answer : answers)
    calls.emplace_back(
        [&] { answer = app.call("db_query", {{"pluginId", kA}, {"sql", kEndless}, {"params", json::array()}}); });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (gate->running(kA) < 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(gate->running(kA), 2u);
  Reply insert = app.call("db_execute", {{"pluginId", kB}, {"sql", "INSERT INTO t (v) VALUES ('b')"}, {"params", json::array()}});
  Reply read = app.call("db_query", {{"pluginId", kB}, {"sql", "SELECT v FROM t"}, {"params", json::array()}});
  EXPECT_EQ(gate->running(kA), 2u) << "the other plugin waited for the endless statements";
  for (auto& t : calls) t.join();
  ASSERT_TRUE(insert.has_value()) << insert.error();
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->value.dump(), R"([{"v":"b"}])");
  int stopped = 0, gave_up = 0;
  for (const auto& answer : answers) {
    ASSERT_TRUE(answer && !answer->has_value());
    if (answer->error() == "Câu lệnh SQL chạy quá 4000 ms nên đã bị dừng") ++stopped;
    if (answer->error().find("đã chờ quá 300 ms đến lượt chạy") != std::string::npos) ++gave_up;
  }
  EXPECT_EQ(stopped, 2);
  EXPECT_EQ(gave_up, 2);
}


// Six endless statements of one plugin, through each command that runs a
// plugin's statement: another plugin's insert answers while they still run,
// under the same load, and each endless one ends by its own limit or its
// turn's wait, or is refused before it runs.
TEST(PluginSqlTurns, AnotherPluginsInsertDoesNotWaitForEndlessStatements) {
  constexpr const char* kCount =
      "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT count(*) AS n FROM r";
  constexpr const char* kEndlessWrite =
      "INSERT INTO t (v) SELECT count(*) FROM (WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT n FROM r)";
  struct Case {
    std::string name, cmd, sql;
  };
  const Case cases[] = {
      {"reads", "db_query", kCount},
      {"a read sent as a write", "db_execute", kCount},
      {"endless writes", "db_execute", kEndlessWrite},
  };
  for (const auto& c : cases) {
    PluginSqlGateLimits limits;
    limits.query_deadline = std::chrono::milliseconds(3000);
    limits.execute_deadline = std::chrono::milliseconds(3000);
    limits.wait = std::chrono::milliseconds(300);
    limits.write_share = std::chrono::milliseconds(100);
    TestAppOptions options;
    options.plugin_sql = limits;
    TestApp app(options);
    auto gate = app.app().states().try_get<PluginSqlGate>();
    ASSERT_TRUE(gate);
    for (const char* id : {kA, kB})
      ASSERT_TRUE(app.call("db_migrate", {{"pluginId", id}, {"sql", "CREATE TABLE t (v TEXT)"}}).has_value());
    std::atomic<int> finished = 0;
    std::vector<std::optional<Reply>> answers(6);
    std::vector<std::thread> calls;
    for (auto& answer : answers)
      calls.emplace_back([&] {
        answer = app.call(c.cmd, {{"pluginId", kA}, {"sql", c.sql}, {"params", json::array()}});
        ++finished;
      });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (gate->running(kA) < 1 && finished < 6 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const bool still_running = gate->running(kA) > 0;
    Reply insert = app.call("db_execute", {{"pluginId", kB}, {"sql", "INSERT INTO t (v) VALUES ('b')"}, {"params", json::array()}});
    if (still_running) EXPECT_GT(gate->running(kA), 0u) << c.name << ": the insert waited for the endless statements";
    for (auto& t : calls) t.join();
    ASSERT_TRUE(insert.has_value()) << c.name << ": " << insert.error();
    for (const auto& answer : answers) EXPECT_TRUE(answer && !answer->has_value()) << c.name;
  }
}

}  // namespace
}  // namespace zelk
