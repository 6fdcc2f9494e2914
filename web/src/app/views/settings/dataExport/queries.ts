// The rows each feature's export reads from its own tables, with the older
// column sets tried in turn when a newer column is missing.
import { t } from '@/i18n'
import { mapEvent } from '@/plugins-builtin/calendar/engine/model'
import { toIcs } from '@/plugins-builtin/calendar/engine/ics'
import { toVcards, GROUP_NAMES_SEPARATOR, type ExportRow } from '@/plugins-builtin/contacts/vcard'
import { groupNames, normalizeAvatar, rowGroupIds } from '@/plugins-builtin/contacts/fields'
import { parseImages } from '@/plugins-builtin/journal/model'
import { plainText } from '@/services/text'
import { journalLocked } from '@/plugins-builtin/journal/lock'
import { queryWithFallbacks, type QueryFn, type Row } from './writers'

export const TASKS_SQL =
  'SELECT t.id, t.title, t.notes, t.status, t.priority, t.due_date, p.name AS project, t.completed_at, t.created_at, t.updated_at FROM tasks t LEFT JOIN projects p ON p.id = t.project_id WHERE t.deleted_at IS NULL ORDER BY t.created_at'

const eventsSql = (cols: string) =>
  `SELECT id, title, description, location, start_at, end_at, all_day, ${cols}created_at, updated_at FROM calendar_events WHERE COALESCE(is_deleted, 0) = 0 AND deleted_at IS NULL ORDER BY start_at`
export const EVENTS_SQL = [eventsSql('tz, rrule, exdates, series_id, recurrence_id, '), eventsSql('tz, '), eventsSql('')]

// Written out in full: each older set drops columns from the middle of the list.
export const CONTACTS_SQL = [
  'c.birthday, c.extra_fields, c.last_contacted_at, g.name AS group_name, c.group_ids,',
  'c.birthday, c.extra_fields, c.last_contacted_at, g.name AS group_name,',
  'c.birthday, c.extra_fields, g.name AS group_name,',
  'g.name AS group_name,',
].map(
  (cols) =>
    `SELECT c.id, c.last_name, c.first_name, c.email, c.phone, c.company, c.job_title, c.notes, ${cols} c.created_at, c.updated_at FROM contacts c LEFT JOIN contact_groups g ON g.id = c.group_id WHERE c.deleted_at IS NULL ORDER BY c.first_name, c.last_name`,
)

export const CARDS_SQL =
  'SELECT b.name AS board, col.name AS column_name, kc.id, kc.title, kc.description, kc.priority, kc.due_date, kc.created_at, kc.updated_at FROM kanban_cards kc JOIN kanban_columns col ON col.id = kc.column_id JOIN kanban_boards b ON b.id = col.board_id WHERE kc.deleted_at IS NULL ORDER BY b.sort_order, col.sort_order, kc.sort_order'

export const JOURNAL_SQL = [
  'SELECT id, date, mood, word_count, content, images, created_at, updated_at FROM journal_entries WHERE deleted_at IS NULL ORDER BY date',
  'SELECT id, date, mood, word_count, content, created_at, updated_at FROM journal_entries WHERE deleted_at IS NULL ORDER BY date',
]

export const CONTACT_AVATARS_SQL = "SELECT id, avatar FROM contacts WHERE deleted_at IS NULL AND avatar IS NOT NULL AND avatar <> ''"

export const fetchTasks = (q: QueryFn) => queryWithFallbacks(q, [TASKS_SQL])
export const fetchEvents = (q: QueryFn) => queryWithFallbacks(q, EVENTS_SQL)
export const fetchCards = (q: QueryFn) => queryWithFallbacks(q, [CARDS_SQL])

/** Each exported contact row's group names, kept beside the row (not in it) for the vCard writer. */
const contactGroupNames = new WeakMap<Row, string[]>()

/** Contacts; with `group_ids`, its ids become the names joined into `group_name`, and the column is dropped. */
export async function fetchContacts(q: QueryFn): Promise<Row[]> {
  const rows = await queryWithFallbacks(q, CONTACTS_SQL)
  if (!rows.some((r) => 'group_ids' in r)) return rows
  const groups = (await q('SELECT id, name FROM contact_groups')).map((g) => ({ id: String(g.id), name: plainText(g.name) }))
  return rows.map((r) => {
    const { group_ids: ids, ...rest } = r
    const names = groupNames(rowGroupIds(ids, null), groups)
    const row: Row = { ...rest, group_name: names.length > 0 ? names.join(GROUP_NAMES_SEPARATOR) : null }
    contactGroupNames.set(row, names)
    return row
  })
}

/** The journal's entries; refused while the journal is locked, before anything is read. */
export async function fetchJournal(q: QueryFn, locked: () => boolean = journalLocked): Promise<Row[]> {
  if (locked()) throw new Error(t('jn.lockExportLocked'))
  const rows = await queryWithFallbacks(q, JOURNAL_SQL)
  return rows.map((r) => ('images' in r ? { ...r, images: parseImages(r.images) } : r))
}

/** The events as an iCalendar file. */
export const eventsIcs = (rows: readonly Row[], now = new Date()) => toIcs(rows.map(mapEvent), now)

/** The contacts as vCards, each with its group names and (when readable) its avatar. */
export async function contactsVcf(rows: readonly Row[], q: QueryFn, noName = t('ct.noName')): Promise<string> {
  const avatars = new Map<string, string>()
  try {
    for (const r of await q(CONTACT_AVATARS_SQL)) {
      const a = normalizeAvatar(r.avatar)
      if (a) avatars.set(String(r.id), a)
    }
  } catch {
    // A contact without its picture is still worth exporting.
  }
  const cards: ExportRow[] = rows.map((r) => {
    const row: ExportRow = { ...(r as ExportRow), avatar: avatars.get(String(r.id)) ?? null }
    const names = contactGroupNames.get(r)
    return names ? { ...row, group_names: names } : row
  })
  return toVcards(cards, { noName })
}
