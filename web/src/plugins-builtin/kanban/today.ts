// The kanban's card of the Today page: the cards due today or overdue
// outside done columns (shown only when there are some), and their counter.
import { defineAsyncComponent } from 'vue'
import { t } from '@/i18n'
import { compareDueItems, type DueItem } from '@/services/dueItems'
import type { PluginContext } from '@/plugins/context'
import type { TodayCard } from '@/plugins/extensions/today'
import { dueCards } from './due'

export function kanbanTodayCard(ctx: PluginContext): TodayCard<DueItem[]> {
  return {
    id: 'kanban',
    order: 20,
    component: defineAsyncComponent(() => import('./views/KanbanTodayCard.vue')),
    load: (day) => dueCards(ctx.db, null, day).then((list) => list.sort(compareDueItems)),
    summary(items, day) {
      const overdue = (items ?? []).filter((i) => i.dueKey < day).length
      const due = (items ?? []).filter((i) => i.dueKey === day).length
      return { overdue, counters: due > 0 ? [{ order: 20, text: t('today.cardsDueN', { n: due }) }] : [], busy: overdue + due > 0 }
    },
  }
}
