// Prepared plugin statements kept with a pooled connection between commands,
// so a repeated db_query or db_execute skips its prepare and the
// confinement check of its program, and the keyword guard and table-name
// rewrite of its text (pure functions of the plugin and the text, kept as
// their result: the rewritten text). A kept statement is handed out only
// for the same plugin, the same text and the same rights (read only or
// writing), only while main's schema version is the one it was
// checked against, only while the plugin rules' generation has not moved
// (a plugin removed, disabled or reloaded), and only while SQLite has not
// expired it; anything else drops it and the caller prepares and checks
// anew.
#pragma once
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <optional>
#include <unordered_map>
#include <vector>

#include <sqlite3.h>

#include "base/db_pool.h"
#include "base/result.h"

namespace zelk {

using StmtPtr = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;

// The generation of the plugins' rights: bumped whenever a plugin's tables or
// standing change outside the schema (removed, disabled, reloaded), so no
// statement kept from before is used again. Process-wide state.
class PluginSqlGeneration {
 public:
  std::uint64_t current() const { return value_.load(std::memory_order_acquire); }
  void bump() { value_.fetch_add(1, std::memory_order_acq_rel); }

 private:
  std::atomic<std::uint64_t> value_{0};
};

// What a kept statement was checked under.
struct StatementStamp {
  std::int64_t schema_version = 0;
  std::uint64_t generation = 0;
};

class PluginStatementCache : public ConnectionAttachment {
 public:
  static constexpr std::size_t kCapacity = 32;

  explicit PluginStatementCache(std::size_t capacity = kCapacity) : capacity_(capacity) {}
  ~PluginStatementCache() override = default;

  // The key of one statement: plugin, rights and the plugin's own text.
  static std::string key(std::string_view plugin_id, bool write_allowed, std::string_view text);

  struct Kept {
    StmtPtr stmt;
    // The prefixed tables the authorizer saw it write when it was compiled.
    std::vector<std::string> written_tables;
  };
  // The kept statement for `key`, taken out of the cache (reset, bindings
  // cleared), when it was checked under `now` and SQLite still holds it
  // valid; otherwise nothing (a stale entry is finalized).
  std::optional<Kept> take(const std::string& key, const StatementStamp& now);
  // Keeps a statement that ran to its end under the checks, with the stamp
  // it was checked under and the text it was prepared from; the least
  // recently used one goes when full.
  void put(std::string key, StmtPtr stmt, const StatementStamp& stamp, std::vector<std::string> written_tables,
           std::string rewritten = {});
  // The rewritten text kept for `key` (its text passed the guard and the
  // rewrite), whether or not the statement is still valid; null when none
  // is kept.
  const std::string* rewritten_text(const std::string& key) const;

  std::size_t size() const { return entries_.size(); }

  // Brings the connection's copy of the schema up to the open transaction's
  // and answers its version: a kept statement reading the version through
  // the schema, so that its step first reloads a copy another connection's
  // change made stale. Statements prepared after it compile against the
  // tables as they are, so the program checked is the program that runs.
  Result<std::int64_t> load_current_schema(sqlite3* db);

  // Runs a statement of the command's own transaction (BEGIN, BEGIN
  // IMMEDIATE, COMMIT; a literal) from one kept prepared, with sql::exec's
  // error text.
  Status run_kept(sqlite3* db, std::string_view sql);

  // The connection's cache, made on first use.
  static PluginStatementCache& of(DbConnection& conn);

 private:
  struct Entry {
    std::string key;
    StmtPtr stmt;
    std::vector<std::string> written_tables;
    StatementStamp stamp;
    int reprepares = 0;  // SQLite's count when the statement was kept
    std::string rewritten;
  };
  std::size_t capacity_;
  std::list<Entry> entries_;  // most recently used first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
  StmtPtr schema_probe_{nullptr, &sqlite3_finalize};
  struct KeptText {
    std::string_view sql;
    StmtPtr stmt{nullptr, &sqlite3_finalize};
  };
  std::vector<KeptText> transaction_steps_;
};

// Whether SQLite recompiled the statement since `before` (its count of
// automatic re-preparations): a program that ran was then not the checked one.
inline int statement_reprepares(sqlite3_stmt* stmt) {
  return sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_REPREPARE, 0);
}

}  // namespace zelk
