// The cost of expanding a 20-year daily series over a month against over a
// day: with skip-ahead both walk only the days shown, so the month costs
// about 30 days' worth and no more; and a month of many series, expanded and
// listed by day. Run: cd web && npx vitest bench --run bench/calendarExpansion.bench.ts
import { bench, describe } from 'vitest'
import { expandEvents, expandSeries } from '@/plugins-builtin/calendar/engine/expand'
import { occurrencesByDay } from '@/plugins-builtin/calendar/store'
import type { CalendarEvent } from '@/plugins-builtin/calendar/engine/model'

const master: CalendarEvent = {
  id: 'daily',
  taskId: null,
  title: 'Daily',
  description: '',
  startAt: '2010-01-01T02:00:00.000Z',
  endAt: '2010-01-01T03:00:00.000Z',
  allDay: 0,
  color: '#4f46e5',
  location: '',
  icalUid: null,
  tz: 'Asia/Ho_Chi_Minh',
  rrule: 'FREQ=DAILY;UNTIL=20291231',
  exdates: null,
  seriesId: null,
  recurrenceId: null,
  reminderMinutes: null,
  isDeleted: false,
  deletedAt: null,
  createdAt: '2010-01-01T00:00:00.000Z',
  updatedAt: '2010-01-01T00:00:00.000Z',
}

const at = (s: string) => Date.parse(s)

describe('20-year daily series, shown near its end', () => {
  bench('one day (baseline)', () => {
    expandSeries(master, [], at('2029-06-10T00:00:00+07:00'), at('2029-06-11T00:00:00+07:00'))
  })
  bench('one month', () => {
    expandSeries(master, [], at('2029-06-01T00:00:00+07:00'), at('2029-07-01T00:00:00+07:00'))
  })
  bench('the whole series (cut at 4392 days, 2000 occurrences)', () => {
    expandSeries(master, [], at('2010-01-01T00:00:00+07:00'), at('2030-01-01T00:00:00+07:00'))
  })
})

// A month view at scale: 1,000 weekly series at their own times (as a store
// of 25,000 events with every 25th a series holds) and 1,000 plain events,
// in the device's zone: expanding them, then listing them under their days.
const DAY = 86_400_000
const monthFrom = at('2029-06-01T00:00:00.000Z')
const monthTo = monthFrom + 42 * DAY
const many: CalendarEvent[] = Array.from({ length: 2000 }, (_, i) => {
  const start = monthFrom - (i % 2 ? 200 * DAY : -((i * 7919) % (42 * DAY / 60_000)) * 60_000) + (i * 15 * 60_000) % DAY
  return {
    ...master,
    id: `e${i}`,
    tz: null,
    rrule: i % 2 ? 'FREQ=WEEKLY' : null,
    startAt: new Date(start).toISOString(),
    endAt: new Date(start + 3_600_000).toISOString(),
  }
})

describe('a month of 1,000 weekly series and 1,000 events', () => {
  bench('expand', () => {
    expandEvents(many, monthFrom, monthTo)
  })
  const occurrences = expandEvents(many, monthFrom, monthTo)
  bench('list under their days', () => {
    occurrencesByDay(occurrences)
  })
})
