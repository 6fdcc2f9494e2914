// The trash list's rows: each source's items as rows with their meta line,
// the search, the sort, the purge question's wording, and the one-by-one run
// over the chosen rows that stops at the first failure.
import { t, localeTag } from '@/i18n'
import { foldForSearch } from '@/services/fold'
import type { TrashItem } from '@/plugins/extensions/trash'

export type TrashFilter = string

export interface TrashRow {
  source: string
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

/** One source's item as a row: the meta line is what the item shows before and after its deletion date. */
export function trashRow(source: string, item: TrashItem): TrashRow {
  return {
    source,
    id: item.id,
    title: item.title,
    meta: meta(item.before, deleted(item.deletedAt), item.after),
    deletedAt: item.deletedAt,
    key: `${source}:${item.id}`,
  }
}

/** The route's `filter` as one of the sources, "all" for anything else. */
export const asFilter = (v: unknown, sources: readonly string[]): TrashFilter => (typeof v === 'string' && sources.includes(v) ? v : 'all')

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
