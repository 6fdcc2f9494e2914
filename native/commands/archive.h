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
// The bytes a listed line stands for (the tool's backslash escapes undone).
std::string unescape_tar_bytes(std::string_view line);
// The same as text, invalid UTF-8 as U+FFFD.
std::string unescape_tar_name(std::string_view line);
// A member's name as text, the same in the listing and in the reader: UTF-8
// as it is; in a zip, a name that is not UTF-8 (an old tool's, without the
// UTF-8 mark) in the DOS code page 437, zip's own default; anything else
// invalid as U+FFFD.
std::string archive_member_text(std::string_view raw, bool zip);
// Whether a file's first bytes are a zip's (a local header, or the end
// record of an empty zip).
bool starts_like_zip(std::string_view head);
std::string tar_error_text(const std::vector<std::uint8_t>& stderr_bytes);
std::string child_failure_text(const linux_fs::ChildResult& r);

Result<std::vector<ArchiveEntry>> list_archive(const std::string& path, const ArchiveTools& tools = {});
Result<std::vector<std::uint8_t>> read_archive_entry(const std::string& path, const std::string& entry,
                                                     const ArchiveTools& tools = {});

}  // namespace zelk
