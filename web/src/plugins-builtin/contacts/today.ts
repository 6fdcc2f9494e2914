// The contacts' card of the Today page: the day's birthdays with the
// contacts' pictures (shown only when there are some).
import { defineAsyncComponent } from 'vue'
import { compareDueItems, type DueItem } from '@/services/dueItems'
import type { PluginContext } from '@/plugins/context'
import type { TodayCard } from '@/plugins/extensions/today'
import { dueBirthdays } from './due'

export function birthdaysTodayCard(ctx: PluginContext): TodayCard<DueItem[]> {
  return {
    id: 'birthdays',
    order: 30,
    component: defineAsyncComponent(() => import('./views/BirthdaysTodayCard.vue')),
    load: (day) => dueBirthdays(ctx.db, day, day, true).then((list) => list.sort(compareDueItems)),
  }
}
