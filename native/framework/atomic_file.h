// Writing a file so that a crash never leaves it half written: the bytes go
// to a temporary file beside it, which is flushed to disk and renamed over
// the old one.
#pragma once
#include <filesystem>
#include <string_view>

#include "framework/result.h"

namespace zelk {

// Errors are the system's texts ("<description> (os error N)"); `mode` is the
// written file's mode.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0644);

// Flushes a folder's entries (a rename or creation in it) to disk.
Status fsync_dir(const std::filesystem::path& dir);

}  // namespace zelk
