// Time-zone helpers of the calendar: zoned parts through the platform's zone
// database (one formatter per zone), the two-step wall clock → instant rule,
// date keys and day numbers, and the all-day conventions of stored events
// (floating dates: first date "T00:00:00.000Z", last date "T23:59:00.000Z").
import { addDays, localDateKey } from '@/services/dates'

export const DAY_MS = 86_400_000
const MINUTE_MS = 60_000

const formatters = new Map<string, Intl.DateTimeFormat | null>()

function formatter(zone: string): Intl.DateTimeFormat | null {
  let f = formatters.get(zone)
  if (f === undefined) {
    try {
      f = new Intl.DateTimeFormat('en-US', {
        timeZone: zone,
        hourCycle: 'h23',
        year: 'numeric',
        month: '2-digit',
        day: '2-digit',
        hour: '2-digit',
        minute: '2-digit',
        second: '2-digit',
        era: 'short',
      })
    } catch {
      f = null
    }
    formatters.set(zone, f)
  }
  return f
}

/** The zone the platform reports, "UTC" when it reports none or fails. */
export function deviceZone(): string {
  try {
    const z = Intl.DateTimeFormat().resolvedOptions().timeZone
    return typeof z === 'string' && z !== '' ? z : 'UTC'
  } catch {
    return 'UTC'
  }
}

/** A non-empty name the platform accepts as a time zone. */
export function isValidZone(zone: unknown): zone is string {
  return typeof zone === 'string' && zone.trim() !== '' && formatter(zone) !== null
}

export interface ZonedParts {
  year: number
  month: number
  day: number
  hour: number
  minute: number
  second: number
}

/** Year, month, day, hour, minute, second of an instant in a zone; null for an unknown zone. */
export function zonedParts(ms: number, zone: string): ZonedParts | null {
  const f = formatter(zone)
  if (!f || !Number.isFinite(ms)) return null
  const p: Record<string, string> = {}
  for (const part of f.formatToParts(new Date(ms))) p[part.type] = part.value
  let year = Number(p.year)
  if (p.era === 'BC' || p.era === 'B') year = 1 - year
  const hour = Number(p.hour)
  return { year, month: Number(p.month), day: Number(p.day), hour: hour === 24 ? 0 : hour, minute: Number(p.minute), second: Number(p.second) }
}

const utcOfParts = (p: ZonedParts): number => {
  const d = new Date(0)
  d.setUTCFullYear(p.year, p.month - 1, p.day)
  d.setUTCHours(p.hour, p.minute, p.second, 0)
  return d.getTime()
}

function offsetFromParts(ms: number, zone: string): number | null {
  const p = zonedParts(ms, zone)
  if (!p) return null
  return utcOfParts(p) - Math.floor(ms / 1000) * 1000
}

// The offsets of days (UTC days) per zone: a day whose first and last second
// have the same offset has it throughout (no zone changes its offset and
// back within a day), so that expanding thousands of occurrences asks the
// zone database twice per day of the range instead of twice per occurrence;
// a day with a change keeps null and each instant in it is asked for.
// Bounded: a zone's days are dropped when they pass STEADY_DAYS_MAX.
const STEADY_DAYS_MAX = 4096
const steadyDays = new Map<string, Map<number, number | null>>()

/** The zone's offset at an instant in ms: the zoned parts read as UTC minus the instant in whole seconds. */
export function zoneOffset(ms: number, zone: string): number | null {
  if (!Number.isFinite(ms)) return null
  const day = Math.floor(ms / DAY_MS)
  let days = steadyDays.get(zone)
  const known = days?.get(day)
  if (known !== undefined) return known ?? offsetFromParts(ms, zone)
  const first = offsetFromParts(day * DAY_MS, zone)
  if (first === null) return null
  const steady = offsetFromParts(day * DAY_MS + DAY_MS - 1000, zone) === first ? first : null
  if (!days || days.size >= STEADY_DAYS_MAX) steadyDays.set(zone, (days = new Map()))
  days.set(day, steady)
  return steady ?? offsetFromParts(ms, zone)
}

/** The wall clock of an instant in a zone, counted as if it were UTC (ms). */
export function wallClockOf(ms: number, zone: string): number | null {
  const off = zoneOffset(ms, zone)
  return off === null ? null : ms + off
}

/**
 * The instant of a wall clock (given as if it were UTC) in a zone: o1 = the
 * offset at w, o2 = the offset at w − o1; the instant is w − o2. This
 * resolves the clock times that a daylight-saving change skips or repeats
 * (New York: 02:30 on 10 March 2024 → 06:30Z, 01:30 on 3 November → 05:30Z).
 */
export function wallToInstant(wall: number, zone: string): number | null {
  const o1 = zoneOffset(wall, zone)
  if (o1 === null) return null
  const o2 = zoneOffset(wall - o1, zone) ?? o1
  return wall - o2
}

/** Wall clock → instant from a date key and "HH:MM" or "HH:MM:SS" text. */
export function localToInstant(dateKey: string, time: string, zone: string): number | null {
  const d = parseKey(dateKey)
  const m = /^(\d{1,2}):(\d{2})(?::(\d{2}))?$/.exec(time)
  if (d === null || !m) return null
  return wallToInstant(d * DAY_MS + Number(m[1]) * 3_600_000 + Number(m[2]) * MINUTE_MS + Number(m[3] ?? 0) * 1000, zone)
}

// ---- date keys and day numbers (days since 1970-01-01, proleptic Gregorian) ----

const pad = (n: number, w = 2) => String(n).padStart(w, '0')

export function keyOfDay(day: number): string {
  const d = new Date(day * DAY_MS)
  const y = d.getUTCFullYear()
  return `${y < 0 ? '-' + pad(-y, 4) : pad(y, 4)}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())}`
}

/** Day number of a "YYYY-MM-DD" key (its first 10 characters); null when it does not read. */
export function parseKey(key: string): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(key)
  if (!m) return null
  const d = new Date(0)
  d.setUTCFullYear(Number(m[1]), Number(m[2]) - 1, Number(m[3]))
  return Math.floor(d.getTime() / DAY_MS)
}

export function dayOfParts(y: number, m: number, d: number): number {
  const t = new Date(0)
  t.setUTCFullYear(y, m - 1, d)
  return Math.floor(t.getTime() / DAY_MS)
}

export function partsOfDay(day: number): { y: number; m: number; d: number } {
  const t = new Date(day * DAY_MS)
  return { y: t.getUTCFullYear(), m: t.getUTCMonth() + 1, d: t.getUTCDate() }
}

/** 0 = Sunday … 6 = Saturday. */
export const weekdayOfDay = (day: number): number => (((day + 4) % 7) + 7) % 7


/** The date key of an instant in a zone, or of the device's local date when no zone is given. */
export function dateKeyIn(ms: number, zone?: string | null): string {
  if (zone) {
    const p = zonedParts(ms, zone)
    if (p) return `${pad(p.year, 4)}-${pad(p.month)}-${pad(p.day)}`
  }
  return localDateKey(new Date(ms))
}

export const toIso = (ms: number): string => new Date(ms).toISOString()

/** Epoch ms of an ISO text, NaN when it does not parse. */
export function parseInstant(text: unknown): number {
  if (typeof text !== 'string' || text === '') return NaN
  return Date.parse(text)
}

// ---- all-day conventions and the days an event covers ----

export const allDayStart = (key: string): string => `${key}T00:00:00.000Z`
export const allDayEnd = (key: string): string => `${key}T23:59:00.000Z`

/** The stored bounds of an all-day range; the last date is never before the first. */
export function allDayBounds(first: string, last: string): { startAt: string; endAt: string } {
  return { startAt: allDayStart(first), endAt: allDayEnd(last < first ? first : last) }
}

export interface TimedLike {
  startAt: string
  endAt: string
  allDay: number | boolean
  tz?: string | null
}

/** Whether an all-day row follows the floating convention (start at UTC midnight). */
export const isFloatingAllDay = (startAt: string): boolean => /T00:00:00(\.000)?Z$/.test(startAt) && !Number.isNaN(parseInstant(startAt))

/** The end instant of an event: its end, or its start when the end does not read or lies before the start. */
export function endMs(ev: Pick<TimedLike, 'startAt' | 'endAt'>): number {
  const s = parseInstant(ev.startAt)
  const e = parseInstant(ev.endAt)
  return Number.isNaN(e) || e < s ? s : e
}

/** The days an event covers, as date keys {first, last}. */
export function eventDays(ev: TimedLike, zone?: string | null): { first: string; last: string } {
  const s = parseInstant(ev.startAt)
  if (Number.isNaN(s)) {
    const k = ev.startAt.slice(0, 10)
    return { first: k, last: k }
  }
  const e = endMs(ev)
  const inZone = ev.allDay && isFloatingAllDay(ev.startAt) ? 'UTC' : ev.allDay ? (zone ?? null) : null
  const first = dateKeyIn(s, inZone)
  const lastRaw = dateKeyIn(Math.max(s, e - 1), inZone)
  return { first, last: lastRaw < first ? first : lastRaw }
}

/** An all-day event moved to a new first date, keeping its number of days. */
export function moveAllDay(ev: TimedLike, newFirst: string): { startAt: string; endAt: string } {
  const { first, last } = eventDays(ev)
  const a = parseKey(first)
  const b = parseKey(last)
  const span = a !== null && b !== null ? b - a : 0
  return allDayBounds(newFirst, addDays(newFirst, span))
}

/** Whether an event's zone is a valid zone other than the device's whose offset at its start differs. */
export function zoneDiffers(ev: Pick<TimedLike, 'startAt' | 'tz'>, device = deviceZone()): boolean {
  if (!isValidZone(ev.tz) || ev.tz === device) return false
  const s = parseInstant(ev.startAt)
  const at = Number.isNaN(s) ? Date.now() : s
  return zoneOffset(at, ev.tz) !== zoneOffset(at, device)
}

/** The last "/" segment of a zone name with "_" shown as a blank. */
export const zoneCity = (zone: string): string => (zone.split('/').pop() ?? zone).replace(/_/g, ' ')

/** "GMT+7", "GMT−3:30" (U+2212), "GMT" for a zero offset. */
export function gmtLabel(offsetMs: number): string {
  const minutes = Math.round(offsetMs / MINUTE_MS)
  if (minutes === 0) return 'GMT'
  const sign = minutes > 0 ? '+' : '\u2212'
  const a = Math.abs(minutes)
  return `GMT${sign}${Math.floor(a / 60)}${a % 60 ? ':' + pad(a % 60) : ''}`
}

/**
 * An event moved to another zone keeping its wall-clock times; an invalid
 * new zone changes nothing; the end is never before the start.
 */
export function changeZoneKeepingWallClock(ev: TimedLike, newZone: string, device = deviceZone()): { startAt: string; endAt: string; tz: string } | null {
  if (!isValidZone(newZone)) return null
  const oldZone = isValidZone(ev.tz) ? ev.tz : device
  const s = parseInstant(ev.startAt)
  if (Number.isNaN(s)) return null
  const e = endMs(ev)
  const ws = wallClockOf(s, oldZone)
  const we = wallClockOf(e, oldZone)
  if (ws === null || we === null) return null
  const ns = wallToInstant(ws, newZone)
  const ne = wallToInstant(we, newZone)
  if (ns === null || ne === null) return null
  return { startAt: toIso(ns), endAt: toIso(Math.max(ns, ne)), tz: newZone }
}

export const ZONE_CHOICES = [
  'UTC',
  'Asia/Ho_Chi_Minh',
  'Asia/Bangkok',
  'Asia/Singapore',
  'Asia/Shanghai',
  'Asia/Hong_Kong',
  'Asia/Taipei',
  'Asia/Tokyo',
  'Asia/Seoul',
  'Asia/Kolkata',
  'Asia/Dubai',
  'Australia/Sydney',
  'Pacific/Auckland',
  'Europe/London',
  'Europe/Paris',
  'Europe/Berlin',
  'Europe/Moscow',
  'America/New_York',
  'America/Chicago',
  'America/Denver',
  'America/Los_Angeles',
  'America/Sao_Paulo',
] as const

/** The zones offered for a timed event: its own, the device's, then the fixed list, each once. */
export function zoneChoices(eventZone: string | null | undefined, device = deviceZone()): string[] {
  const out: string[] = []
  for (const z of [eventZone, device, ...ZONE_CHOICES]) {
    if (isValidZone(z) && !out.includes(z)) out.push(z)
  }
  return out
}
