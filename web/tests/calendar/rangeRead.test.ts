// The calendar reads what a range shows: the rows that can fall in it, each
// class of row on an index, and nothing of the rest of the table.
import { describe, it, expect, beforeAll, beforeEach, vi } from 'vitest'
import { createPluginContext, type PluginContext } from '@/plugins/context'
import { freshBackend } from '../plugins/support'
import { EventService } from '@/plugins-builtin/calendar/engine/eventService'
import { fillSeriesBounds, setupCalendarTables, type CalendarDb } from '@/plugins-builtin/calendar/engine/schema'
import { expandEvents, seriesLastEnd } from '@/plugins-builtin/calendar/engine/expand'
import { ev } from './fixtures/events'
import type { CalendarEvent } from '@/plugins-builtin/calendar/engine/model'

let ctx: PluginContext
let svc: EventService
const logger = { info: vi.fn(), warn: vi.fn() }

beforeAll(async () => {
  await freshBackend()
  ctx = createPluginContext('com.zelk.calendar', '1.11.6')
})
beforeEach(async () => {
  await ctx.db.migrate('DROP TABLE IF EXISTS calendar_events;')
  await setupCalendarTables(ctx.db, logger)
  svc = new EventService(ctx.db)
})

// March 2024 as the month view loads it: 23 February to 14 April.
const FROM = '2024-02-23T00:00:00.000Z'
const TO = '2024-04-15T00:00:00.000Z'
const DAYS = { first: '2024-02-23', last: '2024-04-14' }

const at = (iso: string, hours: number) => new Date(Date.parse(iso) + hours * 3_600_000).toISOString()

// Each row, and whether the range needs it.
const ROWS: [id: string, fields: Partial<CalendarEvent> & { startAt: string }, needed: boolean][] = [
  ['inside', { startAt: '2024-03-10T09:00:00.000Z' }, true],
  ['ends-before', { startAt: '2024-02-01T09:00:00.000Z' }, false],
  ['starts-at-end', { startAt: TO }, false],
  ['after', { startAt: '2024-05-01T09:00:00.000Z' }, false],
  // Started before the range and still running at its start: a night, five days, five weeks.
  ['crosses-start', { startAt: at(FROM, -3), endAt: at(FROM, 2) }, true],
  ['crosses-start-days', { startAt: at(FROM, -5 * 24), endAt: at(FROM, 1) }, true],
  ['crosses-start-weeks', { startAt: at(FROM, -35 * 24), endAt: at(FROM, 24) }, true],
  ['covers-range', { startAt: '2023-12-01T00:00:00.000Z', endAt: '2024-06-01T00:00:00.000Z' }, true],
  ['long-ended-before', { startAt: '2023-10-01T00:00:00.000Z', endAt: '2024-01-01T00:00:00.000Z' }, false],
  ['crosses-end', { startAt: at(TO, -1), endAt: at(TO, 5) }, true],
  ['all-day-last', { allDay: 1, startAt: '2024-04-14T00:00:00.000Z', endAt: '2024-04-14T23:59:00.000Z' }, true],
  // A weekly series from years before the range runs through it (with all its overrides); one that starts after it does not.
  ['series-old', { startAt: '2020-01-06T09:00:00.000Z', endAt: '2020-01-06T10:00:00.000Z', rrule: 'FREQ=WEEKLY' }, true],
  ['series-old-moved', { seriesId: 'series-old', recurrenceId: '2020-01-13T09:00:00.000Z', startAt: '2020-01-14T09:00:00.000Z' }, true],
  ['series-later', { startAt: '2024-06-03T09:00:00.000Z', rrule: 'FREQ=WEEKLY' }, false],
  ['series-later-moved', { seriesId: 'series-later', recurrenceId: '2024-06-10T09:00:00.000Z', startAt: '2024-06-11T09:00:00.000Z' }, false],
  // A series starting after the range with one occurrence moved into it.
  ['series-pulled', { startAt: '2024-06-03T09:00:00.000Z', rrule: 'FREQ=WEEKLY' }, true],
  ['series-pulled-moved', { seriesId: 'series-pulled', recurrenceId: '2024-06-10T09:00:00.000Z', startAt: '2024-03-12T09:00:00.000Z' }, true],
  ['series-pulled-other', { seriesId: 'series-pulled', recurrenceId: '2024-06-17T09:00:00.000Z', startAt: '2024-06-18T09:00:00.000Z' }, true],
  // Series that ended before the range, by COUNT or UNTIL; one of them with an occurrence moved into it; one that runs on.
  ['series-counted', { startAt: '2024-01-01T09:00:00.000Z', rrule: 'FREQ=DAILY;COUNT=3' }, false],
  ['series-until', { startAt: '2024-01-01T09:00:00.000Z', rrule: 'FREQ=WEEKLY;UNTIL=20240205T090000Z' }, false],
  ['series-until-moved', { seriesId: 'series-until', recurrenceId: '2024-01-15T09:00:00.000Z', startAt: '2024-01-16T09:00:00.000Z' }, false],
  ['series-ended-pulled', { startAt: '2024-01-01T09:00:00.000Z', rrule: 'FREQ=WEEKLY;COUNT=2' }, true],
  ['series-ended-pulled-moved', { seriesId: 'series-ended-pulled', recurrenceId: '2024-01-08T09:00:00.000Z', startAt: '2024-03-20T09:00:00.000Z' }, true],
  ['series-counted-on', { startAt: '2024-01-01T09:00:00.000Z', rrule: 'FREQ=WEEKLY;COUNT=100' }, true],
]
const SERIES_NEEDED = ['series-old', 'series-old-moved', 'series-pulled', 'series-pulled-moved', 'series-pulled-other', 'series-ended-pulled', 'series-ended-pulled-moved', 'series-counted-on']

async function seed() {
  for (const [id, f] of ROWS) await svc.createEvent({ id, endAt: at(f.startAt, 1), ...f })
  await svc.createEvent({ id: 'trashed', startAt: '2024-03-11T09:00:00.000Z', endAt: '2024-03-11T10:00:00.000Z' })
  await svc.deleteEvent('trashed')
}

/** A database that keeps the text of every read it answers. */
function recording(db: CalendarDb): { db: CalendarDb; reads: string[] } {
  const reads: string[] = []
  return {
    reads,
    db: { ...db, query: (sql, params) => (reads.push(sql), db.query(sql, params)) },
  }
}

describe('range reads', () => {
  it('read the rows a range needs and none other', async () => {
    await seed()
    const rows = await svc.getEventsInRange(FROM, TO, DAYS)
    expect(rows.map((r) => r.id).sort()).toEqual(ROWS.filter(([, , needed]) => needed).map(([id]) => id).sort())
    // What the rows show is what the whole table would show.
    const all = await ctx.db.query<Record<string, unknown>>('SELECT id FROM calendar_events')
    expect(all.length).toBe(ROWS.length + 1)
    const shown = (list: CalendarEvent[]) => expandEvents(list, Date.parse(FROM), Date.parse(TO), { zone: 'UTC' }).map((o) => o.key)
    expect(shown(rows)).toEqual(shown(await svc.exportRows()))
  })

  it('read the occurrence cache rows: only series, their overrides included', async () => {
    await seed()
    const rows = await svc.getRecurringRows(FROM, TO)
    expect(rows.map((r) => r.id).sort()).toEqual([...SERIES_NEEDED].sort())
  })

  // Each read is a search on an index: no step scans the table or one of
  // its indexes whole, none looks up the rows without a series (nearly all
  // of them) on the series index, and each class of row has its index.
  it.each<[string, (s: EventService) => Promise<unknown>, string[]]>([
    ['a month', (s) => s.getEventsInRange(FROM, TO, DAYS), ['idx_cal_start', 'idx_cal_long', 'idx_cal_masters', 'idx_cal_series']],
    ['a day', (s) => s.getEventsInRange('2024-03-10T00:00:00.000Z', '2024-03-11T00:00:00.000Z'), ['idx_cal_start', 'idx_cal_long', 'idx_cal_masters']],
    ['the occurrence cache', (s) => s.getRecurringRows(FROM, TO), ['idx_cal_start', 'idx_cal_masters', 'idx_cal_series']],
  ])('read %s on indexes', async (_, read, indexes) => {
    await seed()
    const rec = recording(ctx.db)
    await read(new EventService(rec.db))
    expect(rec.reads).toHaveLength(1)
    const sql = rec.reads[0]!
    const plan = (await ctx.db.query<{ detail: string }>(`EXPLAIN QUERY PLAN ${sql}`, Array.from(sql.matchAll(/\?/g), () => ''))).map((p) => p.detail)
    const steps = plan.filter((d) => /\bcalendar_events\b/.test(d))
    expect(steps.length).toBeGreaterThan(0)
    for (const step of steps) expect(step).toMatch(/^SEARCH calendar_events USING (COVERING )?INDEX (idx_cal_\w+|sqlite_autoindex_calendar_events_\d+) \(/)
    expect(plan.filter((d) => d.includes('MULTI-INDEX OR'))).toEqual([])
    for (const index of indexes) expect(steps.some((d) => d.includes(`INDEX ${index} `))).toBe(true)
  })

  it('read a series whose timing an edit changed until its bound is computed again', async () => {
    await svc.createEvent({ id: 's', startAt: '2024-01-01T09:00:00.000Z', endAt: '2024-01-01T10:00:00.000Z', rrule: 'FREQ=DAILY;COUNT=400' })
    const read = async () => (await svc.getEventsInRange(FROM, TO, DAYS)).map((r) => r.id)
    expect(await read()).toEqual(['s'])
    await svc.updateEvent('s', { rrule: 'FREQ=DAILY;COUNT=3' })
    expect(await read()).toEqual(['s'])
    expect(await fillSeriesBounds(ctx.db)).toBe(1)
    expect(await read()).toEqual([])
    expect(await fillSeriesBounds(ctx.db)).toBe(0)
  })

  it('read no series that ended before the range when it came by sync', async () => {
    const synced = (id: string, rrule: string) =>
      svc.upsertFromRemote({ id, title: id, start_at: '2024-01-01T09:00:00.000Z', end_at: '2024-01-01T10:00:00.000Z', rrule, created_at: '2024-01-01T00:00:00.000Z', updated_at: '2024-01-02T00:00:00.000Z' })
    await synced('ended', 'FREQ=DAILY;COUNT=3')
    await synced('running', 'FREQ=DAILY;COUNT=300')
    expect((await svc.getEventsInRange(FROM, TO, DAYS)).map((r) => r.id)).toEqual(['running'])
  })
})

describe('a series bound', () => {
  const hour = { startAt: '2024-01-01T09:00:00.000Z', endAt: '2024-01-01T10:00:00.000Z', tz: 'UTC' }
  it.each<[string, Partial<CalendarEvent> & { startAt: string }, string | null]>([
    ['COUNT, daily', { ...hour, rrule: 'FREQ=DAILY;COUNT=3' }, '2024-01-03T10:00:00.000Z'],
    ['COUNT, weekly on two days', { ...hour, rrule: 'FREQ=WEEKLY;BYDAY=MO,FR;COUNT=4' }, '2024-01-12T10:00:00.000Z'],
    ['UNTIL as an instant', { ...hour, rrule: 'FREQ=DAILY;UNTIL=20240110T090000Z' }, '2024-01-10T10:00:00.000Z'],
    // A date-only UNTIL: the whole day and one more for the zones, then the occurrence's hour.
    ['UNTIL as a date', { ...hour, rrule: 'FREQ=DAILY;UNTIL=20240110' }, '2024-01-12T01:00:00.000Z'],
    ['UNTIL before COUNT runs out', { ...hour, rrule: 'FREQ=DAILY;COUNT=50;UNTIL=20240102T090000Z' }, '2024-01-02T10:00:00.000Z'],
    ['all-day, COUNT', { startAt: '2024-01-01T00:00:00.000Z', endAt: '2024-01-01T23:59:00.000Z', allDay: 1, rrule: 'FREQ=WEEKLY;COUNT=2' }, '2024-01-09T00:00:00.000Z'],
    ['no end', { ...hour, rrule: 'FREQ=WEEKLY' }, null],
    ['a rule outside the supported subset', { ...hour, rrule: 'FREQ=HOURLY;COUNT=3' }, null],
    ['a plain event', { ...hour }, null],
    ['an override', { ...hour, rrule: 'FREQ=DAILY;COUNT=3', seriesId: 'm' }, null],
  ])('%s', (_, fields, end) => {
    expect(seriesLastEnd(ev(fields), 'UTC')).toBe(end)
  })
})
