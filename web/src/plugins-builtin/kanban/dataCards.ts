// The kanban's card of the export tab: every live card with its board and
// column, in board, column and card order, as CSV or JSON.
import { queryWithFallbacks, type QueryFn } from '@/services/dataTransfer'
import type { ExportCard } from '@/plugins/extensions/dataCards'

export const CARDS_SQL =
  'SELECT b.name AS board, col.name AS column_name, kc.id, kc.title, kc.description, kc.priority, kc.due_date, kc.created_at, kc.updated_at FROM kanban_cards kc JOIN kanban_columns col ON col.id = kc.column_id JOIN kanban_boards b ON b.id = col.board_id WHERE kc.deleted_at IS NULL ORDER BY b.sort_order, col.sort_order, kc.sort_order'

export const fetchCards = (q: QueryFn) => queryWithFallbacks(q, [CARDS_SQL])

export const kanbanExportCard: Omit<ExportCard, 'pluginId'> = {
  label: { text: 'Kanban' },
  formats: ['csv', 'json'],
  defaultFormat: 'csv',
  order: 50,
  fetchRows: fetchCards,
}
