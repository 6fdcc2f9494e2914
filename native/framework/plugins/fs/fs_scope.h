// The file-system scope of the `fs` plugin: the static entries of the
// permission set ("$APPCACHE", "$APPCACHE/**") resolved to real folders, plus
// the paths the user picks in the open and save dialogs during this run.
// Every path is made absolute and canonical (symlinks resolved, ".." folded)
// before it is matched, so neither ".." nor a symlink leads out of the scope.
#pragma once
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.h"

namespace zelk::plugins {

class FsScope {
 public:
  enum class Depth { Exact, Children, Recursive };
  struct Entry {
    std::filesystem::path base;  // canonical
    Depth depth;
  };

  FsScope() = default;
  // Static entries: a path pattern "X" (exact), "X/*" (direct children) or
  // "X/**" (everything below), with "$APPCACHE" standing for `app_cache`.
  FsScope(const std::vector<std::string>& patterns, const std::filesystem::path& app_cache);

  void allow(const std::filesystem::path& path, Depth depth);
  // A dialog pick: a file exactly; a folder with its direct children, or
  // with everything below it when `recursive`.
  void allow_picked(const std::filesystem::path& path, bool recursive);

  // The canonical form of `path` when the scope allows it, else
  // "forbidden path: " and the path as given.
  Result<std::filesystem::path> check(const std::string& path) const;

  std::vector<Entry> entries() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

// Absolute and canonical: the existing part of the path with its symlinks
// resolved, the rest folded lexically. Fails on a relative or empty path.
Result<std::filesystem::path> canonical_path(const std::string& path);

}  // namespace zelk::plugins
