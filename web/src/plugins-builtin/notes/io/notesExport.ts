// The notes as one exported document: the rows of the export query, as
// JSON (the rows themselves) or as Markdown, one section per note.
import { t } from '@/i18n'
import { str } from '../db'
import { htmlToMarkdown } from '../markdown'

export const NOTES_EXPORT_SQL =
  'SELECT n.id, n.title, n.content, nb.name AS notebook, n.is_pinned, n.created_at, n.updated_at FROM notes n LEFT JOIN notebooks nb ON nb.id = n.notebook_id WHERE n.is_deleted = 0 ORDER BY n.updated_at DESC'

type Row = Record<string, unknown>

/** Per note: its title as a heading, a line with notebook and times, the content as Markdown, and a rule. */
export function notesMarkdown(rows: readonly Row[]): string {
  return rows
    .map((r) => {
      const notebook = str(r.notebook)
      const meta = `${notebook ? t('exportRun.notebook', { name: notebook }) : ''}${t('exportRun.created', { at: str(r.created_at) })} · ${t('exportRun.updated', { at: str(r.updated_at) })}`
      return [`# ${str(r.title) || t('importCounts.untitled')}`, '', `_${meta}_`, '', htmlToMarkdown(str(r.content)).trim(), '', '---', ''].join('\n')
    })
    .join('\n')
}
