// The plugin manifest (plugin.json): the record of the thirteen keys the
// native side reads and its strict reader.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zelk::plugins {

struct PluginManifest {
  std::string id;
  std::string name;
  std::string version;
  std::string description;
  std::string author;
  std::string icon;
  std::string main;
  std::optional<std::string> min_app_version;
  std::vector<std::string> permissions;
  std::optional<std::string> public_key;
  std::optional<std::string> content_rating;
  std::optional<bool> third_party_content;
  std::optional<bool> sandbox;
};

// The largest manifest entry read out of a package.
inline constexpr std::uint64_t kMaxManifestBytes = 1u << 20;

// Parses the text of a plugin.json: an object (duplicate keys among the
// thirteen refused, other keys skipped at any depth) or an array of the
// values in field order. A byte-order mark or trailing text is refused.
Result<PluginManifest> parse_plugin_manifest(std::string_view text);

// Reads and parses an installed plugin.json (UTF-8 text).
Result<PluginManifest> read_manifest_file(const std::filesystem::path& path);

}  // namespace zelk::plugins
