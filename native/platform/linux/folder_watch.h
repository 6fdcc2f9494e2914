// Recursive folder watching on inotify: one watch per folder, folders
// created later are added (and scanned, so what was written into them
// before their watch existed is reported too), removed folders drop out.
// Events are delivered on the watcher's own thread; none arrive once the
// watcher is destroyed. Reads and opens are not watched at all.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"

namespace zelk::linux_fs {

struct FolderEvent {
  enum class Kind { Create, Modify, Remove, Rename, Other };
  Kind kind = Kind::Other;
  std::vector<std::string> paths;  // absolute: the watched folder's path and the changed name
};

// An event, or the text of an error the watcher met (a folder it could not add).
using FolderEventHandler = std::function<void(Result<FolderEvent>)>;

class FolderWatcher {
 public:
  // Starts the watcher's thread.
  static Result<std::unique_ptr<FolderWatcher>> create(FolderEventHandler handler);
  ~FolderWatcher();
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;

  // Watches `root` and every folder below it (links are not followed;
  // names beginning with "." or "~$" are not entered). Fails with the
  // system's text when the root, or a folder below it, cannot be watched.
  Status watch_recursive(const std::string& root);

  // When the kernel's queue overflows, events were lost: the handler then
  // receives one Other event naming every watched root.
 private:
  FolderWatcher(int inotify_fd, int wake_fd, FolderEventHandler handler);
  void run();
  // Adds watches for `folder` and below; the names found are appended to
  // `found` (for folders created after the watch started). Holds mutex_.
  Status add_tree(const std::string& folder, std::vector<std::string>* found);
  void handle(const char* buf, std::size_t len);

  int inotify_fd_;
  int wake_fd_;
  FolderEventHandler handler_;
  std::mutex mutex_;
  std::map<int, std::string> folders_;  // watch descriptor → folder path
  std::vector<std::string> roots_;
  std::thread thread_;
};

}  // namespace zelk::linux_fs
