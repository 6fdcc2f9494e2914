// An installed plugin's code bundle: found from the manifest's `main` with
// fixed fallbacks, kept inside the plugin's own folder, at most 10 MiB of
// UTF-8 JavaScript, and given its self-signature status.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace zelk::plugins {

inline constexpr std::uint64_t kMaxBundleBytes = 10485760;

enum class SignatureStatus { Verified, Signed, Unsigned, Invalid };

std::string_view to_string(SignatureStatus s);

struct PluginBundle {
  std::string source;
  std::string manifest_text;  // plugin.json's bytes as read (not sent to the page)
  SignatureStatus signature_status = SignatureStatus::Unsigned;
  std::vector<std::string> permissions;
  std::string version;
  std::optional<std::string> content_rating;
  bool third_party_content = false;
  bool sandbox = false;
  // Declarations the interface applies, read from the manifest as given:
  // each permission's reason (texts), the settings schema (an object, else
  // null) and the plugins it needs ([{id, minVersion}]).
  nlohmann::ordered_json permission_reasons = nlohmann::ordered_json::object();
  nlohmann::ordered_json settings = nullptr;
  nlohmann::ordered_json requires_plugins = nlohmann::ordered_json::array();
};

nlohmann::ordered_json to_json(const PluginBundle& b);

// Loads the bundle of plugin `plugin_id` from `plugins_dir`/<id>.
Result<PluginBundle> load_plugin_bundle(std::string_view plugin_id, const std::filesystem::path& plugins_dir);

}  // namespace zelk::plugins
