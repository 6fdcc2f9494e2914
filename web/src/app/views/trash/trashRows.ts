// The trash list's rows: each source's title and meta line, the search, the
// sort, the purge question's wording, and the one-by-one run over the
// chosen rows that stops at the first failure.
import { t, localeTag } from '@/i18n'
import { foldForSearch } from '@/services/fold'
import type { Note } from '@/plugins-builtin/notes/service'
import type { Task } from '@/plugins-builtin/tasks/taskService'
import type { Card } from '@/plugins-builtin/kanban/kanbanService'
import type { Contact } from '@/plugins-builtin/contacts/fields'
import type { JournalEntry } from '@/plugins-builtin/journal/model'
import type { CalendarEvent } from '@/plugins-builtin/calendar/engine/model'
import { isFolder, formatSize, type FileItem } from '@/plugins-builtin/files/model'

export const TRASH_SOURCES = ['notes', 'tasks', 'kanban', 'contacts', 'journal', 'calendar', 'files'] as const
export type TrashSourceId = (typeof TRASH_SOURCES)[number]
export type TrashFilter = TrashSourceId | 'all'

export interface TrashRow {
  source: TrashSourceId
  id: string
  title: string
  meta: string
  deletedAt: string | null
  key: string
}

/** A date as day, month and year in the interface's locale; the raw text when it does not parse. */
export function trashDate(text: string | null | undefined): string {
  if (!text) return ''
  const ms = Date.parse(text)
  if (!Number.isFinite(ms)) return text
  return new Intl.DateTimeFormat(localeTag.value, { day: 'numeric', month: 'numeric', year: 'numeric' }).format(new Date(ms))
}

const deleted = (at: string | null | undefined) => (at ? t('trash.deletedAt', { date: trashDate(at) }) : '')
const meta = (...parts: (string | null | undefined)[]) => parts.filter((p) => p && p.trim() !== '').join(' · ')
const row = (source: TrashSourceId, id: string, title: string, metaLine: string, deletedAt: string | null): TrashRow => ({
  source,
  id,
  title,
  meta: metaLine,
  deletedAt,
  key: `${source}:${id}`,
})

/** Extra facts a row needs from its store (the task's project names). */
export interface RowContext {
  projectName(id: string | null): string
}

export const ROW_OF = {
  notes: (n: Pick<Note, 'id' | 'title' | 'deletedAt'>) => row('notes', n.id, n.title.trim() || t('common.untitled'), deleted(n.deletedAt), n.deletedAt),
  tasks: (x: Pick<Task, 'id' | 'title' | 'deletedAt' | 'projectId'>, ctx: RowContext) =>
    row('tasks', x.id, x.title.trim() || t('common.untitledTask'), meta(deleted(x.deletedAt), ctx.projectName(x.projectId)), x.deletedAt),
  kanban: (c: Pick<Card, 'id' | 'title' | 'deletedAt'>) => row('kanban', c.id, c.title.trim() || t('common.untitledCard'), deleted(c.deletedAt), c.deletedAt),
  contacts: (c: Pick<Contact, 'id' | 'lastName' | 'firstName' | 'company' | 'deletedAt'>) =>
    row('contacts', c.id, `${c.lastName ?? ''} ${c.firstName ?? ''}`.trim() || t('trash.noName'), meta(deleted(c.deletedAt), c.company), c.deletedAt),
  journal: (e: Pick<JournalEntry, 'id' | 'date' | 'wordCount' | 'deletedAt'>) =>
    row('journal', e.id, e.date, meta(deleted(e.deletedAt), e.wordCount ? t('trash.words', { n: e.wordCount }) : ''), e.deletedAt),
  calendar: (e: Pick<CalendarEvent, 'id' | 'title' | 'startAt' | 'deletedAt'>) =>
    row('calendar', e.id, e.title.trim() || t('common.untitledEvent'), meta((e.startAt ?? '').slice(0, 10), deleted(e.deletedAt)), e.deletedAt),
  files: (f: Pick<FileItem, 'id' | 'name' | 'mimeType' | 'size' | 'deletedAt'>) =>
    row('files', f.id, f.name, meta(isFolder(f) ? t('trash.folder') : formatSize(f.size, localeTag.value), deleted(f.deletedAt)), f.deletedAt),
} satisfies Record<TrashSourceId, (item: never, ctx: RowContext) => TrashRow>

/** The route's `filter` as a source, "all" for anything else. */
export const asFilter = (v: unknown): TrashFilter => ((TRASH_SOURCES as readonly unknown[]).includes(v) ? (v as TrashSourceId) : 'all')

export type TrashSort = 'deleted' | 'title'
const collator = new Intl.Collator('vi', { sensitivity: 'base', numeric: true })

/** The rows of the filter whose title holds the folded query, sorted. */
export function visibleRows(rows: readonly TrashRow[], filter: TrashFilter, query: string, sort: TrashSort): TrashRow[] {
  const q = foldForSearch(query.trim())
  const out = rows.filter((r) => (filter === 'all' || r.source === filter) && (q === '' || foldForSearch(r.title).includes(q)))
  if (sort === 'title') return out.sort((a, b) => collator.compare(a.title, b.title))
  return out.sort((a, b) => {
    if (!a.deletedAt || !b.deletedAt) return a.deletedAt ? -1 : b.deletedAt ? 1 : 0
    return a.deletedAt < b.deletedAt ? 1 : a.deletedAt > b.deletedAt ? -1 : 0
  })
}

/** The {what} of the purge question. */
export function purgeWhat(target: { one: TrashRow } | { selected: number } | { searching: boolean }): string {
  if ('one' in target) return `“${target.one.title}”`
  if ('selected' in target) return t('trash.selectedItems', { n: target.selected })
  return target.searching ? t('trash.allMatching') : t('trash.allInView')
}

export interface RunOutcome {
  /** Keys of the rows handled, in order. */
  done: string[]
  failed: { row: TrashRow; error: unknown } | null
}

/** Handles the rows one after another in their order; the first failure ends the run. */
export async function runOneByOne(rows: readonly TrashRow[], act: (r: TrashRow) => Promise<void>): Promise<RunOutcome> {
  const done: string[] = []
  for (const r of rows) {
    try {
      await act(r)
    } catch (error) {
      return { done, failed: { row: r, error } }
    }
    done.push(r.key)
  }
  return { done, failed: null }
}
