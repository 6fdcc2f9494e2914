// The tasks tables and their set-up, run on every start: the first script,
// the columns added later (each ALTER failing harmlessly once the column
// exists), the checklist table, and the back-fill of projects.updated_at.
import type { PluginContext } from '@/plugins/context'
import { DAY_SQL, DONE_AT_SQL, NO_DATE_SQL, RANK_SQL } from './listOrder'

export type TasksDb = Pick<PluginContext['db'], 'query' | 'execute' | 'migrate'>

export const TASKS_BASE_SCHEMA = `CREATE TABLE IF NOT EXISTS projects (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  color TEXT NOT NULL DEFAULT '#6366f1',
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT
);
CREATE TABLE IF NOT EXISTS tasks (
  id TEXT PRIMARY KEY,
  project_id TEXT,
  title TEXT NOT NULL DEFAULT '',
  notes TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL DEFAULT 'todo',
  priority TEXT NOT NULL DEFAULT 'none',
  due_date TEXT,
  completed_at TEXT,
  deleted_at TEXT,
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_tasks_status ON tasks(status) WHERE deleted_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_tasks_due_date ON tasks(due_date) WHERE due_date IS NOT NULL AND deleted_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_tasks_project_id ON tasks(project_id) WHERE project_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_tasks_updated_at ON tasks(updated_at);`

const OPEN = "WHERE deleted_at IS NULL AND status != 'done'"
/**
 * The list's indexes: one per order of the open tasks (all of them and by
 * project) and of the done ones, each ending with the id, so that a page is
 * read from a row's place by seeking; the two count indexes hold every column
 * the counts test, so a count reads the index alone. Their expressions are
 * those of listOrder.ts, written out as the planner matches them.
 */
export const TASKS_LIST_INDEXES = [
  `CREATE INDEX IF NOT EXISTS idx_tasks_open_manual ON tasks(sort_order, id) ${OPEN}`,
  `CREATE INDEX IF NOT EXISTS idx_tasks_open_manual_p ON tasks(project_id, sort_order, id) ${OPEN}`,
  `CREATE INDEX IF NOT EXISTS idx_tasks_open_priority ON tasks(${RANK_SQL} DESC, sort_order, id) ${OPEN}`,
  `CREATE INDEX IF NOT EXISTS idx_tasks_open_priority_p ON tasks(project_id, ${RANK_SQL} DESC, sort_order, id) ${OPEN}`,
  `CREATE INDEX IF NOT EXISTS idx_tasks_open_due ON tasks(${NO_DATE_SQL}, ${DAY_SQL}, sort_order, id) ${OPEN}`,
  `CREATE INDEX IF NOT EXISTS idx_tasks_open_due_p ON tasks(project_id, ${NO_DATE_SQL}, ${DAY_SQL}, sort_order, id) ${OPEN}`,
  `CREATE INDEX IF NOT EXISTS idx_tasks_open_created ON tasks(created_at DESC, id) ${OPEN}`,
  `CREATE INDEX IF NOT EXISTS idx_tasks_open_created_p ON tasks(project_id, created_at DESC, id) ${OPEN}`,
  `CREATE INDEX IF NOT EXISTS idx_tasks_open_day ON tasks(${DAY_SQL}, sort_order, id) ${OPEN}`,
  `CREATE INDEX IF NOT EXISTS idx_tasks_done ON tasks(status, deleted_at, ${DONE_AT_SQL} DESC, id)`,
  `CREATE INDEX IF NOT EXISTS idx_tasks_done_p ON tasks(project_id, status, deleted_at, ${DONE_AT_SQL} DESC, id)`,
  'CREATE INDEX IF NOT EXISTS idx_tasks_count ON tasks(status, deleted_at, due_date)',
  'CREATE INDEX IF NOT EXISTS idx_tasks_project_count ON tasks(project_id, status, deleted_at)',
]

export const TASKS_ADDED_COLUMNS = [
  'ALTER TABLE tasks ADD COLUMN deleted_at TEXT',
  'ALTER TABLE projects ADD COLUMN updated_at TEXT',
  'ALTER TABLE tasks ADD COLUMN recurrence TEXT',
  'ALTER TABLE tasks ADD COLUMN due_time TEXT',
  'ALTER TABLE tasks ADD COLUMN reminder_minutes INTEGER',
  'CREATE INDEX IF NOT EXISTS idx_tasks_completed_at ON tasks(completed_at) WHERE deleted_at IS NULL',
  'CREATE INDEX IF NOT EXISTS idx_tasks_project_completed ON tasks(project_id, completed_at) WHERE deleted_at IS NULL',
  ...TASKS_LIST_INDEXES,
]

export const CHECKLIST_SCHEMA = `CREATE TABLE IF NOT EXISTS task_checklist (
  id TEXT PRIMARY KEY,
  task_id TEXT NOT NULL,
  text TEXT NOT NULL DEFAULT '',
  done INTEGER NOT NULL DEFAULT 0,
  sort_order REAL NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  deleted_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_task_checklist_task ON task_checklist(task_id);
CREATE INDEX IF NOT EXISTS idx_task_checklist_updated_at ON task_checklist(updated_at);`

/** Runs statements one by one, ignoring each failure (a column or index that already exists). */
export async function executeIgnoringFailures(db: TasksDb, statements: readonly string[]): Promise<void> {
  for (const sql of statements) {
    try {
      await db.execute(sql)
    } catch {
      /* already there */
    }
  }
}

export async function setupTasksSchema(db: TasksDb, logger: { error: (m: string, e?: unknown) => void }): Promise<void> {
  await db.migrate(TASKS_BASE_SCHEMA)
  await executeIgnoringFailures(db, TASKS_ADDED_COLUMNS)
  try {
    await db.migrate(CHECKLIST_SCHEMA)
  } catch (err) {
    logger.error('task_checklist migration failed', err)
  }
  try {
    await db.execute('UPDATE projects SET updated_at = ? WHERE updated_at IS NULL', [new Date().toISOString()])
  } catch {
    /* nothing to back-fill */
  }
}
