// The stale-index set of the full-text search.
#include "commands/fts_dirty.h"

#include <fmt/format.h>

namespace zelk {

namespace {
Result<bool> poisoned_error() {
  return fail(fmt::format("FtsDirtyState lock poisoned: {}", "poisoned lock: another task failed inside"));
}
}  // namespace

std::string FtsDirtyState::key(std::string_view plugin_id, std::string_view table) {
  std::string k(plugin_id);
  k.push_back('/');
  for (char c : table) k.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
  return k;
}

bool FtsDirtyState::mark(std::string_view plugin_id, std::string_view table) {
  std::string k = key(plugin_id, table);
  std::lock_guard lock(mutex_);
  if (poisoned_) return false;
  dirty_.insert(std::move(k));
  return true;
}

Result<bool> FtsDirtyState::needs_refill(std::string_view plugin_id, std::string_view table) {
  std::string k = key(plugin_id, table);
  std::lock_guard lock(mutex_);
  if (poisoned_) return poisoned_error();
  return dirty_.contains(k) || !refilled_.contains(k);
}

bool FtsDirtyState::mark_fresh(std::string_view plugin_id, std::string_view table) {
  std::string k = key(plugin_id, table);
  std::lock_guard lock(mutex_);
  if (poisoned_) return false;
  dirty_.erase(k);
  refilled_.insert(std::move(k));
  return true;
}

Result<bool> FtsDirtyState::is_marked(std::string_view plugin_id, std::string_view table) {
  std::string k = key(plugin_id, table);
  std::lock_guard lock(mutex_);
  if (poisoned_) return poisoned_error();
  return dirty_.contains(k);
}

}  // namespace zelk
