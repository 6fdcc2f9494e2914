// The versioned migration routine of a plugin's tables: a meta table
// (key, value) holds the highest version applied; each run applies, in
// order, the migrations above it and records each one as it succeeds.
import { errorText } from '@/services/errors'

/** What a migration run needs of a database: the context's `db` or a module's own adaptor. */
export interface MigrationDb {
  query(sql: string, params?: unknown[]): Promise<Record<string, unknown>[]>
  execute(sql: string, params?: unknown[]): Promise<unknown>
  migrate(sql: string): Promise<unknown>
}

export interface Migration {
  version: number
  name?: string
  run: () => Promise<void>
}

export interface MigrationOptions {
  table?: string
  key?: string
  logger?: { warn: (...args: unknown[]) => void }
}

export interface MigrationResult {
  from: number
  to: number
  ran: number[]
  failed?: { version: number; error: string }
}

export const DEFAULT_META_TABLE = 'schema_meta'
export const DEFAULT_META_KEY = 'schema_version'

const META_NAME = /^[a-z_][a-z0-9_]*$/i

function checkTable(table: string): void {
  if (!META_NAME.test(table)) throw new Error(`invalid meta table: ${table}`)
}

/** The recorded version: a positive integer, else 0 (also when the table is missing). */
export async function readSchemaVersion(db: MigrationDb, table = DEFAULT_META_TABLE, key = DEFAULT_META_KEY): Promise<number> {
  checkTable(table)
  try {
    const rows = await db.query(`SELECT value FROM ${table} WHERE key = ? LIMIT 1`, [key])
    const raw = rows[0]?.value
    const n = typeof raw === 'number' ? raw : typeof raw === 'string' && raw.trim() !== '' ? Number(raw) : NaN
    return Number.isInteger(n) && n > 0 ? n : 0
  } catch {
    return 0
  }
}

export async function runMigrations(db: MigrationDb, migrations: Migration[], options: MigrationOptions = {}): Promise<MigrationResult> {
  const table = options.table ?? DEFAULT_META_TABLE
  const key = options.key ?? DEFAULT_META_KEY
  checkTable(table)
  const sorted = [...migrations].sort((a, b) => a.version - b.version)
  for (let i = 1; i < sorted.length; i++) {
    if (sorted[i]!.version === sorted[i - 1]!.version) throw new Error(`duplicate migration version ${sorted[i]!.version}`)
  }
  const from = await readSchemaVersion(db, table, key)
  const pending = sorted.filter((m) => m.version > from)
  const result: MigrationResult = { from, to: from, ran: [] }
  if (pending.length === 0) return result

  await db.migrate(`CREATE TABLE IF NOT EXISTS ${table} (key TEXT PRIMARY KEY, value TEXT NOT NULL)`)
  for (const m of pending) {
    try {
      await m.run()
    } catch (err) {
      const error = errorText(err)
      options.logger?.warn(`Migration v${m.version}${m.name ? ` (${m.name})` : ''} failed: ${error}`)
      result.failed = { version: m.version, error }
      break
    }
    await db.execute(`INSERT OR REPLACE INTO ${table} (key, value) VALUES (?, ?)`, [key, String(m.version)])
    result.ran.push(m.version)
    result.to = m.version
  }
  return result
}

/**
 * One table set-up shared by every use of a module: the first use runs it,
 * later uses wait for the same promise; a failed set-up is forgotten so the
 * next use tries again, and its error reaches the caller.
 */
export function setupOnce(run: () => Promise<void>): () => Promise<void> {
  let pending: Promise<void> | null = null
  return () => {
    pending ??= run().catch((err: unknown) => {
      pending = null
      throw err
    })
    return pending
  }
}
