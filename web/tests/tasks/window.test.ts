// The tasks list read in keyset pages: every filter and sort paged forward
// and backward gives the order the list shows in memory, the page reads and
// counts use the list indexes, and the store's window stays bounded while it
// keeps what writes made of the rows it reads.
import { describe, it, expect, beforeEach, vi } from 'vitest'
import { createPluginContext, type PluginContext } from '@/plugins/context'
import { freshBackend } from '../plugins/support'
import { setupTasksSchema } from '@/plugins-builtin/tasks/schema'
import { TaskService, type Task } from '@/plugins-builtin/tasks/taskService'
import { listGroups, orderTasks, placeOf, type SortBy } from '@/plugins-builtin/tasks/listOrder'
import { PAGE_SIZE, WINDOW_MAX, useTasksStore } from '@/plugins-builtin/tasks/store'
import { tasksRuntime } from '@/plugins-builtin/tasks/runtime'
import { SYNC_PLUGIN_ID, SYNC_SCHEMA } from '@/services/sync/syncDb'
import { invoke } from '@/native'
import { todayKey } from '@/services/dates'

let ctx: PluginContext
const logger = { error: vi.fn() }
const TODAY = '2026-12-10'

beforeEach(async () => {
  await freshBackend()
  ctx = createPluginContext('com.zelk.tasks', '1.9.6')
  await invoke('db_migrate', { pluginId: SYNC_PLUGIN_ID, sql: SYNC_SCHEMA })
  await setupTasksSchema(ctx.db, logger)
})

type Seed = [id: string, status: string, priority: string, due: string | null, sort: number, created: string, project: string | null, done: string | null]

/** Rows straight into the table, in one statement per 200. */
async function seed(rows: Seed[]) {
  for (let i = 0; i < rows.length; i += 200) {
    const batch = rows.slice(i, i + 200)
    await ctx.db.execute(
      `INSERT INTO tasks (id, title, status, priority, due_date, sort_order, created_at, updated_at, project_id, completed_at) VALUES ${batch.map(() => '(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)').join(', ')}`,
      batch.flatMap(([id, status, priority, due, sort, created, project, done]) => [id, id, status, priority, due, sort, created, created, project, done]),
    )
  }
}

/** A small list with the ties and blanks the orders must break alike: equal positions, equal days, dates with a time, empty and missing values. */
const MIXED: Seed[] = [
  ['a', 'todo', 'high', '2026-12-01', 3, '2026-01-05', 'p', null],
  ['b', 'todo', 'none', null, 3, '2026-01-05', null, null],
  ['c', 'in_progress', 'medium', '2026-12-10T09:00', 1, '2026-01-03', 'p', null],
  ['d', 'todo', 'low', '2026-12-10', 2, '2026-01-07', null, null],
  ['e', 'todo', 'urgent', '2026-12-11', 5, '2026-01-01', 'p', null],
  ['f', 'todo', 'high', '', 4, '2026-01-02', null, null],
  ['g', 'todo', 'high', '2026-12-20', 0, '2026-01-09', null, null],
  ['h', 'todo', 'medium', '2026-12-11', 5, '2026-01-05', 'q', null],
  ['i', 'done', 'none', '2026-12-01', 6, '2026-01-04', 'p', '2026-12-09T10:00:00.000Z'],
  ['j', 'done', 'high', null, 7, '2026-01-06', null, null],
  ['k', 'done', 'low', null, 8, '2026-01-08', 'p', '2026-12-09T10:00:00.000Z'],
  ['l', 'done', 'none', null, 9, '2026-01-08', null, '2026-12-10T08:00:00.000Z'],
]
const FILTERS = ['all', 'today', 'upcoming', 'done', 'p']
const SORTS: SortBy[] = ['manual', 'priority', 'dueDate', 'createdAt']
const CASES = FILTERS.flatMap((f) => SORTS.map((s) => [f, s] as const))

async function live(svc: TaskService): Promise<Task[]> {
  const rows = await ctx.db.query('SELECT id FROM tasks')
  return (await Promise.all(rows.map((r) => svc.getTaskById(String(r.id))))).filter((t): t is Task => t !== null)
}

describe('list pages', () => {
  it.each(CASES)('%s by %s: pages of 2 read forward and back give the order shown in memory', async (filter, sort) => {
    await seed(MIXED)
    await ctx.db.execute("UPDATE tasks SET deleted_at = '2026-12-01', status = 'deleted' WHERE id = 'b'")
    const svc = new TaskService(ctx.db)
    const groups = listGroups(filter, sort, TODAY)
    const want = orderTasks(await live(svc), filter, sort, TODAY).map((t) => t.id)
    const forward: string[] = []
    let page = await svc.getListPage(groups, null, 2)
    while (page.length > 0) {
      forward.push(...page.map((t) => t.id))
      page = await svc.getListPage(groups, placeOf(groups, page[page.length - 1]!), 2)
    }
    expect(forward).toEqual(want)
    if (want.length === 0) return
    const lastRow = (await svc.getTaskById(want[want.length - 1]!))!
    const backward: string[] = [lastRow.id]
    let from = placeOf(groups, lastRow)!
    for (;;) {
      const before = await svc.getListPage(groups, from, 2, true)
      if (before.length === 0) break
      backward.unshift(...before.map((t) => t.id))
      from = placeOf(groups, before[0]!)!
    }
    expect(backward).toEqual(want)
    expect((await svc.countList(filter, sort, TODAY)).reduce((a, b) => a + b, 0)).toBe(want.length)
  })

  /** The plans of the statements a read sends (each with the parameters it was sent with). */
  async function plansOf(read: () => Promise<unknown>): Promise<{ sql: string; plan: string }[]> {
    const sent: [string, unknown[]][] = []
    const real = ctx.db.query.bind(ctx.db)
    const spy = vi.spyOn(ctx.db, 'query').mockImplementation((sql: string, params?: unknown[]) => {
      sent.push([sql, params ?? []])
      return real(sql, params)
    })
    await read()
    spy.mockRestore()
    const out: { sql: string; plan: string }[] = []
    for (const [sql, params] of sent) {
      const rows = await ctx.db.query<{ detail: string }>(`EXPLAIN QUERY PLAN ${sql}`, params)
      out.push({ sql, plan: rows.map((r) => r.detail).join(' | ') })
    }
    return out
  }

  it.each(CASES)('%s by %s: a page from a row and the counts seek an index and sort nothing', async (filter, sort) => {
    await seed(MIXED)
    const svc = new TaskService(ctx.db)
    const groups = listGroups(filter, sort, TODAY)
    const from = { group: 0, values: groups[0]!.keys.map((k) => (k.desc ? 'zzzz' : '')), id: '' }
    const plans = [
      ...(await plansOf(() => svc.getListPage(groups, from, 2))),
      ...(await plansOf(() => svc.getListPage(groups, from, 2, true))),
      ...(await plansOf(() => svc.countList(filter, sort, TODAY))),
    ]
    for (const { sql, plan } of plans) {
      expect(plan, sql).toMatch(/USING (COVERING )?INDEX idx_tasks_/)
      expect(plan, sql).not.toMatch(/TEMP B-TREE|SCAN tasks(?! USING)/)
    }
  })

  it('counts the sidebar from the indexes: today and each project, without reading the tasks', async () => {
    await seed(MIXED)
    const svc = new TaskService(ctx.db)
    expect(await svc.countToday(TODAY)).toBe(3)
    expect(await svc.projectCounts()).toEqual({ p: { open: 3, total: 5, done: 2 }, q: { open: 1, total: 1, done: 0 } })
    const plans = [...(await plansOf(() => svc.countToday(TODAY))), ...(await plansOf(() => svc.projectCounts()))]
    for (const { sql, plan } of plans) expect(plan, sql).toMatch(/USING COVERING INDEX idx_tasks_/)
  })
})

describe("the day's done tasks", () => {
  it('counts those completed within the day by a seek on the completion index', async () => {
    await seed(MIXED)
    const svc = new TaskService(ctx.db)
    const [from, to] = ['2026-12-09T00:00:00.000Z', '2026-12-10T00:00:00.000Z']
    expect(await svc.countDoneBetween(from, to)).toBe(2)
    await ctx.db.execute("UPDATE tasks SET deleted_at = '2026-12-11', status = 'deleted' WHERE id = 'k'")
    expect(await svc.countDoneBetween(from, to)).toBe(1)
    const sent: [string, unknown[]][] = []
    const real = ctx.db.query.bind(ctx.db)
    const spy = vi.spyOn(ctx.db, 'query').mockImplementation((sql: string, params?: unknown[]) => {
      sent.push([sql, params ?? []])
      return real(sql, params)
    })
    await svc.countDoneBetween(from, to)
    spy.mockRestore()
    const plan = await ctx.db.query<{ detail: string }>(`EXPLAIN QUERY PLAN ${sent[0]![0]}`, sent[0]![1])
    expect(plan.map((r) => r.detail).join(' | ')).toMatch(/idx_tasks_completed_at \(completed_at>\? AND completed_at<\?\)/)
  })
})

describe('the store window', () => {
  /** n open tasks in manual order t000, t001, … (positions 0, 1, …), and a first load. */
  async function listed(n: number, extra: Seed[] = []) {
    const rows: Seed[] = Array.from({ length: n }, (_, i) => [`t${String(i).padStart(3, '0')}`, 'todo', 'none', null, i, '2026-01-01', null, null])
    await seed([...rows, ...extra])
    tasksRuntime.setUp(ctx)
    const s = useTasksStore()
    await s.loadAll()
    return s
  }
  const ids = (s: ReturnType<typeof useTasksStore>) => s.filteredTasks.map((t) => t.id)
  const range = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => `t${String(from + i).padStart(3, '0')}`)

  it('reads pages as the list scrolls, holds at most the window, and reads back what it dropped', async () => {
    const n = WINDOW_MAX + 2 * PAGE_SIZE + 7
    const s = await listed(n)
    expect(ids(s)).toEqual(range(0, PAGE_SIZE))
    while (s.hasMore) await s.loadMore()
    expect(s.tasks.length).toBeLessThanOrEqual(WINDOW_MAX)
    expect(ids(s)).toEqual(range(n - s.filteredTasks.length, n))
    expect(s.hasEarlier).toBe(true)
    while (s.hasEarlier) await s.loadEarlier()
    expect(s.tasks.length).toBeLessThanOrEqual(WINDOW_MAX)
    expect(ids(s)).toEqual(range(0, s.filteredTasks.length))
    expect(s.listTotal).toBe(n)
  })

  it('shows the first page while the counts (a COUNT over every task) are still being read', async () => {
    await seed(Array.from({ length: 3 }, (_, i): Seed => [`t${i}`, 'todo', 'none', null, i, '2026-01-01', null, null]))
    tasksRuntime.setUp(ctx)
    const s = useTasksStore()
    let release!: () => void
    const held = new Promise<void>((r) => (release = r))
    const svc = tasksRuntime.started()!
    const real = svc.countList.bind(svc)
    const spy = vi.spyOn(svc, 'countList').mockImplementation(async (...args) => {
      await held
      return real(...args)
    })
    const load = s.loadAll()
    await vi.waitFor(() => expect(ids(s)).toEqual(['t0', 't1', 't2']))
    expect(s.loading).toBe(false)
    release()
    await load
    expect(s.listTotal).toBe(3)
    spy.mockRestore()
  })

  it('counts the badges and the list in the database, not in the window', async () => {
    const s = await listed(PAGE_SIZE + 50, [['x', 'todo', 'none', TODAY, 9999, '2026-01-01', null, null]])
    await ctx.db.execute('UPDATE tasks SET due_date = ?, project_id = ?', ['2026-01-01', 'p'])
    await s.reloadAfterSync()
    expect(s.filteredTasks).toHaveLength(PAGE_SIZE)
    expect([s.listTotal, s.todayCount, s.openCountByProject.p]).toEqual([PAGE_SIZE + 51, PAGE_SIZE + 51, PAGE_SIZE + 51])
  })

  it.each([
    ['a return to the screen', (s: ReturnType<typeof useTasksStore>) => s.loadAll(), 0, false],
    ['a task made due today', (s: ReturnType<typeof useTasksStore>) => s.addTask('due', { dueDate: todayKey() }), 2, true],
    ['a reload after a sync', (s: ReturnType<typeof useTasksStore>) => s.reloadAfterSync(), 1, true],
  ] as const)('after %s the badges are counted again only if something may have changed them', async (_name, act, want, again) => {
    const s = await listed(5)
    await vi.waitFor(() => expect(s.todayCount).toBe(0))
    const spy = vi.spyOn(tasksRuntime.started()!, 'countToday')
    // a task due today that a sync wrote: only the sync's reload is to notice it
    await seed([['synced', 'todo', 'none', todayKey(), 50, '2026-01-01', null, null]])
    await act(s)
    await vi.waitFor(() => expect(s.loading).toBe(false))
    await vi.waitFor(() => expect(s.todayCount).toBe(want))
    expect(spy.mock.calls.length > 0).toBe(again)
    spy.mockRestore()
  })

  /** Holds each page read's answer (read already) until released, so writes can come between the read and its answer. */
  function holdPages() {
    const svc = tasksRuntime.started()!
    const real = svc.getListPage.bind(svc)
    let release!: () => void
    const gate = new Promise<void>((r) => (release = r))
    const spy = vi.spyOn(svc, 'getListPage').mockImplementation(async (...args) => {
      const page = await real(...args)
      await gate
      return page
    })
    return { release, spy }
  }

  it.each([
    [
      'a task made',
      async (s: ReturnType<typeof useTasksStore>) => {
        await s.addTask('new one')
      },
      // made last in the order, beyond the window: selected, and not listed out of its place
      (s: ReturnType<typeof useTasksStore>) => {
        expect(s.activeTask?.title).toBe('new one')
        expect(s.tasks.filter((t) => t.title === 'new one')).toHaveLength(1)
      },
    ],
    [
      'a task of the page being read completed',
      async (s: ReturnType<typeof useTasksStore>) => s.toggleDone(range(PAGE_SIZE + 3, PAGE_SIZE + 4)[0]!),
      (s: ReturnType<typeof useTasksStore>) => {
        expect(ids(s)).not.toContain(range(PAGE_SIZE + 3, PAGE_SIZE + 4)[0])
        expect(s.tasks.find((t) => t.id === range(PAGE_SIZE + 3, PAGE_SIZE + 4)[0])?.status ?? 'done').toBe('done')
      },
    ],
    [
      'a task of the page being read moved to the top',
      async (s: ReturnType<typeof useTasksStore>) => s.updateTask(range(PAGE_SIZE + 5, PAGE_SIZE + 6)[0]!, { sortOrder: -1 }),
      (s: ReturnType<typeof useTasksStore>) => expect(ids(s).indexOf(range(PAGE_SIZE + 5, PAGE_SIZE + 6)[0]!)).toBe(0),
    ],
  ])('keeps %s while the next page is read', async (_name, write, check) => {
    const s = await listed(3 * PAGE_SIZE)
    const held = holdPages()
    const page = s.loadMore()
    await vi.waitFor(() => expect(held.spy).toHaveBeenCalled())
    await write(s)
    held.release()
    await page
    await vi.waitFor(() => expect(s.paging || s.loading).toBe(false))
    await vi.waitFor(() => expect(s.filteredTasks.length).toBeGreaterThan(PAGE_SIZE))
    check(s)
    const stored = await ctx.db.query<{ id: string }>("SELECT id FROM tasks WHERE status != 'done' ORDER BY sort_order, id")
    // What is listed is the stored order from its top, with no row twice.
    const listedIds = ids(s)
    expect(listedIds).toEqual(stored.map((r) => r.id).slice(0, listedIds.length))
    held.spy.mockRestore()
  })

  it('reads a scrolled window again from its first row after a sync, with what changed and without what left', async () => {
    const s = await listed(WINDOW_MAX + 2 * PAGE_SIZE)
    while (s.hasMore) await s.loadMore()
    const before = ids(s)
    const [gone, renamed] = [before[3]!, before[4]!]
    await ctx.db.execute("UPDATE tasks SET deleted_at = '2026-12-01', status = 'deleted' WHERE id = ?", [gone])
    await ctx.db.execute("UPDATE tasks SET title = 'from the other device' WHERE id = ?", [renamed])
    await s.loadAll()
    expect(ids(s)).toEqual(before.filter((id) => id !== gone))
    expect(s.hasEarlier).toBe(true)
    expect(s.tasks.find((t) => t.id === renamed)!.title).toBe('from the other device')
  })

  it("names the trashed tasks' projects without the list having been read", async () => {
    await ctx.db.execute("INSERT INTO projects (id, name, sort_order) VALUES ('p1', 'Nhà', 1)")
    await seed([['x', 'deleted', 'none', null, 1, '2026-01-01', 'p1', null]])
    await ctx.db.execute("UPDATE tasks SET deleted_at = '2026-12-01'")
    tasksRuntime.setUp(ctx)
    const source = await (await import('@/plugins-builtin/tasks/trash')).tasksTrash.open()
    await source.load()
    expect(source.items().map((i) => i.after)).toEqual(['Nhà'])
  })

  it('moves the last row of the window down past the page boundary, reading the next page', async () => {
    const s = await listed(2 * PAGE_SIZE)
    const [last, next] = range(PAGE_SIZE - 1, PAGE_SIZE + 1) as [string, string]
    expect(ids(s).at(-1)).toBe(last)
    await s.moveTask(last, 1)
    const order = (await ctx.db.query<{ id: string }>("SELECT id FROM tasks ORDER BY sort_order, id")).map((r) => r.id)
    expect(order.slice(PAGE_SIZE - 2, PAGE_SIZE + 2)).toEqual([range(PAGE_SIZE - 2, PAGE_SIZE - 1)[0], next, last, range(PAGE_SIZE + 1, PAGE_SIZE + 2)[0]])
    expect(ids(s).slice(PAGE_SIZE - 1, PAGE_SIZE + 1)).toEqual([next, last])
    // and back up across it again, from a window that starts after it
    await s.moveTask(last, -1)
    expect((await ctx.db.query<{ id: string }>('SELECT id FROM tasks ORDER BY sort_order, id')).map((r) => r.id)).toEqual(range(0, 2 * PAGE_SIZE))
  })

  it('reads the selected task on its own when it lies outside the window, and does not list it out of place', async () => {
    const s = await listed(3 * PAGE_SIZE)
    const far = range(2 * PAGE_SIZE + 10, 2 * PAGE_SIZE + 11)[0]!
    await s.openTask(far)
    expect(s.activeTask?.id).toBe(far)
    expect(ids(s)).toEqual(range(0, PAGE_SIZE))
    await s.toggleDone(far)
    expect((await ctx.db.query<{ status: string }>('SELECT status FROM tasks WHERE id = ?', [far]))[0]!.status).toBe('done')
  })

  it('lists at once a task completed from elsewhere (the Today card) that was not in memory', async () => {
    const s = await listed(2 * PAGE_SIZE, [['old', 'done', 'none', null, -1, '2026-01-01', null, '2026-01-01T00:00:00.000Z']])
    s.setFilter('done')
    await vi.waitFor(() => expect(ids(s)).toEqual(['old']))
    const far = range(2 * PAGE_SIZE - 1, 2 * PAGE_SIZE)[0]!
    await s.toggleDone(far)
    expect(ids(s)).toEqual([far, 'old'])
  })
})
