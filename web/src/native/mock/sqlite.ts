// The mock's SQL layer over sql.js: one database per plugin id (so plain table
// names stay separate without rewriting), parameters and rows converted the
// way the native commands convert them.
import type { Database, SqlJsStatic, SqlValue } from 'sql.js'
import type { BlobStore } from './store'
import { errorText } from '../bridge'

export const CORE_DB = '__zelk__'
export const MAX_SQL_BYTES = 50000

const utf8 = new TextEncoder()

function sortedJson(v: unknown): string {
  return JSON.stringify(v, (_k, val: unknown) => {
    if (val && typeof val === 'object' && !Array.isArray(val)) {
      const o = val as Record<string, unknown>
      return Object.fromEntries(Object.keys(o).sort().map((k) => [k, o[k]]))
    }
    return val
  })
}

/** JSON parameter → SQLite value (booleans as 0/1, arrays and objects as compact JSON). */
export function toSqlValue(v: unknown): SqlValue {
  if (v === null || v === undefined) return null
  if (typeof v === 'boolean') return v ? 1 : 0
  if (typeof v === 'number' || typeof v === 'string') return v
  return sortedJson(v)
}

function hex(bytes: Uint8Array): string {
  let s = ''
  for (const b of bytes) s += b.toString(16).padStart(2, '0')
  return s
}

/** One result row → object with members in ascending order of the column names. */
export function rowObject(columns: string[], values: SqlValue[], blobAsNull = false): Record<string, unknown> {
  const m = new Map<string, unknown>()
  columns.forEach((c, i) => {
    const v = values[i]
    let out: unknown = v ?? null
    if (v instanceof Uint8Array) out = blobAsNull ? null : hex(v)
    else if (typeof v === 'number' && !Number.isFinite(v)) out = null
    m.set(c, out)
  })
  const keys = [...m.keys()].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0))
  return Object.fromEntries(keys.map((k) => [k, m.get(k)]))
}

const READ_WORDS = new Set(['SELECT', 'WITH', 'VALUES', 'EXPLAIN', 'PRAGMA'])
const SCHEMA_WORDS = new Set(['CREATE', 'DROP', 'ALTER'])

function firstWord(sql: string): string {
  const stripped = sql.replace(/^(\s|--[^\n]*\n?|\/\*[\s\S]*?\*\/)*/, '')
  return (/^[A-Za-z]+/.exec(stripped)?.[0] ?? '').toUpperCase()
}

/**
 * Prepares a plugin's statement. The native side runs it on its tables under
 * the plugin's table prefix ("p_com_zelk_notes__" for com.zelk.notes), and a
 * missing table is named there by its prefixed name: the mock names it so.
 */
function prepare(name: string, db: Database, sql: string): ReturnType<Database['prepare']> {
  try {
    return db.prepare(sql)
  } catch (err) {
    const text = errorText(err)
    const prefix = `p_${name.replace(/[.-]/g, '_')}__`
    throw text.replace(/^no such table: (?!main\.)/, `no such table: ${prefix}`)
  }
}

function checkSize(kind: string, sql: string): void {
  const n = utf8.encode(sql).length
  if (n > MAX_SQL_BYTES) throw `${kind} SQL too large (${n} bytes, max ${MAX_SQL_BYTES})`
}

/** One built-in plugin the registry lists from the start. */
export interface MockBuiltin {
  id: string
  name: string
  icon: string
  description: string
  version: string
}

/** What the mock is given by the interface that plugs it in. */
export interface MockWorld {
  /** The text fold of the zelk_fold SQL function (the page's own accent fold). */
  fold: (text: string) => string
  /** The built-in plugins the registry lists. */
  builtins: readonly MockBuiltin[]
}

const PLAIN_WORLD: MockWorld = { fold: (s) => s.toLowerCase(), builtins: [] }

export class MockDatabases {
  private dbs = new Map<string, Promise<Database>>()

  constructor(
    private sql: SqlJsStatic,
    private store: BlobStore,
    readonly world: MockWorld = PLAIN_WORLD,
  ) {}

  open(name: string): Promise<Database> {
    let p = this.dbs.get(name)
    if (!p) {
      p = this.store.load(name).then((bytes) => {
        const db = bytes ? new this.sql.Database(bytes) : new this.sql.Database()
        db.create_function('zelk_fold', (s: unknown) => (typeof s === 'string' ? this.world.fold(s) : ''))
        if (name === CORE_DB) {
          db.run('CREATE TABLE IF NOT EXISTS app_meta (scope TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY (scope, key))')
        }
        return db
      })
      this.dbs.set(name, p)
    }
    return p
  }

  async persist(name: string): Promise<void> {
    const db = await this.open(name)
    await this.store.save(name, db.export())
  }

  /**
   * Runs one statement with its parameters in a transaction and saves the
   * database once: a test's fast way to fill a database with thousands of
   * rows, where each write through the commands saves the whole database.
   */
  async seed(name: string, sql: string, params: unknown[] = []): Promise<number> {
    const db = await this.open(name)
    db.run('BEGIN;')
    try {
      db.run(sql, params.map(toSqlValue))
      db.run('COMMIT;')
    } catch (err) {
      db.run('ROLLBACK;')
      throw err instanceof Error ? err.message : err
    }
    const n = db.getRowsModified()
    await this.persist(name)
    return n
  }

  private rows(name: string, db: Database, sql: string, params: unknown[], blobAsNull = false): Record<string, unknown>[] {
    if (firstWord(sql) === '') return []
    const stmt = prepare(name, db, sql)
    try {
      stmt.bind(params.map(toSqlValue))
      const out: Record<string, unknown>[] = []
      const cols = stmt.getColumnNames()
      while (stmt.step()) out.push(rowObject(cols, stmt.get(), blobAsNull))
      return out
    } finally {
      stmt.free()
    }
  }

  async query(name: string, sql: string, params: unknown[]): Promise<Record<string, unknown>[]> {
    checkSize('Query', sql)
    const w = firstWord(sql)
    if (w !== '' && !READ_WORDS.has(w)) throw 'db.query() chỉ chạy câu lệnh đọc dữ liệu — dùng db.execute() để ghi'
    return this.rows(name, await this.open(name), sql, params)
  }

  async execute(name: string, sql: string, params: unknown[]): Promise<number> {
    checkSize('Execute', sql)
    const db = await this.open(name)
    const stmt = prepare(name, db, sql)
    try {
      stmt.bind(params.map(toSqlValue))
      if (stmt.step()) throw 'Execute returned results - did you mean to call query?'
    } finally {
      stmt.free()
    }
    const n = db.getRowsModified()
    await this.persist(name)
    return n
  }

  /** Statements of rows in one transaction, saved once; the first failure undoes them all and names its place. */
  async executeBatch(name: string, statements: { sql: string; params: unknown[] }[]): Promise<number[]> {
    if (statements.length > 1000) throw `Lô có ${statements.length} câu lệnh, tối đa 1000`
    if (statements.length === 0) return []
    const db = await this.open(name)
    const changes: number[] = []
    db.run('BEGIN;')
    try {
      statements.forEach((s, i) => {
        try {
          checkSize('Execute', s.sql)
          if (SCHEMA_WORDS.has(firstWord(s.sql))) throw 'một lô chỉ chạy câu lệnh ghi dòng — đổi lược đồ bằng db.migrate()'
          const stmt = prepare(name, db, s.sql)
          try {
            stmt.bind(s.params.map(toSqlValue))
            if (stmt.step()) throw 'Execute returned results - did you mean to call query?'
          } finally {
            stmt.free()
          }
          changes.push(db.getRowsModified())
        } catch (err) {
          throw `Câu lệnh ${i + 1}: ${errorText(err)}`
        }
      })
      db.run('COMMIT;')
    } catch (err) {
      db.run('ROLLBACK;')
      throw err
    }
    await this.persist(name)
    return changes
  }

  async migrate(name: string, sql: string): Promise<null> {
    checkSize('Migration', sql)
    const db = await this.open(name)
    db.run('BEGIN;')
    try {
      db.exec(sql)
      db.run('COMMIT;')
    } catch (err) {
      try {
        db.run('ROLLBACK;')
      } catch {
        /* the failed statement's error is the answer */
      }
      throw err instanceof Error ? err.message : err
    }
    await this.persist(name)
    return null
  }

  /**
   * Word search without FTS5: every word of the query must occur, accents
   * folded, in one of the indexed fields. Results in row order.
   */
  async ftsSearch(
    name: string,
    table: string,
    ftsFields: string[],
    returnFields: string[],
    query: string,
    filter: Record<string, unknown> | null,
    limit: number,
  ): Promise<Record<string, unknown>[]> {
    for (const id of [table, ...ftsFields, ...returnFields, ...Object.keys(filter ?? {})]) checkIdentifier(id)
    const words = query
      .split(/\s+/u)
      .map((w) => w.replace(/"/g, ''))
      .filter((w) => w.length > 0 && utf8.encode(w).length <= 64 && /[\p{L}\p{N}]/u.test(w))
    if (words.length === 0) return []
    const haystack = `zelk_fold(${ftsFields.map((f) => `coalesce(d."${f}", '')`).join(" || ' ' || ")})`
    const clauses: string[] = []
    const params: unknown[] = []
    for (const w of words) {
      clauses.push(`${haystack} LIKE ? ESCAPE '\\'`)
      params.push(`%${this.world.fold(w).replace(/[\\%_]/g, (c) => '\\' + c)}%`)
    }
    for (const k of Object.keys(filter ?? {}).sort()) {
      const v = filter![k]
      if (v === null) clauses.push(`d."${k}" IS NULL`)
      else {
        clauses.push(`d."${k}" = ?`)
        params.push(v)
      }
    }
    params.push(Math.min(Math.max(0, limit), 500))
    const sql = `SELECT ${returnFields.map((f) => `d."${f}"`).join(', ')} FROM "${table}" d WHERE ${clauses.join(' AND ')} LIMIT ?`
    return this.rows(name, await this.open(name), sql, params, true)
  }
}

/** Names that reach built SQL: ASCII letters, digits and underscores, not starting with a digit. */
export function checkIdentifier(id: string): void {
  if (!/^[A-Za-z_][A-Za-z0-9_]{0,63}$/.test(id)) throw `invalid identifier: ${id}`
}
