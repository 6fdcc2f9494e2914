// The plugin SQL commands through the dispatcher on a real WAL database:
// confinement to the plugin's own tables, the namespace escapes, the exact
// error texts, value conversions and the runaway-statement bounds.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/db_cmds.h"
#include "commands/fts_dirty.h"
#include "base/sqlite.h"
#include "tests/support/test_app.h"

namespace zelk {
namespace {

using testing::err_text;
using testing::ok_value;
using testing::TestApp;

// The dots become underscores and a "p_" goes in front, so this plugin's table items is stored as
// p_com_zelk_tasks__items, the form the cases use when they name a physical table. Both plugins
// own a table called items, so one short name must lead to two different tables.
constexpr const char* kTasks = "com.zelk.tasks";
constexpr const char* kNotes = "com.zelk.notes";

// Googletest builds a new fixture object for each test, so what one test creates or deletes is not
// there for the next. Within a test the database is shared by all its calls, and several tests
// rely on that order.
class DbCmds : public ::testing::Test {
 protected:
  void SetUp() override {
    // These rows get ids 1 and 2, and later tests count on exactly "a" and "b". The check is an
    // ASSERT because a fatal failure in SetUp keeps the test body from running against a
    // half-built database.
    ASSERT_EQ(ok_value(migrate(kTasks,
                               "CREATE TABLE items (id INTEGER PRIMARY KEY, title TEXT, done INTEGER DEFAULT 0);"
                               "INSERT INTO items (title) VALUES ('a'), ('b');")),
              json(nullptr));
    // The single "secret" row is the witness for confinement: tests that act as the tasks plugin
    // read it back at the end to show that nothing reached across.
    ASSERT_EQ(ok_value(migrate(kNotes,
                               "CREATE TABLE items (id INTEGER PRIMARY KEY, body TEXT);"
                               "INSERT INTO items (body) VALUES ('secret');")),
              json(nullptr));
  }
  // The command demands a params key even when the statement binds nothing, so the default is an
  // empty array and not a missing value.
  Reply query(const std::string& plugin, const std::string& sql, json params = json::array()) {
    return app.call("db_query", {{"pluginId", plugin}, {"sql", sql}, {"params", params}});
  }
  // Takes the same arguments as query(), but a success answers the number of changed rows instead
  // of the rows.
  Reply execute(const std::string& plugin, const std::string& sql, json params = json::array()) {
    return app.call("db_execute", {{"pluginId", plugin}, {"sql", sql}, {"params", params}});
  }
  // Sends no params, as migrations bind none. Success answers JSON null, so callers compare with
  // json(nullptr) and not just for the absence of an error.
  Reply migrate(const std::string& plugin, const std::string& sql) {
    return app.call("db_migrate", {{"pluginId", plugin}, {"sql", sql}});
  }
  // The table names of the whole database, read without any authorizer.
  std::vector<std::string> tables() {
    // Takes a pooled connection directly instead of going through a plugin command, which would
    // refuse a read of sqlite_schema. The statement is declared after the connection and so is
    // destroyed before it.
    auto conn = app.app().state<DbPool>()->get();
    auto st = sql::Statement::prepare(conn->get(), "SELECT name FROM sqlite_schema ORDER BY name");
    // sqlite_schema lists indexes as well as tables, so the result also holds names such as
    // p_com_zelk_tasks__idx_title, and has_table() can be used to look for an index.
    std::vector<std::string> out;
    while (*st->step()) out.push_back(st->column_text(0));
    return out;
  }
  // Needs the stored name with its plugin prefix. A bare "items" would not be found, so an
  // EXPECT_FALSE on a short name only proves that no object exists outside the prefix.
  bool has_table(const std::string& name) {
    auto t = tables();
    return std::find(t.begin(), t.end(), name) != t.end();
  }
  TestApp app;
};

// The cases run in order on one database and build on each other: row "c" is inserted, updated,
// then deleted; x2 is created before the rename that must fail on it; idx_title exists before the
// other plugin tries to drop it. Inserting or moving a case can change the result of later ones.
TEST_F(DbCmds, ConfinementTable) {
  struct Case {
    const char* cmd;
    const char* plugin;
    std::string sql;
    // The form "=*" accepts any successful value, for statements where only being allowed matters.
    std::string expect;  // "=" + JSON for success, else a part of the error (or of one of " || " alternatives)
  };
  // Only the start of the message. Each case appends the refused word in quotes and upper case, so
  // a statement that says sqlite_schema expects 'SQLITE_SCHEMA' at the end.
  const std::string guard = "SQL bị từ chối: chứa lệnh/định danh không được phép trong plugin sandbox: ";
  const std::string reads_only = "db.query() chỉ chạy câu lệnh đọc dữ liệu — dùng db.execute() để ghi";
  // Two devices get a raw name past the prefixing. A table after a comma, as in "(SELECT 1) s,
  // app_meta", keeps its name, and so does a name also defined by a WITH clause. Those cases
  // therefore test the checks behind the rewriting: the refusal while the statement is prepared,
  // and the namespace check after a migration. Plain names are prefixed, which is why main.items
  // fails on p_com_zelk_tasks__main.
  const std::vector<Case> cases = {
      {"db_query", kTasks, "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 3) SELECT n FROM r",
       R"(=[{"n":1},{"n":2},{"n":3}])"},
      // own tables
      {"db_query", kTasks, "SELECT title FROM items ORDER BY id", R"(=[{"title":"a"},{"title":"b"}])"},
      {"db_execute", kTasks, "INSERT INTO items (title) VALUES ('c')", "=1"},
      {"db_execute", kTasks, "UPDATE items SET done = 1 WHERE title = 'c'", "=1"},
      {"db_execute", kTasks, "DELETE FROM items WHERE title = 'c'", "=1"},
      {"db_query", kTasks, "SELECT \"title\" FROM \"items\" WHERE id = 1", R"(=[{"title":"a"}])"},
      {"db_query", kTasks, "SELECT title FROM [items] WHERE id = 1", R"(=[{"title":"a"}])"},
      {"db_query", kTasks, "SELECT title FROM 'items' WHERE id = 1", R"(=[{"title":"a"}])"},
      {"db_query", kTasks, "SELECT items.title FROM items WHERE items.id = 2", R"(=[{"title":"b"}])"},
      {"db_query", kTasks, "SELECT i.title FROM items i JOIN items j ON i.id = j.id WHERE i.id = 2",
       R"(=[{"title":"b"}])"},
      {"db_query", kTasks, "WITH items AS (SELECT 'shadow' AS title) SELECT title FROM items",
       R"(=[{"title":"shadow"}])"},
      {"db_query", kTasks, "SELECT * FROM main.items", "p_com_zelk_tasks__main"},
      // another plugin's tables and the core tables
      {"db_query", kTasks, "SELECT body FROM (SELECT 1) s, p_com_zelk_notes__items",
       "access to p_com_zelk_notes__items.body is prohibited"},
      {"db_query", kTasks, "SELECT value FROM (SELECT 1) s, app_meta", "access to app_meta.value is prohibited"},
      {"db_execute", kTasks, "WITH p_com_zelk_notes__items AS (SELECT 1) DELETE FROM p_com_zelk_notes__items",
       "not authorized"},
      {"db_execute", kTasks, "UPDATE items SET title = (SELECT body FROM (SELECT 1) s, p_com_zelk_notes__items)",
       "prohibited"},
      // The first use of a pragma table on a connection asks for the schema
      // table's rows first; later uses ask for the pragma table's columns.
      {"db_query", kTasks, "SELECT * FROM (SELECT 1) s, pragma_table_info('p_com_zelk_notes__items')",
       "not authorized || access to pragma_table_info.cid is prohibited"},
      // schema tables, PRAGMA, ATTACH, VACUUM
      {"db_query", kTasks, "SELECT sql FROM sqlite_schema", guard + "'SQLITE_SCHEMA'"},
      {"db_query", kTasks, "SELECT sql FROM main.SQLITE_MASTER", guard + "'SQLITE_MASTER'"},
      {"db_execute", kTasks, "PRAGMA writable_schema = 1", guard + "'PRAGMA'"},
      {"db_execute", kTasks, "ATTACH 'other.db' AS o", guard + "'ATTACH'"},
      {"db_execute", kTasks, "VACUUM INTO 'copy.db'", guard + "'VACUUM'"},
      // objects a plugin may not define
      {"db_execute", kTasks, "CREATE TRIGGER trg AFTER INSERT ON p_com_zelk_tasks__items BEGIN SELECT 1; END",
       "not authorized"},
      {"db_execute", kTasks, "CREATE VIEW v AS SELECT * FROM items", "not authorized"},
      {"db_execute", kTasks, "CREATE TEMP TABLE t (a)", "not authorized"},
      {"db_execute", kTasks, "CREATE VIRTUAL TABLE f USING fts5(a)", "not authorized"},
      {"db_execute", kTasks, "ANALYZE", "not authorized"},
      {"db_execute", kTasks, "BEGIN", "not authorized"},
      {"db_execute", kTasks, "SAVEPOINT s", "not authorized"},
      {"db_query", kTasks, "SELECT load_extension('libx')", "not authorized to use function: load_extension"},
      {"db_query", kTasks, "SELECT fts3_tokenizer('simple')", "not authorized to use function: fts3_tokenizer"},
      {"db_query", kTasks, "SELECT lower('A') AS l, json_extract('{\"a\":1}', '$.a') AS j", R"(=[{"j":1,"l":"a"}])"},
      // reading cannot write
      {"db_query", kTasks, "DELETE FROM items", reads_only},
      {"db_query", kTasks, "INSERT INTO items (title) VALUES ('x')", reads_only},
      {"db_query", kTasks, "UPDATE items SET title = 'x' WHERE title LIKE ?", reads_only},
      {"db_query", kTasks, "CREATE TABLE x (a)", reads_only},
      {"db_execute", kTasks, "CREATE TABLE x2 (a)", "=*"},
      // escapes out of the namespace, each undone
      {"db_migrate", kTasks, "WITH evil AS (SELECT 1) SELECT 1; ALTER TABLE x2 RENAME TO evil", "Tên 'evil' nằm ngoài"},
      {"db_migrate", kTasks,
       "WITH p_com_zelk_notes__items AS (SELECT 1) SELECT 1;"
       "CREATE TABLE child (n INTEGER REFERENCES p_com_zelk_notes__items (id))",
       "trỏ tới 'p_com_zelk_notes__items'"},
      {"db_migrate", kTasks, "WITH evil_idx AS (SELECT 1) SELECT 1; CREATE INDEX evil_idx ON items (title)",
       "Tên 'evil_idx' nằm ngoài"},
      {"db_execute", kTasks, "CREATE TABLE c2 (n REFERENCES \"p_com_zelk_tasks__p_com_zelk_notes__items\" (id))", "=*"},
      {"db_execute", kTasks, "WITH app_meta AS (SELECT 1) SELECT 1 FROM x2 WHERE 0", "=*"},
      // index names are the plugin's own
      {"db_migrate", kTasks, "CREATE INDEX IF NOT EXISTS idx_done ON items (done); DROP INDEX idx_done;"
                             "CREATE UNIQUE INDEX idx_title ON items (title)",
       "=null"},
      {"db_migrate", kNotes, "DROP INDEX p_com_zelk_tasks__idx_title", "no such index"},
      {"db_execute", kNotes, "DROP INDEX idx_title", "no such index"},
  };
  for (const auto& c : cases) {
    json args = {{"pluginId", c.plugin}, {"sql", c.sql}};
    // db_migrate takes no params, while the other two commands report an error when the key is
    // missing, which would hide the result the case is after.
    if (std::string(c.cmd) != "db_migrate") args["params"] = json::array();
    Reply r = app.call(c.cmd, args);
    if (c.expect.starts_with("=")) {
      // Must be fatal, since the next lines read r->value, which exists only on success.
      ASSERT_TRUE(r.has_value()) << c.cmd << " " << c.sql << ": " << r.error();
      if (c.expect != "=*") {
        EXPECT_EQ(r->value.dump(), c.expect.substr(1)) << c.sql;
      }
    } else {
      // Fatal for the opposite reason: r.error() below may only be read when the call failed.
      ASSERT_FALSE(r.has_value()) << c.cmd << " " << c.sql << " answered " << r->value.dump();
      bool found = false;
      // Splits the expectation at " || " and accepts the error if it contains one of the parts.
      // With "not authorized || access to ..." the bar is found at 14, the first part is the 14
      // characters before it, and the search goes on from 18. When no further bar is found, the
      // rest of the string is the last part. An empty expectation would match every error, so each
      // failing case needs some text.
      for (std::size_t from = 0; from <= c.expect.size();) {
        std::size_t bar = c.expect.find(" || ", from);
        std::string part = c.expect.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
        found = found || r.error().find(part) != std::string::npos;
        if (bar == std::string::npos) break;
        from = bar + 4;
      }
      EXPECT_TRUE(found) << c.sql << ": " << r.error();
    }
  }
  // The refused escapes left nothing behind; the other plugin's row is intact.
  for (const char* gone : {"evil", "p_com_zelk_tasks__child", "evil_idx"}) EXPECT_FALSE(has_table(gone)) << gone;
  // x2 still has its old name, so the refused ALTER TABLE ... RENAME TO evil was rolled back and
  // not merely reported.
  EXPECT_TRUE(has_table("p_com_zelk_tasks__x2"));
  // Both attempts by the notes plugin to drop this index, by its stored name and by its short one,
  // ended in "no such index" and left it in place.
  EXPECT_TRUE(has_table("p_com_zelk_tasks__idx_title"));
  EXPECT_EQ(ok_value(query(kNotes, "SELECT body FROM items")).dump(), R"([{"body":"secret"}])");

  // Every connection went back clean: no transaction, no authorizer.
  auto pool = app.app().state<DbPool>();
  // Holds on to every connection taken in the loop. If each went back at the end of its turn, the
  // pool could hand out the same one again and the others would go unchecked.
  std::vector<DbConnection> all;
  for (int i = 0; i < 4; ++i) {
    auto conn = pool->get();
    ASSERT_TRUE(conn.has_value());
    // Autocommit is on exactly when no transaction is open, so a BEGIN left over from a failed
    // migration would show here.
    EXPECT_TRUE(sqlite3_get_autocommit(conn->get()));
    // Reading the schema table is something a plugin statement may not do, so this succeeds only
    // if the restrictions were taken off before the connection was returned.
    EXPECT_TRUE(sql::query_int(conn->get(), "SELECT count(*) FROM sqlite_schema").has_value());
    all.push_back(std::move(*conn));
  }
}

TEST_F(DbCmds, ExactErrorTexts) {
  // The "Got" number is not the length of the array when there are too many values: three values
  // for one placeholder still expect "2, needed 1", because counting ends at the first surplus
  // value. With too few it is the number given.
  const std::string params_text = "Wrong number of parameters passed to query. Got ";
  struct Case {
    const char* cmd;
    std::string plugin;
    std::string sql;
    json params;
    std::string error;
  };
  // The texts also fix the order of the checks: a bad plugin id with 50001 bytes of SQL reports
  // the id, not the size. SQLite's own errors quote the statement after prefixing, so "FROM items"
  // comes back as p_com_zelk_tasks__items. Offsets count from zero: in "SELECT * FRM items" the
  // word FRM starts at 9.
  const std::vector<Case> cases = {
      {"db_query", kTasks, "SELECT ?1", json::array({1, 2}), params_text + "2, needed 1"},
      {"db_query", kTasks, "SELECT ?", json::array({1, 2, 3}), params_text + "2, needed 1"},
      {"db_execute", kTasks, "UPDATE items SET title = ?", json::array(), params_text + "0, needed 1"},
      {"db_query", kTasks, "SELECT * FRM items", json::array(),
       "near \"FRM\": syntax error in SELECT * FRM items at offset 9"},
      {"db_query", kTasks, "SELECT nope FROM items", json::array(),
       "no such column: nope in SELECT nope FROM p_com_zelk_tasks__items at offset 7"},
      {"db_query", kTasks, std::string(50001, ' '), json::array(), "Query SQL too large (50001 bytes, max 50000)"},
      {"db_execute", kTasks, std::string(50001, ' '), json::array(), "Execute SQL too large (50001 bytes, max 50000)"},
      {"db_migrate", kTasks, "", json(), "Migration SQL too large (50001 bytes, max 50000)"},
      {"db_query", "bad id", std::string(50001, ' '), json::array(),
       "plugin_id không hợp lệ: 'bad id' (cần dạng reverse-DNS, ví dụ com.example.plugin)"},
      {"db_execute", kTasks, "SELECT 1", json::array(), "Execute returned results - did you mean to call query?"},
      {"db_execute", kTasks, "INSERT INTO items (title) VALUES ('r') RETURNING id", json::array(),
       "Execute returned results - did you mean to call query?"},
      {"db_execute", kTasks, "-- nothing", json::array(), "Không có câu lệnh SQL nào để chạy"},
      {"db_execute", "com.a__x.y", "SELECT 1", json::array(),
       "plugin_id không hợp lệ: 'com.a__x.y' (sau khi đổi '.' và '-' thành '_', id không được chứa '__' hay kết "
       "thúc bằng '_')"},
  };
  // Iterates over copies, because the migration case gets its SQL appended inside the loop and the
  // table is const.
  for (auto c : cases) {
    // The letter takes three bytes in UTF-8, so this text is far below 50000 characters yet over
    // the limit in bytes. It shows that the size is measured in bytes.
    if (c.error.starts_with("Migration"))
      for (int i = 0; i < 16667; ++i) c.sql += "ệ";  // 16667 characters, 50001 bytes
    json args = {{"pluginId", c.plugin}, {"sql", c.sql}};
    // A null params in the table means that the key is left out, as for db_migrate. An empty array
    // is still sent.
    if (!c.params.is_null()) args["params"] = c.params;
    // Compares the whole message, unlike the confinement table, which looks for a part. Only 40
    // bytes of SQL go into the failure output, since some cases are 50001 bytes long.
    EXPECT_EQ(err_text(app.call(c.cmd, args)), c.error) << c.cmd << " " << c.sql.substr(0, 40);
  }
  // RETURNING was refused before it could insert anything.
  EXPECT_EQ(ok_value(query(kTasks, "SELECT count(*) AS n FROM items WHERE title = 'r'")).dump(), R"([{"n":0}])");
  // 50000 bytes pass the limit.
  EXPECT_EQ(ok_value(query(kTasks, "SELECT 1 AS one" + std::string(50000 - 15, ' '))).dump(), R"([{"one":1}])");
  // The argument readers' texts come from the framework.
  EXPECT_EQ(err_text(app.call("db_query", {{"pluginId", kTasks}, {"sql", "SELECT 1"}})),
            "command db_query missing required key params");
  // A number is not converted to a string. The error names the key as the caller wrote it,
  // pluginId, together with the value found.
  EXPECT_EQ(err_text(app.call("db_migrate", {{"pluginId", 5}, {"sql", ""}})),
            "invalid args `pluginId` for command `db_migrate`: invalid type: integer `5`, expected a string");
}

// Parameters go in as JSON and rows come out as JSON, and typeof() shows which SQLite type a value
// had in between.
TEST_F(DbCmds, ValuesAndRows) {
  struct Case {
    std::string sql;
    json params;
    std::string rows;
  };
  // Object keys come out sorted, so "1 AS b, 2 AS a" gives a first, and of two columns with one
  // name the later wins. 1e308*10 overflows to infinity, which JSON cannot hold, and becomes null.
  // Blobs become lower-case hex. Booleans bind as integers, arrays and objects as their JSON text.
  // 9223372036854775807 is the largest signed 64-bit value and stays an integer, while
  // 18446744073709551615 does not fit and binds as a real.
  const std::vector<Case> cases = {
      {"SELECT 1 AS b, 2 AS a", json::array(), R"([{"a":2,"b":1}])"},
      {"SELECT 1.5 AS r, 1e308*10 AS inf, x'00ab' AS bl, x'' AS e, NULL AS n", json::array(),
       R"([{"bl":"00ab","e":"","inf":null,"n":null,"r":1.5}])"},
      {"SELECT 1 AS v, 2 AS v", json::array(), R"([{"v":2}])"},
      {"", json::array(), "[]"},
      {"-- only a comment", json::array(), "[]"},
      {"SELECT 1 AS x WHERE 0", json::array(), "[]"},
      {"SELECT typeof(?1) AS t, ?1 AS v", json::array({1}), R"([{"t":"integer","v":1}])"},
      {"SELECT typeof(?1) AS t, ?1 AS v", json::array({1.0}), R"([{"t":"real","v":1.0}])"},
      {"SELECT typeof(?1) AS t, ?1 AS v", json::array({true}), R"([{"t":"integer","v":1}])"},
      {"SELECT typeof(?1) AS t, ?1 AS v", json::array({nullptr}), R"([{"t":"null","v":null}])"},
      {"SELECT typeof(?1) AS t, ?1 AS v", json::array({"x"}), R"([{"t":"text","v":"x"}])"},
      {"SELECT typeof(?1) AS t, ?1 AS v", json::array({json::array({1, 2})}), R"([{"t":"text","v":"[1,2]"}])"},
      {"SELECT typeof(?1) AS t, ?1 AS v", json::parse(R"([{"b":1,"a":2}])"),
       R"([{"t":"text","v":"{\"a\":2,\"b\":1}"}])"},
      {"SELECT typeof(?1) AS t", json::parse("[18446744073709551615]"), R"([{"t":"real"}])"},
      {"SELECT typeof(?1) AS t", json::parse("[9223372036854775807]"), R"([{"t":"integer"}])"},
      {"SELECT CAST(x'ff' AS TEXT) AS bad", json::array(), R"([{"bad":""}])"},
      {"SELECT 1 AS x; DELETE FROM items", json::array(), R"([{"x":1}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(ok_value(query(kTasks, c.sql, c.params)).dump(), c.rows) << c.sql;
  // Both rows are still there, so the DELETE that followed the semicolon in the last case was
  // never run.
  EXPECT_EQ(ok_value(query(kTasks, "SELECT count(*) AS n FROM items")).dump(), R"([{"n":2}])");
}

// A LIKE or GLOB pattern bound as a parameter lets SQLite plan the
// statement from the pattern; such statements answer through both commands,
// fresh and kept (each runs more often than the pool has connections), and
// still reach nothing outside the plugin's tables.
TEST_F(DbCmds, PatternsBoundAsParametersAnswer) {
  // LIKE ignores ASCII case by default, so SQLite can use an index for a prefix pattern only when
  // the column is NOCASE, as title is here. content has no index and gives the plain scan. The
  // rows get ids 1 to 3 in the order listed, which the cases rely on.
  ASSERT_EQ(ok_value(migrate(kNotes,
                             "CREATE TABLE entries (id INTEGER PRIMARY KEY, title TEXT COLLATE NOCASE, content TEXT);"
                             "CREATE INDEX entries_title ON entries (title);"
                             "CREATE TABLE found (content TEXT);"
                             "INSERT INTO entries (title, content) VALUES ('Gọi điện', 'Gọi cho Minh'),"
                             " ('Chợ', 'Giảm 100% phí'), ('Họp', 'Họp nhóm sáng thứ Hai');")),
            json(nullptr));
  struct Case {
    const char* cmd;
    std::string sql;
    json params;
    std::string expect;  // "=" + JSON for success, else a part of the error
  };
  // Each statement must give the same answer on every repetition, so the writes are chosen to be
  // repeatable: the UPDATE sets title to itself, and the INSERT goes to found, which no other case
  // reads. The pattern "%100\%%" uses its escape to match a real percent sign, followed by a
  // wildcard.
  const std::vector<Case> cases = {
      {"db_query", "SELECT content FROM entries WHERE content LIKE ?", {"%Minh%"}, R"(=[{"content":"Gọi cho Minh"}])"},
      {"db_query", "SELECT content FROM entries WHERE content LIKE ? ESCAPE '\\'", {"%100\\%%"},
       R"(=[{"content":"Giảm 100% phí"}])"},
      {"db_query", "SELECT content FROM entries WHERE content GLOB ?", {"*Minh*"}, R"(=[{"content":"Gọi cho Minh"}])"},
      {"db_query", "SELECT id FROM entries WHERE id IN (SELECT id FROM entries WHERE content LIKE ?)", {"%nhóm%"},
       R"(=[{"id":3}])"},
      // A prefix on an indexed column: the pattern could narrow the index.
      {"db_query", "SELECT title FROM entries WHERE title LIKE ?1 OR title GLOB ?2 ORDER BY id", {"gọi%", "Ch*"},
       R"(=[{"title":"Gọi điện"},{"title":"Chợ"}])"},
      {"db_query", "SELECT count(*) AS n FROM entries WHERE content LIKE ?", {5}, R"(=[{"n":0}])"},
      {"db_execute", "UPDATE entries SET title = title WHERE content LIKE ?", {"%Minh%"}, "=1"},
      {"db_execute", "INSERT INTO found (content) SELECT content FROM entries WHERE content LIKE ?", {"%Minh%"}, "=1"},
      // Escapes stay refused with a bound pattern.
      {"db_query", "SELECT title FROM (SELECT 1) s, p_com_zelk_tasks__items WHERE title LIKE ?", {"%"}, "prohibited"},
      {"db_execute", "UPDATE entries SET content = (SELECT title FROM (SELECT 1) s, p_com_zelk_tasks__items "
                     "WHERE title LIKE ?)",
       {"%"}, "prohibited"},
      {"db_query", "SELECT content FROM entries WHERE content LIKE ? AND load_extension('x')", {"%"},
       "not authorized to use function: load_extension"},
  };
  // Also the number of rows that the INSERT into found leaves behind, which the DELETE after the
  // loop checks.
  constexpr int kRuns = 6;
  for (const auto& c : cases) {
    for (int run = 0; run < kRuns; ++run) {
      Reply r = app.call(c.cmd, {{"pluginId", kNotes}, {"sql", c.sql}, {"params", c.params}});
      if (c.expect.starts_with("=")) {
        ASSERT_TRUE(r.has_value()) << c.sql << ", run " << run << ": " << r.error();
        EXPECT_EQ(r->value.dump(), c.expect.substr(1)) << c.sql << ", run " << run;
      } else {
        // Refusals are repeated too, so a statement that was refused once must not get through
        // when it comes again.
        ASSERT_FALSE(r.has_value()) << c.sql << " answered " << r->value.dump();
        EXPECT_NE(r.error().find(c.expect), std::string::npos) << c.sql << ": " << r.error();
      }
    }
  }
  // One row was inserted per run, so the count equals kRuns. The pattern has no closing wildcard
  // and still matches, because the text ends in "Minh".
  EXPECT_EQ(ok_value(execute(kNotes, "DELETE FROM found WHERE content LIKE ?", {"%Minh"})), json(kRuns));
  EXPECT_EQ(ok_value(query(kTasks, "SELECT title FROM items ORDER BY id")).dump(), R"([{"title":"a"},{"title":"b"}])");
}

TEST_F(DbCmds, ExecuteCountsAndMarksWrittenTables) {
  auto dirty = app.app().state<FtsDirtyState>();
  ASSERT_TRUE(dirty);
  // No row has id 99, yet the table is marked on the next line: marking follows from the statement
  // having succeeded, not from its row count.
  EXPECT_EQ(ok_value(execute(kTasks, "UPDATE items SET done = 1 WHERE id = 99")), json(0));
  EXPECT_TRUE(*dirty->is_marked(kTasks, "items"));

  ASSERT_EQ(ok_value(migrate(kNotes, "CREATE TABLE Notes (title TEXT); CREATE TABLE other (x)")), json(nullptr));
  EXPECT_EQ(ok_value(execute(kNotes, "insert into Notes (title) values (?1)", json::array({"t"}))), json(1));
  // The table was created as Notes and written as Notes, but it is looked up here in lower case.
  EXPECT_TRUE(*dirty->is_marked(kNotes, "notes"));  // one key whatever the letter case
  // UPDATE OR REPLACE names the table after the conflict clause.
  EXPECT_EQ(ok_value(execute(kNotes, "UPDATE OR REPLACE other SET x = 1")), json(0));
  EXPECT_TRUE(*dirty->is_marked(kNotes, "other"));
  // Guards against taking the first word after UPDATE as the table name, which would mark "OR" and
  // leave the real table unmarked.
  EXPECT_FALSE(*dirty->is_marked(kNotes, "OR"));
  // A failed statement marks nothing.
  EXPECT_FALSE(execute(kTasks, "INSERT INTO ghosts VALUES (1)").has_value());
  EXPECT_FALSE(*dirty->is_marked(kTasks, "ghosts"));
  // Only the first statement runs.
  EXPECT_EQ(ok_value(execute(kTasks, "DELETE FROM items WHERE id = 1; DELETE FROM items")), json(1));
  // One of the two starting rows is left. Had the second, unconditional DELETE run as well, the
  // count would be 0.
  EXPECT_EQ(ok_value(query(kTasks, "SELECT count(*) AS n FROM items")).dump(), R"([{"n":1}])");

  // Calls the name finder directly, without a database, so the tables need not exist. It drops a
  // schema qualifier such as "main.", reads double-quoted names, looks past a leading SELECT to a
  // later write, and gives an empty string when there is no row-writing statement.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"INSERT INTO t VALUES (1)", "t"},
      {"INSERT OR REPLACE INTO t VALUES (1)", "t"},
      {"REPLACE INTO t VALUES (1)", "t"},
      {"UPDATE t SET a = 1", "t"},
      {"update or replace t set a = 1", "t"},
      {"DELETE FROM t", "t"},
      {"INSERT INTO \"t\"(a) VALUES (1)", "t"},
      {"INSERT INTO main.t VALUES (1)", "t"},
      {"WITH x AS (SELECT 1) INSERT INTO Đường VALUES (1)", "Đường"},
      {"SELECT 1 FROM a; DELETE FROM b", "b"},
      {"CREATE TABLE t (a)", ""},
      {"INSERT INTO 't' VALUES (1)", "VALUES"},  // the literal is stripped first
      {"", ""},
  };
  for (const auto& [sql, table] : names) EXPECT_EQ(written_table_of_statement(sql), table) << sql;
}

TEST_F(DbCmds, BatchIsOneTransaction) {
  // Takes the statements as raw JSON so that the failing cases can pass wrong shapes, such as a
  // string in place of the array.
  auto batch = [&](const std::string& plugin, json statements) {
    return app.call("db_execute_batch", {{"pluginId", plugin}, {"statements", std::move(statements)}});
  };
  // Always sends params. The accepted batch below writes its third statement by hand to show that
  // the key may be left out there.
  auto st = [](std::string sql, json params = json::array()) { return json{{"sql", sql}, {"params", params}}; };
  // Folds the whole table into one string. For an empty table group_concat gives null, so a DELETE
  // that was not rolled back is clearly different from "a,b".
  auto titles = [&] { return ok_value(query(kTasks, "SELECT group_concat(title, ',') AS t FROM items")).dump(); };
  const std::string before = R"([{"t":"a,b"}])";

  // Every statement runs, in order, and answers its own count.
  EXPECT_EQ(ok_value(batch(kTasks, json::array({st("INSERT INTO items (title) VALUES (?), (?)", {"Đặng", "Lê"}),
                                                st("UPDATE items SET done = 1 WHERE title IN ('a', 'Lê')"),
                                                {{"sql", "DELETE FROM items WHERE title = 'Lê'"}}}))),
            json::array({2, 2, 1}));
  // "Lê" was inserted by the first statement, updated by the second and deleted by the third, so
  // each statement sees the writes of those before it. The counts 2, 2, 1 follow from that.
  EXPECT_EQ(titles(), R"([{"t":"a,b,Đặng"}])");
  // Brings the table back to "a,b", the state that each failing case below is compared with.
  ASSERT_EQ(ok_value(execute(kTasks, "DELETE FROM items WHERE title = 'Đặng'")), json(1));
  // An empty batch is a success with no counts, not an error.
  EXPECT_EQ(ok_value(batch(kTasks, json::array())), json::array());

  // The first failure undoes the statements before it and names its place;
  // the statements after it do not run.
  struct Failing {
    json statements;
    std::string error;
  };
  // Most cases begin with a statement that succeeds and would visibly change the table, so an
  // unchanged table proves the rollback. Places count from 1. Elements of the wrong shape are
  // refused with a text that carries no place number.
  const std::vector<Failing> failing = {
      {json::array({st("INSERT INTO nope VALUES (1)"), st("DELETE FROM items")}), "Câu lệnh 1: no such table"},
      {json::array({st("INSERT INTO items (title) VALUES ('x')"), st("INSERT INTO items (id) VALUES (1)")}),
       "Câu lệnh 2: UNIQUE constraint failed"},
      {json::array({st("DELETE FROM items"), st("SELECT body FROM p_com_zelk_notes__items")}), "Câu lệnh 2: "},
      {json::array({st("DELETE FROM items"), st("INSERT INTO items (title) VALUES (?)", json::array())}),
       "Câu lệnh 2: Wrong number of parameters"},
      {json::array({st("DELETE FROM items"), st("INSERT INTO items (title) VALUES ('y') RETURNING id")}),
       "Câu lệnh 2: Execute returned results"},
      {json::array({st("UPDATE items SET done = 2"), st("DELETE FROM items"), st("ATTACH 'x.db' AS x")}),
       "Câu lệnh 3: SQL bị từ chối"},
      // Schema belongs to db_migrate, which checks it against the namespace.
      {json::array({st("DELETE FROM items"), st("CREATE TABLE more (a)")}), "Câu lệnh 2: một lô chỉ chạy câu lệnh ghi dòng"},
      {json::array({st("DELETE FROM items"), st("DROP TABLE items")}), "Câu lệnh 2: một lô chỉ chạy câu lệnh ghi dòng"},
      {json::array({st("DELETE FROM items"), st("")}), "Câu lệnh 2: Không có câu lệnh SQL nào để chạy"},
      {json::array({st("DELETE FROM items"), json("DELETE FROM items")}), "each statement is an object"},
      {json::array({st("DELETE FROM items"), json{{"sql", "DELETE FROM items"}, {"params", "x"}}}), "is a sequence"},
      {json("DELETE FROM items"), "expected a sequence"},
      {json::array({st("DELETE FROM items"), st(std::string(kMaxPluginSqlBytes + 1, ' '))}), "Câu lệnh 2: Execute SQL too large"},
  };
  for (const auto& f : failing) {
    auto r = batch(kTasks, f.statements);
    ASSERT_FALSE(r.has_value()) << f.statements.dump() << " answered " << r->value.dump();
    EXPECT_NE(r.error().find(f.error), std::string::npos) << f.statements.dump() << ": " << r.error();
    // Checked after each case, which also means that every case starts from the same rows.
    EXPECT_EQ(titles(), before) << f.statements.dump();
  }
  EXPECT_EQ(ok_value(query(kNotes, "SELECT body FROM items")).dump(), R"([{"body":"secret"}])");
  auto missing = app.call("db_execute_batch", {{"pluginId", kTasks}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("statements"), std::string::npos) << missing.error();
  json too_many = json::array();
  // The "<=" makes the batch one statement longer than the limit allows.
  for (std::size_t i = 0; i <= kMaxPluginBatchStatements; ++i) too_many.push_back(st("DELETE FROM items"));
  auto refused = batch(kTasks, too_many);
  ASSERT_FALSE(refused.has_value());
  // Each statement in the oversized batch would have emptied the table, so the rows being there
  // shows that none of them took effect.
  EXPECT_EQ(titles(), before);

  // Written tables reach the full-text bookkeeping as db_execute's do.
  auto dirty = app.app().state<FtsDirtyState>();
  ASSERT_TRUE(dirty);
  ASSERT_EQ(ok_value(migrate(kNotes, "CREATE TABLE cards (t TEXT)")), json(nullptr));
  // Writes two different tables in one batch, to show that every written table is marked and not
  // just the first or the last.
  EXPECT_EQ(ok_value(batch(kNotes, json::array({st("INSERT INTO cards VALUES ('1')"), st("UPDATE items SET body = body")}))),
            json::array({1, 1}));
  EXPECT_TRUE(*dirty->is_marked(kNotes, "cards"));
  EXPECT_TRUE(*dirty->is_marked(kNotes, "items"));
}

TEST_F(DbCmds, MigrationIsOneTransaction) {
  // The third statement fails after two tables were created. The checks that follow find neither
  // of them, so the whole script was undone.
  EXPECT_EQ(err_text(migrate(kTasks, "CREATE TABLE a (x); CREATE TABLE b (y); INSERT INTO nope VALUES (1)")),
            "no such table: p_com_zelk_tasks__nope");
  EXPECT_FALSE(has_table("p_com_zelk_tasks__a"));
  EXPECT_FALSE(has_table("p_com_zelk_tasks__b"));
  // An empty migration succeeds, whereas db_execute treats SQL without a statement as an error.
  EXPECT_EQ(ok_value(migrate(kTasks, "")), json(nullptr));
  // If COMMIT were let through, table a would be permanent before the script had finished. It is
  // refused, and the CREATE before it is undone with the rest.
  EXPECT_EQ(err_text(migrate(kTasks, "CREATE TABLE a (x); COMMIT; CREATE TABLE b (y)")), "not authorized");
  EXPECT_FALSE(has_table("p_com_zelk_tasks__a"));
  // AUTOINCREMENT creates sqlite_sequence on the way; renames inside the prefix pass.
  EXPECT_EQ(ok_value(migrate(kTasks, "CREATE TABLE n (id INTEGER PRIMARY KEY AUTOINCREMENT, v UNIQUE);"
                                     "INSERT INTO n (v) VALUES (1); ALTER TABLE n RENAME TO o;"
                                     "CREATE TABLE c AS SELECT * FROM o")),
            json(nullptr));
  EXPECT_TRUE(has_table("p_com_zelk_tasks__o"));
  EXPECT_TRUE(has_table("p_com_zelk_tasks__c"));
  // SQLite creates this table itself, under a name without the plugin's prefix, so the namespace
  // check has to accept it or no plugin could use AUTOINCREMENT.
  EXPECT_TRUE(has_table("sqlite_sequence"));
}

// Rows go to the page as JSON text written without a JSON tree; the text is
// exactly the dump of the object the row stands for: keys in byte order, the
// later of equal names winning, escapes, non-finite reals and text that is
// not UTF-8 as the row rules say.
TEST_F(DbCmds, RowsAreWrittenAsTheTextOfTheirObjects) {
  const std::string sql =
      "SELECT ?1 AS b, ?2 AS \"é\", 1.5 AS c, x'00ff' AS d, CAST(x'ff' AS TEXT) AS e, 9e999 AS f, NULL AS g, "
      "7 AS b, -0.0 AS h, 1e300 AS i, 0.1 AS \"Z\", -9223372036854775808 AS j, ?3 AS \"k\"\"\\\"";
  // Holds a quote, a backslash, named and unnamed control characters and DEL, each of which a
  // hand-written JSON writer could treat differently from the library. The space after \x7f ends
  // the hex escape.
  const std::string tricky = std::string("x\"\\\n\t\x01\x1f\x7f ") + "é";
  // call_raw() hands back the reply as text, while app.call() gives a parsed value in which
  // differences in key order or escaping would be lost.
  auto r = app.call_raw("db_query", {{"pluginId", kTasks}, {"sql", sql}, {"params", {"first", tricky, "v"}}});
  ASSERT_TRUE(r) << r.error();
  // The text is optional in the reply, so its presence is checked before it is read below.
  ASSERT_TRUE(r->text.has_value());
  const json expected = json::array({json{{"b", 7},
                                          {"é", tricky},
                                          {"c", 1.5},
                                          {"d", "00ff"},
                                          {"e", ""},
                                          {"f", nullptr},
                                          {"g", nullptr},
                                          {"h", -0.0},
                                          {"i", 1e300},
                                          {"Z", 0.1},
                                          {"j", INT64_MIN},
                                          {"k\"\\", "v"}}});
  // The arguments ask for compact output with non-ASCII characters left as they are, and for
  // invalid UTF-8 to be replaced instead of raising an exception.
  EXPECT_EQ(*r->text, expected.dump(-1, ' ', false, json::error_handler_t::replace));

  // Many rows, and none.
  auto two = app.call_raw("db_query", {{"pluginId", kTasks}, {"sql", "SELECT title, id FROM items ORDER BY id"},
                                       {"params", json::array()}});
  ASSERT_TRUE(two);
  // The statement selects title before id, but the keys come out in sorted order.
  EXPECT_EQ(*two->text, R"([{"id":1,"title":"a"},{"id":2,"title":"b"}])");
  auto none = app.call_raw("db_query", {{"pluginId", kTasks}, {"sql", "SELECT id FROM items WHERE id < 0"},
                                        {"params", json::array()}});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none->text, "[]");
}

// Calls the run functions directly, because the commands offer no argument for limits and the
// default ones would make the test slow.
TEST_F(DbCmds, RunawayStatementsAreBounded) {
  auto pool = app.app().state<DbPool>();
  // The recursion has no WHERE to end it, so only a limit can stop the statement. The trailing
  // space lets the main query be appended.
  const std::string forever = "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) ";
  PluginSqlLimits quick;
  quick.deadline = std::chrono::milliseconds(200);
  // count(*) gives no row before the recursion ends, so the result never grows and only the
  // deadline can stop this one.
  auto r = run_plugin_query(*pool, kTasks, forever + "SELECT count(*) FROM r", json::array(), quick);
  // Turns the typed result into a Reply, the form that err_text() reads.
  EXPECT_EQ(err_text(r ? Reply(Answer(*r)) : Reply(fail(r.error()))),
            "Câu lệnh SQL chạy quá 200 ms nên đã bị dừng");
  // Inserts rows for as long as it is allowed to run, so stopping it also means undoing what it
  // has written so far.
  auto e = run_plugin_execute(*pool, kTasks, "INSERT INTO items (title) " + forever + "SELECT n FROM r",
                              json::array(), quick);
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error(), "Câu lệnh SQL chạy quá 200 ms nên đã bị dừng");
  auto m = run_plugin_migration(*pool, kTasks, "INSERT INTO items (title) " + forever + "SELECT n FROM r", quick);
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error(), "Câu lệnh SQL chạy quá 200 ms nên đã bị dừng");

  PluginSqlLimits small;
  small.max_result_bytes = 10000;
  // Here rows come out one after the other, so the size limit is reached while the statement is
  // still running. Collecting everything first and measuring afterwards would never finish.
  auto big = run_plugin_query(*pool, kTasks, forever + "SELECT n FROM r", json::array(), small);
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error(), "Kết quả truy vấn vượt quá giới hạn 10000 byte");
  // Only the two starting rows remain, so what the stopped INSERTs had written, in the execute and
  // in the migration, was rolled back. The query also shows that the pool still serves statements
  // afterwards.
  EXPECT_EQ(ok_value(query(kTasks, "SELECT count(*) AS n FROM items")).dump(), R"([{"n":2}])");
}

}  // namespace
}  // namespace zelk
