/*
 * Plugin records are built from a manifest, written as JSON for the page, and read back from the
 * page's seeds. Both output forms start from record_json and add their own members, so a change
 * there reaches both. Input is strict: seed_from_json takes an object or an array, and
 * seeds_from_json stops at the first seed it refuses.
 */
#include "commands/plugin_engine/records.h"

#include <array>

#include <fmt/format.h>

#include "framework/ipc.h"

namespace zelk::plugins {

PluginInfo plugin_info_from(const PluginManifest& m, bool enabled) {
  return PluginInfo{m.id, m.name, m.version, m.icon, m.description, enabled, false};
}

namespace {

// The members both forms begin with, in their order.
nlohmann::ordered_json record_json(const PluginRecord& r) {
  // ordered_json keeps the order of insertion, so these assignments fix the order of the members
  // in the output.
  nlohmann::ordered_json j;
  j["id"] = r.id;
  j["name"] = r.name;
  j["version"] = r.version;
  j["icon"] = r.icon;
  j["description"] = r.description;
  j["enabled"] = r.enabled;
  return j;
}

}  // namespace

nlohmann::ordered_json to_json(const PluginInfo& i) {
  nlohmann::ordered_json j = record_json(i);
  // This form spells the key `hasUpdate`, the row form below `has_update`; readers of each depend
  // on its own spelling.
  j["hasUpdate"] = i.has_update;
  return j;
}

nlohmann::ordered_json to_json(const PluginRegistryRow& r) {
  nlohmann::ordered_json j = record_json(r);
  j["installed_at"] = r.installed_at;
  j["has_update"] = r.has_update;
  // Without a new version the key is still present, with null as its value.
  j["new_version"] = r.new_version ? nlohmann::ordered_json(*r.new_version) : nlohmann::ordered_json(nullptr);
  return j;
}

Result<PluginSeedData> seed_from_json(const nlohmann::json& v) {
  static constexpr std::array<const char*, 5> kKeys{"id", "name", "icon", "description", "version"};
  PluginSeedData s;
  // Each slot pairs with the key at the same index in kKeys, so the two lists must change
  // together.
  std::array<std::string*, 5> slots{&s.id, &s.name, &s.icon, &s.description, &s.version};
  auto not_string = [](const nlohmann::json& x) {
    return fail(fmt::format("invalid type: {}, expected a string", describe_json(x)));
  };
  if (v.is_object()) {
    // Types are checked in a pass of their own, before missing keys: {"version": 3} reports the
    // wrong type and not the missing `id`.
    for (std::size_t k = 0; k < kKeys.size(); ++k) {
      auto it = v.find(kKeys[k]);
      if (it != v.end() && !it->is_string()) return not_string(*it);
    }
    for (std::size_t k = 0; k < kKeys.size(); ++k) {
      auto it = v.find(kKeys[k]);
      if (it == v.end()) return fail(fmt::format("missing field `{}`", kKeys[k]));
      *slots[k] = it->get<std::string>();
    }
    return s;
  }
  if (v.is_array()) {
    for (std::size_t k = 0; k < kKeys.size(); ++k) {
      // Length is tested as each element is reached: three strings fail at index 3 with "invalid
      // length 3", but ["a", 1] fails earlier on the type of its second element.
      if (k >= v.size())
        return fail(fmt::format("invalid length {}, expected struct PluginSeedData with 5 elements", v.size()));
      if (!v[k].is_string()) return not_string(v[k]);
      *slots[k] = v[k].get<std::string>();
    }
    if (v.size() > kKeys.size())
      return fail(fmt::format("invalid length {}, expected fewer elements in array", v.size()));
    return s;
  }
  return fail(fmt::format("invalid type: {}, expected struct PluginSeedData", describe_json(v)));
}

Result<std::vector<PluginSeedData>> seeds_from_json(const nlohmann::json& v) {
  if (!v.is_array()) return fail(fmt::format("invalid type: {}, expected a sequence", describe_json(v)));
  std::vector<PluginSeedData> out;
  for (const auto& e : v) {
    ZELK_TRY(s, seed_from_json(e));
    out.push_back(std::move(*s));
  }
  return out;
}

}  // namespace zelk::plugins
