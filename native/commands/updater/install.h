// Installing a verified update package over the program's files. The
// package is a zip of plain files that sit directly in the program's folder
// (the program and its helper programs). The install is one journaled
// change: every file is written and flushed in a staging folder beside the
// program's files, then a journal naming them is put in place, then each is
// renamed over its old file. A kill before the journal leaves the old files
// (the staging folder is removed at the next start); a kill after it is
// finished at the next start, which renames what is still staged. So the
// folder always ends up holding either the old files or the new ones. A
// folder that cannot be written fails before anything changed.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "commands/snapshots.h"

namespace zelk::updater {

inline constexpr std::size_t kMaxPackageFiles = 256;
inline constexpr std::uint64_t kMaxPackageBytes = 1ull << 30;  // uncompressed, all files

struct PackageFile {
  std::string name;
  std::string bytes;
  unsigned mode = 0644;
};

// True for a name a package may carry: a plain file name of letters, digits,
// ".", "_", "+" and "-", at most 128 characters, not starting with a dot.
bool valid_package_name(std::string_view name);

// Reads the zip in memory: every entry a plain file with a valid name, no
// two alike, within the caps (declared and as read). The mode is the
// entry's own permission bits (at most 0755), else 0644.
Result<std::vector<PackageFile>> read_update_package(std::string_view zip_bytes);

// The file operations of an install (the restore's, plus making the staging
// folder and its files); tests replace them to stop an install at any step.
class InstallOps : public RestoreFileOps {
 public:
  // A new folder (0700); fails when anything is there.
  virtual Status make_dir(const std::filesystem::path& path);
  // A new file with `bytes` and `mode`, flushed; fails when anything is there.
  virtual Status write_new_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode);
  virtual Status remove_tree(const std::filesystem::path& path);
};
InstallOps& real_install_ops();

// Names inside a staging folder.
inline constexpr const char* kStagedFiles = "files";
inline constexpr const char* kUpdateJournal = "journal";

Status install_package(const std::filesystem::path& program_dir, const std::vector<PackageFile>& files,
                       InstallOps& ops = real_install_ops());

// At start: finishes every install a killed run left journaled and removes
// the staging folders of runs that have ended. Answers how many were finished.
std::size_t finish_interrupted_installs(const std::filesystem::path& program_dir, InstallOps& ops = real_install_ops());

}  // namespace zelk::updater
