/*
 * Keeps a SQLite full-text index of file contents, with one docs row per item and, when text was
 * extracted, a docs_fts row whose rowid is that docs id. Writes and removals change both tables in
 * one transaction, so they stay in step. A row also records path, mtime, size and rules version,
 * which the checks compare with the file on disk to decide whether it must be indexed again. An
 * item is marked pending before extraction and overwritten with the outcome; rows still pending
 * when the index is first opened are turned into crashed. ContentIndexSlot owns the cached
 * connection that the free functions are given.
 */
#include "commands/files_content/index_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/log.h"
#include "base/posix.h"
#include "base/sqlite.h"
#include "commands/fts_cmds.h"
#include "commands/grants.h"

namespace zelk::files_content {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "desktop_lib::commands::files_content";

// WAL mode is why the database has "-wal" and "-shm" companions, which the clearing and size code
// must include. A locked database is retried for up to 5000 ms before a statement fails.
constexpr std::string_view kSettings = "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA busy_timeout=5000;";

// Run at every open, so each statement must tolerate existing tables. The tokenizer's
// remove_diacritics 2 also folds letters carrying several marks in one code point, so "tep" finds
// "tệp".
constexpr std::string_view kSchema = R"(CREATE TABLE IF NOT EXISTS docs (
  id INTEGER PRIMARY KEY,
  item_id TEXT NOT NULL UNIQUE,
  path TEXT NOT NULL,
  mtime INTEGER NOT NULL,
  size INTEGER NOT NULL,
  indexed_at INTEGER NOT NULL,
  status TEXT NOT NULL,
  kind TEXT NOT NULL DEFAULT '',
  chars INTEGER NOT NULL DEFAULT 0,
  truncated INTEGER NOT NULL DEFAULT 0,
  ver INTEGER NOT NULL
);
CREATE VIRTUAL TABLE IF NOT EXISTS docs_fts USING fts5(content, tokenize='unicode61 remove_diacritics 2');)";

// "SELECT d.item_id, snippet(…)": U+0001 before a matched term, U+0002
// after it, "…" for left-out text, at most 16 tokens.
constexpr std::string_view kSearchSql =
    "SELECT d.item_id, snippet(docs_fts, 0, '\x01', '\x02', '\xE2\x80\xA6', 16) FROM docs_fts "
    "JOIN docs d ON d.id = docs_fts.rowid WHERE docs_fts MATCH ?1 ORDER BY rank LIMIT ?2";

// The row id of the item's entry, or nothing.
Result<std::optional<std::int64_t>> doc_id(sqlite3* db, std::string_view item_id) {
  ZELK_TRY(st, sql::Statement::prepare(db, "SELECT id FROM docs WHERE item_id = ?1"));
  ZELK_CHECK(st->bind_text(1, item_id));
  ZELK_TRY(row, st->step());
  if (!*row) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>(st->column_int(0));
}

Status run_with_id(sqlite3* db, std::string_view sql, std::int64_t id) {
  ZELK_TRY(st, sql::Statement::prepare(db, sql));
  if (auto ok = st->bind_int(1, id); !ok) return ok;
  return st->run();
}

// Must run inside a transaction, as upsert_doc does, because it touches docs and docs_fts in
// separate statements. An existing item keeps its id, which is also its docs_fts rowid.
Status write_doc(sqlite3* db, std::string_view item_id, std::string_view path, const FileStamp& stamp,
                 const ExtractResult& result, std::int64_t written_at) {
  ZELK_TRY(existing, doc_id(db, item_id));
  std::int64_t id = 0;
  // Both statements use ?2 to ?10 for the same values, so they share the binding code below. Only
  // ?1 differs: the row id for the UPDATE, the item id for the INSERT.
  ZELK_TRY(st,
           sql::Statement::prepare(
               db,
               *existing
                   ? "UPDATE docs SET path=?2, mtime=?3, size=?4, indexed_at=?5, status=?6, kind=?7, chars=?8, "
                     "truncated=?9, ver=?10 WHERE id=?1"
                   : "INSERT INTO docs (item_id, path, mtime, size, indexed_at, status, kind, chars, truncated, ver) "
                     "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)"));
  if (*existing) {
    id = **existing;
    // The old text goes first even when the new result has none; otherwise searches would still
    // find the item by its former content.
    if (auto ok = run_with_id(db, "DELETE FROM docs_fts WHERE rowid = ?1", id); !ok) return ok;
    if (auto ok = st->bind_int(1, id); !ok) return ok;
  } else if (auto ok = st->bind_text(1, item_id); !ok) {
    return ok;
  }
  for (Status ok : {st->bind_text(2, path), st->bind_int(3, stamp.mtime_ms), st->bind_int(4, stamp.size),
                    st->bind_int(5, written_at), st->bind_text(6, result.status), st->bind_text(7, result.kind),
                    st->bind_int(8, static_cast<std::int64_t>(encoding::scalar_count(result.text))), st->bind_int(9, result.truncated ? 1 : 0),
                    st->bind_int(10, kRulesVersion)})
    if (!ok) return ok;
  if (auto ok = st->run(); !ok) return ok;
  // Read before the docs_fts insert, which would change the connection's last inserted rowid.
  if (!*existing) id = sqlite3_last_insert_rowid(db);
  // Items without text get a docs row only. It still records the attempt, so the file isn't
  // extracted again at each check.
  if (result.text.empty()) return {};
  ZELK_TRY(text, sql::Statement::prepare(db, "INSERT INTO docs_fts (rowid, content) VALUES (?1, ?2)"));
  if (auto ok = text->bind_int(1, id); !ok) return ok;
  if (auto ok = text->bind_text(2, result.text); !ok) return ok;
  return text->run();
}

// A companion file that doesn't exist counts as 0 bytes, which is normal when SQLite has no WAL
// open.
std::uint64_t size_or_zero(const fs::path& p) {
  std::error_code ec;
  const auto n = fs::file_size(p, ec);
  return ec ? 0 : static_cast<std::uint64_t>(n);
}

}  // namespace

std::int64_t system_now_ms() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return static_cast<std::int64_t>(ms);
}

fs::path content_index_path(const fs::path& data_dir) { return data_dir / "files-content.db"; }

std::vector<fs::path> content_index_files(const fs::path& db_path) {
  // The companions are named on the path's text; std::filesystem keeps the
  // bytes, so a name that is not valid UTF-8 stays the file SQLite writes.
  const std::string text = db_path.string();
  return {db_path, fs::path(text + "-wal"), fs::path(text + "-shm")};
}

Result<sqlite3*> open_content_index(const fs::path& db_path) {
  std::error_code ec;
  fs::create_directories(db_path.parent_path(), ec);  // the open reports a failure
  // NOMUTEX leaves out SQLite's per-connection locking, so callers must keep two threads from
  // using the handle at once.
  ZELK_TRY(db, sql::open(db_path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX));
  for (std::string_view batch : {kSettings, kSchema}) {
    if (auto ok = sql::exec(*db, batch); !ok) {
      // The handle is still a raw pointer with no owner here, so it has to be closed by hand
      // before the error is returned.
      sqlite3_close_v2(*db);
      return fail(ok.error());
    }
  }
  return *db;
}

// A row still pending belongs to an extraction that never reported back. As crashed it counts as
// current, so the file isn't tried again until its path, mtime, size or the rules version changes.
// Returns the number of rows changed.
Result<std::int64_t> recover_pending_docs(sqlite3* db, std::int64_t now_ms) {
  ZELK_TRY(st, sql::Statement::prepare(db, "UPDATE docs SET status = ?1, indexed_at = ?2 WHERE status = ?3"));
  for (Status ok : {st->bind_text(1, "crashed"), st->bind_int(2, now_ms), st->bind_text(3, "pending")})
    if (!ok) return fail(ok.error());
  ZELK_CHECK(st->run());
  return static_cast<std::int64_t>(sqlite3_changes(db));
}

ContentIndexSlot::~ContentIndexSlot() { close(); }

// Can be called repeatedly, as the null pointer makes a second call do nothing. Handles obtained
// earlier from connection() are invalid afterwards.
void ContentIndexSlot::close() {
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
  path_.reset();
}

// Returns a handle the slot still owns; callers must not close it. This method takes no lock
// itself, whereas clear() works under mutex_, so callers need that mutex for as long as they use
// the handle.
Result<sqlite3*> ContentIndexSlot::connection(const fs::path& db_path) {
  if (db_ && path_ && *path_ == db_path) return db_;
  ZELK_TRY(db, open_content_index(db_path));
  // Done on the first open only. On a later reopen a pending row may belong to a worker that is
  // still running, and marking it crashed would be wrong. The flag is set before the attempt, so a
  // failed recovery is logged and not repeated.
  if (!recovered_.exchange(true)) {
    auto n = recover_pending_docs(*db, clock_());
    if (!n)
      logging::warn(kLogTarget, "[files_content] không khôi phục được dòng pending: {}", n.error());
    else if (*n > 0)
      logging::warn(kLogTarget,
                    "[files_content] {} tệp làm app dừng đột ngột lần trước khi trích chữ → bỏ qua tới khi tệp đổi",
                    *n);
  }
  // The old connection is dropped only after the new one has opened, so a failed open leaves the
  // slot as it was.
  close();
  db_ = *db;
  path_ = db_path;
  return db_;
}

Status ContentIndexSlot::clear(const fs::path& db_path) {
  return mutex_.run([&] {
    // Closing comes first, since an open connection would go on using the deleted files. The next
    // connection() call then finds no handle and creates an empty index.
    close();
    for (const auto& file : content_index_files(db_path)) {
      std::error_code ec;
      fs::remove(file, ec);  // a file that stays is no failure
    }
  });
}

// Follows symbolic links, so the stamp is that of the target. Folders and other non-regular files
// give nothing, and an mtime that can't be expressed becomes 0.
std::optional<FileStamp> file_mtime_ms(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileStamp{static_cast<std::int64_t>(posix::mtime_unix_ms(st).value_or(0)),
                   static_cast<std::int64_t>(st.st_size)};
}

Result<std::optional<DocRow>> read_doc_row(sqlite3* db, std::string_view item_id) {
  ZELK_TRY(st,
           sql::Statement::prepare(db,
                                   "SELECT path, mtime, size, status, indexed_at, ver FROM docs WHERE item_id = ?1"));
  ZELK_CHECK(st->bind_text(1, item_id));
  ZELK_TRY(row, st->step());
  if (!*row) return std::optional<DocRow>{};
  // Indexes follow the SELECT's order: path 0, mtime 1, size 2, status 3, indexed_at 4, ver 5.
  // SQLite's declared types don't bind what a column stores, so the types are checked and a
  // mismatch is an error, not a silently converted value.
  constexpr int kText[] = {0, 3}, kInt[] = {1, 2, 4, 5};
  for (int i : kText)
    if (st->column_type(i) != SQLITE_TEXT) return fail(fmt::format("docs column {} is not text", i));
  for (int i : kInt)
    if (st->column_type(i) != SQLITE_INTEGER) return fail(fmt::format("docs column {} is not an integer", i));
  return std::optional<DocRow>(DocRow{st->column_text(0), st->column_int(1), st->column_int(2), st->column_text(3),
                                      st->column_int(4), st->column_int(5)});
}

bool doc_row_is_current(const DocRow& row, std::string_view path, const FileStamp& stamp, std::int64_t now_ms) {
  // Any difference in mtime counts, an older one included, so a file restored from a backup is
  // indexed again. A row written under newer rules is still accepted.
  if (row.path != path || row.mtime != stamp.mtime_ms || row.size != stamp.size || row.ver < kRulesVersion)
    return false;
  // Only timeout and error may pass with time, so only they expire. The other statuses, pending
  // among them, hold until the file or the rules change, which keeps a file now being extracted
  // from being listed as stale.
  if (row.status != "timeout" && row.status != "error") return true;
  // A negative age (a clock set back) counts as within the day.
  return now_ms - row.indexed_at <= kRetryAfterMs;
}

// If write_doc fails, the function returns without committing, so a docs row is never committed
// without its matching text.
Status upsert_doc(sqlite3* db, std::string_view item_id, std::string_view path, const FileStamp& stamp,
                  const ExtractResult& result, std::int64_t written_at) {
  ZELK_TRY(tx, sql::Transaction::begin(db));
  if (auto ok = write_doc(db, item_id, path, stamp, result, written_at); !ok) return ok;
  return tx->commit();
}

// Has to be committed before extraction starts, so that the mark survives a crash. The empty text
// also removes the item's former content from search until the real result is written.
Status mark_doc_pending(sqlite3* db, std::string_view item_id, std::string_view path, const FileStamp& stamp,
                        DocKind kind, std::int64_t now_ms) {
  return upsert_doc(db, item_id, path, stamp, empty_result("pending", kind), now_ms);
}

Result<bool> doc_is_current(sqlite3* db, std::string_view item_id, std::string_view path, const FileStamp& stamp,
                            std::int64_t now_ms) {
  ZELK_TRY(row, read_doc_row(db, item_id));
  return *row && doc_row_is_current(**row, path, stamp, now_ms);
}

// Reports stale items to extract and missing ones to drop, and changes nothing itself. An item
// whose path is empty or not allowed appears in neither list.
Result<IndexCheckResult> check_index_items(sqlite3* db, const std::vector<ItemRef>& items, DbPool& pool,
                                           std::int64_t now_ms) {
  IndexCheckResult out;
  for (const ItemRef& item : items) {
    if (item.path.empty() || !is_path_allowed(pool, item.path)) continue;
    auto stamp = file_mtime_ms(item.path);
    if (!stamp) {
      // Gone (or no longer reachable) is missing; a folder or another
      // non-file is simply not indexed.
      struct stat st {};
      if (::stat(item.path.c_str(), &st) != 0) out.missing.push_back(item.id);
      continue;
    }
    if (kind_from_extension(item.path) == DocKind::None || is_executable_path(item.path)) continue;
    ZELK_TRY(row, read_doc_row(db, item.id));
    if (!*row || !doc_row_is_current(**row, item.path, *stamp, now_ms)) out.stale.push_back(item.id);
  }
  return out;
}

// Unknown ids are skipped and a repeated id counts once, since its second lookup finds nothing. An
// error on one item returns before the commit, so the removals are not committed one by one.
Result<std::uint64_t> remove_docs(sqlite3* db, const std::vector<std::string>& item_ids) {
  ZELK_TRY(tx, sql::Transaction::begin(db));
  std::uint64_t removed = 0;
  for (const auto& item_id : item_ids) {
    ZELK_TRY(id, doc_id(db, item_id));
    if (!*id) continue;
    ZELK_CHECK(run_with_id(db, "DELETE FROM docs_fts WHERE rowid = ?1", **id));
    ZELK_CHECK(run_with_id(db, "DELETE FROM docs WHERE id = ?1", **id));
    ++removed;
  }
  ZELK_CHECK(tx->commit());
  return removed;
}

// An empty keep list removes every document. The ids to delete are collected first, so the
// deletions don't disturb the scan that finds them.
Result<std::uint64_t> prune_docs(sqlite3* db, const std::vector<std::string>& keep) {
  const std::set<std::string_view> kept(keep.begin(), keep.end());
  ZELK_TRY(st, sql::Statement::prepare(db, "SELECT item_id FROM docs"));
  std::vector<std::string> gone;
  for (auto& id : sql::query_string_column(*st))
    if (!kept.contains(id)) gone.push_back(std::move(id));
  return remove_docs(db, gone);
}

Result<IndexStats> query_index_stats(sqlite3* db, const fs::path& db_path) {
  // SUM over no rows is NULL in SQL, so COALESCE is what makes an empty index report 0. The
  // comparison yields 1 or 0, so rows with statuses ok, error, ok add up to 2.
  ZELK_TRY(st, sql::Statement::prepare(
                   db, "SELECT COUNT(*), COALESCE(SUM(status = 'ok'), 0), COALESCE(SUM(chars), 0) FROM docs"));
  ZELK_TRY(row, st->step());
  IndexStats out;
  if (*row) out = {st->column_int(0), st->column_int(1), st->column_int(2), 0};
  for (const auto& file : content_index_files(db_path)) out.bytes += size_or_zero(file);
  return out;
}

Result<std::vector<ContentSearchHit>> search_docs(sqlite3* db, std::string_view query, std::uint64_t limit) {
  const std::string match = fts_match_query(query);
  std::vector<ContentSearchHit> hits;
  // A query that leaves no search terms returns no hits; FTS5 would reject an empty MATCH
  // expression as a syntax error.
  if (match.empty()) return hits;
  // A limit of 0 becomes 1, and the upper bound also keeps the cast to a signed integer from going
  // negative, which SQLite would read as no limit.
  const std::uint64_t clamped = std::clamp<std::uint64_t>(limit, 1, kMaxSearchLimit);
  ZELK_TRY(st, sql::Statement::prepare(db, kSearchSql));
  ZELK_CHECK(st->bind_text(1, match));
  ZELK_CHECK(st->bind_int(2, static_cast<std::int64_t>(clamped)));
  for (;;) {
    auto row = st->step();
    if (!row || !*row) return hits;  // a failure mid-way ends the list
    if (st->column_type(0) != SQLITE_TEXT || st->column_type(1) != SQLITE_TEXT) continue;
    hits.push_back({st->column_text(0), st->column_text(1)});
  }
}

}  // namespace zelk::files_content
