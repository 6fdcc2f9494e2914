/*
 * Wraps SQLite connections, statements and transactions so that most failures come back as Result
 * texts. A Statement is prepared, bound, stepped and read by column; reset makes it ready for new
 * bindings. Statement and Transaction keep the raw connection pointer without owning it, so the
 * connection must stay open while they are in use. open hands its caller a raw connection to
 * close.
 */
#include "base/sqlite.h"

namespace zelk::sql {

std::string last_error(sqlite3* db) {
  const char* m = db ? sqlite3_errmsg(db) : "out of memory";
  return m ? m : "unknown error";
}

Status exec(sqlite3* db, std::string_view sql) {
  // sqlite3_exec needs a terminated string, which a string_view does not promise.
  std::string text(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(db, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : last_error(db);
    sqlite3_free(err);
    return fail(msg);
  }
  return {};
}

Result<Statement> Statement::prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* s = nullptr;
  // The length is passed, so sql needs no terminator. Only the first statement is compiled; with a
  // null tail argument, text after it is ignored.
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &s, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(s);
    return fail(last_error(db));
  }
  return Statement(s, db);
}

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    sqlite3_finalize(stmt_);
    stmt_ = o.stmt_;
    db_ = o.db_;
    o.stmt_ = nullptr;
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

namespace {
Status check(sqlite3* db, int rc) {
  if (rc != SQLITE_OK) return fail(last_error(db));
  return {};
}
}  // namespace

Status Statement::bind_null(int i) { return check(db_, sqlite3_bind_null(stmt_, i)); }
Status Statement::bind_int(int i, std::int64_t v) { return check(db_, sqlite3_bind_int64(stmt_, i, v)); }
Status Statement::bind_double(int i, double v) { return check(db_, sqlite3_bind_double(stmt_, i, v)); }
Status Statement::bind_text(int i, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so v may go away before the step.
  return check(db_, sqlite3_bind_text64(stmt_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
Status Statement::bind_blob(int i, const void* data, std::size_t n) {
  // An empty blob passes "" because a null pointer would bind NULL instead of a zero-length value.
  return check(db_, sqlite3_bind_blob64(stmt_, i, n ? data : "", n, SQLITE_TRANSIENT));
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(last_error(db_));
}

Status Statement::run() {
  for (;;) {
    ZELK_TRY(r, step());
    if (!*r) return {};
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  // sqlite3_reset keeps the bound values; clearing them makes parameters not bound again NULL in
  // the next run.
  sqlite3_clear_bindings(stmt_);
}

std::string Statement::column_name(int i) const {
  const char* n = sqlite3_column_name(stmt_, i);
  return n ? n : "";
}

std::string Statement::column_text(int i) const {
  const unsigned char* t = sqlite3_column_text(stmt_, i);
  // The size is asked after the text, since the text call may convert the value and change its
  // byte count. Using the size also keeps embedded zero bytes.
  int n = sqlite3_column_bytes(stmt_, i);
  return t ? std::string(reinterpret_cast<const char*>(t), static_cast<std::size_t>(n)) : std::string();
}

std::optional<std::string> Statement::column_opt_text(int i) const {
  if (column_is_null(i)) return std::nullopt;
  return column_text(i);
}

std::vector<std::uint8_t> Statement::column_blob(int i) const {
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, i));
  int n = sqlite3_column_bytes(stmt_, i);
  return p ? std::vector<std::uint8_t>(p, p + n) : std::vector<std::uint8_t>();
}

Result<sqlite3*> open(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and must be closed.
    std::string msg = db ? last_error(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return fail(msg);
  }
  return db;
}

std::vector<std::string> query_string_column(Statement& st) {
  std::vector<std::string> out;
  for (;;) {
    auto row = st.step();
    if (!row || !*row) return out;
    if (st.column_type(0) == SQLITE_TEXT) out.push_back(st.column_text(0));
  }
}

Result<std::optional<std::int64_t>> query_int(sqlite3* db, std::string_view sql) {
  ZELK_TRY(st, Statement::prepare(db, sql));
  ZELK_TRY(row, st->step());
  // No row and a NULL value, such as max() over an empty table, both answer an empty optional.
  if (!*row || st->column_is_null(0)) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>(st->column_int(0));
}

std::optional<std::string> integrity_problem(sqlite3* db, CheckDepth depth) {
  // One reported problem is enough to judge the file; the limit also keeps
  // a badly damaged file from listing thousands.
  auto st = Statement::prepare(db, depth == CheckDepth::Quick ? "PRAGMA quick_check(1)" : "PRAGMA integrity_check(1)");
  if (!st) return st.error();
  auto row = st->step();
  if (!row) return row.error();
  std::string verdict = *row ? st->column_text(0) : std::string("no answer");
  if (verdict == "ok") return std::nullopt;
  return verdict;
}

Result<Transaction> Transaction::begin(sqlite3* db, bool immediate) {
  ZELK_CHECK(exec(db, immediate ? "BEGIN IMMEDIATE" : "BEGIN"));
  return Transaction(db);
}

Transaction::~Transaction() { rollback(); }

Status Transaction::commit() {
  if (!open_) return fail("transaction is not open");
  auto ok = exec(db_, "COMMIT");
  // A failed COMMIT, for example on a busy database, leaves open_ set, so the caller can try again
  // or let the destructor roll back.
  if (ok) open_ = false;
  return ok;
}

void Transaction::rollback() {
  if (!open_) return;
  open_ = false;
  // Some errors make SQLite roll back by itself; autocommit is then on again and a ROLLBACK would
  // fail.
  if (!sqlite3_get_autocommit(db_)) (void)exec(db_, "ROLLBACK");
}

}  // namespace zelk::sql
