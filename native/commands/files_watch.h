// Watching granted folders: the set of watched roots (guarded, nested roots
// merged, at most 32 of the first 128 paths), the change notes per root and
// the forwarder that emits "files:watch-changed" once a root has been quiet
// for 1.5 s; and the scan of one granted folder in the drop listing's form.
#pragma once
#include <chrono>
#include <string>
#include <vector>

#include "commands/app_states.h"
#include "base/db_pool.h"
#include "framework/command.h"
#include "platform/linux/folder_watch.h"

namespace zelk {

inline constexpr std::size_t kWatchPathsExamined = 128;
inline constexpr std::size_t kWatchRootsMax = 32;
inline constexpr std::chrono::milliseconds kWatchQuiet{1500};
inline constexpr std::string_view kWatchChangedEvent = "files:watch-changed";

std::vector<std::string> normalize_watch_roots(const std::vector<std::string>& paths, DbPool& pool);

// Records the event's paths against the root that holds each (the longest
// one; a later root wins a tie). Paths with a component beginning with "."
// or "~$" are ignored, the root's own components included.
void note_watch_event(FilesWatch::Roots& roots, FilesWatch::Pending& pending, const linux_fs::FolderEvent& event,
                      std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// Blocks until at least one root has been quiet for 1.5 s and takes those
// roots; answers empty only when the state is stopping.
std::vector<std::string> take_settled_roots(FilesWatch::Pending& pending);

}  // namespace zelk
