// Each plugin's private files and settings: the private folder under
// plugin-data, the containment rule for the relative paths a plugin hands
// over, the file operations inside it, the setting value rules, and the
// commands fs_read_file, fs_read_dir, fs_write_file, plugin_setting_set and
// plugin_setting_get.
#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zelk {
class App;
class CommandTable;
}  // namespace zelk

namespace zelk::plugins {

inline constexpr std::size_t kMaxSettingKeyBytes = 256;
inline constexpr std::size_t kMaxSettingValueBytes = 4096;

// The private folder of a plugin (created when missing).
Result<std::filesystem::path> plugin_data_dir(const App& app, std::string_view plugin_id);

std::string invalid_path_error(std::string_view relative);

// A path inside `base` for `relative`, or the refusal.
Result<std::filesystem::path> resolve_sandbox_path(const std::filesystem::path& base, std::string_view relative);

Result<std::vector<std::uint8_t>> sandbox_read_file(const std::filesystem::path& base, std::string_view relative);
// Writes through a temporary file and a rename.
Status sandbox_write_file(const std::filesystem::path& base, std::string_view relative,
                          std::span<const std::uint8_t> data);
Result<std::vector<std::string>> sandbox_list_dir(const std::filesystem::path& base, std::string_view relative);

Status validate_setting_value(std::string_view value);

}  // namespace zelk::plugins
