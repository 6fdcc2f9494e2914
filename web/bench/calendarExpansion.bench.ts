// The cost of expanding a 20-year daily series over a month against over a
// day: with skip-ahead both walk only the days shown, so the month costs
// about 30 days' worth and no more. Run: cd web && npx vitest bench --run bench/
import { bench, describe } from 'vitest'
import { expandSeries } from '@/plugins-builtin/calendar/engine/expand'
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
