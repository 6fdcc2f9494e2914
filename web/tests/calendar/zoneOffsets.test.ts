// Zone offsets kept per day stay exact across the days a zone changes its
// offset: every instant around a change answers what the platform's zone
// database answers for it, whichever instants were asked before.
import { describe, it, expect } from 'vitest'
import { zoneOffset, wallToInstant } from '@/plugins-builtin/calendar/engine/time'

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
