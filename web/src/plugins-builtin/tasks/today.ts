// The tasks' card of the Today page: the open tasks due today or overdue
// (the first TODAY_ROWS of each, and how many there are), with their circle
// that marks one done, the overdue, the day's and the done counters, and the
// "new task" button.
import { defineAsyncComponent } from 'vue'
import { t } from '@/i18n'
import { parseDateKey } from '@/services/dates'
import type { PluginContext } from '@/plugins/context'
import type { TodayCard } from '@/plugins/extensions/today'
import { tasksOfDay, type DayTasks } from './due'
import { tasksRuntime } from './runtime'

/** The most tasks of each part (overdue, today) the card lists; the counters count them all. */
export const TODAY_ROWS = 50

export interface TasksToday {
  /** The first overdue tasks (by day, then the list's order) and the first due on the day; how many of each there are. */
  tasks: DayTasks
  /** The tasks done on the day the card was read for (counted in the database). */
  doneToday(day: string): number
}

const NONE: DayTasks = { overdue: [], today: [], overdueCount: 0, todayCount: 0 }

export function tasksTodayCard(ctx: PluginContext): TodayCard<TasksToday> {
  return {
    id: 'tasks',
    order: 10,
    component: defineAsyncComponent(() => import('./views/TasksTodayCard.vue')),
    action: { label: 'today.newTask', route: '/tasks' },
    async load(day) {
      const [tasks, done] = await Promise.all([
        tasksOfDay(ctx.db, day, TODAY_ROWS).catch(() => NONE),
        import('./store').then(async () => {
          const svc = tasksRuntime.started()
          if (!svc) return 0
          // The day from local midnight to the next, as the completion times are stored (UTC).
          const start = parseDateKey(day)
          const end = new Date(start.getFullYear(), start.getMonth(), start.getDate() + 1)
          return svc.countDoneBetween(start.toISOString(), end.toISOString()).catch(() => 0)
        }),
      ])
      return { tasks, doneToday: (d: string) => (d === day ? done : 0) }
    },
    summary(data, day) {
      const overdue = data?.tasks.overdueCount ?? 0
      const due = data?.tasks.todayCount ?? 0
      const done = data?.doneToday(day) ?? 0
      return {
        overdue,
        counters: [{ order: 10, text: t('today.dueN', { n: due }) }, ...(done > 0 ? [{ order: 40, text: t('today.doneN', { n: done }), testId: 'today-done' }] : [])],
        busy: overdue + due > 0,
      }
    },
  }
}
