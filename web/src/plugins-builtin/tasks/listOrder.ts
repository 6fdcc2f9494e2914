// The order of the tasks list, once for the database and once for memory:
// each filter's groups (open tasks, then for "all" and a project the done
// ones), the condition of each group, and its keys — the SQL expression that
// pages are read by (on the list indexes) and the same value taken from a
// task in memory — so the rows read and the rows changed in memory fall in
// the same places.
import { comparePlaces, type KeyValue, type OrderKey, type Place } from './keysetWindow'
import type { Task } from './taskService'

export type SortBy = 'manual' | 'priority' | 'dueDate' | 'createdAt'
export const FIXED_FILTERS = ['all', 'today', 'upcoming', 'done'] as const
export const isProjectFilter = (f: string): boolean => !(FIXED_FILTERS as readonly string[]).includes(f)

export const PRIORITY_RANK: Record<string, number> = { high: 3, medium: 2, low: 1, none: 0 }
export const RANK_SQL = "(CASE priority WHEN 'high' THEN 3 WHEN 'medium' THEN 2 WHEN 'low' THEN 1 ELSE 0 END)"
export const DAY_SQL = "COALESCE(substr(due_date, 1, 10), '')"
export const NO_DATE_SQL = "(COALESCE(due_date, '') = '')"
export const DONE_AT_SQL = "COALESCE(completed_at, '')"

/** A key of the order: its SQL, its direction and its value of a task in memory. */
interface ListKey extends OrderKey {
  of: (t: Task) => KeyValue
}

const SORT_ORDER: ListKey = { sql: 'sort_order', desc: false, of: (t) => t.sortOrder }
const DAY: ListKey = { sql: DAY_SQL, desc: false, of: (t) => (t.dueDate ?? '').slice(0, 10) }
const OPEN_KEYS: Record<SortBy, ListKey[]> = {
  manual: [SORT_ORDER],
  priority: [{ sql: RANK_SQL, desc: true, of: (t) => PRIORITY_RANK[t.priority] ?? 0 }, SORT_ORDER],
  dueDate: [{ sql: NO_DATE_SQL, desc: false, of: (t) => (t.dueDate ? 0 : 1) }, DAY, SORT_ORDER],
  createdAt: [{ sql: 'created_at', desc: true, of: (t) => t.createdAt }],
}
const DONE_KEYS: ListKey[] = [{ sql: DONE_AT_SQL, desc: true, of: (t) => t.completedAt ?? '' }]

/** One group of a list: which live tasks it holds (SQL and memory) and their order. */
export interface ListGroup {
  where: string
  params: unknown[]
  keys: ListKey[]
  holds: (t: Task) => boolean
}

export const OPEN_SQL = "deleted_at IS NULL AND status != 'done'"
export const DONE_SQL = "deleted_at IS NULL AND status = 'done'"
const HAS_DATE_SQL = "due_date != ''"
const isLive = (t: Task) => !t.deletedAt && t.status !== 'deleted'
const day = (t: Task) => (t.dueDate ?? '').slice(0, 10)

/** The groups of a filter under a sort on a day: open tasks first, then (for "all" and projects) done ones. */
export function listGroups(filter: string, sortBy: SortBy, today: string): ListGroup[] {
  const open = (where: string, params: unknown[], holds: (t: Task) => boolean, keys = OPEN_KEYS[sortBy] ?? OPEN_KEYS.manual): ListGroup => ({
    where: `${OPEN_SQL}${where}`,
    params,
    keys,
    holds: (t) => isLive(t) && t.status !== 'done' && holds(t),
  })
  const done = (where: string, params: unknown[], holds: (t: Task) => boolean): ListGroup => ({
    where: `${DONE_SQL}${where}`,
    params,
    keys: DONE_KEYS,
    holds: (t) => isLive(t) && t.status === 'done' && holds(t),
  })
  const any = () => true
  switch (filter) {
    // Every task of these two has a date, so their order by due date is the
    // one by day and position: read along the day index, from the day on.
    // Otherwise the day's condition is written so that no index serves it
    // (substr alone, not the indexed expression): the page is read along its
    // order's index.
    case 'today':
      return sortBy === 'dueDate'
        ? [open(` AND ${HAS_DATE_SQL} AND ${DAY_SQL} > '' AND ${DAY_SQL} <= ?`, [today], (t) => !!t.dueDate && day(t) <= today, [DAY, SORT_ORDER])]
        : [open(` AND ${HAS_DATE_SQL} AND substr(due_date, 1, 10) <= ?`, [today], (t) => !!t.dueDate && day(t) <= today)]
    case 'upcoming':
      return sortBy === 'manual' || sortBy === 'dueDate'
        ? [open(` AND ${HAS_DATE_SQL} AND ${DAY_SQL} > ?`, [today], (t) => !!t.dueDate && day(t) > today, [DAY, SORT_ORDER])]
        : [open(` AND ${HAS_DATE_SQL} AND substr(due_date, 1, 10) > ?`, [today], (t) => !!t.dueDate && day(t) > today)]
    case 'done':
      return [done('', [], any)]
    case 'all':
      return [open('', [], any), done('', [], any)]
    default:
      return [open(' AND project_id = ?', [filter], (t) => t.projectId === filter), done(' AND project_id = ?', [filter], (t) => t.projectId === filter)]
  }
}

/** A task's place in a list of these groups, or null when the list does not hold it. */
export function placeOf(groups: readonly ListGroup[], t: Task): Place | null {
  const g = groups.findIndex((x) => x.holds(t))
  if (g < 0) return null
  return { group: g, values: groups[g]!.keys.map((k) => k.of(t)), id: t.id }
}

/** How two places of these groups compare. */
export function placeCompare(groups: readonly ListGroup[]): (a: Place, b: Place) => number {
  const dirs = groups.map((g) => g.keys.map((k) => k.desc))
  return (a, b) => comparePlaces(a, b, (g) => dirs[g] ?? [])
}

/** The tasks of a filter in the list's order. */
export function orderTasks(tasks: readonly Task[], filter: string, sortBy: SortBy, today: string): Task[] {
  const groups = listGroups(filter, sortBy, today)
  const compare = placeCompare(groups)
  const placed: { t: Task; p: Place }[] = []
  for (const t of tasks) {
    const p = placeOf(groups, t)
    if (p) placed.push({ t, p })
  }
  return placed.sort((a, b) => compare(a.p, b.p)).map((x) => x.t)
}
