// The plugin manifest (plugin.json): the record of the thirteen keys the
// native side reads, its strict reader, and where a package keeps it.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/plugin_engine/zip_reader.h"
#include "framework/result.h"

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

struct FoundManifest {
  PluginManifest manifest;
  std::string base_prefix;  // what precedes "plugin.json" in the entry name
  std::string entry_name;
};

// Finds the manifest in an open package: the fixed paths first, then a scan
// of the entry names (node_modules passed over). Prints the "Found" line.
Result<FoundManifest> find_manifest_in_zip(const ZipArchive& zip);

// Opens the package, finds its manifest and checks its id.
Result<PluginManifest> read_manifest_from_zip(const std::string& zip_path);

// The archive-opening step shared by every reader of a package, with the
// engine's two texts for a file that cannot be opened and a damaged archive.
Result<ZipArchive> open_package(const std::string& zip_path);

}  // namespace zelk::plugins
