// The content index store: files-content.db in the data folder, apart from
// zelk.db and its pool. One connection for the whole process, guarded by the
// ContentIndexSlot's lock (a holder that failed by an exception poisons it
// for good); the first successful open of a process turns the "pending" rows
// a killed run left into "crashed", so the file that stopped it is not tried
// again until it changes. The rows: docs (one per library item, with the
// path as the caller gave it, the file's time and size, the extraction's
// status, kind and character count, and the rules' version) and docs_fts,
// the item's text for full-text search under the same rowid.
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <sqlite3.h>

#include "base/db_pool.h"
#include "base/poison_mutex.h"
#include "base/result.h"
#include "commands/files_content/extract_text.h"

namespace zelk::files_content {

inline constexpr std::string_view kPoisonedIndexText = "poisoned lock: another task failed inside";
inline constexpr std::int64_t kRulesVersion = 2;
// How long a "timeout" or "error" row stays current.
inline constexpr std::int64_t kRetryAfterMs = 86400000;
inline constexpr std::uint64_t kDefaultSearchLimit = 20;
inline constexpr std::uint64_t kMaxSearchLimit = 500;

std::filesystem::path content_index_path(const std::filesystem::path& data_dir);
// The database, its "-wal" and its "-shm" file, in that order.
std::vector<std::filesystem::path> content_index_files(const std::filesystem::path& db_path);

// Opens (creating it and its folders) and sets up the database: WAL, normal
// synchronisation, a 5 s busy wait, the two tables.
Result<sqlite3*> open_content_index(const std::filesystem::path& db_path);

using UnixMsClock = std::function<std::int64_t()>;
std::int64_t system_now_ms();

// The process-wide index connection and its lock. Registered once as app
// state; the write-back of an extraction keeps it alive by its shared
// pointer, so a worker that outlives the app finds it whole.
class ContentIndexSlot {
 public:
  explicit ContentIndexSlot(UnixMsClock clock = system_now_ms) : clock_(std::move(clock)) {}
  ~ContentIndexSlot();
  ContentIndexSlot(const ContentIndexSlot&) = delete;
  ContentIndexSlot& operator=(const ContentIndexSlot&) = delete;

  // Runs `op` on the connection to `db_path` under the lock, opening it
  // first when the slot holds none or one to another path (the recovery of
  // "pending" rows runs at the first open that succeeds in the slot's life).
  template <class F>
  auto with(const std::filesystem::path& db_path, F&& op) -> std::invoke_result_t<F, sqlite3*> {
    using R = std::invoke_result_t<F, sqlite3*>;
    auto r = mutex_.run([&]() -> R {
      ZELK_TRY(db, connection(db_path));
      return op(*db);
    });
    if (!r) return fail(r.error());
    return std::move(*r);
  }

  // Closes the connection and deletes the three files (a file that cannot
  // be deleted stays; no error).
  Status clear(const std::filesystem::path& db_path);

  std::int64_t now_ms() const { return clock_(); }

#ifdef ZELK_TEST_HOOKS
  PoisonMutex& mutex_for_test() { return mutex_; }
#endif

 private:
  Result<sqlite3*> connection(const std::filesystem::path& db_path);
  void close();

  PoisonMutex mutex_{kPoisonedIndexText};
  std::optional<std::filesystem::path> path_;
  sqlite3* db_ = nullptr;
  std::atomic<bool> recovered_{false};
  UnixMsClock clock_;
};

// Marks the "pending" rows "crashed" with the time given; answers how many.
Result<std::int64_t> recover_pending_docs(sqlite3* db, std::int64_t now_ms);

struct FileStamp {
  std::int64_t mtime_ms = 0;  // 0 before 1970
  std::int64_t size = 0;
};
// Links followed; nothing when the metadata cannot be read or the path is
// not a regular file.
std::optional<FileStamp> file_mtime_ms(const std::filesystem::path& path);

struct DocRow {
  std::string path;
  std::int64_t mtime = 0;
  std::int64_t size = 0;
  std::string status;
  std::int64_t indexed_at = 0;
  std::int64_t ver = 0;
};
Result<std::optional<DocRow>> read_doc_row(sqlite3* db, std::string_view item_id);

// Whether `row` still stands for the file: byte-equal path, same time and
// size, the current rules, and a "timeout" or "error" not older than a day.
bool doc_row_is_current(const DocRow& row, std::string_view path, const FileStamp& stamp, std::int64_t now_ms);

// Writes the item's row and (for a non-empty text) its text in one
// transaction, replacing what it had.
Status upsert_doc(sqlite3* db, std::string_view item_id, std::string_view path, const FileStamp& stamp,
                  const ExtractResult& result, std::int64_t written_at);
// The item's row as "pending", its earlier text gone, until the result is written.
Status mark_doc_pending(sqlite3* db, std::string_view item_id, std::string_view path, const FileStamp& stamp,
                        DocKind kind, std::int64_t now_ms);
Result<bool> doc_is_current(sqlite3* db, std::string_view item_id, std::string_view path, const FileStamp& stamp,
                            std::int64_t now_ms);

struct ItemRef {
  std::string id;
  std::string path;
};
struct IndexCheckResult {
  std::vector<std::string> stale;
  std::vector<std::string> missing;
};
// The library's items sorted into those whose entry must be rebuilt and
// those whose file is gone; items without a path, outside the grants, of
// no kind or of an executable kind, and folders are in neither list.
Result<IndexCheckResult> check_index_items(sqlite3* db, const std::vector<ItemRef>& items, DbPool& pool,
                                           std::int64_t now_ms);

// All or nothing, in one transaction; an id without an entry counts 0.
Result<std::uint64_t> remove_docs(sqlite3* db, const std::vector<std::string>& item_ids);
Result<std::uint64_t> prune_docs(sqlite3* db, const std::vector<std::string>& keep);

struct IndexStats {
  std::int64_t entries = 0;
  std::int64_t with_text = 0;
  std::int64_t chars = 0;
  std::uint64_t bytes = 0;
};
Result<IndexStats> query_index_stats(sqlite3* db, const std::filesystem::path& db_path);

struct ContentSearchHit {
  std::string item_id;
  std::string snippet;  // matched terms between U+0001 and U+0002
  bool operator==(const ContentSearchHit&) const = default;
};
// Best first; the limit clamped to 1..500; no statement for a query without
// a searchable word; a failure while reading rows ends the list.
Result<std::vector<ContentSearchHit>> search_docs(sqlite3* db, std::string_view query, std::uint64_t limit);

}  // namespace zelk::files_content
