// The process-wide state objects that run() registers at start-up, in this
// order: TraySettings (commands/launch.h), SharedHttpClient, E2eeState
// (commands/e2ee_cmds.h), AppLockState (commands/applock.h), DropAllowlist,
// FilesWatch. Each guards its content with its own mutex; the modules that
// use them extend these records.
#pragma once
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/folder_watch.h"

namespace zelk {

// The HTTP client shared by the OAuth commands (the oauth module's).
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

// Folder watching: the watched roots, the instant of the last change per
// root (with the forwarder's condition variable) and the current watcher,
// each behind its own mutex. Lock order: watcher, then roots, then pending.
struct FilesWatch {
  struct Roots {
    std::mutex mutex;
    std::vector<std::string> list;
  };
  struct Pending {
    std::mutex mutex;
    std::condition_variable cv;
    std::map<std::string, std::chrono::steady_clock::time_point> due;
    bool stopping = false;
  };
  std::shared_ptr<Roots> roots = std::make_shared<Roots>();
  std::shared_ptr<Pending> pending = std::make_shared<Pending>();
  std::mutex watcher_mutex;
  std::unique_ptr<linux_fs::FolderWatcher> watcher;
  // The forwarder thread, started by the first watch; it ends with the state.
  std::once_flag forwarder_once;
  std::thread forwarder;

  FilesWatch() = default;
  FilesWatch(const FilesWatch&) = delete;
  FilesWatch& operator=(const FilesWatch&) = delete;
  ~FilesWatch() {
    {
      std::lock_guard lock(pending->mutex);
      pending->stopping = true;
    }
    pending->cv.notify_all();
    if (forwarder.joinable()) forwarder.join();
  }
};

inline constexpr std::chrono::seconds kDropAllowlistAge{60};
inline constexpr std::size_t kDropAllowlistMax = 5000;

}  // namespace zelk
