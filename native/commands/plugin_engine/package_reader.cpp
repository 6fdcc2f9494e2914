/*
 * Opening, searching and checking are chained here, so that a zip path becomes a plugin manifest
 * fit to install. read_manifest_from_zip opens the archive, lets find_manifest_in_zip choose the
 * entry, and then applies the installation rules. The search refuses a duplicated name before it
 * reads the entry, and it hands back the raw text and entry name beside the parsed record so that
 * the final check can name the file and line.
 */
#include "commands/plugin_engine/package_reader.h"

#include <fmt/format.h>

#include "commands/common/file_util.h"
#include "commands/common/plugin_id.h"
#include "base/encoding.h"
#include "base/posix.h"

namespace zelk::plugins {

namespace {

// Entries that can hold the package's manifest: readable, not a link, with a
// name that extraction will write.
bool usable_manifest_entry(const ZipArchive& zip, std::size_t i) {
  const auto& e = zip.entry(i);
  return !e.is_symlink && !e.raw_name_has_nul && safe_entry_path(e.name).has_value() && zip.can_open(i).has_value();
}

Result<std::string> read_manifest_text(const ZipArchive& zip, std::size_t i) {
  // The cap of 1 MiB applies to this one entry; a failed read and bytes that are not UTF-8 give
  // the same error text.
  auto text = zip.read_all(i, kMaxManifestBytes);
  if (!text) return fail("Failed to read plugin.json");
  if (!encoding::validate_utf8(*text)) return fail("Failed to read plugin.json");
  return text;
}

// Two entries of the same name would let inspection read one manifest and
// extraction write the other.
Status refuse_duplicate(const ZipArchive& zip, const std::string& name) {
  if (zip.count_named(name) > 1) return fail(fmt::format("Zip holds more than one entry named '{}'", name));
  return {};
}

// Eleven is the length of "plugin.json": "dist/plugin.json" has 16 characters, so "dist/" remains,
// and a manifest at the root gives an empty prefix. The name must end in "plugin.json".
std::string prefix_of(const std::string& name) { return name.substr(0, name.size() - 11); }

}  // namespace

Result<FoundManifest> find_manifest_in_zip(const ZipArchive& zip) {
  for (const char* fixed : {"plugin.json", "dist/plugin.json", "src/plugin.json"}) {
    auto idx = zip.find(fixed);
    if (!idx || !usable_manifest_entry(zip, *idx)) continue;
    ZELK_CHECK(refuse_duplicate(zip, fixed));
    ZELK_TRY(text, read_manifest_text(zip, *idx));
    auto m = parse_plugin_manifest(*text);
    // A manifest that does not parse or has an empty id only passes the turn to the next path,
    // while a duplicate or unreadable text ends the search. The scan below may meet the same entry
    // again and then reports its parse error.
    if (!m || m->id.empty()) continue;
    console_line(stdout, fmt::format("[PluginInstall] Found plugin.json at '{}' (id: {})", fixed, m->id));
    return FoundManifest{std::move(*m), prefix_of(fixed), fixed, std::move(*text)};
  }
  std::optional<std::size_t> candidate;
  for (std::size_t i = 0; i < zip.size() && !candidate; ++i) {
    const auto& n = zip.entry(i).name;
    if (n.size() >= 11 && n.ends_with("plugin.json") && n.find("node_modules") == std::string::npos &&
        usable_manifest_entry(zip, i))
      candidate = i;
  }
  if (!candidate)
    return fail(
        "plugin.json not found in zip — valid Zelk plugin must contain plugin.json at root or in plugin "
        "subdirectory");
  const std::string name = zip.entry(*candidate).name;
  ZELK_CHECK(refuse_duplicate(zip, name));
  ZELK_TRY(text, read_manifest_text(zip, *candidate));
  auto m = parse_plugin_manifest(*text);
  if (!m) return fail(fmt::format("{}: {}", name, m.error()));
  console_line(stdout, fmt::format("[PluginInstall] Found plugin.json via scan at '{}' (id: {})", name, m->id));
  return FoundManifest{std::move(*m), prefix_of(name), name, std::move(*text)};
}

Result<ZipArchive> open_package(const std::string& zip_path) {
  auto zip = ZipArchive::open(zip_path);
  if (!zip) {
    if (zip.error().kind == ZipOpenError::File) {
      if (zip.error().message.ends_with(posix::kNotRegularFileText)) return fail(zip.error().message);
      return fail(fmt::format("Cannot open zip file: {}", zip_path));
    }
    return fail("Failed to read zip archive — file may be corrupted");
  }
  return std::move(*zip);
}

Result<PluginManifest> read_manifest_from_zip(const std::string& zip_path) {
  ZELK_TRY(zip, open_package(zip_path));
  ZELK_TRY(found, find_manifest_in_zip(*zip));
  ZELK_CHECK(check_installable_manifest(found->manifest, found->text, found->entry_name));
  return std::move(found->manifest);
}

}  // namespace zelk::plugins
