// Package extraction: a plugin zip is written into a staging folder beside
// the plugin folders under entry-count and size caps (declared and actually
// written), unsafe and colliding entry names refused, its base prefix
// removed and its code entry checked; only then is it swapped in as one
// journaled change (plugin_swap), so a failed or killed installation or
// update leaves the working plugin as it was.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/plugin_engine/plugin_swap.h"
#include "commands/plugin_engine/records.h"
#include "base/result.h"

namespace zelk::plugins {

inline constexpr std::size_t kMaxZipEntries = 20000;
inline constexpr std::uint64_t kMaxEntryBytes = 52428800;
inline constexpr std::uint64_t kMaxTotalBytes = 314572800;

// The code entries tried after the declared `main`, in extraction's order.
inline constexpr const char* kFallbackEntries[] = {"index.ts", "index.js", "dist/index.js", "dist/index.mjs",
                                                   "src/index.ts"};

struct ExtractOptions {
  // An update: the new tree's top-level ".backup" is a copy of the folder
  // it replaces (without that folder's own ".backup"), so the rollback point
  // moves only when the new tree is committed.
  bool backup_current = false;
  // When set, a package whose manifest names another id is refused before
  // anything is written, with `id_mismatch_error` as the text.
  std::optional<std::string> expected_id;
  std::string id_mismatch_error;
};

// A package written into a staging folder, checked, not yet in place.
struct StagedPackage {
  StagedTree tree;
  PluginInfo info;
  std::string entry;          // the code entry found, relative to the tree
  std::string declared_main;  // the manifest's `main`
};

// Writes the package at `zip_path` into a staging folder of `plugins_dir`
// and checks it; nothing in `plugins_dir`/<id> is touched.
Result<StagedPackage> stage_plugin_zip(const std::string& zip_path, const std::filesystem::path& plugins_dir,
                                       const ExtractOptions& options = {});

// Prints the "Main entry resolved" line of a tree now in place.
void announce_code_entry(const StagedPackage& staged, const std::filesystem::path& plugins_dir);

// Extracts the package at `zip_path` into `plugins_dir`/<manifest id>: the
// staged tree takes the old folder's place in one step (no rows written).
Result<PluginInfo> extract_plugin_zip(const std::string& zip_path, const std::filesystem::path& plugins_dir,
                                      const ExtractOptions& options = {});

// Appends the names of the folders directly inside `plugins_dir` (links to
// folders count; names that are not UTF-8 and unreadable entries are passed
// over; a folder that cannot be listed adds nothing).
void list_plugin_dirs(const std::filesystem::path& plugins_dir, std::vector<std::string>& names);

// A private copy of a package: the installer copies the named file once and
// hashes, inspects and extracts only this copy, so the file cannot change
// between the checks and the extraction. Removed when destroyed.
class PackageCopy {
 public:
  // Fails with "Cannot open zip file: {}" (the path as given) when the file
  // cannot be read, or the system's message when the copy cannot be written.
  static Result<PackageCopy> make(const std::string& source, const std::filesystem::path& plugins_dir);
  PackageCopy(PackageCopy&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  PackageCopy(const PackageCopy&) = delete;
  ~PackageCopy();
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit PackageCopy(std::filesystem::path p) : path_(std::move(p)) {}
  std::filesystem::path path_;
};

}  // namespace zelk::plugins
