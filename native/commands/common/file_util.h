// Small file helpers the plugin engine shares: whole-file reads with a byte
// cap, tree copies and path containment.
#pragma once
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/posix.h"
#include "base/result.h"

namespace zelk::plugins {

// Reads a whole file; fails with the system's message when it cannot be
// opened or read, or when it holds more than `max_bytes`.
Result<std::string> read_file_bytes(const std::filesystem::path& path, std::uint64_t max_bytes = UINT64_MAX);

// Reads a whole file that must be UTF-8 text.
Result<std::string> read_utf8_file(const std::filesystem::path& path, std::uint64_t max_bytes = UINT64_MAX);

// True when `inner` equals `outer` or lies under it, compared component by
// component (both are expected in canonical form).
bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

// Writes one console line (the engine's progress and security lines go to
// the standard output or error, not to the log).
void console_line(std::FILE* stream, std::string_view line);

// Copies a folder tree; links are not followed and not copied (a package
// never brings any). Every failure answers the system's message.
Status copy_dir_recursive(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies the top-level entries of `from` into `to` (folders whole, links
// passed over, files replaced), leaving out the entry named `skip`; a file
// that cannot be copied fails with `file_error` and its path (the system's
// message when `file_error` is empty).
Status copy_entries(const std::filesystem::path& from, const std::filesystem::path& to, std::string_view skip,
                    std::string_view file_error);

using posix::errno_text;

}  // namespace zelk::plugins
