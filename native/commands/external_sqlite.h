// Read-only queries on SQLite files in the user's granted folders
// (read_external_sqlite). The file must lie in a base folder, carry a
// database extension, lie outside the sensitive folders and be granted; it is
// opened read-only, and an authorizer that allows only reading, the
// read-only statement test, a deadline and a row cap bound what the one
// statement may do.
#pragma once
#include <chrono>
#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "base/db_pool.h"
#include "framework/command.h"

namespace zelk {

// The base folders on Linux: "home" is the home folder ($HOME, else the
// password database); "appdata" (the roaming application data of other
// desktops) is the XDG config folder, "localappdata" the XDG data folder.
Result<std::filesystem::path> external_db_base_dir(std::string_view base);

struct ExternalReadLimits {
  std::chrono::milliseconds deadline = std::chrono::seconds(10);
  std::size_t max_rows = 100000;
  std::size_t max_result_bytes = std::size_t{64} << 20;
};

// Opens `path` read-only and answers the rows of the first statement of `sql`.
Result<nlohmann::json> query_external_sqlite(const std::filesystem::path& path, std::string_view sql,
                                             const ExternalReadLimits& limits = {});

Result<nlohmann::json> read_external_sqlite(DbPool& pool, std::string_view base, std::string_view relative_path,
                                            std::string_view sql, const ExternalReadLimits& limits = {});

}  // namespace zelk
