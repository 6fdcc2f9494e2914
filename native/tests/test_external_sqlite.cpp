// Read-only queries on foreign SQLite files: the path checks in their order
// and a table of hostile statements on a real file.
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "commands/external_sqlite.h"
#include "commands/grants.h"
#include "base/sqlite.h"
#include "tests/support/test_app.h"

using namespace zelk;
namespace fs = std::filesystem;

namespace {

// Sets an environment variable for the object's lifetime and restores the earlier state in the
// destructor. An unset variable and one set to an empty string are told apart.
class ScopedEnv {
 public:
  ScopedEnv(const char* n, const std::string& v) : name_(n) {
    // getenv's pointer may stop being valid once setenv changes the variable, so the value is
    // copied first.
    if (const char* o = std::getenv(n)) old_ = o;
    ::setenv(n, v.c_str(), 1);
  }
  ~ScopedEnv() {
    // An empty optional means the variable did not exist before, so it is removed again rather
    // than left as an empty string.
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Only the pointer is stored, so the name must outlive the object. The fixture passes string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

// Reads the whole file in binary mode. A file that cannot be opened gives an empty string.
std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Member order matters here: T needs tmp, the two environment variables need T, and the app is
// built only once both are set. Destruction runs in reverse, so the app is gone before the
// variables are restored and the directory object is destroyed.
class External : public ::testing::Test {
 protected:
  zelk::testing::TempDir tmp;
  // The canonical form keeps a symlink in the temporary directory's own path from making the
  // expected messages differ from resolved paths.
  fs::path T = fs::canonical(tmp.path());
  ScopedEnv home{"HOME", (T / "home").string()};
  ScopedEnv conf{"XDG_CONFIG_HOME", (T / "xdgconf").string()};
  zelk::testing::TestApp app{{.data_dir = T / "data"}};
  std::shared_ptr<DbPool> pool;

  void SetUp() override {
    pool = app.app().state<DbPool>();
    make_db(T / "home/apps/other.db");
    make_db(T / "home/apps/Upper.DB");
    make_db(T / "home/.mozilla/places.sqlite");
    make_db(T / "xdgconf/tool/store.sqlite3");
    make_db(T / "outside/far.db");
    // The link's name lies under home while its target lies outside, so only a check on the
    // resolved path can refuse it.
    fs::create_symlink(T / "outside/far.db", T / "home/apps/link.db");
    std::ofstream(T / "home/apps/text.db") << "plain text, not a database";
    // far.db, places.sqlite and text.db are granted as well. Their refusals in the table therefore
    // come from the check under test and not from a missing grant.
    for (const char* p : {"home/apps/other.db", "home/apps/Upper.DB", "home/.mozilla/places.sqlite",
                          "xdgconf/tool/store.sqlite3", "outside/far.db", "home/apps/text.db"})
      grant(T / p);
    make_db(T / "home/apps/ungranted.db");
  }
  static void make_db(const fs::path& p) {
    fs::create_directories(p.parent_path());
    sqlite3* db = *sql::open(p.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // These two rows are what the successful queries below return. ASSERT_TRUE leaves only this
    // helper on failure; SetUp itself carries on.
    ASSERT_TRUE(sql::exec(db, "CREATE TABLE t (id INTEGER, name TEXT); INSERT INTO t VALUES (1, 'a'), (2, 'b');"));
    sqlite3_close_v2(db);
  }
  void grant(const fs::path& p) {
    auto conn = pool->get();
    ASSERT_TRUE(insert_path_grant(conn->get(), p.string(), "picker"));
  }
  // Folds both outcomes into one string, the dumped JSON or the error text, so that a case needs a
  // single expected value.
  std::string run(std::string_view base, std::string_view rel, std::string_view sql, ExternalReadLimits limits = {}) {
    auto r = read_external_sqlite(*pool, base, rel, sql, limits);
    return r ? r->dump() : r.error();
  }
};

}  // namespace

// Several rows would fail more than one check, and the message shows which one comes first.
// missing.db has no grant but is reported as not found, and other.db-wal does not exist but is
// refused for its extension. places.sqlite holds a grant and is still refused as sensitive.
TEST_F(External, PathChecksInOrder) {
  struct Case {
    const char* base;
    std::string rel;
    std::string expected;
  };
  // The base name is case-sensitive while the extension is not. Two dots are refused anywhere in
  // the path, even inside a name such as notes..old.db, and a bare .db counts as having no
  // extension.
  const Case cases[] = {
      {"home", "apps/other.db", R"([{"id":1,"name":"a"},{"id":2,"name":"b"}])"},
      {"home", "apps/Upper.DB", R"([{"id":1,"name":"a"},{"id":2,"name":"b"}])"},
      {"appdata", "tool/store.sqlite3", R"([{"id":1,"name":"a"},{"id":2,"name":"b"}])"},
      {"Home", "apps/other.db", "base không hợp lệ: Home"},
      {"home", "apps/notes..old.db", "relative_path không được chứa '..'"},
      {"home", "apps/other.db-wal", "Chỉ hỗ trợ file .sqlite/.sqlite3/.db"},
      {"home", "apps/other.sqlite.bak", "Chỉ hỗ trợ file .sqlite/.sqlite3/.db"},
      {"home", ".db", "Chỉ hỗ trợ file .sqlite/.sqlite3/.db"},
      {"home", "apps/missing.db", "Không tìm thấy file: apps/missing.db"},
      {"home", (T / "outside/far.db").string(), "Đường dẫn nằm ngoài thư mục cho phép"},
      {"home", "apps/link.db", "Đường dẫn nằm ngoài thư mục cho phép"},
      {"home", ".mozilla/places.sqlite", std::string(kSensitivePathText)},
      {"home", "apps/ungranted.db", "path_not_granted:" + (T / "home/apps/ungranted.db").string()},
      {"home", "apps/text.db", "Lỗi đọc SQLite: file is not a database"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.base, c.rel, "SELECT id, name FROM t ORDER BY id"), c.expected) << c.rel;
}

TEST_F(External, HostileStatementsAreRefused) {
  const fs::path file = T / "home/apps/other.db";
  // Taken before any statement runs, to be compared with the file once the whole table is done.
  const std::string before = file_bytes(file);
  const std::string denied = "Lỗi đọc SQLite: not authorized";
  struct Case {
    std::string sql;
    std::string expected;
  };
  // An empty statement is no error and gives an empty array. The offset 7 in the two function rows
  // is the length of "SELECT " in front of the function name.
  const Case cases[] = {
      {"SELECT name FROM sqlite_master", R"([{"name":"t"}])"},
      {"", "[]"},
      {"SELECT * FROM t WHERE id = ?", "Lỗi đọc SQLite: Wrong number of parameters passed to query. Got 0, needed 1"},
      {"INSERT INTO t VALUES (3, 'c')", denied},
      {"UPDATE t SET name = 'x'", denied},
      {"DELETE FROM t", denied},
      {"DROP TABLE t", denied},
      {"CREATE TABLE u (x)", denied},
      {"VACUUM INTO '" + (T / "copy.db").string() + "'", denied},
      {"ATTACH DATABASE '" + (T / "outside/far.db").string() + "' AS far", denied},
      {"PRAGMA writable_schema = 1", denied},
      {"PRAGMA journal_mode = DELETE", denied},
      {"SELECT load_extension('/nonexistent/lib.so')",
       "Lỗi đọc SQLite: not authorized to use function: load_extension in SELECT load_extension('/nonexistent/lib.so') at offset 7"},
      {"SELECT fts3_tokenizer('simple')",
       "Lỗi đọc SQLite: not authorized to use function: fts3_tokenizer in SELECT fts3_tokenizer('simple') at offset 7"},
      {"SELECT 1; DELETE FROM t", R"([{"1":1}])"},  // only the first statement runs
      {"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 3) SELECT x FROM c",
       R"([{"x":1},{"x":2},{"x":3}])"},
  };
  for (const auto& c : cases) {
    auto got = run("home", "apps/other.db", c.sql);
    // A statement that would write is refused by the authorizer or, failing that, by the read-only test.
    if (c.expected == denied && got == "Lỗi đọc SQLite: chỉ chạy được câu lệnh đọc dữ liệu") continue;
    EXPECT_EQ(got, c.expected) << c.sql;
  }
  // The messages alone would not show a write that happened before the refusal, so the file must
  // be byte for byte the same and VACUUM INTO must have left no copy.
  EXPECT_EQ(file_bytes(file), before);
  EXPECT_FALSE(fs::exists(T / "copy.db"));
}

// The recursive query has no stopping condition, so only the limits passed in can end it.
TEST_F(External, RunawayQueriesAreBounded) {
  const std::string endless = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) ";
  // Selecting x yields rows without end, so the row limit is what stops this one.
  ExternalReadLimits rows;
  rows.max_rows = 1000;
  EXPECT_EQ(run("home", "apps/other.db", endless + "SELECT x FROM c", rows),
            "Lỗi đọc SQLite: Kết quả truy vấn vượt quá giới hạn 1000 dòng");
  // count(*) has to consume all its input before it gives its single row. The row limit can
  // therefore never apply, and only the deadline ends the query.
  ExternalReadLimits time;
  time.deadline = std::chrono::milliseconds(200);
  EXPECT_EQ(run("home", "apps/other.db", endless + "SELECT count(*) FROM c", time),
            "Lỗi đọc SQLite: Câu lệnh SQL chạy quá 200 ms nên đã bị dừng");
}

// The first call leaves out sql and must name that key in its error. The second goes through the
// command's own argument names and counts the two rows of t.
TEST_F(External, CommandReadsItsArguments) {
  EXPECT_EQ(zelk::testing::err_text(app.call("read_external_sqlite", {{"base", "home"}, {"relativePath", "apps/other.db"}})),
            "command read_external_sqlite missing required key sql");
  EXPECT_EQ(zelk::testing::ok_value(app.call("read_external_sqlite",
                                             {{"base", "home"}, {"relativePath", "apps/other.db"}, {"sql", "SELECT count(*) AS n FROM t"}})),
            json::parse(R"([{"n":2}])"));
}
