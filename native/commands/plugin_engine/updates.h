// Development updates: an installed plugin is copied into its ".backup"
// folder and replaced by a package of the development marketplace (named by
// a "bundled://" link into the resource folder's marketplace folder); a
// rollback lays the backup over a copy of the plugin folder. Every change of
// a folder is built beside it and swapped in whole.
#pragma once
#include <filesystem>
#include <string_view>

#include "commands/common/file_util.h"
#include "commands/plugin_engine/records.h"
#include "commands/plugin_engine/update_check.h"
#include "base/result.h"
#include "base/db_pool.h"

namespace zelk::plugins {

// Both replace the plugin folder as one change (plugin_swap) and, given a
// pool, set the registry's version with it; without a pool only the folder
// changes.
Result<PluginInfo> update_plugin_from_bundle(std::string_view plugin_id, const std::filesystem::path& plugins_dir,
                                             const std::filesystem::path& resource_dir, const PluginUpdateInfo& info,
                                             DbPool* pool = nullptr);

Result<PluginInfo> rollback_plugin_from_backup(std::string_view plugin_id, const std::filesystem::path& plugins_dir,
                                               DbPool* pool = nullptr);

}  // namespace zelk::plugins
