// Files and folders dropped on the window: the drop list (each drop good for
// one use within 60 s), the command that turns drops into grants, and the
// breadth-first folder walk whose listing the folder scan answers too.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include <sqlite3.h>

#include "base/result.h"
#include "commands/app_states.h"
#include "framework/command.h"

namespace zelk {

inline constexpr std::size_t kDropInputMax = 2000;
inline constexpr std::size_t kDropEntriesMax = 2000;
inline constexpr std::size_t kDropIncompleteMax = 1000;
inline constexpr std::size_t kDropWalkDepth = 32;
// The entries of one page of a linked folder's listing (the sync reads page after page).
inline constexpr std::size_t kWatchScanPage = 2000;

// --- the drop list ------------------------------------------------------------

// Remembers dropped paths by their canonical form (paths that cannot be
// opened are skipped), all with the one instant of the drop. Forgets
// entries 60 s old or older, moves a repeated path to the back and keeps
// at most the newest 5000.
void record_dropped_paths(DropAllowlist& list, const std::vector<std::string>& paths,
                          std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// Consumes the drop of `canonical` when it is less than 60 s old at `now`.
bool take_recent_drop(DropAllowlist& list, std::string_view canonical, std::chrono::steady_clock::time_point now);

// --- listings -----------------------------------------------------------------

struct DroppedEntry {
  std::string path;  // as text: invalid UTF-8 replaced by U+FFFD
  std::string name;
  bool is_dir = false;
  std::optional<std::string> parent;
  std::uint64_t size = 0;
  std::string mime_type;
  std::optional<std::uint64_t> mtime;  // ms since 1970; none before it
};

// A place in the breadth-first walk: the folder being listed and the last
// name of it already answered. Names, not counts, so that a file added or
// removed in an earlier folder between two pages moves nothing.
struct WalkCursor {
  std::string folder;
  std::string name;
};

struct DropScanResult {
  std::vector<DroppedEntry> entries;
  std::uint64_t rejected = 0;
  bool truncated = false;
  std::vector<std::string> incomplete;
  // Where the next page of a paged walk starts; none when the walk is whole.
  std::optional<WalkCursor> next;
};

ordered_json to_json(const DroppedEntry& e);
ordered_json to_json(const DropScanResult& r);

// `st` is the metadata the caller read (links not followed for walked children).
DroppedEntry make_dropped_entry(std::string_view path, const std::optional<std::string>& parent, const struct stat& st);
void add_incomplete_path(DropScanResult& r, std::string_view path);
// Lists `root` breadth-first into `r`: names in byte order, hidden names
// skipped, links and sensitive places recorded as incomplete and never
// entered, folders read to depth 31, entries listed to depth 32. Folders are
// opened without following any link, so a link swapped in during the walk
// is not entered.
void walk_dropped_dir(const std::string& root, DropScanResult& r, std::span<const std::string> own_dirs = {});

// One page of the same walk for a linked folder's sync: at most `limit`
// entries after `after` (from the start without it). A full page sets
// `next`. When the cursor's folder is gone the walk cannot resume exactly,
// and the page says `truncated` (the caller then removes nothing).
void walk_dir_page(const std::string& root, DropScanResult& r, const std::optional<WalkCursor>& after,
                   std::size_t limit, std::span<const std::string> own_dirs = {});

// The body of grant_dropped_paths on one connection.
Result<DropScanResult> grant_dropped_entries(sqlite3* db, DropAllowlist& list, const std::vector<std::string>& paths,
                                             std::chrono::steady_clock::time_point now,
                                             std::span<const std::string> own_dirs = {});

}  // namespace zelk
