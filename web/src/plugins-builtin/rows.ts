// Small readers and builders the features' services share for SQL rows:
// values of unknown type as texts and numbers, parameter marks, batches,
// and the time texts they write.
import { plainText } from '@/services/text'

export type Row = Record<string, unknown>

export const str = (v: unknown): string => plainText(v)
export const strOrNull = (v: unknown): string | null => (v === null || v === undefined || v === '' ? null : plainText(v))
export function num(v: unknown, dflt = 0): number {
  const n = Number(v)
  return v === null || v === undefined || v === '' || !Number.isFinite(n) ? dflt : n
}
export const marks = (n: number): string => Array.from({ length: n }, () => '?').join(', ')
export function chunks<T>(list: readonly T[], n: number): T[][] {
  const out: T[][] = []
  for (let i = 0; i < list.length; i += n) out.push(list.slice(i, i + n))
  return out
}
/** The later of two time texts (text comparison, as last-writer-wins does). */
export const later = (a: string, b: string): string => (a > b ? a : b)
export const nowIso = (): string => new Date().toISOString()
export const newId = (): string => crypto.randomUUID()
/** The next position after the largest one (1 when there is none), floored as lists of whole positions want. */
export const nextPosition = (max: unknown): number => (max === null || max === undefined ? 1 : Math.floor(num(max)) + 1)
