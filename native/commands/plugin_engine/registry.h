// Storage of the plugin registry and the plugin settings in zelk.db, plus
// the deletion of one OAuth account row. Each operation takes one pooled
// connection for its fixed statements; the plugin commands shape the JSON.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/db_pool.h"

namespace zelk {

// Built-in plugins whose data cannot be removed.
inline constexpr std::array<std::string_view, 7> kProtectedBuiltinPluginIds = {
    "com.zelk.notes",   "com.zelk.tasks",    "com.zelk.files",    "com.zelk.kanban",
    "com.zelk.journal", "com.zelk.calendar", "com.zelk.contacts",
};

// One plugin as the page is told of it: the answer of an installation, an
// update or a rollback (plugins::PluginInfo), and what a registry row begins
// with.
struct PluginRecord {
  std::string id;
  std::string name;
  std::string version;
  std::string icon;
  std::string description;
  bool enabled = false;
  bool has_update = false;
};

// One row of the registry as the listing answers it.
struct PluginRegistryRow : PluginRecord {
  std::string installed_at;
  std::optional<std::string> new_version;
};

Result<std::optional<std::string>> plugin_setting_read(DbPool& pool, std::string_view plugin_id,
                                                       std::string_view key);
Status plugin_setting_write(DbPool& pool, std::string_view plugin_id, std::string_view key, std::string_view value);

// Ordered by name; rows that cannot be read (enabled not a 32-bit integer,
// a text column that is not text) are left out.
Result<std::vector<PluginRegistryRow>> plugin_registry_list(DbPool& pool);
Status plugin_registry_set_enabled(DbPool& pool, std::string_view id, bool enabled);
// Inserts with source 'builtin'; an existing 'builtin' row gets the new name,
// icon, description and version and keeps its enabled flag; a row of any
// other source is left as it is.
Status plugin_registry_upsert_builtin(DbPool& pool, std::string_view id, std::string_view name,
                                      std::string_view icon, std::string_view description, std::string_view version,
                                      bool enabled);
Status plugin_registry_upsert_builtin(sqlite3* db, std::string_view id, std::string_view name, std::string_view icon,
                                      std::string_view description, std::string_view version, bool enabled);
// Enables each id in order on one connection; stops at the first failure.
Status plugin_registry_enable(DbPool& pool, const std::vector<std::string>& ids);
Status plugin_registry_set_version(DbPool& pool, std::string_view id, std::string_view version);
Status plugin_registry_set_version(sqlite3* db, std::string_view id, std::string_view version);
Status plugin_registry_delete(DbPool& pool, std::string_view id);
Status oauth_account_delete(DbPool& pool, std::string_view account_id);

// Drops every table of the plugin (full-text tables first), deletes its
// settings and its registry row, all in one transaction; answers the number
// of tables dropped.
Result<std::int64_t> remove_plugin_data(DbPool& pool, std::string_view plugin_id);

// Tables of registered plugins whose id is not all lower-case letters,
// digits and dots were named with the prefix such ids once shared with
// others (legacy_plugin_table_prefix); each such plugin's tables and
// indexes move to its own prefix, unless another registered id shares the
// old one. Answers the first plugin's error; the others are still moved.
Status move_legacy_table_prefixes(DbPool& pool);

}  // namespace zelk
