// Due items over a range of days: what a feature with dated items (open
// tasks, kanban cards outside done columns, contacts' birthdays) gives the
// calendar and the Today page, their order, and the SQL helpers the features'
// readers share. Each feature reads its own tables (plugins/extensions/dueItems.ts
// gathers them).
export type DueKind = 'task' | 'card' | 'birthday'

export interface DueItem {
  kind: DueKind
  id: string
  title: string
  dueKey: string
  priority: string
  done: boolean
  subtitle: string
  time?: string
  linkType?: string
  avatar?: string
}

export const DUE_QUERY_LIMIT = 500

/** Read access to one feature's tables. */
export interface DueDb {
  query<T = Record<string, unknown>>(sql: string, params?: unknown[]): Promise<T[]>
}

/** A column's text, '' for anything else. */
export const text = (v: unknown) => (typeof v === 'string' ? v : '')

/** The condition (and its parameters) of a date column holding a day of [from, to]; from null is no lower bound. */
export function dueCondition(column: string, from: string | null, to: string): { sql: string; params: string[] } {
  const parts = [`${column} IS NOT NULL`, `${column} != ''`, `substr(${column}, 1, 10) <= ?`]
  const params = [to]
  if (from) {
    parts.push(`substr(${column}, 1, 10) >= ?`)
    params.push(from)
  }
  return { sql: parts.join(' AND '), params }
}

/** The rows of the first query that runs (older tables lack newer columns); the last failure when none does. */
export async function firstThatWorks(db: DueDb, queries: { sql: string; params: unknown[] }[]): Promise<Record<string, unknown>[]> {
  let lastError: unknown
  for (const q of queries) {
    try {
      return await db.query(q.sql, q.params)
    } catch (err) {
      lastError = err
    }
  }
  throw lastError
}

const KIND_RANK: Record<DueKind, number> = { birthday: 0, task: 1, card: 2 }
const PRIORITY_RANK: Record<string, number> = { high: 0, medium: 1, low: 2 }
const collator = new Intl.Collator(undefined, { sensitivity: 'base' })

export function compareDueItems(a: DueItem, b: DueItem): number {
  if (a.dueKey !== b.dueKey) return a.dueKey < b.dueKey ? -1 : 1
  return KIND_RANK[a.kind] - KIND_RANK[b.kind] || (PRIORITY_RANK[a.priority] ?? 3) - (PRIORITY_RANK[b.priority] ?? 3) || collator.compare(a.title, b.title)
}

/** Due items grouped by their date, each day in list order. */
export function groupDueItemsByDay(items: readonly DueItem[]): Map<string, DueItem[]> {
  const map = new Map<string, DueItem[]>()
  for (const it of items) {
    const list = map.get(it.dueKey)
    if (list) list.push(it)
    else map.set(it.dueKey, [it])
  }
  return map
}
