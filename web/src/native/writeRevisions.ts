// Per plugin, how many calls that may have changed its data have ended: a
// reader that keeps what it read with the revision it read at knows, without
// reading again, whether anything of the plugin's can have changed since.
// Every command with a plugin id counts, but those that change nothing the
// plugin reads back and statements that changed no row; plugin SQL reaches only the plugin's own tables, so the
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

/** Statements whose answer is the number of rows they changed (one, or one per statement). */
const COUNTED = new Set<string>(['db_execute', 'db_execute_batch'])

/** Whether an answered statement changed no row (a failed call may have written part of it). */
const changedNoRow = (cmd: string, answered: boolean, answer: unknown): boolean =>
  answered && COUNTED.has(cmd) && (answer === 0 || (Array.isArray(answer) && answer.every((n) => n === 0)))

/** Called as a command's call ends, with its answer when it was answered. */
export function noteCallEnded(cmd: string, args: unknown, answered: boolean, answer?: unknown): void {
  const id = (args as { pluginId?: unknown } | null | undefined)?.pluginId
  if (typeof id !== 'string' || CHANGE_NOTHING.has(cmd) || changedNoRow(cmd, answered, answer)) return
  revisions.set(id, (revisions.get(id) ?? 0) + 1)
}

/** The plugin's revision: it changes whenever a call that may have changed the plugin's data ends. */
export function writeRevision(pluginId: string): number {
  return revisions.get(pluginId) ?? 0
}
