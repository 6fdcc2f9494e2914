/*
 * Gathers the modules' registration functions into one list of function pointers, which
 * command_table() in lib/command_table.cpp walks to fill its table. The declarations stand here
 * and not in per-module headers, so the linker matches each one to its definition by name and
 * signature in namespace zelk. Building the list registers nothing: rows are added when a caller
 * runs the pointers against a CommandTable.
 */
#include "lib/command_modules.h"

namespace zelk {

// One declaration and one list entry per module, kept in the same order.
void register_launch_commands(CommandTable&);
// A declaration takes effect through its entry in the list below. With the declaration alone the
// program still builds, but the module's commands are not registered through this list; an entry
// without a linked definition fails at link time.
void register_crash_marker_commands(CommandTable&);
void register_grants_commands(CommandTable&);
void register_native_files_commands(CommandTable&);
void register_grant_requests_commands(CommandTable&);
void register_files_drop_commands(CommandTable&);
void register_image_drop_commands(CommandTable&);
void register_granted_files_commands(CommandTable&);
void register_files_watch_commands(CommandTable&);
void register_files_vault_commands(CommandTable&);
void register_archive_commands(CommandTable&);
void register_mime_commands(CommandTable&);
void register_db_cmds_commands(CommandTable&);
void register_app_meta_commands(CommandTable&);
void register_audit_commands(CommandTable&);
void register_fts_commands(CommandTable&);
void register_crypto_commands(CommandTable&);
void register_e2ee_commands(CommandTable&);
void register_keychain_commands(CommandTable&);
void register_snapshot_commands(CommandTable&);
void register_plugin_engine_commands(CommandTable&);
void register_plugin_sandbox_commands(CommandTable&);
void register_applock_commands(CommandTable&);
void register_external_sqlite_commands(CommandTable&);
void register_api_proxy_commands(CommandTable&);
void register_apple_notes_commands(CommandTable&);
void register_net_fetch_commands(CommandTable&);
void register_ics_fetch_commands(CommandTable&);

// Makes a new vector on each call, so a caller may change its own copy. The table builder runs the
// functions in this order, launch first.
std::vector<RegisterCommands> command_modules() {
  return {
      register_launch_commands,
      register_crash_marker_commands,
      register_grants_commands,
      register_native_files_commands,
      register_grant_requests_commands,
      register_files_drop_commands,
      register_image_drop_commands,
      register_granted_files_commands,
      register_files_watch_commands,
      register_files_vault_commands,
      register_archive_commands,
      register_mime_commands,
      register_db_cmds_commands,
      register_app_meta_commands,
      register_audit_commands,
      register_fts_commands,
      register_crypto_commands,
      register_e2ee_commands,
      register_keychain_commands,
      register_snapshot_commands,
      register_plugin_engine_commands,
      register_plugin_sandbox_commands,
      register_applock_commands,
      register_external_sqlite_commands,
      register_api_proxy_commands,
      register_apple_notes_commands,
      register_net_fetch_commands,
      register_ics_fetch_commands,
  };
}

}  // namespace zelk
