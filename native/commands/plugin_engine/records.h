// The plugin records that cross the command boundary: PluginInfo (answer of
// installation, update and rollback), PluginRegistryRow (one registry row as
// the listing answers it) and PluginSeedData (one built-in plugin sent by the
// page), with their JSON forms.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/plugin_engine/manifest.h"
#include "commands/plugin_engine/registry.h"
#include "base/result.h"

namespace zelk::plugins {

// The registry's record of one plugin (registry.h).
using PluginInfo = PluginRecord;

PluginInfo plugin_info_from(const PluginManifest& m, bool enabled);
nlohmann::ordered_json to_json(const PluginInfo& info);

// The registry row itself is the storage module's record.
nlohmann::ordered_json to_json(const PluginRegistryRow& row);

struct PluginSeedData {
  std::string id;
  std::string name;
  std::string icon;
  std::string description;
  std::string version;
};

// One seed from an object of the five members or an array of five strings.
Result<PluginSeedData> seed_from_json(const nlohmann::json& v);
// The list of seeds: a JSON array, read in order, the first bad element failing.
Result<std::vector<PluginSeedData>> seeds_from_json(const nlohmann::json& v);

}  // namespace zelk::plugins
