// Small readers and builders the features' services share for SQL rows:
// values of unknown type as texts and numbers, parameter marks, batches,
// and the time texts they write.
import { plainText } from '@/services/text'
import { marks } from '@/services/batches'

export { chunks, marks } from '@/services/batches'

export type Row = Record<string, unknown>

export const str = (v: unknown): string => plainText(v)
export const strOrNull = (v: unknown): string | null => (v === null || v === undefined || v === '' ? null : plainText(v))
export function num(v: unknown, dflt = 0): number {
  const n = Number(v)
  return v === null || v === undefined || v === '' || !Number.isFinite(n) ? dflt : n
}
/**
 * The SET list of a partial update and its parameters: updated_at first, then
 * each column whose value is given; a column whose value is undefined (left
 * out of the patch) keeps what it holds, null writes NULL.
 */
export function updateSets(now: string, columns: readonly (readonly [column: string, value: unknown])[]): { sql: string; params: unknown[] } {
  const sql = ['updated_at = ?']
  const params: unknown[] = [now]
  for (const [column, value] of columns) {
    if (value === undefined) continue
    sql.push(`${column} = ?`)
    params.push(value)
  }
  return { sql: sql.join(', '), params }
}
/** A patch field's stored value: f of the value when it is given, undefined (left out) otherwise. */
export const given = <T, R>(v: T | undefined, f: (v: T) => R): R | undefined => (v === undefined ? undefined : f(v))
/** The later of two time texts (text comparison, as last-writer-wins does). */
export const later = (a: string, b: string): string => (a > b ? a : b)
export const nowIso = (): string => new Date().toISOString()
export const newId = (): string => crypto.randomUUID()
/** The next position after the largest one (1 when there is none), floored as lists of whole positions want. */
export const nextPosition = (max: unknown): number => (max === null || max === undefined ? 1 : Math.floor(num(max)) + 1)

/** What filling derived key columns needs of a feature's database. */
export interface KeyFillDb {
  query<T = Row>(sql: string, params?: unknown[]): Promise<T[]>
  execute(sql: string, params?: unknown[]): Promise<void>
}

/**
 * Key columns kept beside the columns they are made from (a sort key beside
 * a name): each key and its source column, how a key is made from its
 * source's text, and the rows per batch.
 */
export interface KeyFill {
  table: string
  keys: readonly (readonly [key: string, source: string])[]
  make: (source: string) => string
  batch: number
}

/**
 * The partial index of the rows that lack one key: every start asks for them
 * (fillKeys), and with this index the question reads only those rows, not
 * the table.
 */
export const unkeyedIndexSql = (name: string, table: string, key: string, source: string): string =>
  `CREATE INDEX IF NOT EXISTS ${name} ON ${table}(${key}) WHERE ${key} = '' AND ${source} != ''`

/**
 * Fills the keys of rows written without them (by an older version, a sync
 * peer or straight into the table): a row whose key is '' while its source
 * is not gets every key made again, a batch at a time in stored order, one
 * UPDATE per batch. Each key's rows are looked for on their own, so that the
 * look is a range of that key's partial index (unkeyedIndexSql). Answers how
 * many rows it filled.
 */
export async function fillKeys(db: KeyFillDb, f: KeyFill): Promise<number> {
  const sources = f.keys.map(([, source]) => source)
  let filled = 0
  for (const [key, source] of f.keys) {
    let after = 0
    for (;;) {
      const rows = await db.query(`SELECT rowid AS r, id, ${sources.join(', ')} FROM ${f.table} WHERE ${key} = '' AND ${source} != '' AND rowid > ? ORDER BY rowid LIMIT ?`, [after, f.batch])
      if (rows.length === 0) break
      after = num(rows[rows.length - 1]!.r)
      const ids = rows.map((r) => str(r.id))
      const sets = f.keys.map(([k]) => `${k} = CASE id ${rows.map(() => 'WHEN ? THEN ?').join(' ')} END`)
      const params = f.keys.flatMap(([, src]) => rows.flatMap((r) => [str(r.id), f.make(str(r[src]))]))
      await db.execute(`UPDATE ${f.table} SET ${sets.join(', ')} WHERE id IN (${marks(ids.length)})`, [...params, ...ids])
      filled += rows.length
      if (rows.length < f.batch) break
    }
  }
  return filled
}
