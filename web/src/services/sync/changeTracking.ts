// The local-change trigger of the sync engine: which writes count as changes
// of synced data, and the one hook the engine listens on.

/** Tables that never sync: writing them is not a change to push. */
export const LOCAL_ONLY_TABLES: ReadonlySet<string> = new Set([
  'sync_queue',
  'calendar_occurrence_cache',
  'calendar_external_events',
  'calendar_source_state',
  'note_versions',
  'note_shares_local',
  'note_drafts',
  'notes_meta',
  'apple_notes_map',
  'file_items',
  'file_tags',
  'file_item_tags',
  'schema_meta',
])

const WRITE_TARGET = /^\s*(?:INSERT(?:\s+OR\s+[A-Za-z]+)?\s+INTO|REPLACE\s+INTO|UPDATE(?:\s+OR\s+[A-Za-z]+)?|DELETE\s+FROM)\s+["`[]?([A-Za-z0-9_]+)/i
const EXCERPT_UPDATE = /^\s*UPDATE\s+["`[]?notes["`\]]?\s+SET\s+excerpt\s*=\s*\?\s+WHERE\s+id\s*=\s*\?\s*;?\s*$/i

/** The lower-cased table a writing statement targets, or null when it is not an insert, replace, update or delete. */
export function writeTarget(sql: string): string | null {
  const m = WRITE_TARGET.exec(sql)
  return m ? m[1]!.toLowerCase() : null
}

/** Whether a successful write counts as a change of synced data; `changed` is the command's answer. */
export function isSyncRelevantWrite(sql: string, changed: unknown): boolean {
  if (changed === 0) return false
  const table = writeTarget(sql)
  if (table === null || LOCAL_ONLY_TABLES.has(table)) return false
  return !EXCERPT_UPDATE.test(sql)
}

export interface LocalChange {
  pluginId: string
  table: string
}

type Listener = (change: LocalChange) => void
let listener: Listener | null = null

/** Installs the engine's reaction to local changes (null removes it). */
export function setLocalChangeListener(l: Listener | null): void {
  listener = l
}

/** Tells the engine about a local change; without a listener nothing happens. */
export function notifyLocalChange(change: LocalChange): void {
  try {
    listener?.(change)
  } catch (err) {
    console.warn('[Sync] local-change listener failed:', err)
  }
}
