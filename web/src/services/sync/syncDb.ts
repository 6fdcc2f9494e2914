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
);
CREATE TABLE IF NOT EXISTS sync_versions (
  entity_type TEXT NOT NULL,
  entity_id TEXT NOT NULL,
  ver INTEGER NOT NULL,
  ver_device TEXT NOT NULL DEFAULT '',
  fp TEXT NOT NULL DEFAULT '',
  hash TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (entity_type, entity_id)
);
CREATE TABLE IF NOT EXISTS sync_versions_owner (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  account TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS sync_conflicts (
  id TEXT PRIMARY KEY,
  entity_type TEXT NOT NULL,
  entity_id TEXT NOT NULL,
  loser_payload TEXT NOT NULL,
  loser_hash TEXT NOT NULL DEFAULT '',
  loser_ver INTEGER NOT NULL,
  loser_device TEXT NOT NULL DEFAULT '',
  winner_payload TEXT,
  winner_ver INTEGER NOT NULL DEFAULT 0,
  winner_device TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_sync_conflicts_entity ON sync_conflicts (entity_type, entity_id);
CREATE TABLE IF NOT EXISTS sync_inbox (
  entity_type TEXT NOT NULL,
  entity_id TEXT NOT NULL,
  record_id TEXT NOT NULL,
  payload TEXT NOT NULL,
  revision INTEGER NOT NULL,
  deleted_at INTEGER,
  updated_at INTEGER NOT NULL,
  stashed_at TEXT NOT NULL,
  ver INTEGER,
  ver_device TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (entity_type, entity_id)
);
CREATE TABLE IF NOT EXISTS sync_failures (
  entity_type TEXT NOT NULL,
  entity_id TEXT NOT NULL,
  revision INTEGER NOT NULL,
  record_id TEXT NOT NULL,
  payload TEXT NOT NULL,
  deleted_at INTEGER,
  updated_at INTEGER NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  last_error TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL DEFAULT 'retrying',
  failed_at TEXT NOT NULL,
  ver INTEGER,
  ver_device TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (entity_type, entity_id, revision)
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
  /** Statements in one transaction, all or none. */
  async executeBatch(statements: { sql: string; params: unknown[] }[]): Promise<void> {
    if (statements.length === 0) return
    await ready()
    await invoke('db_execute_batch', { pluginId: SYNC_PLUGIN_ID, statements: statements.map((s) => ({ sql: s.sql, params: s.params as JsonValue[] })) })
  },
}
