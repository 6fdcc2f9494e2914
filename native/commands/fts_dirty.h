// FtsDirtyState: which full-text indexes of plugin tables must be looked up
// before their next search (whether they exist and are in step, see
// fts_step.h), after a write of their plugin that may have changed a table's
// definition. A key is the plugin id, "/" and the table name in ASCII lower
// case (SQLite table names ignore case, so a write to Notes and a search of
// notes meet). The set lives in memory only, so an index is also looked up
// once by each process before its first search.
#pragma once
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/result.h"
#include "base/poison_mutex.h"

namespace zelk {

class FtsDirtyState {
 public:
  static std::string key(std::string_view plugin_id, std::string_view table);

  // Marks the table's index stale; false when the lock is poisoned (the
  // callers then skip the marking silently).
  bool mark(std::string_view plugin_id, std::string_view table);
  // True when the index must be refilled before a search.
  Result<bool> needs_refill(std::string_view plugin_id, std::string_view table);
  // After a refill: the index is fresh until the next mark.
  bool mark_fresh(std::string_view plugin_id, std::string_view table);
  Result<bool> is_marked(std::string_view plugin_id, std::string_view table);

  // The turn of one index build (made or refilled whole) of this process.
  // Builds run one at a time: each holds the database's write lock while it
  // reads its whole table, and several started together (the global search's
  // first query asks every feature at once) would each wait on SQLite's busy
  // timeout instead, the last failing with "database is locked" once the
  // others took longer than it. Waiting here costs no connection.
  std::unique_lock<std::mutex> build_turn() { return std::unique_lock(builds_); }

#ifdef ZELK_TEST_HOOKS
  void poison_for_test() { mutex_.poison_for_test(); }
#endif

 private:
  PoisonMutex mutex_{"FtsDirtyState lock poisoned: poisoned lock: another task failed inside"};
  std::mutex builds_;
  std::unordered_set<std::string> dirty_;
  std::unordered_set<std::string> refilled_;
};

}  // namespace zelk
