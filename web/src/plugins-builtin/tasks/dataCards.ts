// The tasks' card of the export tab: every live task with its project, as
// CSV, as Markdown check lists grouped by project, or as JSON.
import { t } from '@/i18n'
import { plainText as text } from '@/services/text'
import { queryWithFallbacks, type QueryFn, type Row } from '@/services/dataTransfer'
import type { ExportCard } from '@/plugins/extensions/dataCards'

export const TASKS_SQL =
  'SELECT t.id, t.title, t.notes, t.status, t.priority, t.due_date, p.name AS project, t.completed_at, t.created_at, t.updated_at FROM tasks t LEFT JOIN projects p ON p.id = t.project_id WHERE t.deleted_at IS NULL ORDER BY t.created_at'

export const fetchTasks = (q: QueryFn) => queryWithFallbacks(q, [TASKS_SQL])

/** Tasks grouped by project (in order of first appearance) as check lists. */
export function tasksMarkdown(rows: readonly Row[]): string {
  const groups = new Map<string, string[]>()
  for (const r of rows) {
    const name = text(r.project) || t('exportRun.noProject')
    const due = text(r.due_date) ? t('exportRun.due', { date: text(r.due_date) }) : ''
    const line = `- [${r.status === 'done' ? 'x' : ' '}] ${text(r.title)}${due}`
    const list = groups.get(name)
    if (list) list.push(line)
    else groups.set(name, [line])
  }
  return [...groups].map(([name, lines]) => `## ${name}\n\n${lines.join('\n')}\n`).join('\n')
}

export const tasksExportCard: Omit<ExportCard, 'pluginId'> = {
  label: 'common.tasks',
  formats: ['csv', 'markdown', 'json'],
  defaultFormat: 'csv',
  order: 20,
  fetchRows: fetchTasks,
  writers: { markdown: tasksMarkdown },
}
