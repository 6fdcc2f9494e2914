/*
 * Keeps prepared statements in a list ordered by use, with an index of string views into the keys
 * stored in that list. A caller builds a key, takes the statement out, runs it and puts it back,
 * so a statement in use is absent from the cache and has one owner. The views tie the two
 * containers together: an index entry must not be used once its list entry is gone. The schema
 * probe and the transaction steps are kept apart from the list and are never evicted.
 */
#include "commands/plugin_statements.h"

#include <algorithm>

namespace zelk {

std::string PluginStatementCache::key(std::string_view plugin_id, bool write_allowed, std::string_view text) {
  std::string k;
  // The 3 covers two NULs and the rights letter: "p" reading "SELECT 1" gives 1 + 8 + 3 = 12
  // bytes. The rights are part of the key, so a statement checked for writing is not found by a
  // read.
  k.reserve(plugin_id.size() + text.size() + 3);
  k.append(plugin_id);
  k.push_back('\0');
  k.push_back(write_allowed ? 'w' : 'r');
  k.push_back('\0');
  k.append(text);
  return k;
}

// The pointer leads into the cache entry, so it lasts only until that entry is taken, replaced or
// evicted. A lookup does not count as a use.
const std::string* PluginStatementCache::rewritten_text(const std::string& key) const {
  auto found = index_.find(key);
  if (found == index_.end() || found->second->rewritten.empty()) return nullptr;
  return &found->second->rewritten;
}

std::optional<PluginStatementCache::Kept> PluginStatementCache::take(const std::string& key,
                                                                   const StatementStamp& now) {
  auto found = index_.find(key);
  if (found == index_.end()) return std::nullopt;
  auto it = found->second;
  // Erased first, while the key it views is still intact in the list entry.
  index_.erase(found);
  Entry entry = std::move(*it);
  entries_.erase(it);
  // Checked against another schema or other rights, expired by SQLite (it
  // would be recompiled unchecked at its next step), or recompiled since it
  // was kept: finalized, never handed out.
  sqlite3_stmt* st = entry.stmt.get();
  if (entry.stamp.schema_version != now.schema_version || entry.stamp.generation != now.generation ||
      sqlite3_expired(st) || statement_reprepares(st) != entry.reprepares)
    return std::nullopt;
  // Reset leaves bound values in place, so they are cleared separately; otherwise a parameter the
  // next caller leaves unbound would keep the old value.
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
  // The rewritten text goes with the entry, so a caller that wants to keep it copies it before
  // taking and passes it to put again.
  return Kept{std::move(entry.stmt), std::move(entry.written_tables)};
}

void PluginStatementCache::put(std::string key, StmtPtr stmt, const StatementStamp& stamp,
                               std::vector<std::string> written_tables, std::string rewritten) {
  // Returning here finalizes the statement, as this function already owns it.
  if (!stmt || capacity_ == 0) return;
  if (auto found = index_.find(key); found != index_.end()) {
    entries_.erase(found->second);
    index_.erase(found);
  }
  sqlite3_reset(stmt.get());
  const int reprepares = statement_reprepares(stmt.get());
  entries_.push_front(
      Entry{std::move(key), std::move(stmt), std::move(written_tables), stamp, reprepares, std::move(rewritten)});
  // The view is taken from the list entry because the parameter was moved from. List nodes stay
  // where they are, so view and iterator hold until the entry is erased.
  index_.emplace(entries_.front().key, entries_.begin());
  while (entries_.size() > capacity_) {
    // The index goes first, since its key lies in the entry about to be destroyed. With room for
    // 32, the 33rd statement pushes out the one at the back.
    index_.erase(entries_.back().key);
    entries_.pop_back();
  }
}

Result<std::int64_t> PluginStatementCache::load_current_schema(sqlite3* db) {
  // Unlike PRAGMA schema_version, the table form checks the connection's
  // copy of the schema before it reads (and recompiles itself when stale).
  if (!schema_probe_) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT schema_version FROM main.pragma_schema_version", -1, &raw, nullptr) !=
        SQLITE_OK)
      return fail(sqlite3_errmsg(db));
    schema_probe_.reset(raw);
  }
  sqlite3_stmt* st = schema_probe_.get();
  if (sqlite3_step(st) != SQLITE_ROW) {
    // Copied before the reset, because SQLite's message buffer may change with the next call.
    std::string error = sqlite3_errmsg(db);
    sqlite3_reset(st);
    return fail(std::move(error));
  }
  const std::int64_t version = sqlite3_column_int64(st, 0);
  // Ends the probe's read, so it does not stay active on the connection.
  sqlite3_reset(st);
  return version;
}

// Steps once and ignores any row. The text is kept as a view, so it must outlive the cache, as a
// literal does.
Status PluginStatementCache::run_kept(sqlite3* db, std::string_view sql) {
  auto it = std::find_if(transaction_steps_.begin(), transaction_steps_.end(),
                         [&](const KeptText& k) { return k.sql == sql; });
  if (it == transaction_steps_.end()) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
      sqlite3_finalize(raw);
      return fail(sqlite3_errmsg(db));
    }
    transaction_steps_.push_back({sql, StmtPtr(raw, &sqlite3_finalize)});
    it = transaction_steps_.end() - 1;
  }
  sqlite3_stmt* st = it->stmt.get();
  const int rc = sqlite3_step(st);
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::string error = sqlite3_errmsg(db);
    sqlite3_reset(st);
    return fail(std::move(error));
  }
  sqlite3_reset(st);
  return {};
}

PluginStatementCache& PluginStatementCache::of(DbConnection& conn) {
  auto& slot = conn.attachment();
  // The cast gives null for an empty slot and for an attachment of another type; the latter is
  // destroyed when the new cache replaces it.
  if (auto* cache = dynamic_cast<PluginStatementCache*>(slot.get())) return *cache;
  slot = std::make_unique<PluginStatementCache>();
  return static_cast<PluginStatementCache&>(*slot);
}

}  // namespace zelk
