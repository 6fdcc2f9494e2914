// Due items over a range of days: open tasks with a due date, kanban cards
// with a due date outside done columns, and contacts' birthdays, as one
// sorted list. Each source is asked only when its plugin is installed and
// enabled, with that plugin's id (so its own tables are read); a failing
// source (a plugin whose tables do not exist yet) contributes nothing and is
// not logged as an error.
import { t } from '@/i18n'
import { invoke } from '@/native'
import type { JsonValue } from '@/native/commands'
import { usePluginStore } from '@/stores/plugins'
import { birthdayInYear, keyParts, parseBirthday } from '@/services/dates'
import { foldForSearch } from '@/services/fold'
import { isSafeAvatar } from '@/plugins-builtin/contacts/fields'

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
export const BIRTHDAY_LIMIT = 5000
const AVATAR_BATCH = 400
const SOURCE_OF: Record<DueKind, string> = { task: 'com.zelk.tasks', card: 'com.zelk.kanban', birthday: 'com.zelk.contacts' }

/** Column names that mark a done kanban column, folded. */
const DONE_COLUMNS = new Set(['done', 'xong', 'da xong', 'hoan thanh', 'da hoan thanh', 'completed', 'complete', 'finished'])
const isDoneColumn = (name: unknown) => typeof name === 'string' && DONE_COLUMNS.has(foldForSearch(name).trim())

export interface PluginReader {
  query<T = Record<string, unknown>>(sql: string, params?: unknown[]): Promise<T[]>
}
type Db = PluginReader

/** Read access to one plugin's tables, for views that gather from several features; a failure only rejects. */
export function pluginReader(pluginId: string): PluginReader {
  return {
    async query<T>(sql: string, params: unknown[] = []): Promise<T[]> {
      const rows: unknown = await invoke('db_query', { pluginId, sql, params: params as JsonValue[] })
      return Array.isArray(rows) ? (rows as T[]) : []
    },
  }
}

const text = (v: unknown) => (typeof v === 'string' ? v : '')

function dueCondition(column: string, from: string | null, to: string): { sql: string; params: string[] } {
  const parts = [`${column} IS NOT NULL`, `${column} != ''`, `substr(${column}, 1, 10) <= ?`]
  const params = [to]
  if (from) {
    parts.push(`substr(${column}, 1, 10) >= ?`)
    params.push(from)
  }
  return { sql: parts.join(' AND '), params }
}

async function firstThatWorks(db: Db, queries: { sql: string; params: unknown[] }[]): Promise<Record<string, unknown>[]> {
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

async function dueTasks(db: Db, from: string | null, to: string): Promise<DueItem[]> {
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

async function dueCards(db: Db, from: string | null, to: string): Promise<DueItem[]> {
  const c = dueCondition('c.due_date', from, to)
  const base = `SELECT c.id, c.title, substr(c.due_date, 1, 10) AS due, c.priority, col.name AS column_name, b.name AS board_name FROM kanban_cards c LEFT JOIN kanban_columns col ON col.id = c.column_id LEFT JOIN kanban_boards b ON b.id = col.board_id WHERE c.deleted_at IS NULL AND ${c.sql}`
  const rows = await firstThatWorks(db, [
    { sql: `${base} AND c.archived_at IS NULL AND col.archived_at IS NULL LIMIT ${DUE_QUERY_LIMIT}`, params: c.params },
    { sql: `${base} LIMIT ${DUE_QUERY_LIMIT}`, params: c.params },
  ])
  return rows
    .filter((r) => !isDoneColumn(r.column_name))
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

async function birthdays(db: Db, from: string | null, to: string, avatars: boolean): Promise<DueItem[]> {
  const rows = await db.query(`SELECT id, first_name, last_name, company, email, birthday FROM contacts WHERE deleted_at IS NULL AND birthday IS NOT NULL AND birthday != '' LIMIT ${BIRTHDAY_LIMIT}`)
  const lo = from ?? to
  const [y0] = keyParts(from ?? to)
  const [y1] = keyParts(to)
  const items: DueItem[] = []
  for (const r of rows) {
    const b = parseBirthday(text(r.birthday))
    if (!b) continue
    const name = `${text(r.last_name)} ${text(r.first_name)}`.trim() || text(r.company).trim() || text(r.email).trim()
    for (let y = y0; y <= y1; y++) {
      const key = birthdayInYear(b, y)
      if (key < lo || key > to) continue
      const age = b.year !== null && y - b.year > 0 ? y - b.year : null
      items.push({
        kind: 'birthday',
        id: text(r.id),
        title: age !== null ? t('cal.birthdayAge', { name, n: age }) : t('cal.birthdayOf', { name }),
        dueKey: key,
        priority: 'none',
        done: false,
        subtitle: '',
        linkType: 'contact',
      })
    }
  }
  if (avatars && items.length) {
    const ids = [...new Set(items.map((i) => i.id))]
    const found = new Map<string, string>()
    for (let i = 0; i < ids.length; i += AVATAR_BATCH) {
      const batch = ids.slice(i, i + AVATAR_BATCH)
      try {
        const got = await db.query(`SELECT id, avatar FROM contacts WHERE id IN (${batch.map(() => '?').join(', ')})`, batch)
        for (const g of got) if (isSafeAvatar(g.avatar)) found.set(text(g.id), text(g.avatar))
      } catch {
        break
      }
    }
    for (const it of items) {
      const a = found.get(it.id)
      if (a) it.avatar = a
    }
  }
  return items
}

const KIND_RANK: Record<DueKind, number> = { birthday: 0, task: 1, card: 2 }
const PRIORITY_RANK: Record<string, number> = { high: 0, medium: 1, low: 2 }
const collator = new Intl.Collator(undefined, { sensitivity: 'base' })

export function compareDueItems(a: DueItem, b: DueItem): number {
  if (a.dueKey !== b.dueKey) return a.dueKey < b.dueKey ? -1 : 1
  return KIND_RANK[a.kind] - KIND_RANK[b.kind] || (PRIORITY_RANK[a.priority] ?? 3) - (PRIORITY_RANK[b.priority] ?? 3) || collator.compare(a.title, b.title)
}

export interface DueOptions {
  avatars?: boolean
  /** Whether a plugin is installed and enabled (default: the plugin list). */
  isEnabled?: (pluginId: string) => boolean
}

/** The due items of [from, to] (date keys, from null = no lower bound), sorted. */
export async function collectDueItems(from: string | null, to: string, kinds: readonly DueKind[] = ['task', 'card', 'birthday'], options: DueOptions = {}): Promise<DueItem[]> {
  const enabled = options.isEnabled ?? ((id: string) => usePluginStore().plugins.some((p) => p.id === id && p.enabled))
  const readers: Record<DueKind, (db: Db) => Promise<DueItem[]>> = {
    task: (db) => dueTasks(db, from, to),
    card: (db) => dueCards(db, from, to),
    birthday: (db) => birthdays(db, from, to, options.avatars ?? true),
  }
  const parts = await Promise.all(
    kinds.map(async (kind) => {
      const id = SOURCE_OF[kind]
      if (!enabled(id)) return []
      try {
        return await readers[kind](pluginReader(id))
      } catch {
        return []
      }
    }),
  )
  return parts.flat().sort(compareDueItems)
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
