// Writing a file so that a crash never leaves it half written: the bytes go
// to a temporary file beside it, which is flushed to disk and renamed over
// the old one.
#pragma once
#include <filesystem>
#include <string_view>

#include "framework/result.h"

namespace zelk {

// `mode` applies to a newly created file.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0644);

}  // namespace zelk
