// Whole-file writes that readers never see half done: the content goes to a
// companion file, is flushed to disk, and replaces the target by a rename;
// the folder is flushed too, so the rename survives a power cut.
#pragma once
#include <filesystem>
#include <string_view>

#include <sys/types.h>

#include "framework/result.h"

namespace zelk {

// Writes `content` to `target` + ".tmp" (created or truncated with `mode`),
// fsyncs it, renames it over `target` and fsyncs the folder. Errors are the
// system's texts ("<description> (os error N)").
Status write_file_atomic(const std::filesystem::path& target, std::string_view content, mode_t mode = 0600);

// Flushes a folder's entries (a rename or creation in it) to disk.
Status fsync_dir(const std::filesystem::path& dir);

}  // namespace zelk
