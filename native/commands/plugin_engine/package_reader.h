// Reading a plugin package's manifest: opening the zip with the engine's
// error texts, finding plugin.json at its fixed paths or by a scan of the
// entry names, and checking the id it names.
#pragma once
#include <string>

#include "commands/plugin_engine/manifest.h"
#include "commands/plugin_engine/zip_reader.h"
#include "base/result.h"

namespace zelk::plugins {

struct FoundManifest {
  PluginManifest manifest;
  std::string base_prefix;  // what precedes "plugin.json" in the entry name
  std::string entry_name;
  std::string text;  // the manifest's bytes as read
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
