// Thin RAII helpers over the SQLite C API: prepared statements, batches and
// the error texts SQLite gives. Every module that runs SQL uses these.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "base/result.h"

namespace zelk::sql {

// The connection's last error message (sqlite3_errmsg).
std::string last_error(sqlite3* db);

// Runs a batch of statements (sqlite3_exec); the error is SQLite's message.
Status exec(sqlite3* db, std::string_view sql);

class Statement {
 public:
  static Result<Statement> prepare(sqlite3* db, std::string_view sql);
  Statement() = default;
  Statement(Statement&& o) noexcept : stmt_(o.stmt_), db_(o.db_) { o.stmt_ = nullptr; }
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  sqlite3_stmt* get() const { return stmt_; }
  sqlite3* db() const { return db_; }

  // Binders take 1-based indexes like SQLite.
  Status bind_null(int i);
  Status bind_int(int i, std::int64_t v);
  Status bind_double(int i, double v);
  Status bind_text(int i, std::string_view v);
  Status bind_blob(int i, const void* data, std::size_t n);
  Status bind_opt_text(int i, const std::optional<std::string>& v) { return v ? bind_text(i, *v) : bind_null(i); }

  // Answers true while there is a row, false when done.
  Result<bool> step();
  // Steps to the end (for statements without rows).
  Status run();
  void reset();

  int column_count() const { return sqlite3_column_count(stmt_); }
  int column_type(int i) const { return sqlite3_column_type(stmt_, i); }
  std::string column_name(int i) const;
  std::int64_t column_int(int i) const { return sqlite3_column_int64(stmt_, i); }
  double column_double(int i) const { return sqlite3_column_double(stmt_, i); }
  std::string column_text(int i) const;
  std::optional<std::string> column_opt_text(int i) const;
  std::vector<std::uint8_t> column_blob(int i) const;
  bool column_is_null(int i) const { return column_type(i) == SQLITE_NULL; }

 private:
  Statement(sqlite3_stmt* s, sqlite3* db) : stmt_(s), db_(db) {}
  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
};

// Opens a connection with sqlite3_open_v2 (flags as given); closes it on error.
Result<sqlite3*> open(const std::string& path, int flags);

// Steps a statement whose parameters are bound to its end and answers the
// first column of every row as text. A row whose first column is not text is
// left out; an error while stepping ends the list (not reported).
std::vector<std::string> query_string_column(Statement& st);

// One-shot helpers for a single value.
Result<std::optional<std::int64_t>> query_int(sqlite3* db, std::string_view sql);

// How deep a database's check reads: `Quick` walks every page and record
// (PRAGMA quick_check), `Full` also compares every index with its table
// (PRAGMA integrity_check).
enum class CheckDepth { Quick, Full };
// Checks the open database: none when it is sound, else the first problem
// the check reports, or the engine's error when the check cannot run (a
// file that is no database fails there).
std::optional<std::string> integrity_problem(sqlite3* db, CheckDepth depth);

// A transaction guard: BEGIN on creation (IMMEDIATE when asked), ROLLBACK on
// destruction unless commit() succeeded.
class Transaction {
 public:
  static Result<Transaction> begin(sqlite3* db, bool immediate = false);
  Transaction(Transaction&& o) noexcept : db_(o.db_), open_(o.open_) { o.open_ = false; }
  Transaction(const Transaction&) = delete;
  ~Transaction();
  Status commit();
  void rollback();

 private:
  explicit Transaction(sqlite3* db) : db_(db), open_(true) {}
  sqlite3* db_;
  bool open_;
};

}  // namespace zelk::sql
