/*
 * Loads an installed plugin's JavaScript together with what its manifest declares, and works out
 * how far its own signature holds. load_plugin_bundle validates the id, parses plugin.json,
 * settles on a code file, confirms that its real path lies in the plugin's folder and checks size
 * and type before reading it. The signature is then checked over the very texts that were read,
 * which move into the PluginBundle afterwards. The status set here is never Verified: that one
 * comes from a trust record, looked up by the command that reads the bundle.
 */
#include "commands/plugin_engine/bundle.h"

#include <sys/stat.h>

#include <cstdio>

#include <fmt/format.h>

#include "commands/common/file_util.h"
#include "commands/plugin_engine/manifest.h"
#include "commands/common/plugin_id.h"
#include "commands/plugin_engine/signature.h"
#include "commands/trust.h"

namespace fs = std::filesystem;

namespace zelk::plugins {

// The switch has no default, so a compiler can warn when a status is added without a text. A value
// outside the enumeration falls through to "invalid", the least trusting answer.
std::string_view to_string(SignatureStatus s) {
  switch (s) {
    case SignatureStatus::Verified: return "verified";
    case SignatureStatus::Signed: return "signed";
    case SignatureStatus::Unsigned: return "unsigned";
    case SignatureStatus::Invalid: return "invalid";
  }
  return "invalid";
}

// Members keep the order of these assignments. A missing content rating is sent as null rather
// than left out.
nlohmann::ordered_json to_json(const PluginBundle& b) {
  nlohmann::ordered_json j;
  j["source"] = b.source;
  j["signatureStatus"] = to_string(b.signature_status);
  j["permissions"] = b.permissions;
  j["version"] = b.version;
  j["contentRating"] = b.content_rating ? nlohmann::ordered_json(*b.content_rating) : nlohmann::ordered_json(nullptr);
  j["thirdPartyContent"] = b.third_party_content;
  j["sandbox"] = b.sandbox;
  j["permissionReasons"] = b.permission_reasons;
  j["settings"] = b.settings;
  j["requiresPlugins"] = b.requires_plugins;
  return j;
}

namespace {

// Here a path exists when its status can be read, links followed.
bool status_exists(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0;
}

// An existing main wins. Otherwise the fallbacks are tried in order: a main of index.ts that is
// absent while dist/index.js exists gives dist/index.js. An absolute main would replace the folder
// in the join, and one with ../ can leave it, so the caller must check where the result lies.
fs::path resolve_bundle_path(const fs::path& folder, const std::string& main) {
  if (status_exists(folder / main)) return folder / main;
  std::vector<const char*> candidates;
  if (status_exists(folder / "index.ts") && main == "dist/index.js")
    candidates = {"index.ts"};
  else if (status_exists(folder / "dist/index.js") && main == "index.ts")
    candidates = {"dist/index.js", "index.js", "index.ts", "dist/index.mjs", "src/index.ts"};
  else
    candidates = {"index.ts", "index.js", "dist/index.js", "dist/index.mjs", "src/index.ts"};
  for (const char* c : candidates)
    if (status_exists(folder / c)) return folder / c;
  // With no file found, the declared path goes back, so that the caller's error names it.
  return folder / main;
}

// The signature covers the manifest and the code; a signature of the code
// alone (the older form) leaves the manifest's permissions and sandbox flag
// open to change, so it counts as none.
SignatureStatus self_signature(const std::string& id, const fs::path& folder, const PluginManifest& m,
                               const std::string& manifest_text, const std::string& source) {
  const fs::path sig = folder / "dist" / "index.js.sig";
  if (!status_exists(sig)) {
    console_line(stdout, fmt::format("[PluginSecurity] ⚠️  Plugin '{}' is unsigned — loading without verification", id));
    return SignatureStatus::Unsigned;
  }
  auto text = read_utf8_file(sig, 1u << 16);
  std::string sig_text = text ? *text : std::string();
  // A signature without a key cannot be checked, which ranks below having no signature at all.
  if (!m.public_key) {
    console_line(stderr,
             fmt::format("[PluginSecurity] ⚠️  '{}' has .sig file but no publicKey in plugin.json — marking Invalid", id));
    return SignatureStatus::Invalid;
  }
  if (verify_bundle_signature(*m.public_key, signed_package_content(manifest_text, source), sig_text)) {
    console_line(stdout, fmt::format("[PluginSecurity] ✅ Signature verified for '{}'", id));
    return SignatureStatus::Signed;
  }
  if (verify_bundle_signature(*m.public_key, source, sig_text)) {
    console_line(stderr, fmt::format("[PluginSecurity] ⚠️  '{}' is signed in the older form, which covers the code only "
                                     "and not plugin.json — treated as unsigned; sign the package again",
                                     id));
    return SignatureStatus::Unsigned;
  }
  console_line(stderr, fmt::format("[PluginSecurity] ❌ Invalid signature for '{}' — bundle may be tampered", id));
  return SignatureStatus::Invalid;
}

// The declarations of the manifest the native record does not keep, taken
// from its text in their plain forms only; anything else is left out.
void read_declarations(const std::string& text, PluginBundle& b) {
  using nlohmann::ordered_json;
  // Text that does not parse becomes a discarded value, not an object, and the bundle keeps its
  // default declarations.
  auto m = ordered_json::parse(text, nullptr, false);
  if (!m.is_object()) return;
  if (auto r = m.find("permission_reasons"); r != m.end() && r->is_object())
    for (auto it = r->begin(); it != r->end(); ++it)
      if (it.value().is_string()) b.permission_reasons[it.key()] = it.value().get<std::string>().substr(0, 500);
  if (auto s = m.find("settings"); s != m.end() && s->is_object()) b.settings = *s;
  if (auto d = m.find("requires_plugins"); d != m.end() && d->is_array())
    for (const auto& dep : *d) {
      if (!dep.is_object() || !dep.contains("id") || !dep["id"].is_string()) continue;
      // Rebuilt from the two known members: {"id": "a", "minVersion": 2, "x": 1} becomes {"id":
      // "a"}, as the version is not a string and x is not copied.
      ordered_json one = {{"id", dep["id"]}};
      if (dep.contains("minVersion") && dep["minVersion"].is_string()) one["minVersion"] = dep["minVersion"];
      b.requires_plugins.push_back(std::move(one));
    }
}

}  // namespace

Result<PluginBundle> load_plugin_bundle(std::string_view plugin_id, const fs::path& plugins_dir) {
  if (plugin_id.empty()) return fail("plugin_id must not be empty");
  // The id becomes a path component below, so it must pass before any path is built.
  ZELK_CHECK(validate_plugin_id(plugin_id));
  const std::string id(plugin_id);
  const fs::path folder = plugins_dir / id;
  auto text = read_utf8_file(folder / "plugin.json", kMaxManifestBytes);
  if (!text) return fail(fmt::format("Cannot read plugin.json for '{}' — plugin may not be installed", id));
  auto m = parse_plugin_manifest(*text);
  if (!m) return fail(fmt::format("plugin.json for '{}' has invalid format", id));

  const fs::path joined = resolve_bundle_path(folder, m->main);
  std::error_code ec;
  // fs::canonical resolves links and fails when the target is absent, so it also serves as the
  // existence check.
  const fs::path canonical = fs::canonical(joined, ec);
  if (ec) return fail(fmt::format("Plugin bundle not found at {} (tried main='{}')", joined.string(), m->main));
  const fs::path root = fs::canonical(plugins_dir, ec);
  if (ec) return fail("Cannot canonicalize plugins directory");
  // The bundle must stay inside this plugin's own folder, itself inside the
  // plugins folder: a link or a "../" main may not reach another plugin's code.
  const fs::path own = fs::canonical(folder, ec);
  // The last test matters when the plugin's folder is a link to the plugins folder: own would
  // equal root, and every plugin's code would count as inside.
  if (ec || !path_within(own, root) || !path_within(canonical, own) || own == root)
    return fail("Plugin bundle path escapes its plugin directory — possible symlink attack");

  struct stat st{};
  if (::stat(canonical.c_str(), &st) != 0) return fail("Cannot read plugin bundle metadata");
  if (static_cast<std::uint64_t>(st.st_size) > kMaxBundleBytes)
    return fail(fmt::format("Plugin bundle too large (max 10 MB, got {} bytes)", st.st_size));
  // The resolved name is tested, so a .js link to a .ts file is refused too.
  if (canonical.extension() == ".ts")
    return fail(fmt::format(
        "Plugin '{}' trỏ tới file TypeScript ({}) — hãy build và ship 'dist/index.js'. Zelk không còn tự strip "
        "TypeScript.",
        id, canonical.filename().string()));
  auto source = read_utf8_file(canonical, kMaxBundleBytes);
  if (!source) return fail("Failed to read plugin bundle — check file is valid UTF-8 JavaScript");

  PluginBundle b;
  // This must come before the moves below, as it reads both texts.
  b.signature_status = self_signature(id, folder, *m, *text, *source);
  b.source = std::move(*source);
  b.manifest_text = std::move(*text);
  b.permissions = m->permissions;
  b.version = m->version;
  b.content_rating = m->content_rating;
  b.third_party_content = m->third_party_content.value_or(false);
  b.sandbox = m->sandbox.value_or(false);
  read_declarations(b.manifest_text, b);
  return b;
}

}  // namespace zelk::plugins
