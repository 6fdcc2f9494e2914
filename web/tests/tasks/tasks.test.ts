import { describe, it, expect, beforeEach, vi } from 'vitest'
import { createPluginContext, type PluginContext } from '@/plugins/context'
import { freshBackend } from '../plugins/support'
import { TASKS_BASE_SCHEMA, setupTasksSchema } from '@/plugins-builtin/tasks/schema'
import { TaskService } from '@/plugins-builtin/tasks/taskService'
import { filterTasks, reorderValues, sharedDelayedReload, useTasksStore } from '@/plugins-builtin/tasks/store'
import { tasksRuntime } from '@/plugins-builtin/tasks/runtime'
import { SYNC_PLUGIN_ID, SYNC_SCHEMA, syncDb } from '@/services/sync/syncDb'
import { invoke } from '@/native'
import { requeued } from '@/services/sync/records'
import { currentLanguage } from '@/i18n'
import { formatDueTime } from '@/plugins-builtin/tasks/presentation'

let ctx: PluginContext
const logger = { error: vi.fn() }

beforeEach(async () => {
  await freshBackend()
  ctx = createPluginContext('com.zelk.tasks', '1.9.6')
  logger.error.mockReset()
  // the sync tables are created once per page; each test has a fresh database
  await invoke('db_migrate', { pluginId: SYNC_PLUGIN_ID, sql: SYNC_SCHEMA })
})

const columns = async (table: string) => (await ctx.db.query<{ name: string }>(`PRAGMA table_info(${table})`)).map((c) => c.name)
const schemaText = async () =>
  (await ctx.db.query<{ sql: string | null }>("SELECT sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name")).map((r) => r.sql)
const queued = async (type: string) =>
  (await syncDb.query('SELECT entity_id FROM sync_queue WHERE entity_type = ?', [type])).map((r) => String(r.entity_id)).sort()

async function service(): Promise<TaskService> {
  await setupTasksSchema(ctx.db, logger)
  return new TaskService(ctx.db)
}

describe('tasks schema set-up', () => {
  it('brings a database of the first script alone up to date, and a second start changes nothing', async () => {
    await ctx.db.migrate(TASKS_BASE_SCHEMA)
    await ctx.db.execute("INSERT INTO projects (id, name) VALUES ('p', 'Old')")
    await ctx.db.execute("INSERT INTO tasks (id, title, project_id) VALUES ('t', 'Old task', 'p')")
    await setupTasksSchema(ctx.db, logger)
    expect(await columns('tasks')).toEqual(expect.arrayContaining(['deleted_at', 'recurrence', 'due_time', 'reminder_minutes']))
    expect(await columns('projects')).toContain('updated_at')
    expect(await columns('task_checklist')).toContain('sort_order')
    const [p] = await ctx.db.query<{ updated_at: string }>("SELECT updated_at FROM projects WHERE id = 'p'")
    expect(p!.updated_at).toMatch(/Z$/)
    const before = await schemaText()
    await setupTasksSchema(ctx.db, logger)
    expect(await schemaText()).toEqual(before)
    expect(logger.error).not.toHaveBeenCalled()
    const svc = new TaskService(ctx.db)
    expect((await svc.getAllTasks()).map((x) => x.title)).toEqual(['Old task'])
  })
})

describe('TaskService', () => {
  it('stores a time only with a date and a reminder only with a time; a null date clears both', async () => {
    const svc = await service()
    const a = await svc.createTask({ title: 'a', dueTime: '09:00', reminderMinutes: 15 })
    expect([a.dueDate, a.dueTime, a.reminderMinutes]).toEqual([null, null, null])
    const b = await svc.createTask({ title: 'b', dueDate: '2026-12-15', dueTime: '09:00', reminderMinutes: 15 })
    expect(await svc.getTaskById(b.id)).toMatchObject({ dueDate: '2026-12-15', dueTime: '09:00', reminderMinutes: 15, sortOrder: 2 })
    await svc.updateTask(b.id, { dueDate: null, dueTime: '10:00' })
    expect(await svc.getTaskById(b.id)).toMatchObject({ dueDate: null, dueTime: null, reminderMinutes: null })
    await ctx.db.execute("UPDATE tasks SET due_date = '2026-12-15', due_time = '9:5' WHERE id = ?", [b.id])
    expect((await svc.getTaskById(b.id))!.dueTime).toBeNull()
  })

  it('marks done and reopens, and spawns the next occurrence of a recurring task once', async () => {
    const svc = await service()
    const rec = '{"f":"daily"}'
    const task = await svc.createTask({ title: 'water', dueDate: '2026-12-14', recurrence: rec, dueTime: '08:00' })
    await svc.checklist.add(task.id, 'can')
    await svc.updateTask(task.id, { status: 'done' })
    expect((await svc.getTaskById(task.id))!.completedAt).not.toBeNull()
    const first = await svc.spawnNextOccurrence(task, '2026-12-15')
    expect(first).toMatchObject({ title: 'water', dueDate: '2026-12-15', dueTime: '08:00', recurrence: rec })
    expect(await svc.checklist.list(first!.id)).toMatchObject([{ text: 'can', done: false }])
    await svc.updateTask(task.id, { status: 'todo' })
    expect((await svc.getTaskById(task.id))!.completedAt).toBeNull()
    await svc.updateTask(task.id, { status: 'done' })
    expect(await svc.spawnNextOccurrence(task, '2026-12-15')).toBeNull()
    expect((await svc.getAllTasks()).filter((x) => x.title === 'water')).toHaveLength(1)
  })

  it('restores a trashed task as done or todo by its completion, and purges for good with a tombstone', async () => {
    const svc = await service()
    const done = await svc.createTask({ title: 'done one' })
    const open = await svc.createTask({ title: 'open one' })
    await svc.updateTask(done.id, { status: 'done' })
    for (const x of [done, open]) await svc.softDeleteTask(x.id)
    expect((await svc.listTrashed()).map((x) => x.status)).toEqual(['deleted', 'deleted'])
    for (const x of [done, open]) await svc.restoreTask(x.id)
    expect((await svc.getTaskById(done.id))!.status).toBe('done')
    expect((await svc.getTaskById(open.id))!.status).toBe('todo')
    await svc.softDeleteTask(open.id)
    await svc.permanentDeleteTask(open.id)
    expect(await svc.listTrashed()).toEqual([])
    const tomb = await syncDb.query('SELECT entity_type, entity_id FROM sync_tombstones')
    expect(tomb).toEqual([{ entity_type: 'tasks_purged', entity_id: open.id }])
  })

  it('keeps the tasks of a deleted project, without project and with a newer updated_at', async () => {
    const svc = await service()
    const p = await svc.createProject({ name: 'Work' })
    const t1 = await svc.createTask({ title: 'x', projectId: p.id })
    const t2 = await svc.createTask({ title: 'y', projectId: p.id })
    await svc.softDeleteTask(t2.id)
    await ctx.db.execute("UPDATE tasks SET updated_at = '2020-01-01T00:00:00.000Z'")
    expect((await svc.getAllProjects())[0]).toMatchObject({ name: 'Work', taskCount: 1, doneCount: 0 })
    await svc.deleteProject(p.id)
    const rows = await ctx.db.query<{ id: string; project_id: string | null; updated_at: string }>('SELECT id, project_id, updated_at FROM tasks ORDER BY title')
    expect(rows.map((r) => [r.id, r.project_id, r.updated_at > '2020-01-01T00:00:00.000Z'])).toEqual([
      [t1.id, null, true],
      [t2.id, null, true],
    ])
    expect(await svc.getAllProjects()).toEqual([])
    expect(await syncDb.query("SELECT entity_id FROM sync_tombstones WHERE entity_type = 'projects'")).toEqual([{ entity_id: p.id }])
  })

  it('keeps local recurrence, time and reminder when an older device sends a task without them, and queues it again', async () => {
    const svc = await service()
    const task = await svc.createTask({ title: 'a', dueDate: '2026-12-15', dueTime: '09:00', reminderMinutes: 30, recurrence: '{"f":"daily"}' })
    await syncDb.execute('DELETE FROM sync_queue')
    await svc.upsertFromRemote({ id: task.id, title: 'renamed', due_date: '2026-12-15', updated_at: '2026-12-16T00:00:00.000Z' })
    expect(await svc.getTaskById(task.id)).toMatchObject({ title: 'renamed', dueTime: '09:00', reminderMinutes: 30, recurrence: '{"f":"daily"}' })
    expect(await queued('tasks')).toEqual([task.id])
    expect(requeued.has(`tasks:${task.id}`)).toBe(true)
    // a record that carries the keys is taken as it is
    await svc.upsertFromRemote({ id: task.id, title: 'r', due_date: '2026-12-15', due_time: null, recurrence: null })
    expect(await svc.getTaskById(task.id)).toMatchObject({ dueTime: null, reminderMinutes: null, recurrence: null })
    // without a due date and without the time key both go
    await ctx.db.execute("UPDATE tasks SET due_time = '09:00', reminder_minutes = 5 WHERE id = ?", [task.id])
    await svc.upsertFromRemote({ id: task.id, title: 'r' })
    expect(await svc.getTaskById(task.id)).toMatchObject({ dueDate: null, dueTime: null, reminderMinutes: null })
  })

  it('answers checklist counts, adds after the largest position and copies unticked', async () => {
    const svc = await service()
    const a = await svc.createTask({ title: 'a' })
    expect(await svc.checklist.counts([])).toEqual({})
    const i1 = await svc.checklist.add(a.id, 'one')
    await svc.checklist.add(a.id, 'half', 1.5)
    const i3 = await svc.checklist.add(a.id, 'two')
    expect(i3.sortOrder).toBe(2)
    await svc.checklist.update(i1.id, { done: true })
    expect(await svc.checklist.update(i1.id, {})).toBe(false)
    expect(await svc.checklist.counts()).toEqual({ [a.id]: { total: 3, done: 1 } })
    await svc.checklist.remove(i1.id)
    expect(await svc.checklist.update(i1.id, { text: 'x' })).toBe(false)
    expect((await svc.checklist.list(a.id)).map((i) => i.text)).toEqual(['half', 'two'])
  })
})

describe('tasks store', () => {
  async function store() {
    await setupTasksSchema(ctx.db, logger)
    tasksRuntime.setUp(ctx)
    return useTasksStore()
  }

  it('reorders 5, 5, 9 to 5, 6, 9 in the new order and switches the sort to manual', async () => {
    expect(reorderValues([9, 5, 5])).toEqual([5, 6, 9])
    const s = await store()
    const ids: string[] = []
    for (const [title, order] of [['a', 5], ['b', 5], ['c', 9]] as const) {
      const task = await s.addTask(title)
      await ctx.db.execute('UPDATE tasks SET sort_order = ? WHERE id = ?', [order, task!.id])
      ids.push(task!.id)
    }
    s.setSortBy('priority')
    await s.loadAll()
    await s.reorderTasks([ids[2]!, ids[0]!, ids[1]!])
    expect(s.sortBy).toBe('manual')
    const rows = await ctx.db.query<{ title: string; sort_order: number }>('SELECT title, sort_order FROM tasks ORDER BY sort_order')
    expect(rows.map((r) => [r.title, r.sort_order])).toEqual([
      ['c', 5],
      ['a', 6],
      ['b', 9],
    ])
    await vi.waitFor(() => expect(localStorage.getItem('plugin.com.zelk.tasks.sortBy')).toBe('"manual"'))
  })

  it('runs a load that overlapped a write again after it, so the toggled state stays', async () => {
    const s = await store()
    const task = await s.addTask('x')
    let release!: () => void
    const gate = new Promise<void>((r) => (release = r))
    const svc = tasksRuntime.started()!
    const real = svc.updateTask.bind(svc)
    const spy = vi.spyOn(svc, 'updateTask').mockImplementation(async (id, patch) => {
      await gate
      return real(id, patch)
    })
    const load = s.loadAll()
    const toggle = s.toggleDone(task!.id)
    await load
    expect(s.tasks.find((x) => x.id === task!.id)!.status).toBe('done')
    release()
    await toggle
    await vi.waitFor(() => expect(s.loading).toBe(false))
    expect(s.tasks.find((x) => x.id === task!.id)!.status).toBe('done')
    expect((await svc.getDoneTasks()).map((x) => x.id)).toEqual([task!.id])
    spy.mockRestore()
  })

  it.each([
    ['auto', 'en', '3:05 PM', '9:00 AM'],
    ['auto', 'vi', '15:05', '09:00'],
    ['24', 'en', '15:05', '09:00'],
    ['12', 'vi', '3:05 CH', '9:00 SA'],
  ] as const)('shows due times in the calendar\'s time format %s in %s', async (format, language, afternoon, morning) => {
    const before = currentLanguage.value
    currentLanguage.value = language
    localStorage.setItem('plugin.com.zelk.calendar.timeFormat', JSON.stringify(format))
    const s = await store()
    s.readTimeFormat()
    expect([formatDueTime('15:05', s.timeFormat), formatDueTime('09:00', s.timeFormat), formatDueTime('9:5', s.timeFormat)]).toEqual([afternoon, morning, '9:5'])
    localStorage.removeItem('plugin.com.zelk.calendar.timeFormat')
    currentLanguage.value = before
  })

  it('gives a task added under "today" today\'s date, but not one from automation, which is not selected either', async () => {
    const fire = vi.spyOn(ctx.automation, 'fire')
    const s = await store()
    s.setFilter('today')
    const mine = await s.addTask('mine')
    expect(fire).toHaveBeenCalledWith('task:created', { title: 'mine' })
    expect(mine!.dueDate).not.toBeNull()
    expect(s.activeTaskId).toBe(mine!.id)
    const auto = await s.addTask('auto', { fromAutomation: true, priority: 'urgent' })
    expect([auto!.dueDate, auto!.priority]).toEqual([null, 'none'])
    expect(s.activeTaskId).toBe(mine!.id)
    expect(fire).toHaveBeenCalledTimes(1)
  })

  it('completes a daily task with one next occurrence at the top; reopening keeps it', async () => {
    const s = await store()
    const today = new Date()
    const key = `${today.getFullYear()}-${String(today.getMonth() + 1).padStart(2, '0')}-${String(today.getDate()).padStart(2, '0')}`
    const task = await s.addTask('daily', { dueDate: key })
    await s.updateTask(task!.id, { recurrence: '{"f":"daily"}' })
    await s.toggleDone(task!.id)
    expect(s.tasks[0]!.title).toBe('daily')
    expect(s.tasks[0]!.id).not.toBe(task!.id)
    await s.toggleDone(task!.id)
    await s.toggleDone(task!.id)
    await s.loadAll()
    expect(s.tasks.filter((x) => x.title === 'daily' && x.status !== 'done')).toHaveLength(1)
  })

  it('drops a deleted project from the filter; its tasks stay without project', async () => {
    const s = await store()
    const p = await s.createProject('P')
    expect(s.activeFilter).toBe(p!.id)
    const task = await s.addTask('in p')
    expect(task!.projectId).toBe(p!.id)
    await s.deleteProject(p!.id)
    expect(s.activeFilter).toBe('all')
    await s.loadAll()
    expect(s.tasks.map((x) => [x.title, x.projectId])).toEqual([['in p', null]])
  })

  it('offers projects, tasks and checklist items as sync records with their payloads', async () => {
    const s = await store()
    await s.createProject('P')
    const task = await s.addTask('t', { dueDate: '2026-12-15', dueTime: '09:00' })
    await s.addChecklistItem(task!.id, 'item')
    const recs = (await s.getSyncRecords(0))!
    expect(recs.map((r) => r.entity_type)).toEqual(['projects', 'tasks', 'task_checklist'])
    expect(Object.keys(JSON.parse(recs[1]!.payload) as object)).toHaveLength(15)
    expect(JSON.parse(recs[2]!.payload)).toMatchObject({ text: 'item', done: 0 })
  })
})

describe('filters and the shared reload', () => {
  const task = (id: string, over: Record<string, unknown>) =>
    ({ id, title: id, status: 'todo', priority: 'none', dueDate: null, sortOrder: 0, createdAt: '', completedAt: null, deletedAt: null, projectId: null, ...over }) as never
  it.each([
    ['today', ['late', 'now']],
    ['upcoming', ['soon2', 'soon']],
    ['done', ['old']],
    ['all', ['late', 'now', 'soon', 'soon2', 'nodate', 'old']],
  ])('%s', (filter, want) => {
    const list = [
      task('late', { dueDate: '2026-12-01', sortOrder: 1 }),
      task('now', { dueDate: '2026-12-10T00:00', sortOrder: 2 }),
      task('soon', { dueDate: '2026-12-20', sortOrder: 3 }),
      task('soon2', { dueDate: '2026-12-11', sortOrder: 4 }),
      task('nodate', { sortOrder: 5 }),
      task('old', { status: 'done', completedAt: '2026-12-01' }),
      task('trash', { deletedAt: 'x', status: 'deleted' }),
    ]
    expect(filterTasks(list, filter, 'manual', '2026-12-10').map((x: { id: string }) => x.id)).toEqual(want)
  })

  it('shares one reload among requests within the delay', async () => {
    vi.useFakeTimers()
    const run = vi.fn()
    const reload = sharedDelayedReload(run)
    const a = reload()
    const b = reload()
    expect(a).toBe(b)
    await vi.advanceTimersByTimeAsync(60)
    await a
    expect(run).toHaveBeenCalledTimes(1)
    vi.useRealTimers()
  })
})
