// The program's icon as a file: the window and the tray both take an icon
// file, so the start writes the built-in drawing into the cache folder.
#pragma once
#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace zelk {

// The icon's file name: the application id, as the desktop entry names it.
inline constexpr std::string_view kAppIconFile = "app.zelk.desktop.svg";

// Writes `svg` to `<cache_dir>/icons/<kAppIconFile>` unless the file there
// already holds exactly it, and answers the file's path.
Result<std::filesystem::path> write_app_icon(const std::filesystem::path& cache_dir, std::string_view svg);

}  // namespace zelk
