// The development update list (marketplace/plugin-updates.json) and the
// version order that decides whether an entry is newer than what is
// installed.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace zelk::plugins {

struct PluginUpdateInfo {
  std::string latest_version;
  std::string changelog;
  std::string download_url;
  std::string release_date;
};

nlohmann::ordered_json to_json(const PluginUpdateInfo& u);
// Reads the `updateInfo` argument: all four members required, each a string.
Result<PluginUpdateInfo> update_info_from_json(const nlohmann::json& v);

using VersionTriple = std::array<std::uint64_t, 3>;

// Never fails: whatever cannot be read becomes 0.
VersionTriple parse_plugin_version(std::string_view text);
bool is_newer_version(std::string_view candidate, std::string_view current);

// Where the update list may lie, in the order tried. Release builds look only
// in the resource folder; development builds also try the working folder,
// the executable's folder and the source tree.
struct UpdateListPlaces {
  std::filesystem::path resource_dir;
  bool development = false;
  std::filesystem::path working_dir;  // empty: unknown
  std::filesystem::path exe_path;     // empty: unknown
  std::filesystem::path source_dir;   // the source tree's root, empty: unknown
};

// The places of this process (development ones only in development builds).
UpdateListPlaces update_list_places(const std::filesystem::path& resource_dir);

std::vector<std::filesystem::path> update_list_candidates(const UpdateListPlaces& places);

// Looks up an update for an installed plugin; nothing when the plugin is not
// installed, the list is missing, has no entry or offers nothing newer.
Result<std::optional<PluginUpdateInfo>> find_plugin_update(std::string_view plugin_id,
                                                           const std::filesystem::path& plugins_dir,
                                                           const UpdateListPlaces& places);

}  // namespace zelk::plugins
