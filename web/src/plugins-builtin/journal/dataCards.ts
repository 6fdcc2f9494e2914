// The journal's card of the export tab: the pages by date as Markdown (mood,
// text, images) or JSON, read with the older column set when the images
// column is missing; while the journal is locked the card shows the lock
// panel and nothing is read.
import { t } from '@/i18n'
import { plainText as text } from '@/services/text'
import { queryWithFallbacks, type QueryFn, type Row } from '@/services/dataTransfer'
import type { ExportCard } from '@/plugins/extensions/dataCards'
import { imagesMarkdown, parseImages } from './model'
import { journalLockPanel, journalLocked } from './lock'

export const JOURNAL_SQL = [
  'SELECT id, date, mood, word_count, content, images, created_at, updated_at FROM journal_entries WHERE deleted_at IS NULL ORDER BY date',
  'SELECT id, date, mood, word_count, content, created_at, updated_at FROM journal_entries WHERE deleted_at IS NULL ORDER BY date',
]

/** The journal's entries; refused while the journal is locked, before anything is read. */
export async function fetchJournal(q: QueryFn, locked: () => boolean = journalLocked): Promise<Row[]> {
  if (locked()) throw new Error(t('journal.lockExportLocked'))
  const rows = await queryWithFallbacks(q, JOURNAL_SQL)
  return rows.map((r) => ('images' in r ? { ...r, images: parseImages(r.images) } : r))
}

/** Journal entries by date: heading with the mood, the trimmed text, then the images. */
export function journalMarkdown(rows: readonly Row[]): string {
  return rows
    .map((r) => {
      const mood = text(r.mood)
      const parts = [`## ${text(r.date)}${mood ? ` · ${mood}` : ''}`, '', text(r.content).trim(), '']
      const images = imagesMarkdown(r.images)
      if (images) parts.push(images, '')
      return parts.join('\n')
    })
    .join('\n')
}

export const journalExportCard: Omit<ExportCard, 'pluginId'> = {
  label: 'common.journal',
  formats: ['markdown', 'json'],
  defaultFormat: 'markdown',
  order: 60,
  fetchRows: (query) => fetchJournal(query),
  writers: { markdown: journalMarkdown },
  blocker: () => (journalLocked() ? journalLockPanel() : null),
}
