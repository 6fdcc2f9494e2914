// The setup sequence on a real application data folder: first start, a
// start with another version, the one migration of an old database.
#include <gtest/gtest.h>

#include "commands/core_schema.h"
#include "lib/setup.h"
#include "base/sqlite.h"
#include "tests/support/test_app.h"

using namespace zelk;
using zelk::testing::TempDir;
using zelk::testing::TestApp;
using zelk::testing::TestAppOptions;

namespace {

// Opens zelk.db of a folder directly (outside any app) for checks.
struct Db {
  // Owned by this struct: opened in the constructor and closed in the destructor. Tests limit its
  // scope so that the file is closed before an app opens it.
  sqlite3* db = nullptr;
  // The create flag lets a test build an old database from nothing. The result is dereferenced
  // unchecked, so the parent folder must already exist.
  explicit Db(const std::filesystem::path& file) { db = *sql::open(file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE); }
  ~Db() { sqlite3_close_v2(db); }
  // Returns the first column of the first row. A query that does not compile gives "error: ..." as
  // its value, so a missing table shows up in the failed comparison instead of passing as nullopt,
  // which stands for no row, a failed step or a NULL column.
  std::optional<std::string> text(const std::string& q) {
    auto st = sql::Statement::prepare(db, q);
    if (!st) return "error: " + st.error();
    auto row = st->step();
    if (!row || !*row) return std::nullopt;
    return st->column_opt_text(0);
  }
};

// Opens a new connection for each call, so it reads what is on disk and not what an app holds in
// memory. Scope and key are pasted into the SQL, so pass plain literals without quotes.
std::optional<std::string> meta(const std::filesystem::path& data_dir, const std::string& scope, const std::string& key) {
  Db d(data_dir / "zelk.db");
  return d.text("SELECT value FROM app_meta WHERE scope='" + scope + "' AND key='" + key + "'");
}

}  // namespace

TEST(Setup, FirstStartCreatesTheDatabaseAndRecordsTheVersion) {
  TempDir dir;
  ::testing::internal::CaptureStdout();
  {
    // The inner block destroys the app before the captured output is read and the database is
    // opened from outside.
    TestApp app({.data_dir = dir / "data", .version = "3.61.54"});
    ASSERT_FALSE(app.setup_error()) << *app.setup_error();
    EXPECT_NE(app.app().state<DbPool>(), nullptr);
  }
  std::string out = ::testing::internal::GetCapturedStdout();
  // A new database is created with the source column already in place, so nothing is migrated and
  // the line must not be printed.
  EXPECT_EQ(out.find(kSourceMigrationLine), std::string::npos);
  EXPECT_EQ(meta(dir / "data", "app", "last_run_version"), "3.61.54");
  EXPECT_EQ(meta(dir / "data", "backup", "last_restore"), std::nullopt);
  Db d(dir / "data" / "zelk.db");
  for (const char* table : {"plugin_registry", "plugin_settings", "app_meta", "oauth_accounts", "oauth_usage_log",
                            "plugin_audit_log", "plugin_trust", "reminder_log"})
    EXPECT_EQ(d.text(std::string("SELECT name FROM sqlite_master WHERE type='table' AND name='") + table + "'"), table);
  // SQLite reports a default as SQL text, hence the quotes inside the string. A new table defaults
  // to 'builtin', while a migrated one defaults to 'imported', as the old database test below
  // shows.
  EXPECT_EQ(d.text("SELECT dflt_value FROM pragma_table_info('plugin_registry') WHERE name='source'"), "'builtin'");
  // The count is compared as text because the helper returns text. Indexes that SQLite makes
  // itself are named sqlite_autoindex_..., so they do not match the pattern.
  EXPECT_EQ(d.text("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name LIKE 'idx_%'"), "5");
}

TEST(Setup, SecondStartWithAnotherVersionOverwritesIt) {
  TempDir dir;
  { TestApp first({.data_dir = dir / "data", .version = "1.0.0"}); }
  // Checked between the two starts, so the later value is known to replace a stored one.
  EXPECT_EQ(meta(dir / "data", "app", "last_run_version"), "1.0.0");
  {
    TestApp second({.data_dir = dir / "data", .version = "1.1.0"});
    ASSERT_FALSE(second.setup_error()) << *second.setup_error();
  }
  EXPECT_EQ(meta(dir / "data", "app", "last_run_version"), "1.1.0");
}

TEST(Setup, OldDatabaseIsMigratedOnceWithItsLine) {
  TempDir dir;
  // SQLite creates a missing file but not a missing folder.
  std::filesystem::create_directories(dir / "data");
  {
    Db d(dir / "data" / "zelk.db");
    // The old table has no source column, which is what makes the first start migrate it. All
    // three rows are inserted alike, differing only in id and name.
    ASSERT_TRUE(sql::exec(d.db,
                          "CREATE TABLE plugin_registry (id TEXT PRIMARY KEY, name TEXT NOT NULL, icon TEXT NOT NULL "
                          "DEFAULT '🧩', description TEXT NOT NULL DEFAULT '', version TEXT NOT NULL, enabled INTEGER "
                          "NOT NULL DEFAULT 1, installed_at TEXT NOT NULL DEFAULT (datetime('now')), manifest_json TEXT "
                          "NOT NULL DEFAULT '{}');"
                          "INSERT INTO plugin_registry (id, name, version) VALUES "
                          "('com.zelk.notes','Notes','1'),('com.zelk.ai','AI','1'),('org.example.x','X','1');"));
  }
  // Runs one full start and stop on the same folder and returns what it printed. The app is gone
  // before the capture ends, so output from its shutdown is included.
  auto start = [&] {
    ::testing::internal::CaptureStdout();
    { TestApp app({.data_dir = dir / "data"}); EXPECT_FALSE(app.setup_error()); }
    return ::testing::internal::GetCapturedStdout();
  };
  std::string first = start();
  EXPECT_NE(first.find(std::string(kSourceMigrationLine) + "\n"), std::string::npos) << first;
  std::string second = start();
  EXPECT_EQ(second.find(kSourceMigrationLine), std::string::npos);

  Db d(dir / "data" / "zelk.db");
  EXPECT_EQ(d.text("SELECT source FROM plugin_registry WHERE id='com.zelk.notes'"), "builtin");
  EXPECT_EQ(d.text("SELECT source FROM plugin_registry WHERE id='com.zelk.ai'"), "builtin");
  // The two com.zelk rows became builtin and this one imported, so the migration sorts existing
  // rows instead of giving them all the column's default.
  EXPECT_EQ(d.text("SELECT source FROM plugin_registry WHERE id='org.example.x'"), "imported");
  EXPECT_EQ(d.text("SELECT dflt_value FROM pragma_table_info('plugin_registry') WHERE name='source'"), "'imported'");
}

// A database the pool cannot open no longer ends the start: the rest of the
// start runs (the tray is there, so is the window) and the recovery screen
// gets the pool's error to show.
TEST(Setup, UnopenableDatabaseOpensTheRecoveryScreen) {
  TempDir dir;
  // A folder where zelk.db should be: the pool cannot open it.
  std::filesystem::create_directories(dir / "data" / "zelk.db");
  DbPoolOptions quick;
  // Calls that need a connection fail only after this wait, so a short one keeps the test fast.
  quick.wait = std::chrono::milliseconds(200);
  TestApp app({.data_dir = dir / "data", .pool = quick});
  ASSERT_FALSE(app.setup_error()) << *app.setup_error();
  // No pool is registered after the failed open. Code that asks for this state has to handle null.
  EXPECT_EQ(app.app().state<DbPool>(), nullptr);
  EXPECT_TRUE(app.backend().tray());
  auto state = zelk::testing::ok_value(app.call("db_recovery_status"));
  EXPECT_EQ(state["kind"], "unavailable");
  // The recovery status carries SQLite's own reason, while an ordinary command, checked next,
  // reports only the timeout.
  EXPECT_EQ(state["detail"], "unable to open database file");
  EXPECT_EQ(zelk::testing::err_text(app.call("app_meta_get", {{"scope", "app"}, {"key", "last_run_version"}})),
            "timed out waiting for connection");
  // Once the cause is gone, trying again opens the workspace.
  std::filesystem::remove(dir / "data" / "zelk.db");
  // The retry runs in the same app, without a restart, and registers the pool that was missing
  // above.
  EXPECT_EQ(zelk::testing::ok_value(app.call("db_recovery_retry")), nullptr);
  EXPECT_NE(app.app().state<DbPool>(), nullptr);
  EXPECT_TRUE(app.call("app_meta_get", {{"scope", "app"}, {"key", "last_run_version"}}));
}

TEST(StartupRows, RestoreOutcomesAsTheInterfaceReadsThem) {
  struct Case {
    RestoreOutcome outcome;
    // The name of the restored file for Restored, the error message for Failed, and empty when
    // nothing was pending.
    std::string text;
    // Expected stored values. Here nullopt means that the row must not exist.
    std::optional<std::string> paused, last_restore;
  };
  // Only a successful restore pauses sync. The JSON is compared as exact text, so its key order
  // and the escaped quotes in the error count as well.
  const Case cases[] = {
      {RestoreOutcome::NothingPending, "", std::nullopt, std::nullopt},
      {RestoreOutcome::Restored, "zelk-1.db", "restore", R"({"at":1700000000,"name":"zelk-1.db","ok":true})"},
      {RestoreOutcome::Failed, "hỏng \"x\"", std::nullopt, R"({"at":1700000000,"error":"hỏng \"x\"","ok":false})"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto pool = DbPool::open(dir / "zelk.db");
    ASSERT_TRUE(pool);
    {
      // The connection goes back to the pool at the end of this block, before write_startup_rows
      // uses the pool.
      auto conn = (*pool)->get();
      ASSERT_TRUE(create_core_schema(conn->get()));
    }
    // The time is passed in, so the "at" value is the same on every run. The schema has to exist
    // first, as the rows go into app_meta.
    write_startup_rows(**pool, "2.0.0", c.outcome, c.text, 1700000000);
    // Lets go of the pool before meta opens the same file through a connection of its own.
    pool->reset();
    EXPECT_EQ(meta(dir.path(), "app", "last_run_version"), "2.0.0");
    EXPECT_EQ(meta(dir.path(), "sync", "paused"), c.paused);
    EXPECT_EQ(meta(dir.path(), "backup", "last_restore"), c.last_restore);
  }
}
