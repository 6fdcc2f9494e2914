// The open tasks with a due date in a range of days, with their project and
// time, as due items of the calendar and the Today page (older tables without
// the time or the projects are read too).
import type { PluginContext } from '@/plugins/context'
import type { DueSource } from '@/plugins/extensions/dueItems'
import { DUE_QUERY_LIMIT, dueCondition, firstThatWorks, text, type DueDb, type DueItem } from '@/services/dueItems'

export async function dueTasks(db: DueDb, from: string | null, to: string): Promise<DueItem[]> {
  const c = dueCondition('t.due_date', from, to)
  const live = "t.deleted_at IS NULL AND COALESCE(t.status, '') != 'done'"
  const rows = await firstThatWorks(db, [
    { sql: `SELECT t.id, t.title, substr(t.due_date, 1, 10) AS due, t.priority, p.name AS project, t.due_time FROM tasks t LEFT JOIN projects p ON p.id = t.project_id WHERE ${live} AND ${c.sql} LIMIT ${DUE_QUERY_LIMIT}`, params: c.params },
    { sql: `SELECT t.id, t.title, substr(t.due_date, 1, 10) AS due, t.priority, p.name AS project FROM tasks t LEFT JOIN projects p ON p.id = t.project_id WHERE ${live} AND ${c.sql} LIMIT ${DUE_QUERY_LIMIT}`, params: c.params },
    { sql: `SELECT t.id, t.title, substr(t.due_date, 1, 10) AS due, t.priority, NULL AS project FROM tasks t WHERE ${live} AND ${c.sql} LIMIT ${DUE_QUERY_LIMIT}`, params: c.params },
  ])
  return rows.map((r) => {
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
  })
}

/** The reader the feature registers: its items of a range, from its own tables. */
export const tasksDueSource = (ctx: PluginContext): DueSource => ({ kind: 'task', read: (from, to) => dueTasks(ctx.db, from, to) })
