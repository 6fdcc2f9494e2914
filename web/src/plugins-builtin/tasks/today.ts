// The tasks' card of the Today page: the open tasks due today or overdue,
// with their circle that marks one done, the day's and the done counters,
// and the "new task" button.
import { defineAsyncComponent } from 'vue'
import { t } from '@/i18n'
import { localDateKey } from '@/services/dates'
import { compareDueItems, type DueItem } from '@/services/dueItems'
import type { PluginContext } from '@/plugins/context'
import type { TodayCard } from '@/plugins/extensions/today'
import { dueTasks } from './due'

export interface TasksToday {
  items: DueItem[]
  /** The store's tasks done today (the store holds the done marks). */
  doneToday(day: string): number
}

export function tasksTodayCard(ctx: PluginContext): TodayCard<TasksToday> {
  return {
    id: 'tasks',
    order: 10,
    component: defineAsyncComponent(() => import('./views/TasksTodayCard.vue')),
    action: { label: 'today.newTask', route: '/tasks' },
    async load(day) {
      const [items, store] = await Promise.all([
        dueTasks(ctx.db, null, day).then((list) => list.sort(compareDueItems)).catch((): DueItem[] => []),
        import('./store').then(async ({ useTasksStore }) => {
          const store = useTasksStore()
          if (store.serviceReady) await store.loadAll().catch(() => undefined)
          return store
        }),
      ])
      const doneToday = (d: string) =>
        store.serviceReady ? store.tasks.filter((x) => x.status === 'done' && !x.deletedAt && x.completedAt && localDateKey(new Date(x.completedAt)) === d).length : 0
      return { items, doneToday }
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
