// Per plugin, how many calls that may have changed its data have ended: a
// reader that keeps what it read with the revision it read at knows, without
// reading again, whether anything of the plugin's can have changed since.
// Every command with a plugin id counts, but those that change nothing the
// plugin reads back; plugin SQL reaches only the plugin's own tables, so the
// plugin's revision covers everything its queries can see.

const CHANGE_NOTHING = new Set<string>([
  'db_query',
  'db_fts_search',
  'plugin_setting_get',
  'audit_log_query',
  'audit_log_write',
  'check_plugin_update',
  'fs_read_dir',
  'fs_read_file',
  'read_plugin_bundle',
  'validate_plugin_bundle',
  'request_plugin_path_grant',
])

const revisions = new Map<string, number>()

/** Called as a command's call ends (answered or failed: a failed write may have written part). */
export function noteCallEnded(cmd: string, args: unknown): void {
  const id = (args as { pluginId?: unknown } | null | undefined)?.pluginId
  if (typeof id !== 'string' || CHANGE_NOTHING.has(cmd)) return
  revisions.set(id, (revisions.get(id) ?? 0) + 1)
}

/** The plugin's revision: it changes whenever a call that may have changed the plugin's data ends. */
export function writeRevision(pluginId: string): number {
  return revisions.get(pluginId) ?? 0
}
