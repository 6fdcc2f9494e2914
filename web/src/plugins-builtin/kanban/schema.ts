// The kanban tables and their set-up, run on every start, in order: the
// first script, three added columns, the labels and checklist tables, the
// later columns, and the back-fill of updated_at.
import { executeIgnoringFailures, type TasksDb } from '../tasks/schema'

export type KanbanDb = TasksDb

export const KANBAN_BASE_SCHEMA = `CREATE TABLE IF NOT EXISTS kanban_boards (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT
);
CREATE TABLE IF NOT EXISTS kanban_columns (
  id TEXT PRIMARY KEY,
  board_id TEXT NOT NULL,
  name TEXT NOT NULL,
  color TEXT NOT NULL DEFAULT '#94a3b8',
  sort_order INTEGER NOT NULL DEFAULT 0,
  wip_limit INTEGER NOT NULL DEFAULT 0,
  updated_at TEXT
);
CREATE TABLE IF NOT EXISTS kanban_cards (
  id TEXT PRIMARY KEY,
  column_id TEXT NOT NULL,
  title TEXT NOT NULL DEFAULT '',
  description TEXT NOT NULL DEFAULT '',
  priority TEXT NOT NULL DEFAULT 'none',
  due_date TEXT,
  deleted_at TEXT,
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_kanban_cards_column_id ON kanban_cards(column_id);
CREATE INDEX IF NOT EXISTS idx_kanban_cards_due_date ON kanban_cards(due_date) WHERE due_date IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_kanban_cards_deleted ON kanban_cards(deleted_at) WHERE deleted_at IS NULL;`

export const KANBAN_FIRST_ADDED = [
  'ALTER TABLE kanban_cards ADD COLUMN deleted_at TEXT',
  'ALTER TABLE kanban_boards ADD COLUMN updated_at TEXT',
  'ALTER TABLE kanban_columns ADD COLUMN updated_at TEXT',
]

export const KANBAN_EXTRAS_SCHEMA = `CREATE TABLE IF NOT EXISTS kanban_labels (
  id TEXT PRIMARY KEY,
  board_id TEXT NOT NULL,
  name TEXT NOT NULL DEFAULT '',
  color TEXT NOT NULL DEFAULT '#94a3b8',
  sort_order REAL NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  deleted_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_kanban_labels_board ON kanban_labels(board_id);
CREATE TABLE IF NOT EXISTS kanban_card_labels (
  id TEXT PRIMARY KEY,
  card_id TEXT NOT NULL,
  label_id TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  deleted_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_kanban_card_labels_card ON kanban_card_labels(card_id);
CREATE INDEX IF NOT EXISTS idx_kanban_card_labels_lbl ON kanban_card_labels(label_id);
CREATE TABLE IF NOT EXISTS kanban_card_checklist (
  id TEXT PRIMARY KEY,
  card_id TEXT NOT NULL,
  text TEXT NOT NULL DEFAULT '',
  done INTEGER NOT NULL DEFAULT 0,
  sort_order REAL NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  deleted_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_kanban_checklist_card ON kanban_card_checklist(card_id);`

export const KANBAN_LATER_ADDED = [
  'ALTER TABLE kanban_cards ADD COLUMN archived_at TEXT',
  'ALTER TABLE kanban_columns ADD COLUMN archived_at TEXT',
  'ALTER TABLE kanban_boards ADD COLUMN swimlane TEXT',
  'CREATE INDEX IF NOT EXISTS idx_kanban_cards_archived ON kanban_cards(archived_at) WHERE archived_at IS NOT NULL',
  // A board's columns, which every read of one board starts from.
  'CREATE INDEX IF NOT EXISTS idx_kanban_columns_board ON kanban_columns(board_id)',
]

export async function setupKanbanSchema(db: KanbanDb): Promise<void> {
  await db.migrate(KANBAN_BASE_SCHEMA)
  await executeIgnoringFailures(db, KANBAN_FIRST_ADDED)
  await db.migrate(KANBAN_EXTRAS_SCHEMA)
  await executeIgnoringFailures(db, KANBAN_LATER_ADDED)
  const now = new Date().toISOString()
  for (const table of ['kanban_boards', 'kanban_columns']) {
    try {
      await db.execute(`UPDATE ${table} SET updated_at = ? WHERE updated_at IS NULL`, [now])
    } catch {
      /* nothing to back-fill */
    }
  }
}
