import { describe, it, expect } from 'vitest'
import oracleJson from './fixtures/rrule-oracle.json'
import { canonicalRule, formatRrule, parseRrule } from '@/plugins-builtin/calendar/engine/rrule'
import {
  countOccurrencesBefore,
  expandEvents,
  expandSeries,
  occurrenceOf,
  occurrenceStarts,
  shiftRuleToDate,
  untilBefore,
} from '@/plugins-builtin/calendar/engine/expand'
import { ev, hourLater } from './fixtures/events'

interface OracleCase {
  name: string
  zone: string
  start: string
  rule: string
  exdates: string[]
  from: string
  to: string
  starts: string[]
}
const oracle = oracleJson as OracleCase[]

const ms = Date.parse
const starts = (list: { startAt: string }[]) => list.map((o) => o.startAt)

describe('rule text', () => {
  it.each([
    ['FREQ=WEEKLY;BYDAY=MO,WE', 'FREQ=WEEKLY;BYDAY=MO,WE'],
    ['rrule: freq=monthly ; byday=fr ; bysetpos=-1', 'FREQ=MONTHLY;BYDAY=-1FR'],
    ['FREQ=MONTHLY;BYDAY=-1FR', 'FREQ=MONTHLY;BYDAY=-1FR'],
    ['FREQ=DAILY;INTERVAL=1;COUNT=3;WKST=MO', 'FREQ=DAILY;COUNT=3'],
    ['WKST=SU;UNTIL=20240310;FREQ=WEEKLY;INTERVAL=2', 'FREQ=WEEKLY;INTERVAL=2;UNTIL=20240310;WKST=SU'],
    ['FREQ=YEARLY;X-ZELK-LUNAR=1', 'FREQ=YEARLY;X-ZELK-LUNAR=1'],
    ['FREQ=MONTHLY;X-ZELK-LUNAR=FALSE', 'FREQ=MONTHLY'],
    ['FREQ=YEARLY;BYMONTH=6,7;BYMONTHDAY=-1', 'FREQ=YEARLY;BYMONTHDAY=-1;BYMONTH=6,7'],
  ])('reads %s as %s', (text, canonical) => {
    expect(canonicalRule(text)).toBe(canonical)
  })

  it.each([
    ['', 'empty'],
    ['INTERVAL=2', 'no FREQ'],
    ['FREQ=HOURLY', 'an unknown frequency'],
    ['FREQ=WEEKLY;BYHOUR=9', 'an unknown part'],
    ['FREQ=YEARLY;BYWEEKNO=20', 'an unknown part'],
    ['FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1', 'BYSETPOS with five BYDAY'],
    ['FREQ=MONTHLY;BYDAY=FR;BYSETPOS=1,3', 'a BYSETPOS list'],
    ['FREQ=WEEKLY;BYDAY=FR;BYSETPOS=1', 'BYSETPOS outside MONTHLY'],
    ['FREQ=YEARLY;BYDAY=MO', 'BYDAY with YEARLY'],
    ['FREQ=WEEKLY;BYDAY=1MO', 'an ordinal outside MONTHLY'],
    ['FREQ=MONTHLY;BYDAY=0MO', 'ordinal 0'],
    ['FREQ=DAILY;BYMONTH=3', 'BYMONTH outside YEARLY'],
    ['FREQ=WEEKLY;BYMONTHDAY=3', 'BYMONTHDAY with WEEKLY'],
    ['FREQ=MONTHLY;BYMONTHDAY=0', 'day 0'],
    ['FREQ=DAILY;INTERVAL=1001', 'interval above 1000'],
    ['FREQ=DAILY;COUNT=0', 'count 0'],
    ['FREQ=DAILY;UNTIL=2024-03-10', 'a malformed UNTIL'],
    ['FREQ=WEEKLY;X-ZELK-LUNAR=1', 'lunar with WEEKLY'],
    ['FREQ=YEARLY;BYMONTH=2;X-ZELK-LUNAR=1', 'lunar with a BY part'],
    ['FREQ=DAILY;X-ZELK-LUNAR=2', 'a bad lunar value'],
    ['FREQ=DAILY;COUNT', 'a part without "="'],
  ])('refuses %s (%s)', (text) => {
    expect(parseRrule(text)).toBeNull()
  })
})

describe('expansion against python3-dateutil', () => {
  it.each(oracle.map((c) => [c.name, c] as const))('%s', (_name, c) => {
    const master = ev({ startAt: c.start, endAt: hourLater(c.start), tz: c.zone, rrule: c.rule, exdates: c.exdates.length ? JSON.stringify(c.exdates) : null })
    expect(starts(expandSeries(master, [], ms(c.from), ms(c.to)))).toEqual(c.starts)
  })
})

describe('expansion rules', () => {
  const daily = (fields: Parameters<typeof ev>[0]) => ev({ endAt: hourLater(fields.startAt), tz: 'UTC', ...fields })
  const range = (a: string, b: string) => [ms(a), ms(b)] as const

  it.each([
    ['monthly on the 31st', 'FREQ=MONTHLY;BYMONTHDAY=31', ['2024-01-31', '2024-03-31', '2024-05-31']],
    ['monthly through the start day 31', 'FREQ=MONTHLY', ['2024-01-31', '2024-03-31', '2024-05-31']],
    ['the last Friday', 'FREQ=MONTHLY;BYDAY=-1FR', ['2024-01-31', '2024-02-23', '2024-03-29', '2024-04-26', '2024-05-31']],
  ])('%s', (_n, rule, days) => {
    const got = expandSeries(daily({ startAt: '2024-01-31T09:00:00.000Z', rrule: rule }), [], ...range('2024-01-01T00:00:00Z', '2024-06-01T00:00:00Z'), { zone: 'UTC' })
    expect(got.map((o) => o.startAt.slice(0, 10))).toEqual(days)
  })

  it('repeats 29 February only in leap years', () => {
    const got = expandSeries(daily({ startAt: '2024-02-29T09:00:00.000Z', rrule: 'FREQ=YEARLY' }), [], ...range('2024-01-01T00:00:00Z', '2033-01-01T00:00:00Z'), { zone: 'UTC' })
    expect(got.map((o) => o.startAt.slice(0, 4))).toEqual(['2024', '2028', '2032'])
  })

  it('counts removed occurrences against COUNT and always starts with the master', () => {
    const master = daily({ startAt: '2024-03-04T09:00:00.000Z', rrule: 'FREQ=DAILY;COUNT=3', exdates: JSON.stringify(['2024-03-04T09:00:00.000Z']) })
    expect(starts(expandSeries(master, [], ...range('2024-03-01T00:00:00Z', '2024-04-01T00:00:00Z'), { zone: 'UTC' }))).toEqual([
      '2024-03-05T09:00:00.000Z',
      '2024-03-06T09:00:00.000Z',
    ])
    const offRule = daily({ startAt: '2024-03-05T09:00:00.000Z', rrule: 'FREQ=WEEKLY;BYDAY=MO;COUNT=2' })
    expect(starts(expandSeries(offRule, [], ...range('2024-03-01T00:00:00Z', '2024-04-01T00:00:00Z'), { zone: 'UTC' }))).toEqual([
      '2024-03-05T09:00:00.000Z',
      '2024-03-11T09:00:00.000Z',
    ])
  })

  it.each([
    ['a date-only UNTIL keeps its own day', 'UNTIL=20240310', '2024-03-10T09:00:00.000Z'],
    ['an UNTIL at midnight UTC drops that day', 'UNTIL=20240310T000000Z', '2024-03-09T09:00:00.000Z'],
    ['an UNTIL without Z is the series wall clock', 'UNTIL=20240310T090000', '2024-03-10T09:00:00.000Z'],
  ])('%s', (_n, until, last) => {
    const got = expandSeries(daily({ startAt: '2024-03-08T09:00:00.000Z', rrule: `FREQ=DAILY;${until}` }), [], ...range('2024-03-01T00:00:00Z', '2024-04-01T00:00:00Z'), { zone: 'UTC' })
    expect(got.at(-1)?.startAt).toBe(last)
  })

  it('keeps the first occurrence even when UNTIL lies before it', () => {
    const got = expandSeries(daily({ startAt: '2024-03-10T09:00:00.000Z', rrule: 'FREQ=DAILY;UNTIL=20240310T000000Z' }), [], ...range('2024-03-01T00:00:00Z', '2024-04-01T00:00:00Z'), { zone: 'UTC' })
    expect(starts(got)).toEqual(['2024-03-10T09:00:00.000Z'])
  })

  it('reads an UNTIL without Z in the series zone across a DST change', () => {
    const master = ev({ startAt: '2024-03-08T14:00:00.000Z', endAt: '2024-03-08T15:00:00.000Z', tz: 'America/New_York', rrule: 'FREQ=DAILY;UNTIL=20240311T090000' })
    expect(starts(expandSeries(master, [], ...range('2024-03-01T00:00:00Z', '2024-04-01T00:00:00Z')))).toEqual([
      '2024-03-08T14:00:00.000Z',
      '2024-03-09T14:00:00.000Z',
      '2024-03-10T13:00:00.000Z',
      '2024-03-11T13:00:00.000Z',
    ])
  })

  it('shows overrides in place of their occurrence, hides removed ones, shows unmatched ones at their own time', () => {
    const master = daily({ id: 'm', startAt: '2024-03-04T09:00:00.000Z', rrule: 'FREQ=DAILY;COUNT=5', exdates: JSON.stringify(['2024-03-06T09:00:00.000Z']) })
    const moved = daily({ id: 'o1', seriesId: 'm', recurrenceId: '2024-03-05T09:00:00.000Z', startAt: '2024-03-05T15:00:00.000Z', title: 'moved' })
    const removed = daily({ id: 'o2', seriesId: 'm', recurrenceId: '2024-03-06T09:00:00.000Z', startAt: '2024-03-06T10:00:00.000Z' })
    const stray = daily({ id: 'o3', seriesId: 'm', recurrenceId: '2024-03-04T12:00:00.000Z', startAt: '2024-03-20T08:00:00.000Z' })
    const orphan = daily({ id: 'o4', seriesId: 'gone', recurrenceId: '2024-03-04T12:00:00.000Z', startAt: '2024-03-07T08:00:00.000Z' })
    const got = expandEvents([master, moved, removed, stray, orphan], ...range('2024-03-01T00:00:00Z', '2024-04-01T00:00:00Z'), { zone: 'UTC' })
    expect(got.map((o) => [o.key, o.eventId, o.startAt, o.isOverride])).toEqual([
      ['m::2024-03-04T09:00:00.000Z', 'm', '2024-03-04T09:00:00.000Z', false],
      ['m::2024-03-05T09:00:00.000Z', 'o1', '2024-03-05T15:00:00.000Z', true],
      ['m::2024-03-07T09:00:00.000Z', 'm', '2024-03-07T09:00:00.000Z', false],
      ['m::2024-03-08T09:00:00.000Z', 'm', '2024-03-08T09:00:00.000Z', false],
      ['m::2024-03-04T12:00:00.000Z', 'o3', '2024-03-20T08:00:00.000Z', true],
    ])
  })

  it('expands all-day series as floating dates with their length', () => {
    const master = ev({ allDay: 1, startAt: '2024-03-10T00:00:00.000Z', endAt: '2024-03-11T23:59:00.000Z', rrule: 'FREQ=WEEKLY' })
    const got = expandSeries(master, [], ...range('2024-03-01T00:00:00Z', '2024-03-25T00:00:00Z'), { zone: 'Asia/Ho_Chi_Minh' })
    expect(got.map((o) => [o.startAt, o.endAt])).toEqual([
      ['2024-03-10T00:00:00.000Z', '2024-03-11T23:59:00.000Z'],
      ['2024-03-17T00:00:00.000Z', '2024-03-18T23:59:00.000Z'],
      ['2024-03-24T00:00:00.000Z', '2024-03-25T23:59:00.000Z'],
    ])
  })

  it('skips ahead on a multiple of INTERVAL and keeps the clock time', () => {
    const master = daily({ startAt: '2000-01-01T09:00:00.000Z', rrule: 'FREQ=DAILY;INTERVAL=7' })
    const got = expandSeries(master, [], ...range('2020-06-01T00:00:00Z', '2020-06-15T00:00:00Z'), { zone: 'UTC' })
    const base = ms('2000-01-01T09:00:00Z')
    expect(got.length).toBe(2)
    for (const o of got) expect((ms(o.startAt) - base) % (7 * 86_400_000)).toBe(0)
  })

  it('cuts a range at 4392 days and a series at its maximum', () => {
    const master = daily({ startAt: '2000-01-01T09:00:00.000Z', rrule: 'FREQ=DAILY' })
    expect(expandSeries(master, [], ...range('2000-01-01T00:00:00Z', '2020-01-01T00:00:00Z'), { zone: 'UTC', max: 10000 }).length).toBe(4392)
    expect(expandSeries(master, [], ...range('2000-01-01T00:00:00Z', '2020-01-01T00:00:00Z'), { zone: 'UTC' }).length).toBe(2000)
  })

  it('repeats lunar yearly on the regular month, taking day 29 in short months', () => {
    // Lunar 30/12/2023 is 9 February 2024; month 12 of 2024 has 29 days.
    const master = ev({ allDay: 1, startAt: '2024-02-09T00:00:00.000Z', endAt: '2024-02-09T23:59:00.000Z', rrule: 'FREQ=YEARLY;X-ZELK-LUNAR=1' })
    const got = expandSeries(master, [], ...range('2024-01-01T00:00:00Z', '2026-03-01T00:00:00Z'), { zone: 'UTC' })
    expect(got.map((o) => o.startAt.slice(0, 10))).toEqual(['2024-02-09', '2025-01-28', '2026-02-16'])
  })

  it('repeats lunar yearly through a year with the same month as a leap month', () => {
    // Lunar 15/2/2022 (17 March 2022); 2023 has a leap second month: the regular one is taken.
    const master = ev({ allDay: 1, startAt: '2022-03-17T00:00:00.000Z', endAt: '2022-03-17T23:59:00.000Z', rrule: 'FREQ=YEARLY;X-ZELK-LUNAR=1' })
    const got = expandSeries(master, [], ...range('2023-01-01T00:00:00Z', '2024-01-01T00:00:00Z'), { zone: 'UTC' })
    expect(got.map((o) => o.startAt.slice(0, 10))).toEqual(['2023-03-06'])
  })

  it('repeats lunar monthly through leap months, day 30 becoming 29 in short months', () => {
    // Lunar 30/12/2022 is 21 January 2023; then months of 29 (1), 30 (2), 29 (leap 2) and 29 (3) days.
    const master = ev({ allDay: 1, startAt: '2023-01-21T00:00:00.000Z', endAt: '2023-01-21T23:59:00.000Z', rrule: 'FREQ=MONTHLY;X-ZELK-LUNAR=1' })
    const got = expandSeries(master, [], ...range('2023-01-01T00:00:00Z', '2023-06-01T00:00:00Z'), { zone: 'UTC' })
    expect(got.map((o) => o.startAt.slice(0, 10))).toEqual(['2023-01-21', '2023-02-19', '2023-03-21', '2023-04-19', '2023-05-18'])
  })

  it('puts a lunar-yearly timed event on the right solar dates for ten years', () => {
    // Mid-Autumn (15/8) at 19:00 in Ho Chi Minh City.
    const master = ev({ startAt: '2024-09-17T12:00:00.000Z', endAt: '2024-09-17T13:00:00.000Z', tz: 'Asia/Ho_Chi_Minh', rrule: 'FREQ=YEARLY;X-ZELK-LUNAR=1' })
    const got = expandSeries(master, [], ...range('2024-01-01T00:00:00Z', '2034-01-01T00:00:00Z'))
    expect(got.map((o) => o.startAt)).toEqual(
      ['2024-09-17', '2025-10-06', '2026-09-25', '2027-09-15', '2028-10-03', '2029-09-22', '2030-09-12', '2031-10-01', '2032-09-19', '2033-09-08'].map(
        (d) => `${d}T12:00:00.000Z`,
      ),
    )
  })
})

describe('series helpers', () => {
  const weekly = ev({ id: 'm', startAt: '2024-03-04T09:00:00.000Z', endAt: '2024-03-04T10:00:00.000Z', tz: 'UTC', rrule: 'FREQ=WEEKLY;BYDAY=MO;COUNT=10' })

  it('finds the occurrence that stands for each kind of row', () => {
    expect(occurrenceOf(weekly)).toMatchObject({ key: 'm::2024-03-04T09:00:00.000Z', recurring: true, isOverride: false })
    expect(occurrenceOf(ev({ id: 'o', seriesId: 'm', recurrenceId: '2024-03-11T09:00:00Z', startAt: '2024-03-12T10:00:00.000Z' }))).toMatchObject({
      key: 'm::2024-03-11T09:00:00.000Z',
      masterId: 'm',
      eventId: 'o',
      isOverride: true,
    })
    expect(occurrenceOf(ev({ id: 'p', startAt: '2024-03-04T09:00:00.000Z', rrule: 'FREQ=SOMETIMES' }))).toMatchObject({ key: 'p', recurring: false })
  })

  it('counts the occurrences before an instant and lists starts', () => {
    expect(countOccurrencesBefore(weekly, ms('2024-03-18T09:00:00Z'))).toBe(2)
    expect(countOccurrencesBefore(weekly, ms('2030-01-01T00:00:00Z'))).toBe(10)
    expect(occurrenceStarts(weekly, ms('2024-03-10T00:00:00Z'), ms('2024-03-26T00:00:00Z'))).toEqual(['2024-03-11T09:00:00.000Z', '2024-03-18T09:00:00.000Z', '2024-03-25T09:00:00.000Z'])
  })

  it.each([
    ['2024-03-18T09:00:00.000Z', false, '20240318T085959Z'],
    ['2024-03-18T00:00:00.000Z', true, '20240317'],
    ['2024-03-01T00:00:00.000Z', true, '20240229'],
  ])('ends a series before %s (all-day %s) with %s', (start, allDay, want) => {
    expect(untilBefore(start, allDay)).toBe(want)
  })

  it.each([
    ['FREQ=WEEKLY;BYDAY=MO,WE', '2024-03-04', '2024-03-05', 'FREQ=WEEKLY;BYDAY=TU,TH'],
    ['FREQ=WEEKLY;BYDAY=SA', '2024-03-09', '2024-03-11', 'FREQ=WEEKLY;BYDAY=MO'],
    ['FREQ=MONTHLY;BYMONTHDAY=4', '2024-03-04', '2024-03-06', 'FREQ=MONTHLY;BYMONTHDAY=6'],
    ['FREQ=MONTHLY;BYMONTHDAY=4,20', '2024-03-04', '2024-03-06', 'FREQ=MONTHLY;BYMONTHDAY=4,20'],
    ['FREQ=MONTHLY;BYDAY=1MO', '2024-03-04', '2024-03-29', 'FREQ=MONTHLY;BYDAY=4FR'],
    ['FREQ=MONTHLY;BYDAY=-1MO', '2024-03-25', '2024-03-12', 'FREQ=MONTHLY;BYDAY=-1TU'],
    ['FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=4', '2024-03-04', '2024-04-06', 'FREQ=YEARLY;BYMONTHDAY=6;BYMONTH=4'],
    ['FREQ=YEARLY;X-ZELK-LUNAR=1', '2024-03-04', '2024-04-06', 'FREQ=YEARLY;X-ZELK-LUNAR=1'],
  ])('shifts %s from %s to %s', (rule, a, b, want) => {
    expect(canonicalRule(formatRrule(shiftRuleToDate(parseRrule(rule)!, a, b)))).toBe(want)
  })
})
