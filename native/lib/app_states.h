// The process-wide state objects that run() registers at start-up, in this
// order: TraySettings (commands/launch.h), SharedHttpClient, E2eeState
// (commands/e2ee_cmds.h), AppLockState (commands/applock.h), DropAllowlist,
// FilesWatch. Each guards its content with its own mutex; the modules that
// use them extend these records.
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zelk {

// The HTTP client shared by the OAuth commands (the network module's).
struct SharedHttpClient {
  std::mutex mutex;
};

// Canonical paths dropped on the window recently, which the drop-grant
// commands may grant without a dialog.
struct DropAllowlist {
  struct Entry {
    std::string path;
    std::chrono::steady_clock::time_point at;
  };
  std::mutex mutex;
  std::vector<Entry> entries;
};

// The watched folders and the pending changes per folder, each behind its own mutex.
struct FilesWatch {
  std::mutex folders_mutex;
  std::vector<std::string> folders;
  bool running = false;
  std::mutex pending_mutex;
  std::map<std::string, std::chrono::steady_clock::time_point> pending;
};

inline constexpr std::chrono::seconds kDropAllowlistAge{60};
inline constexpr std::size_t kDropAllowlistMax = 5000;

// Remembers dropped paths (canonicalised; paths that do not exist are
// skipped), forgetting entries older than 60 s and keeping at most 5000.
void record_dropped_paths(DropAllowlist& list, const std::vector<std::string>& paths,
                          std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

}  // namespace zelk
