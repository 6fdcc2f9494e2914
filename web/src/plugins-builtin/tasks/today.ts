// The tasks' card of the Today page: the open tasks due today or overdue,
// with their circle that marks one done, the day's and the done counters,
// and the "new task" button.
import { defineAsyncComponent } from 'vue'
import { t } from '@/i18n'
import { parseDateKey } from '@/services/dates'
import { compareDueItems, type DueItem } from '@/services/dueItems'
import type { PluginContext } from '@/plugins/context'
import type { TodayCard } from '@/plugins/extensions/today'
import { dueTasks } from './due'
import { tasksRuntime } from './runtime'

export interface TasksToday {
  items: DueItem[]
  /** The tasks done on the day the card was read for (counted in the database). */
  doneToday(day: string): number
}

export function tasksTodayCard(ctx: PluginContext): TodayCard<TasksToday> {
  return {
    id: 'tasks',
    order: 10,
    component: defineAsyncComponent(() => import('./views/TasksTodayCard.vue')),
    action: { label: 'today.newTask', route: '/tasks' },
    async load(day) {
      const [items, done] = await Promise.all([
        dueTasks(ctx.db, null, day).then((list) => list.sort(compareDueItems)).catch((): DueItem[] => []),
        import('./store').then(async () => {
          const svc = tasksRuntime.started()
          if (!svc) return 0
          // The day from local midnight to the next, as the completion times are stored (UTC).
          const start = parseDateKey(day)
          const end = new Date(start.getFullYear(), start.getMonth(), start.getDate() + 1)
          return svc.countDoneBetween(start.toISOString(), end.toISOString()).catch(() => 0)
        }),
      ])
      return { items, doneToday: (d: string) => (d === day ? done : 0) }
    },
    summary(data, day) {
      const items = data?.items ?? []
      const overdue = items.filter((i) => i.dueKey < day).length
      const due = items.filter((i) => i.dueKey === day).length
      const done = data?.doneToday(day) ?? 0
      return {
        overdue,
        counters: [{ order: 10, text: t('today.dueN', { n: due }) }, ...(done > 0 ? [{ order: 40, text: t('today.doneN', { n: done }), testId: 'today-done' }] : [])],
        busy: overdue + due > 0,
      }
    },
  }
}
