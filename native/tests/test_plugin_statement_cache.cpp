// Plugin statements kept with pooled connections between commands: a kept
// statement is never handed out once the schema, the plugins' generation or
// the rights it was checked under changed, nor after SQLite expired it; and
// through the commands, a statement kept by one plugin cannot read another
// plugin's table after a drop frees its pages, a changed table answers its
// new columns, and a writing statement kept by db_execute does not run for
// db_query; a plugin statement is compiled under the pooled connection's own
// authorizer whatever a user left on it, and a kept text still gets the
// keyword guard's refusal first.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/db_pool.h"
#include "base/sqlite.h"
#include "commands/db_cmds.h"
#include "commands/fts_dirty.h"
#include "commands/plugin_statements.h"
#include "tests/support/test_app.h"

namespace zelk {
namespace {

using testing::err_text;
using testing::ok_value;
using testing::TestApp;

constexpr const char* kTasks = "com.zelk.tasks";
constexpr const char* kNotes = "com.zelk.notes";

StmtPtr prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &raw, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  return StmtPtr(raw, &sqlite3_finalize);
}

TEST(PluginStatementCache, HandsOutOnlyUnderTheStampItWasCheckedUnder) {
  auto db = sql::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(db);
  ASSERT_TRUE(sql::exec(*db, "CREATE TABLE t (a);"));
  const StatementStamp kept{7, 3};
  const std::string key = PluginStatementCache::key("com.a", false, "SELECT a FROM t");
  struct Case {
    const char* name;
    std::string key;
    StatementStamp now;
    bool expire;  // an authorizer set on the connection expires its statements
    bool handed_out;
  };
  const Case cases[] = {
      {"same stamp", key, kept, false, true},
      {"schema changed", key, {8, 3}, false, false},
      {"plugins' generation moved", key, {7, 4}, false, false},
      {"expired by SQLite", key, kept, true, false},
      {"another plugin", PluginStatementCache::key("com.b", false, "SELECT a FROM t"), kept, false, false},
      {"writing rights", PluginStatementCache::key("com.a", true, "SELECT a FROM t"), kept, false, false},
  };
  for (const auto& c : cases) {
    PluginStatementCache cache;
    cache.put(key, prepare(*db, "SELECT a FROM t"), kept, {"t"});
    if (c.expire) sqlite3_set_authorizer(*db, [](void*, int, const char*, const char*, const char*, const char*) { return SQLITE_OK; }, nullptr);
    auto got = cache.take(c.key, c.now);
    EXPECT_EQ(got.has_value(), c.handed_out) << c.name;
    if (got) {
      EXPECT_EQ(got->written_tables, std::vector<std::string>{"t"}) << c.name;
    }
    if (c.expire) sqlite3_set_authorizer(*db, nullptr, nullptr);
    // Taken or dropped, it is gone from the cache either way.
    EXPECT_EQ(cache.size(), c.key == key ? 0u : 1u) << c.name;
  }

  // The least recently used statement goes when the cache is full.
  PluginStatementCache small(2);
  for (const char* sql : {"SELECT 1", "SELECT 2", "SELECT 3"})
    small.put(PluginStatementCache::key("com.a", false, sql), prepare(*db, sql), kept, {});
  EXPECT_FALSE(small.take(PluginStatementCache::key("com.a", false, "SELECT 1"), kept));
  EXPECT_TRUE(small.take(PluginStatementCache::key("com.a", false, "SELECT 3"), kept));
  sqlite3_close_v2(*db);
}

TEST(PluginStatementCache, PooledConnectionsKeepStatementsAndLoseTheirAuthorizer) {
  testing::TempDir dir;
  auto pool = DbPool::open(dir / "p.db", {.max_connections = 1});
  ASSERT_TRUE(pool);
  StatementStamp stamp{0, 0};
  {
    auto conn = (*pool)->get();
    ASSERT_TRUE(conn);
    ASSERT_TRUE(sql::exec(conn->get(), "CREATE TABLE t (a); INSERT INTO t VALUES (1);"));
    PluginStatementCache::of(*conn).put("k", prepare(conn->get(), "SELECT a FROM t"), stamp, {});
    // A user's authorizer set through the connection's cell, left behind.
    conn->authorizer()->fn = [](void*, int, const char*, const char*, const char*, const char*) { return SQLITE_DENY; };
  }
  auto conn = (*pool)->get();
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->authorizer()->fn, nullptr);
  EXPECT_TRUE(sql::exec(conn->get(), "SELECT a FROM t"));  // not denied
  auto kept = PluginStatementCache::of(*conn).take("k", stamp);
  ASSERT_TRUE(kept) << "returning the connection must not expire its statements";
  EXPECT_EQ(sqlite3_step(kept->stmt.get()), SQLITE_ROW);
}

TEST(PluginStatementCache, APluginStatementIsCompiledUnderTheConnectionsOwnAuthorizer) {
  // A user of the pool that took the connection's own authorizer off, or
  // put one of its own in its place, does not leave the next plugin
  // statement compiled past the plugin's rules: "not authorized" is the
  // authorizer's refusal of a write on the read-only road.
  using Fn = int (*)(void*, int, const char*, const char*, const char*, const char*);
  const Fn allow_all = [](void*, int, const char*, const char*, const char*, const char*) { return SQLITE_OK; };
  const std::pair<const char*, Fn> cases[] = {{"cleared", nullptr}, {"replaced by one allowing everything", allow_all}};
  for (const auto& [name, fn] : cases) {
    testing::TempDir dir;
    auto pool = DbPool::open(dir / "p.db", {.max_connections = 1});
    ASSERT_TRUE(pool);
    {
      auto conn = (*pool)->get();
      ASSERT_TRUE(conn);
      ASSERT_TRUE(sql::exec(conn->get(), "CREATE TABLE p_com_zelk_tasks__items (id INTEGER PRIMARY KEY, n INTEGER);"
                                         "INSERT INTO p_com_zelk_tasks__items (n) VALUES (1);"));
      sqlite3_set_authorizer(conn->get(), fn, nullptr);
    }
    for (int i = 0; i < 2; ++i) {
      auto refused = run_plugin_query(**pool, kTasks, "UPDATE items SET n = 2", json::array());
      ASSERT_FALSE(refused) << name;
      EXPECT_EQ(refused.error(), "db.query() chỉ chạy câu lệnh đọc dữ liệu — dùng db.execute() để ghi") << name;
      auto rows = run_plugin_query(**pool, kTasks, "SELECT n FROM items", json::array());
      ASSERT_TRUE(rows) << name << ": " << rows.error();
      EXPECT_EQ(*rows, R"([{"n":1}])") << name;
    }
  }
}

class CachedPluginSql : public ::testing::Test {
 protected:
  Reply query(const std::string& plugin, const std::string& sql, json params = json::array()) {
    return app.call("db_query", {{"pluginId", plugin}, {"sql", sql}, {"params", params}});
  }
  Reply execute(const std::string& plugin, const std::string& sql, json params = json::array()) {
    return app.call("db_execute", {{"pluginId", plugin}, {"sql", sql}, {"params", params}});
  }
  Reply migrate(const std::string& plugin, const std::string& sql) {
    return app.call("db_migrate", {{"pluginId", plugin}, {"sql", sql}});
  }
  // Runs a statement often enough that every pooled connection keeps it.
  json warm(const std::string& plugin, const std::string& sql) {
    json last;
    for (int i = 0; i < 8; ++i) last = ok_value(query(plugin, sql));
    return last;
  }
  std::int64_t rootpage(const std::string& table) {
    auto conn = app.app().state<DbPool>()->get();
    auto st = sql::Statement::prepare(conn->get(), "SELECT rootpage FROM sqlite_schema WHERE name = ?1");
    (void)st->bind_text(1, table);
    return *st->step() ? st->column_int(0) : -1;
  }
  TestApp app;
};

TEST_F(CachedPluginSql, AKeptStatementCannotReadATableThatTookOverItsPages) {
  ASSERT_TRUE(migrate(kTasks, "CREATE TABLE items (id INTEGER PRIMARY KEY, title TEXT);"
                              "INSERT INTO items (title) VALUES ('mine');"));
  // Kept with and without a bound pattern that SQLite may plan from.
  const std::string texts[] = {"SELECT * FROM items", "SELECT * FROM items WHERE title LIKE ?1"};
  for (const auto& text : texts)
    for (int i = 0; i < 8; ++i)
      EXPECT_EQ(ok_value(query(kTasks, text, text.ends_with("?1") ? json::array({"%"}) : json::array())),
                json::parse(R"([{"id":1,"title":"mine"}])"));
  const std::int64_t freed = rootpage("p_com_zelk_tasks__items");
  ASSERT_TRUE(migrate(kTasks, "DROP TABLE items;"));
  ASSERT_TRUE(migrate(kNotes, "CREATE TABLE vault (id INTEGER PRIMARY KEY, title TEXT);"
                              "INSERT INTO vault (title) VALUES ('secret of notes');"));
  ASSERT_EQ(rootpage("p_com_zelk_notes__vault"), freed) << "the fixture needs the page taken over";
  for (const auto& text : texts)
    for (int i = 0; i < 8; ++i) {
      const std::string e = err_text(query(kTasks, text, text.ends_with("?1") ? json::array({"%"}) : json::array()));
      EXPECT_NE(e.find("no such table"), std::string::npos) << text << ": " << e;
    }
}

TEST_F(CachedPluginSql, AChangedTableAnswersItsNewShape) {
  ASSERT_TRUE(migrate(kTasks, "CREATE TABLE items (id INTEGER PRIMARY KEY, title TEXT);"
                              "INSERT INTO items (title) VALUES ('a');"));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(ok_value(query(kTasks, "SELECT * FROM items WHERE id = ?1", {2})), json::array());
  EXPECT_EQ(warm(kTasks, "SELECT * FROM items"), json::parse(R"([{"id":1,"title":"a"}])"));
  ASSERT_TRUE(migrate(kTasks, "ALTER TABLE items ADD COLUMN done INTEGER DEFAULT 0;"));
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(ok_value(query(kTasks, "SELECT * FROM items")), json::parse(R"([{"done":0,"id":1,"title":"a"}])"));
  // Parameters are bound afresh on every use of a kept statement.
  for (int id : {1, 2, 1})
    EXPECT_EQ(ok_value(query(kTasks, "SELECT title FROM items WHERE id = ?1", {id})).size(), id == 1 ? 1u : 0u);
  EXPECT_EQ(err_text(query(kTasks, "SELECT title FROM items WHERE id = ?1")),
            "Wrong number of parameters passed to query. Got 0, needed 1");
}

TEST_F(CachedPluginSql, ATableChangedThroughAnotherConnectionAnswersItsNewShape) {
  // Every pooled connection holds its own copy of the schema; a change made
  // through a connection outside the pool leaves all of them behind.
  struct Case {
    const char* name;
    const char* change;
    const char* rows;
  };
  const Case cases[] = {
      {"column added", "ALTER TABLE p_com_zelk_tasks__items ADD COLUMN done INTEGER DEFAULT 0",
       R"([{"done":0,"id":1,"title":"a"}])"},
      {"column renamed", "ALTER TABLE p_com_zelk_tasks__items RENAME COLUMN title TO name",
       R"([{"id":1,"name":"a"}])"},
      {"table made anew", "DROP TABLE p_com_zelk_tasks__items; CREATE TABLE p_com_zelk_tasks__items (id INTEGER "
                          "PRIMARY KEY, body TEXT, at TEXT); INSERT INTO p_com_zelk_tasks__items VALUES (1, 'x', 'y')",
       R"([{"at":"y","body":"x","id":1}])"},
  };
  auto pool = app.app().state<DbPool>();
  for (const auto& c : cases) {
    ASSERT_TRUE(migrate(kTasks, "DROP TABLE IF EXISTS items; CREATE TABLE items (id INTEGER PRIMARY KEY, title TEXT);"
                                "INSERT INTO items (title) VALUES ('a');"));
    warm(kTasks, "SELECT * FROM items");
    auto other = sql::open((app.data_dir() / "zelk.db").string(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(other);
    ASSERT_TRUE(sql::exec(*other, c.change)) << c.name;
    sqlite3_close_v2(*other);
    // Kept statements (through the command) and fresh ones alike.
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(ok_value(query(kTasks, "SELECT * FROM items")), json::parse(c.rows)) << c.name << ", run " << i;
      auto fresh = run_plugin_query(*pool, kTasks, "SELECT * FROM items", json::array());
      ASSERT_TRUE(fresh) << fresh.error();
      EXPECT_EQ(json::parse(*fresh), json::parse(c.rows)) << c.name << ", uncached run " << i;
    }
  }
}

TEST_F(CachedPluginSql, WritingStatementsKeepTheirRightsAndTheirMarks) {
  ASSERT_TRUE(migrate(kTasks, "CREATE TABLE items (id INTEGER PRIMARY KEY, n INTEGER);"
                              "INSERT INTO items (n) VALUES (0);"
                              "CREATE TABLE lists (id INTEGER PRIMARY KEY);"
                              "CREATE TABLE cards (id INTEGER PRIMARY KEY, list_id INTEGER REFERENCES lists(id) ON DELETE CASCADE);"));
  auto dirty = app.app().state<FtsDirtyState>();
  ASSERT_TRUE(dirty);
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(execute(kTasks, "INSERT INTO lists (id) VALUES (?1)", {i}));
    ASSERT_TRUE(execute(kTasks, "INSERT INTO cards (list_id) VALUES (?1)", {i}));
    (void)dirty->mark_fresh(kTasks, "cards");
    EXPECT_EQ(ok_value(execute(kTasks, "DELETE FROM lists WHERE id = ?1", {i})), 1);
    // The cascade's table is known from the statement's compilation only.
    EXPECT_TRUE(*dirty->is_marked(kTasks, "cards")) << "every run of a kept statement marks what it wrote, run " << i;
    EXPECT_EQ(ok_value(execute(kTasks, "UPDATE items SET n = n + 1")), 1);
  }
  EXPECT_EQ(ok_value(query(kTasks, "SELECT count(*) AS c FROM cards")), json::parse(R"([{"c":0}])"));
  // The same writing text on the read-only road is refused, kept or not.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(err_text(query(kTasks, "UPDATE items SET n = n + 1")),
                                         "db.query() chỉ chạy câu lệnh đọc dữ liệu — dùng db.execute() để ghi");
  EXPECT_EQ(ok_value(query(kTasks, "SELECT n FROM items")), json::parse(R"([{"n":8}])"));
  // Another plugin's identical text reaches only its own table.
  ASSERT_TRUE(migrate(kNotes, "CREATE TABLE items (id INTEGER PRIMARY KEY, n INTEGER);"));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ok_value(execute(kNotes, "UPDATE items SET n = n + 1")), 0);
  EXPECT_EQ(ok_value(query(kTasks, "SELECT n FROM items")), json::parse(R"([{"n":8}])"));
}

TEST_F(CachedPluginSql, PluginChangesRetireKeptStatements) {
  constexpr const char* kBoard = "com.example.board";
  ASSERT_TRUE(migrate(kBoard, "CREATE TABLE items (id INTEGER PRIMARY KEY, title TEXT);"
                              "INSERT INTO items (title) VALUES ('a');"));
  auto generation = app.app().state<PluginSqlGeneration>();
  ASSERT_TRUE(generation);
  auto install = [&] {
    auto conn = app.app().state<DbPool>()->get();
    ASSERT_TRUE(sql::exec(conn->get(), "INSERT OR IGNORE INTO plugin_registry (id, name, version, source) "
                                       "VALUES ('com.example.board', 'Board', '1.0.0', 'local')"));
  };
  for (const char* cmd : {"disable_plugin", "reload_plugin", "remove_plugin", "remove_plugin_with_data"}) {
    install();
    warm(kBoard, "SELECT * FROM items");
    const auto before = generation->current();
    (void)app.call(cmd, {{"id", kBoard}});
    EXPECT_GT(generation->current(), before) << cmd;
  }
  // Its data gone, the plugin's kept statement finds nothing to read.
  const std::string gone = err_text(query(kBoard, "SELECT * FROM items"));
  EXPECT_NE(gone.find("no such table"), std::string::npos) << gone;
}

TEST_F(CachedPluginSql, KeptTextsArePerPluginAndTheGuardStillSpeaksBeforeThePool) {
  ASSERT_TRUE(migrate(kTasks, "CREATE TABLE items (id INTEGER PRIMARY KEY, title TEXT);"
                              "INSERT INTO items (title) VALUES ('mine');"));
  ASSERT_TRUE(migrate(kNotes, "CREATE TABLE items (id INTEGER PRIMARY KEY, title TEXT);"
                              "INSERT INTO items (title) VALUES ('theirs');"));
  // The same text, kept by both plugins on the same connections, reads each
  // plugin's own table.
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(ok_value(query(kTasks, "SELECT title FROM items")), json::parse(R"([{"title":"mine"}])")) << i;
    EXPECT_EQ(ok_value(query(kNotes, "SELECT title FROM items")), json::parse(R"([{"title":"theirs"}])")) << i;
  }
  // A refused text answers the guard's refusal, also when no connection
  // can be had; a sound one answers the pool's.
  const std::string attach = err_text(query(kTasks, "ATTACH 'other.db' AS o"));
  const std::string unfinished = err_text(query(kTasks, "SELECT 'open"));
  ASSERT_TRUE(app.app().state<DbPool>()->close());
  EXPECT_EQ(err_text(query(kTasks, "ATTACH 'other.db' AS o")), attach);
  EXPECT_EQ(err_text(query(kTasks, "SELECT 'open")), unfinished);
  EXPECT_EQ(err_text(query(kTasks, "SELECT title FROM items")), "the database is closed");
}

}  // namespace
}  // namespace zelk
