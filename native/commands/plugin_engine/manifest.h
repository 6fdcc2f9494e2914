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

// The permission names a manifest may ask for (the interface's list).
inline constexpr std::string_view kKnownPermissions[] = {
    "database:read", "database:write", "sync:register", "fs:read",      "fs:write",
    "notifications", "search:register", "links",        "email:send",   "network",
    "keychain:read", "keychain:write",  "oauth:read",   "external-db:read", "notes:import",
};

// The rules a package's manifest must meet to be installed, beyond its form:
// a valid id, a version of the form major.minor.patch, known permissions and
// a `main` that names built JavaScript (.js or .mjs), never TypeScript. The
// error names the file, the field and the field's line in `text`:
// "<file>, field `permissions` (line 9): unknown permission "database:writ"".
Status check_installable_manifest(const PluginManifest& m, std::string_view text, std::string_view file);

// Reads and parses an installed plugin.json (UTF-8 text).
Result<PluginManifest> read_manifest_file(const std::filesystem::path& path);

}  // namespace zelk::plugins
