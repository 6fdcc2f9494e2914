// What the time helpers keep per day stays exact: zone offsets across the
// days a zone changes its offset (every instant around a change answers what
// the platform's zone database answers, whichever instants were asked
// before), and ISO texts of instants written and read (what Date's own
// formatter and parser make of them).
import { describe, it, expect } from 'vitest'
import { parseInstant, toIso, zoneOffset, wallToInstant } from '@/plugins-builtin/calendar/engine/time'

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
