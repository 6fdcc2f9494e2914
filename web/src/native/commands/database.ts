// Commands of the database: plugin-scoped SQL, full-text search, the
// app_meta store, the plugin audit log, backups and external SQLite files.
import type { CommandSpec, DbRow, JsonValue, NoArgs } from './types'

export interface AuditLogRow {
  id: number
  plugin_id: string
  action: string
  resource: string | null
  /** Milliseconds since the Unix epoch. */
  timestamp: number
  success: boolean
  error: string | null
}

export interface BackupDir {
  path: string
  custom: boolean
  /** Why the chosen folder cannot be used now, or null. */
  unavailable: string | null
}

export interface BackupEntry {
  name: string
  path: string
  label: string
  /** Unix seconds. */
  createdAt: number
  size: number
  custom: boolean
  /** A restore's check found it damaged: it is not offered for a restore. */
  damaged?: boolean
}

export interface BackupList {
  snapshots: BackupEntry[]
  pendingRestore: string | null
  activeDir: BackupDir | null
  defaultDir: string
}

/** Why the start could not open zelk.db (the recovery screen's state). */
export interface DatabaseRecoveryState {
  /** damaged: unreadable or failing its check; missing: gone or emptied; unavailable: cannot be used now. */
  kind: 'damaged' | 'missing' | 'unavailable'
  /** The engine's or the system's own words. */
  detail: string
  dbPath: string
}

export interface DatabaseCommands {
  db_query: CommandSpec<{ pluginId: string; sql: string; params: JsonValue[] }, DbRow[]>
  /** Answers the number of changed rows. */
  db_execute: CommandSpec<{ pluginId: string; sql: string; params: JsonValue[] }, number>
  /** Statements of rows in one transaction (all or none); answers each one's changed rows. */
  db_execute_batch: CommandSpec<{ pluginId: string; statements: { sql: string; params?: JsonValue[] }[] }, number[]>
  db_migrate: CommandSpec<{ pluginId: string; sql: string }>
  db_fts_search: CommandSpec<
    {
      pluginId: string
      table: string
      ftsFields: string[]
      returnFields: string[]
      query: string
      /** Column → value, each an equality (null meaning IS NULL). */
      filter?: Record<string, JsonValue> | null
      limit?: number
    },
    DbRow[]
  >
  db_fts_rebuild: CommandSpec<{ pluginId: string; table: string; ftsFields: string[] }>

  app_meta_get: CommandSpec<{ scope: string; key: string }, string | null>
  app_meta_set: CommandSpec<{ scope: string; key: string; value: string }>

  audit_log_write: CommandSpec<{
    pluginId: string
    action: string
    resource?: string | null
    payloadHash?: string | null
    success: boolean
    error?: string | null
  }>
  audit_log_query: CommandSpec<{ pluginId?: string | null; limit?: number }, AuditLogRow[]>
  /** Answers the number of deleted rows; the last 7 days are always kept. */
  audit_log_clear: CommandSpec<{ days: number }, number>

  /** Answers the new backup's path. */
  db_snapshot: CommandSpec<{ label: string }, string>
  db_snapshot_list: CommandSpec<NoArgs, BackupList>
  db_snapshot_set_dir: CommandSpec<{ dir: string | null }, BackupDir>
  db_snapshot_restore: CommandSpec<{ path: string }>
  db_snapshot_delete: CommandSpec<{ path: string }>
  db_snapshot_cancel_restore: CommandSpec

  /** Null once the database is open. */
  db_recovery_status: CommandSpec<NoArgs, DatabaseRecoveryState | null>
  /** Restores now; the database it replaces is kept in the damaged folder. */
  db_recovery_restore: CommandSpec<{ path: string }>
  db_recovery_start_fresh: CommandSpec
  db_recovery_retry: CommandSpec

  read_external_sqlite: CommandSpec<
    { base: 'home' | 'appdata' | 'localappdata'; relativePath: string; sql: string },
    DbRow[]
  >
}
