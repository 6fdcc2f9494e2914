/*
 * Replaces an installed plugin's folder with a marketplace package, or with its own earlier
 * backup. Both paths validate the id, build a complete staged tree beside the live folder, and
 * hand it to commit_staged_tree together with the version for the registry row. Until that commit
 * the functions write only to staging, so a refused link or a failed extraction or copy returns
 * before the swap. A rollback depends on a backup left in the plugin's folder.
 */
#include "commands/plugin_engine/updates.h"

#include <sys/stat.h>

#include <cstdio>

#include <fmt/format.h>

#include "commands/plugin_engine/extraction.h"
#include "commands/common/file_util.h"
#include "commands/plugin_engine/package_reader.h"
#include "commands/common/plugin_id.h"
#include "commands/plugin_engine/plugin_swap.h"
#include "base/atomic_file.h"

namespace fs = std::filesystem;

namespace zelk::plugins {

namespace {

constexpr std::string_view kBundledScheme = "bundled://";

}  // namespace

Result<PluginInfo> update_plugin_from_bundle(std::string_view plugin_id, const fs::path& plugins_dir,
                                             const fs::path& resource_dir, const PluginUpdateInfo& info,
                                             DbPool* pool) {
  ZELK_CHECK(validate_plugin_id(plugin_id));
  const std::string id(plugin_id);
  const fs::path folder = plugins_dir / id;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return fail(fmt::format("Plugin '{}' is not installed", id));

  std::string_view rel = info.download_url;
  if (!rel.starts_with(kBundledScheme))
    return fail("HTTP download not supported in development build — use bundled:// URL");
  while (rel.starts_with(kBundledScheme)) rel.remove_prefix(kBundledScheme.size());
  const fs::path market = resource_dir / "marketplace";
  const fs::path package = market / std::string(rel);
  // Built once so that each refusal below gives the same message, whether the link is malformed,
  // leads outside or names nothing.
  const auto not_found = fail(fmt::format("Update bundle not found: {}", package.string()));
  // The link must name a file inside the marketplace folder: no absolute
  // path, no "..", and no link inside the folder leading out of it.
  std::string rel_text(rel);
  // Backslashes are folded in a copy used for the checks, so "..\x.zip" is split into components
  // and its ".." is seen.
  for (char& c : rel_text)
    if (c == '\\') c = '/';
  const fs::path rel_path{rel_text};
  if (rel_path.is_absolute() || (rel_text.size() >= 2 && rel_text[1] == ':')) return not_found;
  for (const auto& c : rel_path)
    if (c == "..") return not_found;
  // canonical resolves links and fails on a path that does not exist, so this step covers both a
  // missing package and a link out of the folder. Both sides must be resolved, or a marketplace
  // folder that is itself reached through a link would not compare as the parent.
  const fs::path canon_market = fs::canonical(market, ec);
  if (ec) return not_found;
  const fs::path canon_package = fs::canonical(package, ec);
  if (ec || !path_within(canon_package, canon_market)) return not_found;

  ExtractOptions opts;
  opts.backup_current = true;
  opts.expected_id = id;
  opts.id_mismatch_error = fmt::format("Update package belongs to another plugin — expected '{}'", id);
  auto staged = stage_plugin_zip(package.string(), plugins_dir, opts);
  if (!staged) {
    // The mismatch is recognised by its exact text, set in the options above; other staging errors
    // are replaced by one general message.
    if (staged.error() == opts.id_mismatch_error) return fail(staged.error());
    return fail(fmt::format("Failed to extract update for '{}'", id));
  }
  PluginRowChange rows;
  // The version comes from the staged package, not from info.latest_version, so the registry
  // records what was really installed.
  rows.version = staged->info.version;
  if (auto c = commit_staged_tree(staged->tree, plugins_dir, pool, rows, true); !c) {
    // Errors beginning with "Cannot " become the general message, and others reach the caller
    // unchanged; rewording errors in the commit code can change which applies.
    if (c.error().starts_with("Cannot ")) return fail(fmt::format("Failed to extract update for '{}'", id));
    return fail(c.error());
  }
  console_line(stdout, fmt::format("[PluginUpdate] Backed up '{}' → .backup/", id));
  announce_code_entry(*staged, plugins_dir);
  return staged->info;
}

Result<PluginInfo> rollback_plugin_from_backup(std::string_view plugin_id, const fs::path& plugins_dir, DbPool* pool) {
  ZELK_CHECK(validate_plugin_id(plugin_id));
  const std::string id(plugin_id);
  const fs::path folder = plugins_dir / id;
  const fs::path backup = folder / ".backup";
  std::error_code ec;
  if (!fs::is_directory(backup, ec)) return fail(fmt::format("No backup found for plugin '{}' — cannot rollback", id));
  if (!fs::exists(backup / "plugin.json", ec)) return fail(fmt::format("Backup plugin.json not found for '{}'", id));
  // The backup's manifest is parsed before anything is staged, because its version goes into the
  // registry row and the answer.
  ZELK_TRY(text, read_utf8_file(backup / "plugin.json", kMaxManifestBytes));
  ZELK_TRY(m, parse_plugin_manifest(*text));

  // The restored tree is built beside the plugin folder (a copy of it with
  // the backup laid over it: files the update added stay, the backup stays)
  // and swapped in whole.
  ZELK_TRY(staged, StagedTree::make(plugins_dir, id));
  // The order matters: the current folder is copied first so that the backup's files overwrite it.
  // Reversed, the updated files would win and nothing would be rolled back.
  ZELK_CHECK(copy_dir_recursive(folder, staged->tree()));
  ZELK_CHECK(copy_entries(backup, staged->tree(), "", "Failed to restore"));
  PluginRowChange rows;
  rows.version = m->version;
  ZELK_CHECK(commit_staged_tree(*staged, plugins_dir, pool, rows, false));
  console_line(stdout, fmt::format("[PluginUpdate] Rolled back '{}' to v{}", id, m->version));
  return plugin_info_from(*m, true);
}

}  // namespace zelk::plugins
