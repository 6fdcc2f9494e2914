/*
 * Turns a table of plugin names and their commands into the permission set that the framework's
 * checker reads. The set is built on the first call of permission_set and shared by reference from
 * then on. A plugin command absent from the table has no grant, so check_permission refuses it.
 */
#include "config/permissions.h"

#include <fmt/format.h>

namespace zelk::config {

namespace {

// The views point at string literals, which live as long as the program. A row filled from a
// temporary string would be left dangling.
struct PluginGrants {
  std::string_view plugin;
  std::vector<std::string_view> commands;
};

// 150 commands of 18 plugins.
const std::vector<PluginGrants>& granted_table() {
  static const std::vector<PluginGrants> table = {
      {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "framework_version", "version"}},
      {"autostart", {"disable", "enable", "is_enabled"}},
      {"deep-link", {"get_current"}},
      {"dialog", {"ask", "confirm", "message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"fs", {"copy_file", "create", "exists", "fstat", "ftruncate", "lstat", "mkdir", "open", "read", "read_dir",
              "read_file", "read_text_file", "read_text_file_lines", "read_text_file_lines_next", "remove", "rename",
              "seek", "size", "stat", "truncate", "unwatch", "watch", "write", "write_file", "write_text_file"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"log", {"log"}},
      {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
                "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                "set_text", "text"}},
      {"notification", {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
                        "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
                        "register_action_types", "register_listener", "remove_active", "request_permission", "show"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"process", {"exit", "restart"}},
      {"resources", {"close"}},
      {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
                "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "set_webview_zoom", "webview_position",
                   "webview_size"}},
      {"window", {"available_monitors", "current_monitor", "cursor_position", "get_all_windows", "inner_position",
                  "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
                  "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
                  "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
                  "primary_monitor", "scale_factor", "set_theme", "start_dragging", "theme", "title"}},
  };
  return table;
}

PermissionSet build() {
  PermissionSet set;
  // The key is the full name the page calls: plugin "fs" and command "open" become
  // "plugin:fs|open". The checker compares that whole string, so a name spelled differently here
  // is refused. A default Grant limits the command to local pages in the window "main".
  for (const auto& p : granted_table())
    for (auto c : p.commands) set.granted.emplace(fmt::format("plugin:{}|{}", p.plugin, c), Grant{});
  // Scopes are keyed by the bare plugin name, without the "plugin:" prefix of the commands.
  // "$APPCACHE" stays as text here and is not expanded. Under the rules of glob_match the second
  // pattern needs the slash and would not match the folder itself, so the folder has its own
  // entry.
  set.plugin_scopes["fs"] = {{"path", "$APPCACHE"}, {"path", "$APPCACHE/**"}};
  set.plugin_scopes["opener"] = {{"url", "mailto:*"}, {"url", "tel:*"}, {"url", "http://*"}, {"url", "https://*"}};
  return set;
}

}  // namespace

// A static local is initialised once even when several threads make the first call together, and
// the set is const afterwards, so readers need no lock.
const PermissionSet& permission_set() {
  static const PermissionSet set = build();
  return set;
}

}  // namespace zelk::config
