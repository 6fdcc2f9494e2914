// The sync engine's own tables, kept under the pseudo plugin id com.zelk.sync
// (so they carry that plugin's table prefix), each created once per page load
// on first use and created again at the next use if that failed.
import { invoke } from '@/native'
import type { JsonValue } from '@/native/commands'
import { setupOnce } from '@/plugins/schemaMigrations'

export const SYNC_PLUGIN_ID = 'com.zelk.sync'

export const SYNC_SCHEMA = `CREATE TABLE IF NOT EXISTS sync_queue (
  entity_type TEXT NOT NULL,
  entity_id TEXT NOT NULL,
  queued_at INTEGER NOT NULL,
  PRIMARY KEY (entity_type, entity_id)
);
CREATE TABLE IF NOT EXISTS sync_tombstones (
  entity_type TEXT NOT NULL,
  entity_id TEXT NOT NULL,
  deleted_at INTEGER NOT NULL,
  PRIMARY KEY (entity_type, entity_id)
);`

const ready = setupOnce(async () => {
  await invoke('db_migrate', { pluginId: SYNC_PLUGIN_ID, sql: SYNC_SCHEMA })
})

/** Writes under the pseudo id never notify the engine: they go to the commands directly. */
export const syncDb = {
  async query(sql: string, params: unknown[] = []): Promise<Record<string, unknown>[]> {
    await ready()
    const rows: unknown = await invoke('db_query', { pluginId: SYNC_PLUGIN_ID, sql, params: params as JsonValue[] })
    return Array.isArray(rows) ? (rows as Record<string, unknown>[]) : []
  },
  async execute(sql: string, params: unknown[] = []): Promise<void> {
    await ready()
    await invoke('db_execute', { pluginId: SYNC_PLUGIN_ID, sql, params: params as JsonValue[] })
  },
}
