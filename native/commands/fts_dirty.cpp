// The stale-index set of the full-text search.
#include "commands/fts_dirty.h"
#include "base/ascii.h"

namespace zelk {

// The slash keeps id and table apart. Only the table is lowercased, so plugin ids that differ in
// case get separate keys.
std::string FtsDirtyState::key(std::string_view plugin_id, std::string_view table) {
  std::string k(plugin_id);
  k.push_back('/');
  k += ascii_lower(table);
  return k;
}

bool FtsDirtyState::mark(std::string_view plugin_id, std::string_view table) {
  std::string k = key(plugin_id, table);
  return mutex_.run([&] { dirty_.insert(std::move(k)); }).has_value();
}

// A table never refilled in this process counts like a marked one: a first search gets true, after
// mark_fresh false, and after a later mark true again, although the key is still in refilled_.
Result<bool> FtsDirtyState::needs_refill(std::string_view plugin_id, std::string_view table) {
  std::string k = key(plugin_id, table);
  return mutex_.run([&] { return dirty_.contains(k) || !refilled_.contains(k); });
}

bool FtsDirtyState::mark_fresh(std::string_view plugin_id, std::string_view table) {
  std::string k = key(plugin_id, table);
  return mutex_
      .run([&] {
        // erase comes first because the insert moves k away.
        dirty_.erase(k);
        refilled_.insert(std::move(k));
      })
      .has_value();
}

Result<bool> FtsDirtyState::is_marked(std::string_view plugin_id, std::string_view table) {
  std::string k = key(plugin_id, table);
  return mutex_.run([&] { return dirty_.contains(k); });
}

}  // namespace zelk
