// The application's per-user folders.
#pragma once
#include <filesystem>

namespace zelk {

// Per-user folders named after the application identifier. An empty path
// means the platform could not name that folder.
struct AppPaths {
  std::filesystem::path data_dir;      // roaming application data (zelk.db, settings files)
  std::filesystem::path config_dir;
  std::filesystem::path cache_dir;     // application cache (thumbs, plugin downloads)
  std::filesystem::path log_dir;
  std::filesystem::path resource_dir;  // read-only resources beside the program
  std::filesystem::path temp_dir;
};

}  // namespace zelk
