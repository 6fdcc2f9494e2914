/*
 * Decides whether an installed plugin has a newer entry in a JSON update list, and converts such
 * entries to and from JSON. The lookup validates the id, reads the installed manifest for its
 * version, takes the first list file that exists among the candidate places, and compares the two
 * versions as number triples. An absent plugin, list or entry is an empty success, while an
 * unreadable or malformed file is an error. No state is kept between calls.
 */
#include "commands/plugin_engine/update_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <fmt/format.h>

#include "commands/common/file_util.h"
#include "commands/plugin_engine/manifest.h"
#include "commands/common/plugin_id.h"
#include "framework/ipc.h"
#include "base/encoding.h"

namespace fs = std::filesystem;

namespace zelk::plugins {

namespace {

// The order must match the pointers returned by slots(), since both are walked with one index.
constexpr std::array<const char*, 4> kUpdateKeys{"latestVersion", "changelog", "downloadUrl", "releaseDate"};

// The pointers lead into the caller's object, so they hold only while it stays in place.
std::array<std::string*, 4> slots(PluginUpdateInfo& u) {
  return {&u.latest_version, &u.changelog, &u.download_url, &u.release_date};
}

// Reads one dotted piece; a single non-digit voids the whole piece, so "3rc1" gives 0, not 3.
std::uint64_t read_component(std::string_view piece) {
  if (piece.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return 0;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying: with v = 1844674407370955161 a digit 5 still fits in
    // 64 bits, while a digit 6 makes the piece 0.
    if (v > (UINT64_MAX - d) / 10) return 0;
    v = v * 10 + d;
  }
  return v;
}

// stat follows links, so a dangling link counts as missing, as does a path that cannot be
// examined.
bool path_exists(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

nlohmann::ordered_json to_json(const PluginUpdateInfo& u) {
  nlohmann::ordered_json j;
  j["latestVersion"] = u.latest_version;
  j["changelog"] = u.changelog;
  j["downloadUrl"] = u.download_url;
  j["releaseDate"] = u.release_date;
  return j;
}

// Strict, unlike the list lookup in find_plugin_update: the first absent or non-string member, in
// kUpdateKeys order, ends the read with an error.
Result<PluginUpdateInfo> update_info_from_json(const nlohmann::json& v) {
  if (!v.is_object()) return fail(fmt::format("invalid type: {}, expected struct PluginUpdateInfo", describe_json(v)));
  PluginUpdateInfo u;
  auto s = slots(u);
  for (std::size_t i = 0; i < kUpdateKeys.size(); ++i) {
    auto it = v.find(kUpdateKeys[i]);
    if (it == v.end()) return fail(fmt::format("missing field `{}`", kUpdateKeys[i]));
    if (!it->is_string()) return fail(fmt::format("invalid type: {}, expected a string", describe_json(*it)));
    *s[i] = it->get<std::string>();
  }
  return u;
}

// Skips to the first digit, cuts at "-" or "+", then reads up to three pieces: "v1.4.2-beta" gives
// {1, 4, 2} and "2.5" gives {2, 5, 0}. A pre-release therefore equals its release, and a fourth
// piece is ignored.
VersionTriple parse_plugin_version(std::string_view text) {
  std::string_view t = encoding::validate_utf8(text) ? encoding::trim_unicode_whitespace(text) : text;
  std::size_t first = t.find_first_of("0123456789");
  if (first == std::string_view::npos) return {0, 0, 0};
  t = t.substr(first);
  t = t.substr(0, t.find_first_of("-+"));
  VersionTriple v{0, 0, 0};
  std::size_t start = 0;
  for (std::size_t k = 0; k < 3; ++k) {
    std::size_t dot = t.find('.', start);
    v[k] = read_component(t.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return v;
}

// Arrays compare element by element as numbers, so 1.10.0 is newer than 1.9.9; an unreadable
// candidate is {0, 0, 0} and never newer.
bool is_newer_version(std::string_view candidate, std::string_view current) {
  return parse_plugin_version(candidate) > parse_plugin_version(current);
}

UpdateListPlaces update_list_places(const fs::path& resource_dir) {
  UpdateListPlaces p;
  p.resource_dir = resource_dir;
#if defined(ZELK_DEBUG_BUILD) || defined(ZELK_TEST_HOOKS)
  p.development = true;
  std::error_code ec;
  p.working_dir = fs::current_path(ec);
  if (ec) p.working_dir.clear();
  p.exe_path = fs::read_symlink("/proc/self/exe", ec);
  if (ec) p.exe_path.clear();
  p.source_dir = ZELK_SOURCE_DIR;
#endif
  return p;
}

std::vector<fs::path> update_list_candidates(const UpdateListPlaces& places) {
  const fs::path rel = fs::path("marketplace") / "plugin-updates.json";
  std::vector<fs::path> out;
  // An empty base is skipped, as joining it would give a path relative to the working folder.
  if (!places.resource_dir.empty()) out.push_back(places.resource_dir / rel);
  if (!places.development) return out;
  if (!places.working_dir.empty()) out.push_back(places.working_dir / rel);
  if (!places.exe_path.empty()) out.push_back(places.exe_path.parent_path() / rel);
  if (!places.source_dir.empty()) out.push_back(places.source_dir / rel);
  return out;
}

Result<std::optional<PluginUpdateInfo>> find_plugin_update(std::string_view plugin_id, const fs::path& plugins_dir,
                                                           const UpdateListPlaces& places) {
  // The id becomes a folder name below, so it is validated before any path is built.
  ZELK_CHECK(validate_plugin_id(plugin_id));
  const std::string id(plugin_id);
  const fs::path manifest_path = plugins_dir / id / "plugin.json";
  if (!path_exists(manifest_path)) return std::optional<PluginUpdateInfo>{};
  auto text = read_utf8_file(manifest_path, kMaxManifestBytes);
  if (!text) return fail(fmt::format("Cannot read plugin.json for '{}'", id));
  auto m = parse_plugin_manifest(*text);
  if (!m) return fail(fmt::format("plugin.json for '{}' has invalid format", id));

  // The first existing file wins; if it then fails to read or parse, later candidates are not
  // tried.
  std::optional<fs::path> list;
  for (const auto& c : update_list_candidates(places))
    if (path_exists(c)) {
      list = c;
      break;
    }
  if (!list) {
    console_line(stdout, "[PluginUpdate] marketplace/plugin-updates.json not found — skipping update check");
    return std::optional<PluginUpdateInfo>{};
  }
  auto list_text = read_utf8_file(*list, 16u << 20);
  if (!list_text) return fail("Failed to read plugin-updates.json");
  nlohmann::json root;
  try {
    root = nlohmann::json::parse(*list_text);
  } catch (const nlohmann::json::exception&) {
    return fail("plugin-updates.json has invalid JSON");
  }
  if (!root.is_object()) return std::optional<PluginUpdateInfo>{};
  auto it = root.find(id);
  if (it == root.end()) return std::optional<PluginUpdateInfo>{};
  // Absent or non-string members stay empty here, so an entry with only latestVersion can still be
  // offered; without a version it is dropped below.
  PluginUpdateInfo u;
  if (it->is_object()) {
    auto s = slots(u);
    for (std::size_t i = 0; i < kUpdateKeys.size(); ++i) {
      auto f = it->find(kUpdateKeys[i]);
      if (f != it->end() && f->is_string()) *s[i] = f->get<std::string>();
    }
  }
  if (u.latest_version.empty() || !is_newer_version(u.latest_version, m->version))
    return std::optional<PluginUpdateInfo>{};
  return std::optional<PluginUpdateInfo>(std::move(u));
}

}  // namespace zelk::plugins
