// The connection pool: configuration of every connection, waiting and
// failing when exhausted, cleaning a returned connection, replacing old ones.
#include <thread>

#include <gtest/gtest.h>

#include "base/db_pool.h"
#include "base/sqlite.h"
#include "tests/support/test_app.h"

using namespace zelk;
using namespace std::chrono_literals;

namespace {

std::string pragma_text(sqlite3* db, const std::string& name) {
  auto st = sql::Statement::prepare(db, "PRAGMA " + name);
  EXPECT_TRUE(st) << name;
  auto row = st->step();
  EXPECT_TRUE(row && *row) << name;
  return st->column_text(0);
}

// Shortens just the wait for a free connection; the other options keep their defaults. A get on an
// exhausted pool then fails after about 300 ms.
DbPoolOptions short_wait() {
  DbPoolOptions o;
  o.wait = 300ms;
  return o;
}

// Checks settings that belong to a connection rather than to the database file, so a newly opened
// replacement would lack them unless the pool applied them again. A negative cache_size counts
// KiB, so -16000 is roughly 16 MB; 268435456 bytes of mmap_size is 256 MiB.
void expect_configured(sqlite3* db) {
  const std::pair<const char*, const char*> expected[] = {
      {"journal_mode", "wal"}, {"foreign_keys", "1"},          {"busy_timeout", "5000"},
      {"synchronous", "1"},    {"cache_size", "-16000"},       {"temp_store", "2"},
      {"mmap_size", "268435456"}, {"wal_autocheckpoint", "1000"},
  };
  for (auto [name, value] : expected) EXPECT_EQ(pragma_text(db, name), value) << name;
  int defensive = -1, tokenizer = -1;
  // Passing -1 as the new value makes SQLite report the current state without changing it. The
  // variables start at -1 so that a call which writes nothing matches neither 0 nor 1.
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, -1, &defensive);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, -1, &tokenizer);
  EXPECT_EQ(defensive, 1);
  EXPECT_EQ(tokenizer, 0);
  // Extension loading stays off, also through SQL.
  EXPECT_FALSE(sql::exec(db, "SELECT load_extension('libnothing')"));
}

}  // namespace

TEST(DbPool, EveryConnectionIsConfigured) {
  zelk::testing::TempDir dir;
  auto pool = DbPool::open(dir / "zelk.db");
  ASSERT_TRUE(pool) << pool.error();
  EXPECT_EQ((*pool)->idle_count(), 4u);
  std::vector<DbConnection> held;
  for (int i = 0; i < 4; ++i) {
    auto c = (*pool)->get();
    ASSERT_TRUE(c) << c.error();
    expect_configured(c->get());
    // Keeps the connection out of the pool, so the next get has to hand over a different one.
    // Without this the loop could check the same connection four times.
    held.push_back(std::move(*c));
  }
}

TEST(DbPool, ExhaustedPoolWaitsThenFailsWithItsError) {
  zelk::testing::TempDir dir;
  auto pool = DbPool::open(dir / "zelk.db", short_wait());
  ASSERT_TRUE(pool) << pool.error();
  std::vector<DbConnection> held;
  for (int i = 0; i < 4; ++i) held.push_back(std::move(*(*pool)->get()));

  auto start = std::chrono::steady_clock::now();
  auto fifth = (*pool)->get();
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(fifth);
  EXPECT_EQ(fifth.error(), "timed out waiting for connection");
  // The wait is 300 ms; the bound sits 50 ms lower to leave room for timer differences.
  EXPECT_GE(waited, 250ms);

  // A connection given back while someone waits is handed to the waiter.
  std::thread giver([&] {
    // 50 ms lies well inside the 300 ms wait, so the get below is normally already blocked when
    // pop_back destroys a connection and thereby returns it.
    std::this_thread::sleep_for(50ms);
    held.pop_back();
  });
  auto later = (*pool)->get();
  giver.join();
  EXPECT_TRUE(later) << later.error();
}

TEST(DbPool, ReturnedConnectionIsCleaned) {
  zelk::testing::TempDir dir;
  DbPoolOptions one = short_wait();
  // With a single slot, the second get cannot be served by some other connection that was never
  // dirtied.
  one.max_connections = 1;
  auto pool = DbPool::open(dir / "zelk.db", one);
  ASSERT_TRUE(pool) << pool.error();
  {
    auto c = (*pool)->get();
    ASSERT_TRUE(sql::exec(c->get(), "CREATE TABLE t(x)"));
    ASSERT_TRUE(sql::exec(c->get(), "BEGIN; INSERT INTO t VALUES (1)"));
    // Denies whatever SQL is prepared next, even a ROLLBACK, so cleaning by SQL has to remove this
    // hook first.
    sqlite3_set_authorizer(c->get(), [](void*, int, const char*, const char*, const char*, const char*) { return SQLITE_DENY; },
                           nullptr);
    // A nonzero return interrupts the running statement, so a handler left behind would break the
    // count below.
    sqlite3_progress_handler(c->get(), 1, [](void*) { return 1; }, nullptr);
  }  // returned while inside a transaction, with an authorizer and a progress handler set
  auto c = (*pool)->get();
  ASSERT_TRUE(c) << c.error();
  EXPECT_TRUE(sqlite3_get_autocommit(c->get()));
  // The table was created before BEGIN and so was committed at once; the rollback takes away the
  // row but not the table.
  auto n = sql::query_int(c->get(), "SELECT COUNT(*) FROM t");
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(**n, 0);  // the open transaction was rolled back
}

TEST(DbPool, OldAndDiscardedConnectionsAreReplacedConfigured) {
  zelk::testing::TempDir dir;
  DbPoolOptions o = short_wait();
  o.max_connections = 2;
  o.max_lifetime = 200ms;
  o.idle_timeout = 150ms;
  o.maintenance_interval = 50ms;
  auto pool = DbPool::open(dir / "zelk.db", o);
  ASSERT_TRUE(pool) << pool.error();
  sqlite3* first = nullptr;
  {
    auto c = (*pool)->get();
    first = c->get();
    // Marks the connection as not to be reused, so leaving this scope makes the pool replace it.
    c->discard();
  }
  std::this_thread::sleep_for(400ms);  // every connection is now past its lifetime
  auto c = (*pool)->get();
  ASSERT_TRUE(c) << c.error();
  expect_configured(c->get());
  // The other connection is kept open beside it; with these short limits the
  // maintenance pass may be closing and reopening it at this very moment.
  auto deadline = std::chrono::steady_clock::now() + 2s;
  while ((*pool)->idle_count() != 1u && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ((*pool)->idle_count(), 1u);
  (void)first;
}

TEST(DbPool, UnopenableDatabaseFailsWithTheOpeningError) {
  zelk::testing::TempDir dir;
  // SQLite can create a missing file but not its missing parent folder. The error must come from
  // open itself, not from a later get.
  auto pool = DbPool::open(dir / "missing-folder" / "zelk.db", short_wait());
  ASSERT_FALSE(pool);
  EXPECT_EQ(pool.error(), "unable to open database file");
}

TEST(DbPool, CloseCheckpointsWaitsForConnectionsAndRefusesNewOnes) {
  zelk::testing::TempDir dir;
  auto pool = DbPool::open(dir / "zelk.db", short_wait());
  ASSERT_TRUE(pool) << pool.error();
  {
    auto conn = (*pool)->get();
    ASSERT_TRUE(conn);
    ASSERT_TRUE(sql::exec(conn->get(), "CREATE TABLE t(x); INSERT INTO t VALUES (1), (2)"));
  }
  ASSERT_TRUE(std::filesystem::exists(dir / "zelk.db-wal"));
  // A connection still in use when the end comes is waited for.
  auto held = (*pool)->get();
  ASSERT_TRUE(held);
  // The thread owns the connection, and it goes back to the pool when the lambda is destroyed. The
  // insert runs after 100 ms, while close is normally already waiting.
  std::thread user([c = std::move(*held)]() mutable {
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(sql::exec(c.get(), "INSERT INTO t VALUES (3)"));
  });
  EXPECT_TRUE((*pool)->close());
  user.join();
  EXPECT_EQ((*pool)->get().error(), "the database is closed");
  EXPECT_TRUE((*pool)->close()) << "a second close does nothing";
  const auto wal = dir / "zelk.db-wal";
  // SQLite may delete the log when the last connection closes or leave it truncated; both mean
  // nothing is left to copy.
  EXPECT_TRUE(!std::filesystem::exists(wal) || std::filesystem::file_size(wal) == 0)
      << "the log was written into the database";

  auto again = sql::open((dir / "zelk.db").string(), SQLITE_OPEN_READONLY);
  ASSERT_TRUE(again);
  // Two rows from the start plus the one inserted during close give 3; the -1 keeps a missing
  // result from passing as a count.
  EXPECT_EQ(sql::query_int(*again, "SELECT COUNT(*) FROM t")->value_or(-1), 3);
  sqlite3_close_v2(*again);
}
