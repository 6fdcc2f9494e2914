// The kanban cards with a due date in a range of days, outside done, archived
// and trashed columns, with their board and column, as due items of the
// calendar and the Today page (older tables without archiving are read too).
import type { PluginContext } from '@/plugins/context'
import type { DueSource } from '@/plugins/extensions/dueItems'
import { DUE_QUERY_LIMIT, dueCondition, firstThatWorks, text, type DueDb, type DueItem } from '@/services/dueItems'
import { isDoneColumnName } from './doneColumns'

export async function dueCards(db: DueDb, from: string | null, to: string): Promise<DueItem[]> {
  const c = dueCondition('c.due_date', from, to)
  const base = `SELECT c.id, c.title, substr(c.due_date, 1, 10) AS due, c.priority, col.name AS column_name, b.name AS board_name FROM kanban_cards c LEFT JOIN kanban_columns col ON col.id = c.column_id LEFT JOIN kanban_boards b ON b.id = col.board_id WHERE c.deleted_at IS NULL AND ${c.sql}`
  const rows = await firstThatWorks(db, [
    { sql: `${base} AND c.archived_at IS NULL AND col.archived_at IS NULL LIMIT ${DUE_QUERY_LIMIT}`, params: c.params },
    { sql: `${base} LIMIT ${DUE_QUERY_LIMIT}`, params: c.params },
  ])
  return rows
    .filter((r) => !isDoneColumnName(r.column_name))
    .map((r) => ({
      kind: 'card',
      id: text(r.id),
      title: text(r.title),
      dueKey: text(r.due),
      priority: text(r.priority) || 'none',
      done: false,
      subtitle: [text(r.board_name), text(r.column_name)].filter(Boolean).join(' › '),
    }))
}

/** The reader the feature registers: its items of a range, from its own tables. */
export const cardsDueSource = (ctx: PluginContext): DueSource => ({ kind: 'card', read: (from, to) => dueCards(ctx.db, from, to) })
