// Archives through the system's archive tool: members are listed by running
// bsdtar (libarchive-tools) as a child process with an argument vector, and
// one member is read by its exact name by our own helper program
// (zelk-archive-entry, libarchive in a child process) under the same time
// and output limits, so a member named like an option or like a pattern
// never steers anything and "a" never answers "a/b".
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "framework/command.h"
#include "platform/linux/child_run.h"

namespace zelk {

inline constexpr std::string_view kSystemTar = "/usr/bin/bsdtar";
inline constexpr std::size_t kTarNamesCap = 16777216;
inline constexpr std::size_t kTarVerboseCap = 33554432;
inline constexpr std::size_t kArchiveEntryCap = 67108864;
inline constexpr std::size_t kArchiveMembersMax = 10000;

struct ArchiveEntry {
  std::string name;
  std::uint64_t size = 0;
};

// Where the programs live; tests point them at stand-ins.
struct ArchiveTools {
  std::string tar = std::string(kSystemTar);
  std::string entry_reader;  // empty: zelk-archive-entry beside this program
  std::chrono::milliseconds time_limit{20000};
};

std::vector<std::string> split_listing_lines(std::string_view text);
std::string unescape_tar_name(std::string_view line);
std::string tar_error_text(const std::vector<std::uint8_t>& stderr_bytes);
std::string child_failure_text(const linux_fs::ChildResult& r);

Result<std::vector<ArchiveEntry>> list_archive(const std::string& path, const ArchiveTools& tools = {});
Result<std::vector<std::uint8_t>> read_archive_entry(const std::string& path, const std::string& entry,
                                                     const ArchiveTools& tools = {});

}  // namespace zelk
