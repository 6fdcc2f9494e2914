// Development updates: an installed plugin is copied into its ".backup"
// folder and replaced by a package of the development marketplace (named by
// a "bundled://" link into the resource folder's marketplace folder); a
// rollback copies the backup back.
#pragma once
#include <filesystem>
#include <string_view>

#include "commands/plugin_engine/records.h"
#include "commands/plugin_engine/update_check.h"
#include "framework/result.h"

namespace zelk::plugins {

Result<PluginInfo> update_plugin_from_bundle(std::string_view plugin_id, const std::filesystem::path& plugins_dir,
                                             const std::filesystem::path& resource_dir, const PluginUpdateInfo& info);

Result<PluginInfo> rollback_plugin_from_backup(std::string_view plugin_id, const std::filesystem::path& plugins_dir);

// Copies a folder tree; links are not followed and not copied (a package
// never brings any). Every failure answers the system's message.
Status copy_dir_recursive(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace zelk::plugins
