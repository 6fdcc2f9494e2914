// TaskService: the one gateway to the tasks, projects and task_checklist
// tables of the tasks plugin. Every write queues the written ids for sync;
// rows deleted outright leave tombstones.
import { enqueueSync, recordPurged, recordTombstones } from '@/services/sync/queue'
import { changedOrQueued, localRowHasValues, requeueIfFieldsMissing } from '@/services/sync/records'
import { chunks, given, later, marks, newId, nowIso, num, str, strOrNull, updateSets, type Row } from '../rows'
import type { TasksDb } from './schema'
import { afterCondition, orderBy, type Place } from './keysetWindow'
import { listGroups, type ListGroup, type SortBy } from './listOrder'

export type TaskStatus = 'todo' | 'in_progress' | 'done' | 'deleted'
export type TaskPriority = 'none' | 'low' | 'medium' | 'high'

export interface Task {
  id: string
  projectId: string | null
  title: string
  notes: string
  status: TaskStatus
  priority: TaskPriority
  dueDate: string | null
  completedAt: string | null
  deletedAt: string | null
  sortOrder: number
  createdAt: string
  updatedAt: string
  recurrence: string | null
  dueTime: string | null
  reminderMinutes: number | null
}

export interface Project {
  id: string
  name: string
  color: string
  sortOrder: number
  createdAt: string
  updatedAt: string
  taskCount: number
  doneCount: number
}

export interface ChecklistItem {
  id: string
  taskId: string
  text: string
  done: boolean
  sortOrder: number
  createdAt: string
  updatedAt: string
  deletedAt: string | null
}

export interface NewTask {
  title: string
  projectId?: string | null
  dueDate?: string | null
  priority?: TaskPriority
  notes?: string
  recurrence?: string | null
  dueTime?: string | null
  reminderMinutes?: number | null
}

export type TaskPatch = Partial<
  Pick<Task, 'title' | 'notes' | 'status' | 'priority' | 'dueDate' | 'sortOrder' | 'projectId' | 'recurrence' | 'dueTime' | 'reminderMinutes'>
>

export const DEFAULT_PROJECT_COLOR = '#6366f1'
export const PURGE_BATCH = 400

const HHMM = /^\d{2}:\d{2}$/

export function rowToTask(r: Row): Task {
  const due = strOrNull(r.due_time)
  return {
    id: str(r.id),
    projectId: strOrNull(r.project_id),
    title: str(r.title),
    notes: str(r.notes),
    status: (strOrNull(r.status) ?? 'todo') as TaskStatus,
    priority: (strOrNull(r.priority) ?? 'none') as TaskPriority,
    dueDate: strOrNull(r.due_date),
    completedAt: strOrNull(r.completed_at),
    deletedAt: strOrNull(r.deleted_at),
    sortOrder: num(r.sort_order),
    createdAt: str(r.created_at),
    updatedAt: str(r.updated_at),
    recurrence: strOrNull(r.recurrence),
    dueTime: due !== null && HHMM.test(due) ? due : null,
    reminderMinutes: r.reminder_minutes === null || r.reminder_minutes === undefined || r.reminder_minutes === '' ? null : num(r.reminder_minutes),
  }
}

function rowToProject(r: Row): Project {
  return {
    id: str(r.id),
    name: str(r.name),
    color: strOrNull(r.color) ?? DEFAULT_PROJECT_COLOR,
    sortOrder: num(r.sort_order),
    createdAt: str(r.created_at),
    updatedAt: str(r.updated_at),
    taskCount: num(r.task_count),
    doneCount: num(r.done_count),
  }
}

function rowToItem(r: Row): ChecklistItem {
  return {
    id: str(r.id),
    taskId: str(r.task_id),
    text: str(r.text),
    done: Number(r.done) === 1,
    sortOrder: num(r.sort_order),
    createdAt: str(r.created_at),
    updatedAt: str(r.updated_at),
    deletedAt: strOrNull(r.deleted_at),
  }
}

/** One UPDATE setting sort_order by a CASE per id and updated_at for all. */
async function updateSortOrdersOf(db: TasksDb, table: string, entity: string, list: { id: string; sortOrder: number }[]): Promise<void> {
  if (list.length === 0) return
  const cases = list.map(() => 'WHEN ? THEN ?').join(' ')
  const params: unknown[] = list.flatMap((x) => [x.id, x.sortOrder])
  await db.execute(`UPDATE ${table} SET sort_order = CASE id ${cases} ELSE sort_order END, updated_at = ? WHERE id IN (${marks(list.length)})`, [
    ...params,
    nowIso(),
    ...list.map((x) => x.id),
  ])
  await enqueueSync(entity, list.map((x) => x.id))
}

export class TaskChecklistService {
  constructor(private db: TasksDb) {}

  async list(taskId: string): Promise<ChecklistItem[]> {
    const rows = await this.db.query(
      'SELECT * FROM task_checklist WHERE task_id = ? AND deleted_at IS NULL ORDER BY sort_order ASC, created_at ASC, id ASC',
      [taskId],
    )
    return rows.map(rowToItem)
  }

  async counts(taskIds?: string[]): Promise<Record<string, { total: number; done: number }>> {
    if (taskIds !== undefined && taskIds.length === 0) return {}
    const where = taskIds === undefined ? '' : ` AND task_id IN (${marks(taskIds.length)})`
    const rows = await this.db.query(
      `SELECT task_id, COUNT(*) AS total, SUM(CASE WHEN done = 1 THEN 1 ELSE 0 END) AS done FROM task_checklist WHERE deleted_at IS NULL${where} GROUP BY task_id`,
      taskIds ?? [],
    )
    const out: Record<string, { total: number; done: number }> = {}
    for (const r of rows) out[str(r.task_id)] = { total: num(r.total), done: num(r.done) }
    return out
  }

  async add(taskId: string, text: string, sortOrder?: number): Promise<ChecklistItem> {
    let order = sortOrder
    if (order === undefined) {
      const [r] = await this.db.query('SELECT MAX(sort_order) AS m FROM task_checklist WHERE task_id = ? AND deleted_at IS NULL', [taskId])
      order = r?.m === null || r?.m === undefined ? 1 : Math.floor(num(r.m)) + 1
    }
    const now = nowIso()
    const item: ChecklistItem = { id: newId(), taskId, text, done: false, sortOrder: order, createdAt: now, updatedAt: now, deletedAt: null }
    await this.db.execute(
      'INSERT INTO task_checklist (id, task_id, text, done, sort_order, created_at, updated_at) VALUES (?, ?, ?, 0, ?, ?, ?)',
      [item.id, taskId, text, order, now, now],
    )
    await enqueueSync('task_checklist', item.id)
    return item
  }

  async update(id: string, patch: { text?: string; done?: boolean }): Promise<boolean> {
    if (patch.text === undefined && patch.done === undefined) return false
    const [live] = await this.db.query('SELECT id FROM task_checklist WHERE id = ? AND deleted_at IS NULL', [id])
    if (!live) return false
    const s = updateSets(nowIso(), [
      ['text', patch.text],
      ['done', given(patch.done, (d) => (d ? 1 : 0))],
    ])
    await this.db.execute(`UPDATE task_checklist SET ${s.sql} WHERE id = ?`, [...s.params, id])
    await enqueueSync('task_checklist', id)
    return true
  }

  updateSortOrders(list: { id: string; sortOrder: number }[]): Promise<void> {
    return updateSortOrdersOf(this.db, 'task_checklist', 'task_checklist', list)
  }

  async remove(id: string): Promise<void> {
    const now = nowIso()
    await this.db.execute('UPDATE task_checklist SET deleted_at = ?, updated_at = ? WHERE id = ? AND deleted_at IS NULL', [now, now, id])
    await enqueueSync('task_checklist', id)
  }

  async copyToTask(fromTaskId: string, toTaskId: string): Promise<number> {
    const items = await this.list(fromTaskId)
    const ids: string[] = []
    for (const it of items) {
      const now = nowIso()
      const id = newId()
      await this.db.execute(
        'INSERT INTO task_checklist (id, task_id, text, done, sort_order, created_at, updated_at) VALUES (?, ?, ?, 0, ?, ?, ?)',
        [id, toTaskId, it.text, it.sortOrder, now, now],
      )
      ids.push(id)
    }
    await enqueueSync('task_checklist', ids)
    return ids.length
  }

  async touchForTask(taskId: string): Promise<void> {
    const rows = await this.db.query('SELECT id FROM task_checklist WHERE task_id = ? AND deleted_at IS NULL', [taskId])
    if (rows.length === 0) return
    await this.db.execute('UPDATE task_checklist SET updated_at = ? WHERE task_id = ? AND deleted_at IS NULL', [nowIso(), taskId])
    await enqueueSync('task_checklist', rows.map((r) => str(r.id)))
  }

  async purgeForTasks(taskIds: string[]): Promise<void> {
    for (const batch of chunks(taskIds, PURGE_BATCH)) {
      await this.db.execute(`DELETE FROM task_checklist WHERE task_id IN (${marks(batch.length)})`, batch)
    }
  }

  async getForSync(since: number): Promise<Row[]> {
    const cond = await changedOrQueued('task_checklist', since, { hasDeletedAt: true })
    return this.db.query(`SELECT * FROM task_checklist WHERE ${cond.sql}`, cond.params)
  }

  async upsertFromRemote(r: Row): Promise<void> {
    const now = nowIso()
    const order = Number(r.sort_order)
    await this.db.execute(
      'INSERT OR REPLACE INTO task_checklist (id, task_id, text, done, sort_order, created_at, updated_at, deleted_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)',
      [
        str(r.id),
        str(r.task_id),
        str(r.text),
        r.done === true || r.done === 1 ? 1 : 0,
        Number.isFinite(order) ? order : 0,
        strOrNull(r.created_at) ?? now,
        strOrNull(r.updated_at) ?? now,
        strOrNull(r.deleted_at),
      ],
    )
  }

  async softDeleteFromRemote(id: string, deletedAtMs: number): Promise<void> {
    const at = new Date(deletedAtMs).toISOString()
    const [r] = await this.db.query('SELECT updated_at FROM task_checklist WHERE id = ?', [id])
    await this.db.execute('UPDATE task_checklist SET deleted_at = ?, updated_at = ? WHERE id = ?', [at, later(str(r?.updated_at), at), id])
  }
}

export class TaskService {
  readonly checklist: TaskChecklistService

  constructor(private db: TasksDb) {
    this.checklist = new TaskChecklistService(db)
  }

  async checklistSafe<T>(fn: () => Promise<T>, fallback: T): Promise<T> {
    try {
      return await fn()
    } catch (err) {
      console.error('[TaskService] checklist:', err)
      return fallback
    }
  }

  async getAllTasks(projectId?: string): Promise<Task[]> {
    const byProject = projectId !== undefined ? ' AND project_id = ?' : ''
    const rows = await this.db.query(
      `SELECT * FROM tasks WHERE deleted_at IS NULL AND status != 'done'${byProject} ORDER BY sort_order ASC, due_date ASC`,
      projectId !== undefined ? [projectId] : [],
    )
    return rows.map(rowToTask)
  }

  /**
   * A page of a list's groups from a place (null: the list's start), in the
   * list's order, read on the list indexes: forward from the place's group on,
   * backward from it down to the first group. Inclusive takes the place's row.
   */
  async getListPage(groups: readonly ListGroup[], from: Place | null, limit: number, backward = false, inclusive = false): Promise<Task[]> {
    const out: Row[] = []
    const order = groups.map((_, i) => i)
    const visit = from === null ? order : backward ? order.filter((g) => g <= from.group).reverse() : order.filter((g) => g >= from.group)
    for (const g of visit) {
      const left = limit - out.length
      if (left <= 0) break
      const group = groups[g]!
      let where = group.where
      const params = [...group.params]
      if (from !== null && from.group === g) {
        const after = afterCondition(group.keys, from, backward, inclusive)
        where += ` AND ${after.sql}`
        params.push(...after.params)
      }
      out.push(...(await this.db.query(`SELECT * FROM tasks WHERE ${where} ORDER BY ${orderBy(group.keys, backward)} LIMIT ?`, [...params, left])))
    }
    if (backward) out.reverse()
    return out.map(rowToTask)
  }

  /** How many tasks each group of a filter holds (COUNT on the list indexes). */
  async countList(filter: string, sortBy: SortBy, today: string): Promise<number[]> {
    const out: number[] = []
    for (const g of listGroups(filter, sortBy, today)) {
      const [r] = await this.db.query(`SELECT COUNT(*) AS n FROM tasks WHERE ${g.where}`, g.params)
      out.push(num(r?.n))
    }
    return out
  }

  /** Open tasks due by today (COUNT on the open tasks' due-date index). */
  async countToday(today: string): Promise<number> {
    const [g] = listGroups('today', 'manual', today)
    const [r] = await this.db.query(`SELECT COUNT(*) AS n FROM tasks WHERE ${g!.where}`, g!.params)
    return num(r?.n)
  }

  /** The open, all and done live tasks of each project (counted on the project and status index). */
  async projectCounts(): Promise<Record<string, { open: number; total: number; done: number }>> {
    const rows = await this.db.query(
      'SELECT project_id, status, COUNT(*) AS n FROM tasks WHERE deleted_at IS NULL AND project_id IS NOT NULL GROUP BY project_id, status',
    )
    const out: Record<string, { open: number; total: number; done: number }> = {}
    for (const r of rows) {
      const c = (out[str(r.project_id)] ??= { open: 0, total: 0, done: 0 })
      const n = num(r.n)
      c.total += n
      if (r.status === 'done') c.done += n
      else c.open += n
    }
    return out
  }

  /** Live tasks done within [from, to) (ISO times): a seek on the completion index (the unary + keeps the status index out of it). */
  async countDoneBetween(from: string, to: string): Promise<number> {
    const [r] = await this.db.query("SELECT COUNT(*) AS n FROM tasks WHERE deleted_at IS NULL AND +status = 'done' AND completed_at >= ? AND completed_at < ?", [from, to])
    return num(r?.n)
  }

  async getTaskById(id: string): Promise<Task | null> {
    const [r] = await this.db.query('SELECT * FROM tasks WHERE id = ? AND deleted_at IS NULL', [id])
    return r ? rowToTask(r) : null
  }

  async getDoneTasks(limit = 50, offset = 0, projectId?: string): Promise<Task[]> {
    const byProject = projectId !== undefined ? ' AND project_id = ?' : ''
    const rows = await this.db.query(
      `SELECT * FROM tasks WHERE deleted_at IS NULL AND status = 'done'${byProject} ORDER BY completed_at DESC, id ASC LIMIT ? OFFSET ?`,
      [...(projectId !== undefined ? [projectId] : []), limit, offset],
    )
    return rows.map(rowToTask)
  }

  async countDoneTasks(projectId?: string): Promise<number> {
    const byProject = projectId !== undefined ? ' AND project_id = ?' : ''
    const [r] = await this.db.query(
      `SELECT COUNT(*) AS n FROM tasks WHERE deleted_at IS NULL AND status = 'done'${byProject}`,
      projectId !== undefined ? [projectId] : [],
    )
    return num(r?.n)
  }

  async createTask(input: NewTask): Promise<Task> {
    const id = newId()
    const now = nowIso()
    const dueDate = input.dueDate ?? null
    const dueTime = dueDate !== null ? (input.dueTime ?? null) : null
    const reminder = dueTime !== null ? (input.reminderMinutes ?? null) : null
    const [m] = await this.db.query('SELECT MAX(sort_order) AS m FROM tasks WHERE deleted_at IS NULL')
    const sortOrder = m?.m === null || m?.m === undefined ? 1 : num(m.m) + 1
    const cols = ['id', 'project_id', 'title', 'notes', 'status', 'priority', 'due_date', 'sort_order', 'created_at', 'updated_at']
    const vals: unknown[] = [id, input.projectId ?? null, input.title, input.notes ?? '', 'todo', input.priority ?? 'none', dueDate, sortOrder, now, now]
    const optional: [string, unknown][] = [
      ['recurrence', input.recurrence ?? null],
      ['due_time', dueTime],
      ['reminder_minutes', reminder],
    ]
    for (const [c, v] of optional) {
      if (v === null) continue
      cols.push(c)
      vals.push(v)
    }
    await this.db.execute(`INSERT INTO tasks (${cols.join(', ')}) VALUES (${marks(cols.length)})`, vals)
    await enqueueSync('tasks', id)
    return {
      id,
      projectId: input.projectId ?? null,
      title: input.title,
      notes: input.notes ?? '',
      status: 'todo',
      priority: input.priority ?? 'none',
      dueDate,
      completedAt: null,
      deletedAt: null,
      sortOrder,
      createdAt: now,
      updatedAt: now,
      recurrence: input.recurrence ?? null,
      dueTime,
      reminderMinutes: reminder,
    }
  }

  async spawnNextOccurrence(task: Task, nextDueDate: string): Promise<Task | null> {
    if (!task.recurrence) return null
    const [existing] = await this.db.query(
      `SELECT id FROM tasks WHERE deleted_at IS NULL AND status != 'done' AND id != ? AND title = ? AND recurrence = ? AND due_date = ? AND COALESCE(project_id, '') = ? LIMIT 1`,
      [task.id, task.title, task.recurrence, nextDueDate, task.projectId ?? ''],
    )
    if (existing) return null
    const spawned = await this.createTask({
      title: task.title,
      notes: task.notes,
      priority: task.priority,
      projectId: task.projectId,
      recurrence: task.recurrence,
      dueTime: task.dueTime,
      reminderMinutes: task.reminderMinutes,
      dueDate: nextDueDate,
    })
    await this.checklistSafe(() => this.checklist.copyToTask(task.id, spawned.id), 0)
    return spawned
  }

  updateSortOrders(list: { id: string; sortOrder: number }[]): Promise<void> {
    return updateSortOrdersOf(this.db, 'tasks', 'tasks', list)
  }

  async updateTask(id: string, patch: TaskPatch): Promise<void> {
    const now = nowIso()
    const COLUMNS: [keyof TaskPatch, string][] = [
      ['title', 'title'],
      ['notes', 'notes'],
      ['status', 'status'],
      ['priority', 'priority'],
      ['dueDate', 'due_date'],
      ['sortOrder', 'sort_order'],
      ['projectId', 'project_id'],
      ['recurrence', 'recurrence'],
      ['dueTime', 'due_time'],
      ['reminderMinutes', 'reminder_minutes'],
    ]
    // A due date cleared clears its time and reminder with it, whatever the patch says of them.
    const clearsTime = Object.hasOwn(patch, 'dueDate') && patch.dueDate === null
    const value = (field: keyof TaskPatch) =>
      clearsTime && (field === 'dueTime' || field === 'reminderMinutes') ? null : Object.hasOwn(patch, field) ? (patch[field] ?? null) : undefined
    const completedAt = patch.status === 'done' ? now : patch.status === 'todo' || patch.status === 'in_progress' ? null : undefined
    const s = updateSets(now, [...COLUMNS.map(([field, column]) => [column, value(field)] as const), ['completed_at', completedAt]])
    await this.db.execute(`UPDATE tasks SET ${s.sql} WHERE id = ?`, [...s.params, id])
    await enqueueSync('tasks', id)
  }

  async softDeleteTask(id: string): Promise<void> {
    const now = nowIso()
    await this.db.execute("UPDATE tasks SET deleted_at = ?, status = 'deleted', updated_at = ? WHERE id = ?", [now, now, id])
    await enqueueSync('tasks', id)
  }

  async listTrashed(): Promise<Task[]> {
    const rows = await this.db.query('SELECT * FROM tasks WHERE deleted_at IS NOT NULL ORDER BY deleted_at DESC')
    return rows.map(rowToTask)
  }

  async restoreTask(id: string): Promise<void> {
    await this.db.execute(
      "UPDATE tasks SET deleted_at = NULL, status = CASE WHEN completed_at IS NOT NULL AND completed_at != '' THEN 'done' ELSE 'todo' END, updated_at = ? WHERE id = ?",
      [nowIso(), id],
    )
    await enqueueSync('tasks', id)
    await this.checklistSafe(() => this.checklist.touchForTask(id), undefined)
  }

  async permanentDeleteTask(id: string): Promise<void> {
    await this.db.execute('DELETE FROM tasks WHERE id = ?', [id])
    await this.checklistSafe(() => this.checklist.purgeForTasks([id]), undefined)
    await recordPurged('tasks', [id])
  }

  async permanentDeleteAllTrashed(): Promise<string[]> {
    const rows = await this.db.query('SELECT id FROM tasks WHERE deleted_at IS NOT NULL')
    const ids = rows.map((r) => str(r.id))
    if (ids.length === 0) return []
    await this.db.execute('DELETE FROM tasks WHERE deleted_at IS NOT NULL')
    await this.checklistSafe(() => this.checklist.purgeForTasks(ids), undefined)
    await recordPurged('tasks', ids)
    return ids
  }

  /** The projects in their order, without their counts (see projectCounts). */
  async getProjects(): Promise<Project[]> {
    return (await this.db.query('SELECT * FROM projects ORDER BY sort_order ASC')).map(rowToProject)
  }

  /** The projects in their order, each with its live and done tasks' counts (counted on the project index). */
  async getAllProjects(): Promise<Project[]> {
    const [list, counts] = await Promise.all([this.getProjects(), this.projectCounts()])
    for (const p of list) Object.assign(p, { taskCount: counts[p.id]?.total ?? 0, doneCount: counts[p.id]?.done ?? 0 })
    return list
  }

  async createProject(input: { name: string; color?: string }): Promise<Project> {
    const id = newId()
    const now = nowIso()
    const color = input.color ?? DEFAULT_PROJECT_COLOR
    const [m] = await this.db.query('SELECT MAX(sort_order) AS m FROM projects')
    const sortOrder = m?.m === null || m?.m === undefined ? 1 : num(m.m) + 1
    await this.db.execute('INSERT INTO projects (id, name, color, sort_order, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)', [
      id,
      input.name,
      color,
      sortOrder,
      now,
      now,
    ])
    await enqueueSync('projects', id)
    return { id, name: input.name, color, sortOrder, createdAt: now, updatedAt: now, taskCount: 0, doneCount: 0 }
  }

  async updateProject(id: string, patch: { name?: string; color?: string }): Promise<void> {
    const s = updateSets(nowIso(), [
      ['name', patch.name],
      ['color', patch.color],
    ])
    await this.db.execute(`UPDATE projects SET ${s.sql} WHERE id = ?`, [...s.params, id])
    await enqueueSync('projects', id)
  }

  /** Deletes a project; its tasks (trashed ones too) stay, without project, and travel again. */
  async deleteProject(id: string): Promise<void> {
    const rows = await this.db.query('SELECT id FROM tasks WHERE project_id = ?', [id])
    const ids = rows.map((r) => str(r.id))
    if (ids.length > 0) await this.db.execute('UPDATE tasks SET project_id = NULL, updated_at = ? WHERE project_id = ?', [nowIso(), id])
    await this.db.execute('DELETE FROM projects WHERE id = ?', [id])
    await enqueueSync('tasks', ids)
    await recordTombstones([{ entityType: 'projects', entityId: id }])
  }

  async getTasksForSync(since: number): Promise<Row[]> {
    const cond = await changedOrQueued('tasks', since, { hasDeletedAt: true })
    return this.db.query(`SELECT * FROM tasks WHERE ${cond.sql}`, cond.params)
  }

  async getProjectsForSync(since: number): Promise<Row[]> {
    const cond = await changedOrQueued('projects', since)
    return this.db.query(`SELECT * FROM projects WHERE ${cond.sql}`, cond.params)
  }

  async upsertFromRemote(r: Row): Promise<void> {
    const id = str(r.id)
    const [local] = await this.db.query('SELECT recurrence, due_time, reminder_minutes FROM tasks WHERE id = ?', [id])
    const row = remoteTaskRow(r, local, nowIso())
    await this.db.execute(`INSERT OR REPLACE INTO tasks (${REMOTE_TASK_COLUMNS}) VALUES (${marks(15)})`, row.params)
    await requeueIfFieldsMissing('tasks', id, r, row.requeueFields, localRowHasValues(this.db, 'tasks', id))
  }

  async softDeleteFromRemote(id: string, deletedAtMs: number): Promise<void> {
    const at = new Date(deletedAtMs).toISOString()
    const [r] = await this.db.query('SELECT updated_at FROM tasks WHERE id = ?', [id])
    await this.db.execute("UPDATE tasks SET deleted_at = ?, status = 'deleted', updated_at = ? WHERE id = ?", [at, later(str(r?.updated_at), at), id])
  }

  async purgeFromRemote(id: string): Promise<void> {
    await this.db.execute('DELETE FROM tasks WHERE id = ? AND deleted_at IS NOT NULL', [id])
    const [left] = await this.db.query('SELECT id FROM tasks WHERE id = ?', [id])
    if (!left) await this.checklistSafe(() => this.checklist.purgeForTasks([id]), undefined)
  }

  async upsertProjectFromRemote(r: Row): Promise<void> {
    const now = nowIso()
    await this.db.execute('INSERT OR REPLACE INTO projects (id, name, color, sort_order, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)', [
      str(r.id),
      str(r.name),
      strOrNull(r.color) ?? DEFAULT_PROJECT_COLOR,
      num(r.sort_order),
      strOrNull(r.created_at) ?? now,
      strOrNull(r.updated_at) ?? now,
    ])
  }

  async deleteProjectFromRemote(id: string): Promise<void> {
    await this.db.execute('UPDATE tasks SET project_id = NULL WHERE project_id = ?', [id])
    await this.db.execute('DELETE FROM projects WHERE id = ?', [id])
  }
}

export const REMOTE_TASK_COLUMNS =
  'id, project_id, title, notes, status, priority, due_date, completed_at, deleted_at, sort_order, created_at, updated_at, recurrence, due_time, reminder_minutes'

/**
 * The row a task record from another device writes (the values of
 * `REMOTE_TASK_COLUMNS`): a field the record lacks (an older client's) keeps
 * the local row's value, a time of day goes with a due date; and the fields
 * whose absence queues the row again when it holds values in them.
 */
export function remoteTaskRow(r: Row, local: Row | undefined, now: string): { params: unknown[]; requeueFields: string[] } {
  const has = (k: string) => Object.hasOwn(r, k)
  const dueDate = strOrNull(r.due_date)
  const recurrence = has('recurrence') ? strOrNull(r.recurrence) : (local?.recurrence ?? null)
  let dueTime: unknown
  let reminder: unknown
  if (has('due_time')) {
    dueTime = strOrNull(r.due_time)
    reminder = has('reminder_minutes') ? (r.reminder_minutes ?? null) : null
  } else if (dueDate === null) {
    dueTime = null
    reminder = null
  } else {
    dueTime = local?.due_time ?? null
    reminder = local?.reminder_minutes ?? null
  }
  return {
    params: [
      str(r.id),
      strOrNull(r.project_id),
      str(r.title),
      str(r.notes),
      strOrNull(r.status) ?? 'todo',
      strOrNull(r.priority) ?? 'none',
      dueDate,
      strOrNull(r.completed_at),
      strOrNull(r.deleted_at),
      num(r.sort_order),
      strOrNull(r.created_at) ?? now,
      strOrNull(r.updated_at) ?? now,
      recurrence,
      dueTime,
      reminder,
    ],
    requeueFields: !has('due_time') && dueDate === null ? ['recurrence'] : ['recurrence', 'due_time', 'reminder_minutes'],
  }
}

/** The sync payloads of the three entities. */
export const TASK_SYNC_FIELDS = {
  projects: ['id', 'name', 'color', 'sort_order', 'created_at', 'updated_at'],
  tasks: [
    'id',
    'project_id',
    'title',
    'notes',
    'status',
    'priority',
    'due_date',
    'completed_at',
    'deleted_at',
    'sort_order',
    'created_at',
    'updated_at',
    'recurrence',
    'due_time',
    'reminder_minutes',
  ],
  task_checklist: ['id', 'task_id', 'text', 'done', 'sort_order', 'created_at', 'updated_at', 'deleted_at'],
} as const

export function payloadOf(entity: keyof typeof TASK_SYNC_FIELDS, row: Row): Row {
  const out: Row = {}
  for (const f of TASK_SYNC_FIELDS[entity]) out[f] = row[f] ?? null
  if (entity === 'task_checklist') out.done = Number(row.done) === 1 ? 1 : 0
  return out
}
