// Small readers and builders the features' services share for SQL rows:
// values of unknown type as texts and numbers, parameter marks, batches,
// and the time texts they write.
import { plainText } from '@/services/text'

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
