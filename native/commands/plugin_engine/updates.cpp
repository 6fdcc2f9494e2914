#include "commands/plugin_engine/updates.h"

#include <cstdio>

#include <fmt/format.h>

#include "commands/plugin_engine/extraction.h"
#include "commands/plugin_engine/file_util.h"
#include "commands/plugin_engine/package_reader.h"
#include "commands/plugin_engine/plugin_id.h"
#include "framework/atomic_file.h"

namespace fs = std::filesystem;

namespace zelk::plugins {

namespace {

constexpr std::string_view kBundledScheme = "bundled://";

// Copies one file through a temporary file and a rename, so the target holds
// the old or the new content, never a partial one.
Status copy_file_replacing(const fs::path& from, const fs::path& to) {
  auto bytes = read_file_bytes(from);
  if (!bytes) return fail(bytes.error());
  return write_file_atomic(to, *bytes);
}

fs::file_type link_type(const fs::directory_entry& e) {
  std::error_code ec;
  return e.symlink_status(ec).type();
}

}  // namespace

namespace {

// Copies the top-level entries of `from` into `to` (folders whole, links
// passed over), leaving out `skip`; a file that cannot be copied fails with
// `file_error` and its path (the system's message when `file_error` is empty).
Status copy_entries(const fs::path& from, const fs::path& to, std::string_view skip, std::string_view file_error);

}  // namespace

Status copy_dir_recursive(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return fail(ec.message());
  return copy_entries(from, to, "", "");
}

Result<PluginInfo> update_plugin_from_bundle(std::string_view plugin_id, const fs::path& plugins_dir,
                                             const fs::path& resource_dir, const PluginUpdateInfo& info) {
  if (auto v = validate_plugin_id(plugin_id); !v) return fail(v.error());
  const std::string id(plugin_id);
  const fs::path folder = plugins_dir / id;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return fail(fmt::format("Plugin '{}' is not installed", id));

  const fs::path backup = folder / ".backup";
  if (fs::symlink_status(backup, ec).type() != fs::file_type::not_found) {
    fs::remove_all(backup, ec);
    if (ec) return fail("Failed to clean old backup directory");
  }
  fs::create_directories(backup, ec);
  if (ec) return fail("Failed to create backup directory");
  if (auto s = copy_entries(folder, backup, ".backup", "Failed to backup"); !s) return fail(s.error());
  console_line(stdout, fmt::format("[PluginUpdate] Backed up '{}' → .backup/", id));

  std::string_view rel = info.download_url;
  if (!rel.starts_with(kBundledScheme))
    return fail("HTTP download not supported in development build — use bundled:// URL");
  while (rel.starts_with(kBundledScheme)) rel.remove_prefix(kBundledScheme.size());
  const fs::path market = resource_dir / "marketplace";
  const fs::path package = market / std::string(rel);
  const auto not_found = fail(fmt::format("Update bundle not found: {}", package.string()));
  // The link must name a file inside the marketplace folder: no absolute
  // path, no "..", and no link inside the folder leading out of it.
  std::string rel_text(rel);
  for (char& c : rel_text)
    if (c == '\\') c = '/';
  const fs::path rel_path{rel_text};
  if (rel_path.is_absolute() || (rel_text.size() >= 2 && rel_text[1] == ':')) return not_found;
  for (const auto& c : rel_path)
    if (c == "..") return not_found;
  const fs::path canon_market = fs::canonical(market, ec);
  if (ec) return not_found;
  const fs::path canon_package = fs::canonical(package, ec);
  if (ec || !path_within(canon_package, canon_market)) return not_found;

  ExtractOptions opts;
  opts.keep_backup = true;
  opts.expected_id = id;
  opts.id_mismatch_error = fmt::format("Update package belongs to another plugin — expected '{}'", id);
  auto extracted = extract_plugin_zip(package.string(), plugins_dir, opts);
  if (!extracted) {
    if (extracted.error() == opts.id_mismatch_error) return fail(extracted.error());
    return fail(fmt::format("Failed to extract update for '{}'", id));
  }
  return extracted;
}

Result<PluginInfo> rollback_plugin_from_backup(std::string_view plugin_id, const fs::path& plugins_dir) {
  if (auto v = validate_plugin_id(plugin_id); !v) return fail(v.error());
  const std::string id(plugin_id);
  const fs::path folder = plugins_dir / id;
  const fs::path backup = folder / ".backup";
  std::error_code ec;
  if (!fs::is_directory(backup, ec)) return fail(fmt::format("No backup found for plugin '{}' — cannot rollback", id));
  if (!fs::exists(backup / "plugin.json", ec)) return fail(fmt::format("Backup plugin.json not found for '{}'", id));
  auto text = read_utf8_file(backup / "plugin.json", kMaxManifestBytes);
  if (!text) return fail(text.error());
  auto m = parse_plugin_manifest(*text);
  if (!m) return fail(m.error());

  if (auto s = copy_entries(backup, folder, "", "Failed to restore"); !s) return fail(s.error());
  console_line(stdout, fmt::format("[PluginUpdate] Rolled back '{}' to v{}", id, m->version));
  return plugin_info_from(*m, true);
}

namespace {

Status copy_entries(const fs::path& from, const fs::path& to, std::string_view skip, std::string_view file_error) {
  std::error_code ec;
  for (fs::directory_iterator it(from, ec), end; it != end; it.increment(ec)) {
    if (ec) return fail(ec.message());
    if (!skip.empty() && it->path().filename() == skip) continue;
    const auto type = link_type(*it);
    const fs::path target = to / it->path().filename();
    if (type == fs::file_type::symlink) continue;
    if (type == fs::file_type::directory) {
      if (auto s = copy_dir_recursive(it->path(), target); !s) return s;
    } else if (auto s = copy_file_replacing(it->path(), target); !s) {
      return file_error.empty() ? s : fail(fmt::format("{} {}", file_error, it->path().string()));
    }
  }
  if (ec) return fail(ec.message());
  return {};
}

}  // namespace

}  // namespace zelk::plugins
