// The open tasks with a due date in a range of days, with their project and
// time, as due items of the calendar, and those of one day and before it for
// the Today page (older tables without the time or the projects are read
// too).
import type { PluginContext } from '@/plugins/context'
import type { DueSource } from '@/plugins/extensions/dueItems'
import { DUE_QUERY_LIMIT, dueCondition, firstThatWorks, text, type DueDb, type DueItem } from '@/services/dueItems'

/** The heads of the due reads, newest table first (older tables lack the time or the projects). */
const HEADS = [
  'SELECT t.id, t.title, substr(t.due_date, 1, 10) AS due, t.priority, p.name AS project, t.due_time FROM tasks t LEFT JOIN projects p ON p.id = t.project_id',
  'SELECT t.id, t.title, substr(t.due_date, 1, 10) AS due, t.priority, p.name AS project FROM tasks t LEFT JOIN projects p ON p.id = t.project_id',
  'SELECT t.id, t.title, substr(t.due_date, 1, 10) AS due, t.priority, NULL AS project FROM tasks t',
]

function dueItem(r: Record<string, unknown>): DueItem {
  const time = text(r.due_time)
  return {
    kind: 'task',
    id: text(r.id),
    title: text(r.title),
    dueKey: text(r.due),
    priority: text(r.priority) || 'none',
    done: false,
    subtitle: text(r.project),
    ...(/^\d{2}:\d{2}$/.test(time) ? { time } : {}),
  }
}

const readDue = async (db: DueDb, tail: string, params: unknown[]) => (await firstThatWorks(db, HEADS.map((head) => ({ sql: `${head} ${tail}`, params })))).map(dueItem)

export async function dueTasks(db: DueDb, from: string | null, to: string): Promise<DueItem[]> {
  const c = dueCondition('t.due_date', from, to)
  const live = "t.deleted_at IS NULL AND COALESCE(t.status, '') != 'done'"
  return readDue(db, `WHERE ${live} AND ${c.sql} LIMIT ${DUE_QUERY_LIMIT}`, c.params)
}

// The open tasks' day as the list's day index holds it (listOrder.ts), so
// that the Today page's reads and counts are ranges of that index.
const OPEN = "t.deleted_at IS NULL AND t.status != 'done'"
const DAY = "COALESCE(substr(t.due_date, 1, 10), '')"

/** The open tasks overdue and due on a day: how many of each, and the first `limit` of each (by day, then the list's order). */
export interface DayTasks {
  overdue: DueItem[]
  today: DueItem[]
  overdueCount: number
  todayCount: number
}

export async function tasksOfDay(db: DueDb, day: string, limit: number): Promise<DayTasks> {
  const [overdue, today, counts] = await Promise.all([
    readDue(db, `WHERE ${OPEN} AND ${DAY} > '' AND ${DAY} < ? ORDER BY ${DAY}, t.sort_order, t.id LIMIT ?`, [day, limit]),
    readDue(db, `WHERE ${OPEN} AND ${DAY} = ? ORDER BY t.sort_order, t.id LIMIT ?`, [day, limit]),
    db.query(`SELECT SUM(${DAY} < ?) AS overdue, SUM(${DAY} = ?) AS today FROM tasks t WHERE ${OPEN} AND ${DAY} > '' AND ${DAY} <= ?`, [day, day, day]),
  ])
  const n = (v: unknown) => (typeof v === 'number' ? v : Number(v ?? 0) || 0)
  return { overdue, today, overdueCount: n(counts[0]?.overdue), todayCount: n(counts[0]?.today) }
}

/** The reader the feature registers: its items of a range, from its own tables. */
export const tasksDueSource = (ctx: PluginContext): DueSource => ({ kind: 'task', read: (from, to) => dueTasks(ctx.db, from, to) })
