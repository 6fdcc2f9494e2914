// The kanban tables' synced fields: what each entity's sync payload carries
// (kanbanPayload builds it). The whole payload is sealed before it leaves, so
// no field needs marking for encryption.
export const KANBAN_SYNC_FIELDS = {
  kanban_boards: ['id', 'name', 'sort_order', 'created_at', 'updated_at', 'swimlane'],
  kanban_columns: ['id', 'board_id', 'name', 'color', 'sort_order', 'wip_limit', 'updated_at', 'archived_at'],
  kanban_labels: ['id', 'board_id', 'name', 'color', 'sort_order', 'created_at', 'updated_at', 'deleted_at'],
  kanban_cards: ['id', 'column_id', 'title', 'description', 'priority', 'due_date', 'sort_order', 'deleted_at', 'archived_at', 'created_at', 'updated_at'],
  kanban_card_labels: ['id', 'card_id', 'label_id', 'created_at', 'updated_at', 'deleted_at'],
  kanban_card_checklist: ['id', 'card_id', 'text', 'done', 'sort_order', 'created_at', 'updated_at', 'deleted_at'],
} as const
export type KanbanEntity = keyof typeof KANBAN_SYNC_FIELDS
