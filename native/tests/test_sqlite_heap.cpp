// SQLite's counting allocator, installed before the process's first SQLite
// use as the programs do: it holds the heap limit (a statement past it ends
// with "out of memory", the connection works on), its count returns to
// where it was once the connections are closed (after allocations, frees
// and reallocations from several threads at once), and the pool's limit is
// the one it keeps.
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/db_pool.h"
#include "base/sqlite_heap.h"

using namespace zelk;

namespace {

// Runs before any test of this program touches SQLite, as main does in the programs.
class InstallFirst : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(sqlite_heap::install(kSqliteHeapLimitBytes)); }
};
[[maybe_unused]] const auto* const kInstalled = ::testing::AddGlobalTestEnvironment(new InstallFirst);

struct Connection {
  sqlite3* db = nullptr;
  Connection() { EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK); }
  ~Connection() { sqlite3_close(db); }
  // SQLite's error text, or "" when the statement ran.
  std::string run(const std::string& sql) const {
    char* err = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    std::string text = rc == SQLITE_OK ? "" : (err ? err : sqlite3_errstr(rc));
    sqlite3_free(err);
    return text;
  }
};

TEST(SqliteHeap, HoldsTheLimitAndTheConnectionWorksOn) {
  ASSERT_TRUE(sqlite_heap::installed());
  Connection c;
  const std::int64_t lowered = std::int64_t{48} << 20;
  sqlite_heap::set_limit(lowered);
  sqlite_heap::peak(true);
  std::vector<std::string> many;
  for (int i = 0; i < 8; ++i) many.push_back(fmt::format("randomblob(10000000) AS c{}", i));
  EXPECT_EQ(c.run(fmt::format("SELECT {}", fmt::join(many, ", "))), "out of memory");
  EXPECT_LE(sqlite_heap::peak(false), lowered);
  sqlite_heap::set_limit(kSqliteHeapLimitBytes);
  EXPECT_EQ(c.run("CREATE TABLE t(v); INSERT INTO t VALUES (zeroblob(20000000)); SELECT length(v) FROM t"), "");
}

TEST(SqliteHeap, CountReturnsOnceConnectionsClose) {
  // SQLite's own start-up keeps what it took (its first connection sets it up).
  { Connection first; }
  const std::int64_t before = sqlite_heap::used();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      Connection c;
      // Rows that grow (reallocations), an index, a sort and a full-text
      // index with its ranking.
      EXPECT_EQ(c.run("CREATE TABLE t(a, b); CREATE VIRTUAL TABLE f USING fts5(b);"
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
                      "INSERT INTO t SELECT i, printf('word%d other %d', i % 50, i) FROM n;"
                      "INSERT INTO f(rowid, b) SELECT rowid, b FROM t;"
                      "CREATE INDEX t_b ON t(b); UPDATE t SET b = b || randomblob(300);"
                      "SELECT * FROM f WHERE f MATCH 'word" +
                      std::to_string(t) + "' ORDER BY rank LIMIT 5;"),
                "");
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(sqlite_heap::used(), before);
}

TEST(SqliteHeap, ThePoolSetsTheLimitItKeeps) {
  sqlite_heap::set_limit(std::int64_t{1} << 20);
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("zelk-heap-{}", ::getpid());
  std::filesystem::create_directories(dir);
  {
    auto pool = DbPool::open(dir / "zelk.db", DbPoolOptions{});
    ASSERT_TRUE(pool) << pool.error();
    EXPECT_EQ(sqlite_heap::limit(), kSqliteHeapLimitBytes);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
