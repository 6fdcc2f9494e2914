/*
 * Resolves dropped paths on disk, then merges them into the mutex-guarded list, where the latest
 * recorded stand last.
 */
#include "lib/app_states.h"

#include <algorithm>
#include <filesystem>

namespace zelk {

void record_dropped_paths(DropAllowlist& list, const std::vector<std::string>& paths,
                          std::chrono::steady_clock::time_point now) {
  // Disk lookups finish before the lock is taken, so a slow one holds nobody up.
  std::vector<std::string> canonical;
  for (const auto& p : paths) {
    std::error_code ec;
    auto c = std::filesystem::canonical(p, ec);
    if (!ec) canonical.push_back(c.string());
  }
  std::lock_guard lock(list.mutex);
  std::erase_if(list.entries, [&](const DropAllowlist::Entry& e) { return now - e.at > kDropAllowlistAge; });
  for (auto& c : canonical) {
    // A path dropped again moves to the end with a fresh time.
    std::erase_if(list.entries, [&](const DropAllowlist::Entry& e) { return e.path == c; });
    list.entries.push_back({std::move(c), now});
  }
  // Of 5003 entries, the first three go.
  if (list.entries.size() > kDropAllowlistMax)
    list.entries.erase(list.entries.begin(), list.entries.end() - static_cast<std::ptrdiff_t>(kDropAllowlistMax));
}

}  // namespace zelk
