// Writing a file so that a crash never leaves it half written: the bytes go
// to a temporary file beside it, which is flushed to disk and renamed over
// the old one. Temporary files carry a reserved prefix, the writer's process
// id and a random part, so no caller's own file name can ever be taken for
// one, and the ones a killed run left behind are found and removed at start.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zelk {

// Every temporary file or folder this program creates beside a target starts
// with this prefix: ".zelk-tmp-<pid>-<16 hex digits>".
inline constexpr std::string_view kTempPrefix = ".zelk-tmp-";

// A fresh temporary name (not a path) for this process.
std::string temp_file_name();

// True for a name of the reserved form (prefix, digits, "-", anything).
bool is_temp_file_name(std::string_view name);

// A temporary name is stale when the process that made it has ended, or when
// it is more than a day old (a process id can be reused after a restart).
// Removes the stale temporary files and folders directly in `dir` (and, with
// `recursive`, in every folder below it, links not followed); answers how
// many were removed. Never fails: what cannot be read or removed stays.
bool is_stale_temp_file(const std::filesystem::path& path);
std::size_t remove_stale_temp_files(const std::filesystem::path& dir, bool recursive = false);

// Errors are the system's texts ("<description> (os error N)"); `mode` is the
// written file's mode.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0644);

// Creates an empty file of a fresh temporary name in `dir` (never replacing
// anything) and answers its path; the caller fills it and renames it.
Result<std::filesystem::path> create_temp_file(const std::filesystem::path& dir, unsigned mode = 0600);

// Flushes a file's content to disk.
Status fsync_file(const std::filesystem::path& path);

// Flushes a folder's entries (a rename or creation in it) to disk.
Status fsync_dir(const std::filesystem::path& dir);

// Renames `from` to `to` only when nothing is at `to`; an existing target
// fails with EEXIST's text and stays untouched.
Status rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Swaps two existing paths (files or folders) in one step: no moment exists
// at which either name is missing. Fails with EINVAL's text where the file
// system cannot do it.
Status exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace zelk
