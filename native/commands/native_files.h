// Native reads of granted files: the whole file (as a JSON array of bytes),
// a preview of its first bytes (raw body), the texts of a chunk of files in
// one call, and a file's metadata. The commands run
// on the event-loop thread; each passes the path guard and then reads
// through the very descriptor the guard checked.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/ipc.h"
#include "framework/command.h"
#include "platform/linux/fs_open.h"

namespace zelk {

inline constexpr std::uint64_t kMaxNativeRead = 536870912;     // 512 MiB
inline constexpr std::uint64_t kMaxPreviewBytes = 104857600;   // 100 MiB

// Reads the regular file behind `opened` (opened without blocking, through
// its descriptor), at most `limit` bytes. With `fail_over_limit` a file that
// holds more than `limit` bytes, even one that grew after it was measured,
// fails with `too_large(size)`; otherwise it is cut at `limit`.
struct ReadRule {
  std::uint64_t limit;
  bool fail_over_limit;
  std::string (*too_large)(std::uint64_t size);
};
Result<std::vector<std::uint8_t>> read_opened_file(const linux_fs::OpenedPath& opened, const ReadRule& rule);

// The regular file behind `opened`, opened for reading (without blocking)
// through its descriptor and checked to be the same file; a folder answers
// the system's text, anything else that is no regular file (FIFOs, devices,
// files of /proc and the like) "Chỉ đọc được file thường".
Result<linux_fs::UniqueFd> open_regular_for_reading(const linux_fs::OpenedPath& opened);

Result<std::vector<std::uint8_t>> read_whole_file(const linux_fs::OpenedPath& opened);
Result<std::vector<std::uint8_t>> read_file_preview(const linux_fs::OpenedPath& opened, std::optional<std::uint64_t> max_bytes);
// The texts of a chunk of files read in one call: at most this many paths,
// and reading stops before a file that would take the texts past this many
// bytes (the first file is always read, up to its own limit).
inline constexpr std::size_t kTextChunkFilesMax = 200;
inline constexpr std::uint64_t kTextChunkBytesMax = 8388608;  // 8 MiB

// Bytes as the page's UTF-8 decoder reads them: a byte order mark at the
// start dropped, each ill-formed sequence one U+FFFD.
std::string text_of_bytes(std::span<const std::uint8_t> bytes);

// `given` is the path as the caller wrote it: name, mimeType and path come from it.
Result<json> file_metadata(const linux_fs::OpenedPath& opened, std::string_view given);

}  // namespace zelk
