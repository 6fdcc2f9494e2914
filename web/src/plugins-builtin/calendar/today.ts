// The calendar's card of the Today page: the day's events (all-day first,
// then by start) up to the next local midnight — a daylight-saving day has 23
// or 25 hours — read from the occurrence cache without writing it; the
// events counter and the "new event" button.
import { defineAsyncComponent } from 'vue'
import { t } from '@/i18n'
import { addDays, parseDateKey } from '@/services/dates'
import type { PluginContext } from '@/plugins/context'
import type { TodayCard } from '@/plugins/extensions/today'
import { listOccurrences } from './engine/occurrenceCache'
import { parseInstant } from './engine/time'
import { asTimeFormat, type TimeFormat } from './engine/display'

export interface TodayEvent {
  key: string
  title: string
  start: number
  end: number
  allDay: boolean
  location: string
  color: string
}

export interface CalendarToday {
  events: TodayEvent[]
  timeFormat: TimeFormat
}

const readOnly = () => Promise.reject(new Error('read only'))

export function calendarTodayCard(ctx: PluginContext): TodayCard<CalendarToday> {
  return {
    id: 'calendar',
    order: 40,
    component: defineAsyncComponent(() => import('./views/CalendarTodayCard.vue')),
    action: { label: 'today.newEvent', route: '/calendar' },
    async load(day) {
      const from = parseDateKey(day).getTime()
      const to = parseDateKey(addDays(day, 1)).getTime()
      const list = await listOccurrences(from, to, { ...ctx.db, execute: readOnly, migrate: readOnly })
      const events = list
        .sort((a, b) => (a.allDay === b.allDay ? parseInstant(a.startAt) - parseInstant(b.startAt) : a.allDay ? -1 : 1))
        .slice(0, 50)
        .map((o) => ({
          key: o.key,
          title: o.title || t('today.event'),
          start: parseInstant(o.startAt),
          end: Number.isNaN(parseInstant(o.endAt)) ? parseInstant(o.startAt) : parseInstant(o.endAt),
          allDay: !!o.allDay,
          location: o.location,
          color: o.color || 'var(--accent-solid)',
        }))
      return { events, timeFormat: asTimeFormat(ctx.settings.get<unknown>('timeFormat', undefined)) }
    },
    summary(data) {
      const n = data?.events.length ?? 0
      return { counters: [{ order: 30, text: t('today.eventsN', { n }) }], busy: n > 0 }
    },
  }
}
