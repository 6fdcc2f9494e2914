// Full-text search of plugin tables: the MATCH text, Vietnamese folding,
// when indexes are refilled (writes, migrations, restarts), filters, limits
// and the error texts.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "commands/fts_cmds.h"
#include "commands/fts_dirty.h"
#include "base/db_pool.h"
#include "base/sqlite.h"
#include "tests/support/test_app.h"

namespace zelk {
namespace {

using testing::err_text;
using testing::ok_value;
using testing::TestApp;

constexpr const char* kNotes = "com.zelk.notes";

TEST(FtsMatchQuery, Terms) {
  const std::string w64(64, 'a');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {" \t\n", ""},
      {"---", ""},
      {"\"\"", ""},
      {"ghi", "\"ghi\"*"},
      {"ghi chú", "\"ghi\"* AND \"chú\"*"},
      {"đi", "(\"di\"* OR \"đi\"*)"},
      {"Đi", "(\"Đi\"* OR \"di\"* OR \"đi\"*)"},
      {"dđ", "(\"dd\"* OR \"đd\"* OR \"dđ\"* OR \"đđ\"*)"},
      {"dddddd", "(\"dddddd\"* OR \"đđđđđđ\"*)"},
      {w64, "\"" + w64 + "\"*"},
      {w64 + "a x", "\"x\"*"},
      {"\"" + w64 + "\"", "\"" + w64 + "\"*"},
      {"a\"b", "\"ab\"*"},
      {"a+b", "\"a+b\"*"},
      {"AND OR NOT NEAR", "(\"AND\"* OR \"ANd\"* OR \"ANđ\"*) AND \"OR\"* AND \"NOT\"* AND \"NEAR\"*"},
      {"x\xC2\xA0y\xE3\x80\x80z", "\"x\"* AND \"y\"* AND \"z\"*"},
      {"Đường", "(\"Đường\"* OR \"dường\"* OR \"đường\"*)"},
      {"١٢", "\"١٢\"*"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(fts_match_query(in), out) << in;
}

class Fts : public ::testing::Test {
 protected:
  explicit Fts() = default;
  void SetUp() override {
    app = std::make_unique<TestApp>(testing::TestAppOptions{.data_dir = dir.path() / "data"});
    ASSERT_EQ(ok_value(migrate("CREATE TABLE notes (title TEXT, body TEXT, pinned INTEGER, tag TEXT, raw BLOB);"
                               "INSERT INTO notes (title, body, pinned, tag, raw) VALUES"
                               " ('Đường phố Hà Nội', 'đi bộ buổi sáng', 1, NULL, x'01'),"
                               " ('duong cao toc', 'lái xe', 0, '[1,2]', NULL),"
                               " ('Ghi chú', 'không liên quan', 0, 'x', NULL)")),
              json(nullptr));
  }
  void restart() {
    app.reset();
    app = std::make_unique<TestApp>(testing::TestAppOptions{.data_dir = dir.path() / "data"});
  }
  Reply migrate(const std::string& sql) { return app->call("db_migrate", {{"pluginId", kNotes}, {"sql", sql}}); }
  Reply search(const std::string& q, json extra = json::object()) {
    json args = {{"pluginId", kNotes},
                 {"table", "notes"},
                 {"ftsFields", {"title", "body"}},
                 {"returnFields", {"title"}},
                 {"query", q}};
    for (auto it = extra.begin(); it != extra.end(); ++it) args[it.key()] = it.value();
    return app->call("db_fts_search", args);
  }
  std::vector<std::string> titles(const std::string& q, json extra = json::object()) {
    std::vector<std::string> out;
    for (const auto& r : ok_value(search(q, std::move(extra)))) out.push_back(r.value("title", "?"));
    std::sort(out.begin(), out.end());
    return out;
  }
  void raw_sql(const std::string& sql) {
    auto conn = app->app().state<DbPool>()->get();
    ASSERT_TRUE(sql::exec(conn->get(), sql).has_value());
  }
  testing::TempDir dir;
  std::unique_ptr<TestApp> app;
};

using Titles = std::vector<std::string>;

TEST_F(Fts, VietnameseWordsMatchWithAndWithoutDiacritics) {
  const std::vector<std::pair<std::string, Titles>> cases = {
      {"duong", {"duong cao toc", "Đường phố Hà Nội"}},
      {"đường", {"duong cao toc", "Đường phố Hà Nội"}},
      {"Đuong", {"duong cao toc", "Đường phố Hà Nội"}},
      {"pho ha noi", {"Đường phố Hà Nội"}},
      {"di bo", {"Đường phố Hà Nội"}},
      {"ghi chu", {"Ghi chú"}},
      {"gh", {"Ghi chú"}},
      {"NEAR(", {}},
      {"\") OR 1 --", {}},
      {"xe cao", {"duong cao toc"}},
  };
  for (const auto& [q, want] : cases) EXPECT_EQ(titles(q), want) << q;
}

TEST_F(Fts, IndexFollowsWritesMigrationsAndRestarts) {
  auto conn_tables = [&] {
    auto conn = app->app().state<DbPool>()->get();
    auto st = sql::Statement::prepare(conn->get(), "SELECT name FROM sqlite_master WHERE name LIKE '%fts_notes'");
    return sql::query_string_column(*st);
  };
  EXPECT_TRUE(conn_tables().empty());
  EXPECT_TRUE(titles("   ", {{"filter", {{"bad key", 1}}}}).empty());  // no usable word: no index, no filter check
  EXPECT_TRUE(conn_tables().empty());
  EXPECT_EQ(titles("ghi"), Titles{"Ghi chú"});
  EXPECT_EQ(conn_tables(), std::vector<std::string>{"p_com_zelk_notes__fts_notes"});

  // A write behind the commands' back is not seen until the index is refilled.
  raw_sql("INSERT INTO p_com_zelk_notes__notes (title) VALUES ('ghi âm')");
  EXPECT_EQ(titles("ghi"), Titles{"Ghi chú"});
  EXPECT_EQ(ok_value(app->call("db_fts_rebuild", {{"pluginId", kNotes}, {"table", "notes"}, {"ftsFields", {"title"}}})),
            json(nullptr));
  EXPECT_EQ(titles("ghi"), (Titles{"Ghi chú", "ghi âm"}));

  // db_execute marks the table (whatever the letter case it is written in).
  ASSERT_TRUE(app->call("db_execute", {{"pluginId", kNotes},
                                       {"sql", "INSERT INTO Notes (title) VALUES (?1)"},
                                       {"params", {"ghi nhớ"}}})
                  .has_value());
  EXPECT_EQ(titles("ghi"), (Titles{"Ghi chú", "ghi nhớ", "ghi âm"}));
  // So does db_migrate.
  ASSERT_EQ(ok_value(migrate("UPDATE notes SET title = 'ghi lại' WHERE title = 'ghi âm'")), json(nullptr));
  EXPECT_EQ(titles("ghi"), (Titles{"Ghi chú", "ghi lại", "ghi nhớ"}));

  // A write whose search never came, then a restart: the index kept the
  // write, and the new process searches it with or without fields.
  ASSERT_TRUE(app->call("db_execute", {{"pluginId", kNotes},
                                       {"sql", "DELETE FROM notes WHERE title = 'ghi nhớ'"},
                                       {"params", json::array()}})
                  .has_value());
  restart();
  EXPECT_EQ(titles("ghi", {{"ftsFields", json::array()}}), (Titles{"Ghi chú", "ghi lại"}));
}

// Writes through the commands reach the index in their own transaction, so
// no search refills it, not even after a restart: a row written behind the
// commands' back stays unseen until a schema statement of the table (or an
// explicit rebuild) has the index refilled.
TEST_F(Fts, WritesKeepTheIndexInStepWithoutARefill) {
  auto exec = [&](const std::string& sql, json params = json::array()) {
    auto r = app->call("db_execute", {{"pluginId", kNotes}, {"sql", sql}, {"params", std::move(params)}});
    ASSERT_TRUE(r.has_value()) << sql << ": " << err_text(r);
  };
  EXPECT_EQ(titles("ghi"), Titles{"Ghi chú"});
  raw_sql("INSERT INTO p_com_zelk_notes__notes (title) VALUES ('ghi âm')");
  struct Step {
    std::string sql;
    json params;
    std::string query;
    Titles want;
  };
  const std::vector<Step> steps = {
      {"INSERT INTO notes (title, body) VALUES (?1, ?2)", {"ghi nhớ", "mua sữa"}, "ghi", {"Ghi chú", "ghi nhớ"}},
      {"UPDATE notes SET title = 'ghi lại' WHERE title = 'ghi nhớ'", {}, "ghi", {"Ghi chú", "ghi lại"}},
      {"UPDATE notes SET pinned = 1 WHERE title = 'ghi lại'", {}, "sua", {"ghi lại"}},
      {"UPDATE notes SET body = 'mua trứng' WHERE title = 'ghi lại'", {}, "sua", {}},
      {"INSERT OR REPLACE INTO notes (rowid, title) SELECT rowid, 'chợ Tết' FROM notes WHERE title = 'ghi lại'", {},
       "ghi", {"Ghi chú"}},
      {"DELETE FROM notes WHERE title = 'Ghi chú'", {}, "ghi", {}},
      {"DELETE FROM notes WHERE title = 'nothing'", {}, "cho tet", {"chợ Tết"}},
  };
  for (const auto& st : steps) {
    exec(st.sql, st.params.is_null() ? json::array() : st.params);
    EXPECT_EQ(titles(st.query), st.want) << st.sql;
  }
  // A replaced row of a table with a unique column is removed from the index too.
  ASSERT_EQ(ok_value(migrate("CREATE TABLE cards (code TEXT UNIQUE, title TEXT);"
                             "INSERT INTO cards (code, title) VALUES ('a', 'thẻ cũ')")),
            json(nullptr));
  auto cards = [&](const std::string& q) {
    Titles out;
    json args = {{"pluginId", kNotes}, {"table", "cards"}, {"ftsFields", {"title"}}, {"returnFields", {"title"}}, {"query", q}};
    for (const auto& r : ok_value(app->call("db_fts_search", args))) out.push_back(r.value("title", "?"));
    return out;
  };
  EXPECT_EQ(cards("the"), Titles{"thẻ cũ"});
  exec("INSERT OR REPLACE INTO cards (code, title) VALUES ('a', 'thẻ mới')");
  EXPECT_EQ(cards("cu"), Titles{});
  EXPECT_EQ(cards("moi"), Titles{"thẻ mới"});

  restart();
  EXPECT_EQ(titles("cho"), Titles{"chợ Tết"});
  EXPECT_EQ(titles("am"), Titles{});
  // More rows than one capture keeps: the index is refilled in the same transaction.
  ASSERT_EQ(ok_value(migrate("INSERT INTO notes (title) WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                             "FROM c WHERE i < 20001) SELECT 'số ' || i FROM c")),
            json(nullptr));
  EXPECT_EQ(titles("so", {{"limit", 1000}}).size(), 500u);
  EXPECT_EQ(titles("am"), Titles{"ghi âm"});
  raw_sql("INSERT INTO p_com_zelk_notes__notes (title) VALUES ('ghi âm 2')");
  exec("DELETE FROM notes WHERE title LIKE 'số %'");
  EXPECT_EQ(titles("so"), Titles{});
  EXPECT_EQ(titles("am"), (Titles{"ghi âm", "ghi âm 2"}));
  // A schema statement of the table: the next search refills the index.
  raw_sql("INSERT INTO p_com_zelk_notes__notes (title) VALUES ('ghi âm 3')");
  ASSERT_EQ(ok_value(migrate("ALTER TABLE notes ADD COLUMN color TEXT")), json(nullptr));
  exec("INSERT INTO notes (title) VALUES ('ghi âm 4')");
  restart();
  EXPECT_EQ(titles("am"), (Titles{"ghi âm", "ghi âm 2", "ghi âm 3", "ghi âm 4"}));
}

// Searches while another connection keeps changing the schema (a feature's
// migration running while the global search asks): compiling a search opens
// the index, and each one answers its rows instead of "vtable constructor
// failed".
TEST_F(Fts, SearchesAnswerWhileTheSchemaChanges) {
  ASSERT_EQ(titles("ghi"), Titles{"Ghi chú"});
  std::atomic<bool> stop = false;
  std::atomic<int> made = 0;
  std::thread migrating([&] {
    auto conn = app->app().state<DbPool>()->get();
    for (int i = 0; !stop && i < 5000; ++i) {
      if (!sql::exec(conn->get(), "CREATE TABLE other_" + std::to_string(i) + " (x)").has_value()) break;
      ++made;
    }
  });
  int answered = 0;
  std::string first_error;
  for (int i = 0; i < 300; ++i) {
    auto r = search("ghi");
    if (r) {
      ++answered;
    } else if (first_error.empty()) {
      first_error = err_text(r);
    }
  }
  stop = true;
  migrating.join();
  EXPECT_GT(made.load(), 0);
  EXPECT_EQ(answered, 300) << first_error;
}

// Another connection holds the write lock (a feature's long write, the audit
// log) while the search runs. A search only reads, so it answers at once
// whatever came before it: a write of its table, a column added to it, the
// table made again, a restart. A search that had to refill its index would
// wait for the lock and fail with "database is locked".
TEST_F(Fts, SearchesAnswerWhileAnotherConnectionHoldsTheWriteLock) {
  ASSERT_EQ(titles("ghi"), Titles{"Ghi chú"});
  auto exec = [&](const std::string& sql) {
    ASSERT_TRUE(app->call("db_execute", {{"pluginId", kNotes}, {"sql", sql}, {"params", json::array()}}).has_value());
  };
  struct Case {
    std::string before;
    std::function<void()> run;
    Titles want;
  };
  const std::vector<Case> cases = {
      {"a write of the table", [&] { exec("INSERT INTO notes (title) VALUES ('ghi nhớ')"); }, {"Ghi chú", "ghi nhớ"}},
      {"a column added to the table",
       [&] { ASSERT_EQ(ok_value(migrate("ALTER TABLE notes ADD COLUMN color TEXT")), json(nullptr)); },
       {"Ghi chú", "ghi nhớ"}},
      {"a restart", [&] { restart(); }, {"Ghi chú", "ghi nhớ"}},
      {"the table made again",
       [&] {
         ASSERT_EQ(ok_value(migrate("DROP TABLE notes; CREATE TABLE notes (title TEXT, body TEXT, pinned INTEGER, tag TEXT);"
                                    "INSERT INTO notes (title) VALUES ('ghi lại'), ('mua sữa')")),
                   json(nullptr));
       },
       {"ghi lại"}},
      {"a restart after it", [&] { restart(); }, {"ghi lại"}},
  };
  for (const auto& c : cases) {
    c.run();
    auto writer = sql::open((app->data_dir() / "zelk.db").string(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(writer && configure_connection(*writer).has_value());
    ASSERT_TRUE(sql::exec(*writer, "BEGIN IMMEDIATE; CREATE TABLE IF NOT EXISTS held (x); INSERT INTO held VALUES (1)")
                    .has_value());
    auto found = search("ghi");
    (void)sql::exec(*writer, "ROLLBACK");
    sqlite3_close_v2(*writer);
    ASSERT_TRUE(found.has_value()) << "after " << c.before << ": " << err_text(found);
    Titles got;
    for (const auto& r : found->value) got.push_back(r.value("title", "?"));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.want) << "after " << c.before;
  }
}

// The program's writes queued behind another connection's write lock hold
// every connection of the pool while they wait for it (two writes of a
// feature, one of another, an audit row). A search answers meanwhile, before
// any of them ends, instead of waiting for one of their connections.
TEST_F(Fts, SearchesAnswerWhileWritesWaitForTheLockOnEveryConnection) {
  constexpr const char* kTasks = "com.zelk.tasks";
  ASSERT_EQ(ok_value(app->call("db_migrate", {{"pluginId", kTasks}, {"sql", "CREATE TABLE tasks (title TEXT)"}})),
            json(nullptr));
  ASSERT_EQ(titles("ghi"), Titles{"Ghi chú"});
  auto writer = sql::open((app->data_dir() / "zelk.db").string(), SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(writer && configure_connection(*writer).has_value());
  ASSERT_TRUE(sql::exec(*writer, "BEGIN IMMEDIATE; CREATE TABLE held (x)").has_value());
  std::atomic<int> ended = 0;
  std::vector<std::thread> writes;
  auto write = [&](std::string cmd, json args) {
    writes.emplace_back([&, cmd = std::move(cmd), args = std::move(args)] {
      (void)app->call(cmd, args);
      ++ended;
    });
  };
  auto insert = [](const char* plugin, const char* table) {
    return json{{"pluginId", plugin}, {"sql", fmt::format("INSERT INTO {} (title) VALUES ('chờ')", table)},
                {"params", json::array()}};
  };
  write("db_execute", insert(kNotes, "notes"));
  write("db_execute", insert(kNotes, "notes"));
  write("db_execute", insert(kTasks, "tasks"));
  write("audit_log_write", {{"pluginId", kNotes}, {"action", "db.execute"}, {"success", true}});
  auto pool = app->app().state<DbPool>();
  for (int i = 0; i < 2000 && pool->idle_count() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(pool->idle_count(), 0u);
  auto found = search("ghi");
  const int ended_before_the_answer = ended;
  (void)sql::exec(*writer, "ROLLBACK");
  sqlite3_close_v2(*writer);
  for (auto& w : writes) w.join();
  EXPECT_EQ(ended_before_the_answer, 0);
  ASSERT_TRUE(found.has_value()) << err_text(found);
  ASSERT_EQ(found->value.size(), 1u);
  EXPECT_EQ(found->value[0].value("title", "?"), "Ghi chú");
}

// An index this process refilled is searched without a schema lookup; if it
// is gone (its plugin's data was removed behind the search), the search
// makes it again instead of failing.
TEST_F(Fts, IndexRemovedAfterItsRefillIsMadeAgain) {
  EXPECT_EQ(titles("ghi"), Titles{"Ghi chú"});
  raw_sql("DROP TABLE p_com_zelk_notes__fts_notes");
  EXPECT_EQ(titles("ghi"), Titles{"Ghi chú"});
  EXPECT_EQ(titles("duong"), (Titles{"duong cao toc", "Đường phố Hà Nội"}));
  // Other failures of the statement are still answered as they are.
  EXPECT_EQ(err_text(search("duong", {{"returnFields", {"missing"}}})).substr(0, 25), "no such column: d.missing");
}

TEST_F(Fts, FiltersLimitsAndValues) {
  EXPECT_EQ(titles("duong", {{"filter", {{"pinned", true}}}}), Titles{"Đường phố Hà Nội"});
  EXPECT_EQ(titles("duong", {{"filter", {{"tag", nullptr}}}}), Titles{"Đường phố Hà Nội"});
  EXPECT_EQ(titles("duong", {{"filter", {{"tag", {1, 2}}}}}), Titles{"duong cao toc"});
  EXPECT_EQ(titles("duong", {{"filter", {{"pinned", false}, {"tag", "[1,2]"}}}}), Titles{"duong cao toc"});
  EXPECT_TRUE(titles("duong", {{"limit", 0}}).empty());
  EXPECT_EQ(titles("duong", {{"limit", 1}}).size(), 1u);

  json rows = ok_value(search("ha noi", {{"returnFields", {"raw", "title", "title"}}}));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].dump(), R"({"raw":null,"title":"Đường phố Hà Nội"})");

  std::string many = "INSERT INTO notes (title) VALUES ('số 0')";
  for (int i = 1; i < 600; ++i) many += ",('số " + std::to_string(i) + "')";
  ASSERT_EQ(ok_value(migrate(many)), json(nullptr));
  EXPECT_EQ(titles("số").size(), 10u);
  EXPECT_EQ(titles("số", {{"limit", 1000}}).size(), 500u);
}

TEST_F(Fts, ErrorTexts) {
  auto bad = [](const std::string& name) { return "Invalid identifier '" + name + "': chỉ được dùng [a-zA-Z0-9_]"; };
  struct Case {
    json extra;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"ftsFields", json::array()}}, "fts_fields không được rỗng"},  // the index must be built first
      {{{"table", "no tes"}}, bad("no tes")},
      {{{"table", ""}}, bad("")},
      {{{"ftsFields", {"title", "bo-dy"}}}, bad("bo-dy")},
      {{{"returnFields", {"ti.tle"}}}, bad("ti.tle")},
      {{{"returnFields", {"tên"}}}, bad("tên")},
      {{{"filter", {{"x'", 1}}}}, bad("x'")},
      {{{"returnFields", {"missing"}}}, "no such column: d.missing"},
      {{{"pluginId", "com..x"}}, "plugin_id không hợp lệ: 'com..x' (chỉ cho phép A-Z a-z 0-9 - _ và dấu '.' ngăn cách)"},
  };
  for (const auto& c : cases) {
    std::string e = err_text(search("duong", c.extra));
    EXPECT_EQ(e.substr(0, c.error.size()), c.error) << c.extra.dump();
  }
  EXPECT_EQ(err_text(app->call("db_fts_rebuild", {{"pluginId", kNotes}, {"table", "nope"}, {"ftsFields", {"a"}}})),
            "SQL logic error");  // FTS5's own text for a missing content table

#ifdef ZELK_TEST_HOOKS
  app->app().state<FtsDirtyState>()->poison_for_test();
  EXPECT_EQ(err_text(search("duong")), "FtsDirtyState lock poisoned: poisoned lock: another task failed inside");
  EXPECT_EQ(ok_value(app->call("db_fts_rebuild", {{"pluginId", kNotes}, {"table", "notes"}, {"ftsFields", {"title"}}})),
            json(nullptr));
#endif
}

// A search can come before the feature's migration has made the table (the
// global search or a link picker while the feature starts): it finds nothing
// and makes no index of a missing table, and once the table is there the
// index is made and found.
TEST(FtsWhileStarting, SearchBeforeTheTableAnswersNoRows) {
  testing::TempDir dir;
  constexpr const char* kTasks = "com.zelk.tasks";
  const json search = {{"pluginId", kTasks}, {"table", "tasks"}, {"ftsFields", {"title"}},
                       {"returnFields", {"title"}}, {"query", "Minh"}};
  const std::string make = "CREATE TABLE IF NOT EXISTS tasks (id TEXT PRIMARY KEY, title TEXT NOT NULL DEFAULT '');"
                           "CREATE INDEX IF NOT EXISTS idx_tasks_title ON tasks(title)";
  TestApp app(testing::TestAppOptions{.data_dir = dir.path() / "data"});
  auto index_tables = [&] {
    auto conn = app.app().state<DbPool>()->get();
    auto st = sql::Statement::prepare(conn->get(), "SELECT name FROM sqlite_master WHERE name LIKE '%fts_tasks%'");
    return sql::query_string_column(*st);
  };
  EXPECT_EQ(ok_value(app.call("db_fts_search", search)), json::array());
  EXPECT_TRUE(index_tables().empty());
  ASSERT_EQ(ok_value(app.call("db_migrate", {{"pluginId", kTasks}, {"sql", make}})), json(nullptr));
  ASSERT_EQ(ok_value(app.call("db_execute", {{"pluginId", kTasks},
                                             {"sql", "INSERT INTO tasks (id, title) VALUES ('a', 'Gọi cho Minh')"},
                                             {"params", json::array()}})),
            json(1));
  EXPECT_EQ(ok_value(app.call("db_fts_search", search)), json::parse(R"([{"title":"Gọi cho Minh"}])"));
}

}  // namespace
}  // namespace zelk
