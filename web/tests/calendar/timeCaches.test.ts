// What the time helpers keep per day stays exact: zone offsets across the
// days a zone changes its offset (every instant around a change answers what
// the platform's zone database answers, whichever instants were asked
// before), the device's dates of many instants in a row, ISO texts of
// instants written and read (what Date's own formatter and parser make of
// them), and each day's occurrences whether their instants come with them
// or are read from their texts.
import { afterAll, describe, it, expect } from 'vitest'
import { dateKeyIn, dateKeysIn, eventDays, parseInstant, toIso, zoneOffset, wallToInstant } from '@/plugins-builtin/calendar/engine/time'
import { expandEvents, expandEventsTimed } from '@/plugins-builtin/calendar/engine/expand'
import { mapEvent } from '@/plugins-builtin/calendar/engine/model'
import { occurrencesByDay } from '@/plugins-builtin/calendar/store'
import { localDateKey } from '@/services/dates'

/** The platform's offset at an instant, read from its "GMT+hh:mm" name. */
function platformOffset(ms: number, zone: string): number {
  const name = new Intl.DateTimeFormat('en-US', { timeZone: zone, timeZoneName: 'longOffset' }).formatToParts(new Date(ms)).find((p) => p.type === 'timeZoneName')!.value
  const m = /GMT([+-−])(\d{2}):(\d{2})/.exec(name)
  if (!m) return 0
  return (m[1] === '+' ? 1 : -1) * (Number(m[2]) * 60 + Number(m[3])) * 60_000
}

const HOUR = 3_600_000

describe('zone offsets', () => {
  it.each<[string, string]>([
    ['America/New_York', '2024-03-10T07:00:00Z'],
    ['America/New_York', '2024-11-03T06:00:00Z'],
    ['Europe/Berlin', '2024-03-31T01:00:00Z'],
    // Half an hour of daylight saving, at 02:00 local.
    ['Australia/Lord_Howe', '2024-04-06T15:00:00Z'],
    // Three and a half hours behind UTC.
    ['America/St_Johns', '2024-03-10T05:30:00Z'],
    ['Asia/Ho_Chi_Minh', '2024-03-10T00:00:00Z'],
  ])('%s around %s, every quarter hour for two days', (zone, change) => {
    const at = Date.parse(change)
    // Days before and after asked first, then each instant around the change.
    for (const d of [-3, -1, 1, 3]) zoneOffset(at + d * 24 * HOUR, zone)
    const wrong: string[] = []
    for (let t = at - 24 * HOUR; t <= at + 24 * HOUR; t += HOUR / 4) {
      for (const ms of [t, t - 1000]) if (zoneOffset(ms, zone) !== platformOffset(ms, zone)) wrong.push(new Date(ms).toISOString())
    }
    expect(wrong).toEqual([])
  })

  it('resolves the wall clock a change skips or repeats, after the days around it were asked', () => {
    for (let d = -5; d <= 5; d++) zoneOffset(Date.parse('2024-03-10T12:00:00Z') + d * 24 * HOUR, 'America/New_York')
    const wall = (s: string) => Date.parse(`${s}Z`)
    expect(new Date(wallToInstant(wall('2024-03-10T02:30:00'), 'America/New_York')!).toISOString()).toBe('2024-03-10T06:30:00.000Z')
    expect(new Date(wallToInstant(wall('2024-11-03T01:30:00'), 'America/New_York')!).toISOString()).toBe('2024-11-03T05:30:00.000Z')
  })

  it('answers null for a zone the platform does not know', () => {
    expect(zoneOffset(Date.parse('2024-03-10T00:00:00Z'), 'Mars/Olympus_Mons')).toBeNull()
    expect(zoneOffset(Number.NaN, 'UTC')).toBeNull()
  })
})

describe('ISO texts', () => {
  it.each<[string, number]>([
    ['the epoch', 0],
    ['the last millisecond before it', -1],
    ['an instant with every field set', Date.parse('2026-12-17T09:05:07.089Z')],
    ['the last millisecond of a day', Date.parse('2026-12-31T23:59:59.999Z')],
    ['a fraction of a millisecond', 1.5],
    ['a year before 1970', Date.parse('1900-02-28T12:00:00Z')],
    ['a year past 9999', Date.parse('+010000-01-01T00:00:00Z')],
    ['the last instant a date holds', 8.64e15],
    ['the first instant a date holds', -8.64e15],
  ])('%s reads as the platform writes it', (_name, ms) => {
    // Asked twice: the second answer comes from the day kept by the first.
    expect([toIso(ms), toIso(ms)]).toEqual([new Date(ms).toISOString(), new Date(ms).toISOString()])
  })

  it.each([Number.NaN, 8.64e15 + 1, Infinity])('an instant a date cannot hold (%s) throws as the platform does', (ms) => {
    expect(() => toIso(ms)).toThrow(RangeError)
  })

  it('every minute of two days around a year change', () => {
    const wrong: number[] = []
    for (let ms = Date.parse('2026-12-31T00:00:00Z'); ms < Date.parse('2027-01-02T00:00:00Z'); ms += 60_000 + 7) if (toIso(ms) !== new Date(ms).toISOString()) wrong.push(ms)
    expect(wrong).toEqual([])
  })
})

describe('instants read from ISO texts', () => {
  it.each([
    '2026-12-17T09:05:07.089Z',
    '1970-01-01T00:00:00.000Z',
    '1969-12-31T23:59:59.999Z',
    '2024-02-29T12:00:00.000Z',
    '2000-02-29T00:00:00.000Z',
    '0000-01-01T00:00:00.000Z',
    '9999-12-31T23:59:59.999Z',
    // Out of range or not this form: read as the platform reads them.
    '2023-02-29T00:00:00.000Z',
    '1900-02-29T00:00:00.000Z',
    '2024-04-31T00:00:00.000Z',
    '2024-13-01T00:00:00.000Z',
    '2024-00-10T00:00:00.000Z',
    '2024-01-01T24:00:00.000Z',
    '2024-01-01T23:60:00.000Z',
    '2024-01-01T23:59:60.000Z',
    '2024-01-01T10:00:00.000+',
    '2024-01-01 10:00:00.000Z',
    '2024-01-01T1O:00:00.000Z',
    '2024-01-01T10:00:00+07:00',
    '2024-01-01T10:00:00Z',
    '2024-01-01',
    'not a time at all, 24 ch',
  ])('%s', (text) => {
    expect(parseInstant(text)).toEqual(Date.parse(text))
  })

  it('reads back every instant toIso wrote, over four centuries', () => {
    const wrong: number[] = []
    for (let ms = Date.parse('1800-01-01T00:00:00Z'); ms < Date.parse('2200-01-01T00:00:00Z'); ms += 86_400_000 * 3 + 3_600_000 * 5 + 61_001) if (parseInstant(toIso(ms)) !== ms) wrong.push(ms)
    expect(wrong).toEqual([])
  })
})

describe('the device dates of many instants', () => {
  const savedTz = process.env.TZ
  afterAll(() => {
    process.env.TZ = savedTz
  })

  it.each<[string, string]>([
    ['America/New_York', '2024-03-10T07:00:00Z'],
    ['America/New_York', '2024-11-03T06:00:00Z'],
    ['Australia/Lord_Howe', '2024-04-06T15:00:00Z'],
    // 45 minutes past the hour, a change of the date line itself (30 December 2011 never happened there).
    ['Asia/Kathmandu', '2024-06-01T18:00:00Z'],
    ['Pacific/Apia', '2011-12-30T10:00:00Z'],
    // From a mean time of 7:06:30 to 7:00 at local midnight, 16:53:30 UTC: a change within an hour, across a date.
    ['Asia/Ho_Chi_Minh', '1911-04-30T16:53:30Z'],
  ])('%s around %s: every 7 minutes for two days, as the platform dates them', (zone, change) => {
    process.env.TZ = zone
    const keyIn = dateKeysIn()
    const at = Date.parse(change)
    const wrong: string[] = []
    // Asked out of order too: an hour read first from its end.
    for (const t of [at + 3_599_999, at - 1]) keyIn(t)
    for (let t = at - 24 * HOUR; t <= at + 24 * HOUR; t += 7 * 60_000 + 13) {
      for (const ms of [t, t - 1]) if (keyIn(ms) !== localDateKey(new Date(ms))) wrong.push(new Date(ms).toISOString())
    }
    expect(wrong).toEqual([])
  })

  it('dates an instant in a named zone, a year out of four digits and one a date cannot hold as dateKeyIn does', () => {
    process.env.TZ = 'Europe/Berlin'
    const keyIn = dateKeysIn()
    for (const [ms, zone] of [[Date.parse('2024-03-31T00:30:00Z'), 'Asia/Tokyo'], [Date.parse('0950-01-01T12:00:00Z'), null], [Date.parse('+012000-01-01T00:00:00Z'), null]] as const)
      expect(keyIn(ms, zone)).toBe(dateKeyIn(ms, zone))
  })
})

describe("each day's occurrences", () => {
  const DAY = 86_400_000
  const from = Date.parse('2024-03-01T00:00:00Z')
  const to = from + 40 * DAY
  const row = (id: string, startAt: string, endAt: string, more: Record<string, unknown> = {}) =>
    mapEvent({ id, title: id, start_at: startAt, end_at: endAt, all_day: 0, ...more })
  const rows = [
    row('weekly', '2024-02-20T09:00:00.000Z', '2024-02-20T10:00:00.000Z', { rrule: 'FREQ=WEEKLY' }),
    row('daily-late', '2024-02-28T23:30:00.000Z', '2024-02-29T01:00:00.000Z', { rrule: 'FREQ=DAILY;COUNT=20' }),
    row('moved', '2024-03-12T15:00:00.000Z', '2024-03-12T16:00:00.000Z', { series_id: 'weekly', recurrence_id: '2024-03-05T09:00:00.000Z' }),
    row('plain-same-start', '2024-03-05T09:00:00.000Z', '2024-03-05T09:30:00.000Z'),
    row('offset-text', '2024-03-07T10:00:00+07:00', '2024-03-07T11:00:00+07:00'),
    row('three-days', '2024-03-09T20:00:00.000Z', '2024-03-12T08:00:00.000Z'),
    mapEvent({ id: 'all-day', title: 'all-day', start_at: '2024-03-15T00:00:00.000Z', end_at: '2024-03-16T23:59:00.000Z', all_day: 1, rrule: 'FREQ=MONTHLY' }),
    row('unreadable', 'soon', 'later'),
  ]

  it.each(['UTC', 'America/New_York', 'Asia/Ho_Chi_Minh'])('in %s, the same with the instants given as read from the texts, in order or not', (zone) => {
    process.env.TZ = zone
    const timed = expandEventsTimed(rows, from, to)
    expect(timed.list).toEqual(expandEvents(rows, from, to))
    expect(timed.starts).toEqual(timed.list.map((o) => parseInstant(o.startAt)))
    expect(timed.ends).toEqual(timed.list.map((o) => parseInstant(o.endAt)))
    const read = occurrencesByDay(timed.list)
    const ids = (m: Map<string, { key: string }[]>) => Object.fromEntries([...m].map(([k, v]) => [k, v.map((o) => o.key)]))
    expect(ids(occurrencesByDay(timed.list, timed))).toEqual(ids(read))
    const reversed = { list: [...timed.list].reverse(), starts: [...timed.starts].reverse(), ends: [...timed.ends].reverse() }
    expect(ids(occurrencesByDay(reversed.list, reversed))).toEqual(ids(read))
    expect(read.get('2024-03-11')?.map((o) => o.eventId)).toContain('three-days')
  })
})

describe('the days of an all-day event', () => {
  // A zone east of UTC shows the fault: a bare date read in the zone ends a day late.
  it.each([
    { form: 'floating', startAt: '2026-02-17T00:00:00.000Z', endAt: '2026-02-17T23:59:00.000Z', days: ['2026-02-17', '2026-02-17'] },
    { form: 'a bare date, end exclusive', startAt: '2026-02-17', endAt: '2026-02-18', days: ['2026-02-17', '2026-02-17'] },
    { form: 'a bare date over two days', startAt: '2026-02-17', endAt: '2026-02-19', days: ['2026-02-17', '2026-02-18'] },
    { form: 'an older row at the zone’s midnight', startAt: '2026-02-16T17:00:00.000Z', endAt: '2026-02-17T16:59:00.000Z', days: ['2026-02-17', '2026-02-17'] },
  ])('reads $form in Asia/Ho_Chi_Minh as the dates it names', ({ startAt, endAt, days }) => {
    const { first, last } = eventDays({ startAt, endAt, allDay: 1 }, 'Asia/Ho_Chi_Minh')
    expect([first, last]).toEqual(days)
  })
})
