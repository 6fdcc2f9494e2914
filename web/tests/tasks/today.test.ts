// The tasks' card of the Today page at any size: it lists the first overdue
// tasks (by day, then the list's order) and the first due today, counts them
// all, reads them on the open tasks' day index, and offers the rest in the
// tasks view's "Today".
import { describe, it, expect, beforeEach, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { createPluginContext, type PluginContext } from '@/plugins/context'
import { freshBackend } from '../plugins/support'
import { setupTasksSchema } from '@/plugins-builtin/tasks/schema'
import { tasksOfDay } from '@/plugins-builtin/tasks/due'
import { TODAY_ROWS, tasksTodayCard } from '@/plugins-builtin/tasks/today'
import TasksTodayCard from '@/plugins-builtin/tasks/views/TasksTodayCard.vue'
import { SYNC_PLUGIN_ID, SYNC_SCHEMA } from '@/services/sync/syncDb'
import { invoke } from '@/native'
import { installCatalogue, currentLanguage } from '@/i18n'
import en from '@/i18n/en'
import viMessages from '@/i18n/vi'

installCatalogue('en', en)
installCatalogue('vi', viMessages)

let ctx: PluginContext
const DAY = '2026-12-10'

beforeEach(async () => {
  await freshBackend()
  ctx = createPluginContext('com.zelk.tasks', '1.9.6')
  await invoke('db_migrate', { pluginId: SYNC_PLUGIN_ID, sql: SYNC_SCHEMA })
  await setupTasksSchema(ctx.db, { error: vi.fn() })
})

/** Overdue tasks over the days before DAY (three a day, in reverse list order), three due on DAY, and ones the card leaves out. */
async function seed(overdue: number) {
  const rows: [string, string, string | null, number, string | null][] = []
  for (let i = 0; i < overdue; i++) rows.push([`late-${String(i).padStart(3, '0')}`, 'todo', `2026-11-${String(30 - Math.floor(i / 3)).padStart(2, '0')}`, 1000 - i, null])
  rows.push(['today-b', 'todo', DAY, 2, '15:00'], ['today-a', 'in_progress', `${DAY}T00:00`, 1, null], ['today-c', 'todo', DAY, 3, '07:30'])
  rows.push(['done', 'done', '2026-11-01', 0, null], ['later', 'todo', '2026-12-11', 0, null], ['undated', 'todo', null, 0, null], ['blank', 'todo', '', 0, null])
  for (const [id, status, due, sort, time] of rows)
    await ctx.db.execute('INSERT INTO tasks (id, title, status, due_date, sort_order, due_time, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)', [id, `Việc ${id}`, status, due, sort, time, DAY, DAY])
  await ctx.db.execute("UPDATE tasks SET deleted_at = '2026-12-01' WHERE id = 'late-000'")
}

describe('the tasks of a day', () => {
  it('lists the first overdue ones by day then list order, the day’s ones, and counts them all', async () => {
    await seed(61)
    const d = await tasksOfDay(ctx.db, DAY, TODAY_ROWS)
    expect([d.overdueCount, d.todayCount]).toEqual([60, 3])
    expect(d.overdue).toHaveLength(TODAY_ROWS)
    // The oldest day first (late-060 alone on it); within a day the list's order.
    expect(d.overdue.slice(0, 4).map((i) => i.id)).toEqual(['late-060', 'late-059', 'late-058', 'late-057'])
    expect(d.overdue.every((i) => i.dueKey < DAY)).toBe(true)
    expect(d.today.map((i) => i.id)).toEqual(['today-a', 'today-b', 'today-c'])
  })

  it('reads the overdue ones, the day’s ones and the counts on the open tasks’ day index', async () => {
    const plans: string[] = []
    const query = ctx.db.query.bind(ctx.db)
    const spy = { ...ctx.db, query: async <T,>(sql: string, params?: unknown[]) => {
      plans.push(...(await query<{ detail: string }>(`EXPLAIN QUERY PLAN ${sql}`, params)).map((p) => p.detail).filter((p) => /\bt\b/.test(p)))
      return query<T>(sql, params)
    } }
    await tasksOfDay(spy, DAY, TODAY_ROWS)
    expect(plans).toHaveLength(3)
    for (const p of plans) expect(p).toMatch(/^SEARCH t USING (COVERING )?INDEX \S*idx_tasks_open_day/)
  })
})

describe('the card', () => {
  it.each<['en' | 'vi', string]>([
    ['en', '10 more in Tasks'],
    ['vi', 'Còn 10 việc nữa trong Công việc'],
  ])('shows the overdue and the day’s first tasks, with the rest in the tasks view (%s)', async (lang, more) => {
    currentLanguage.value = lang
    await seed(61)
    const card = tasksTodayCard(ctx)
    const data = (await card.load(DAY))
    expect(card.summary!(data, DAY)).toMatchObject({ overdue: 60, counters: [{ text: lang === 'en' ? 'Due today: 3' : expect.stringContaining('3') }] })
    const w = mount(TasksTodayCard, { props: { day: DAY, now: Date.now(), data } })
    const rows = w.findAll('.today__task')
    expect(rows).toHaveLength(TODAY_ROWS + 3)
    // The day's tasks by their time, untimed ones after.
    expect(rows.slice(-3).map((r) => r.text())).toEqual([expect.stringContaining('today-c'), expect.stringContaining('today-b'), expect.stringContaining('today-a')])
    const all = w.get('[data-testid="today-more-tasks"]')
    expect(all.text()).toBe(more)
    await all.trigger('click')
    expect(w.emitted('open')).toEqual([['/tasks']])
  })

  it('has no "more" row when it lists every task', async () => {
    await seed(4)
    const data = (await tasksTodayCard(ctx).load(DAY))
    const w = mount(TasksTodayCard, { props: { day: DAY, now: Date.now(), data } })
    expect(w.findAll('.today__task')).toHaveLength(3 + 3)
    expect(w.find('[data-testid="today-more-tasks"]').exists()).toBe(false)
  })
})
