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

const HOUR_MS = 3_600_000

/** The device's offset at an instant, from its local fields (ms, seconds of old local mean times included); null outside years 1000–9999. */
function localOffsetAt(ms: number): number | null {
  const d = new Date(ms)
  const y = d.getFullYear()
  if (!(y >= 1000 && y <= 9999)) return null
  return Date.UTC(y, d.getMonth(), d.getDate(), d.getHours(), d.getMinutes(), d.getSeconds(), d.getMilliseconds()) - ms
}

/**
 * dateKeyIn for many instants in a row (a month's occurrences): the
 * device's offset is read once per hour of instants, where it is the same
 * at both ends of the hour (an offset changes at most once within an hour;
 * an hour with a change reads each instant on its own), and each day's key
 * is written once. Made per batch, it holds no state beyond it.
 */
export function dateKeysIn(): (ms: number, zone?: string | null) => string {
  const hours = new Map<number, number | null>()
  const days = new Map<number, string>()
  return (ms, zone) => {
    if (zone || !Number.isFinite(ms)) return dateKeyIn(ms, zone)
    const hour = Math.floor(ms / HOUR_MS)
    let off = hours.get(hour)
    if (off === undefined) {
      const a = localOffsetAt(hour * HOUR_MS)
      off = a !== null && localOffsetAt(hour * HOUR_MS + HOUR_MS - 1) === a ? a : null
      hours.set(hour, off)
    }
    if (off === null) return dateKeyIn(ms)
    const day = Math.floor((ms + off) / DAY_MS)
    let key = days.get(day)
    if (key === undefined) days.set(day, (key = keyOfDay(day)))
    return key
  }
}

// The date part of toIso per UTC day, kept for the days asked lately: a
// month of thousands of occurrences formats the same few dozen days, and
// the engine's own formatter costs several times the arithmetic below.
const ISO_DAYS_MAX = 4096
/** The largest instant a Date holds, either side of 1970. */
const MAX_INSTANT = 8.64e15
const isoDays = new Map<number, string>()
const pad2 = (n: number) => (n < 10 ? `0${n}` : `${n}`)

/** The ISO text of an instant, as Date's toISOString writes it (which throws for an instant out of range). */
export function toIso(ms: number): string {
  if (!(Math.abs(ms) <= MAX_INSTANT)) return new Date(ms).toISOString()
  const day = Math.floor(ms / DAY_MS)
  let date = isoDays.get(day)
  if (date === undefined) {
    date = new Date(day * DAY_MS).toISOString().slice(0, -13)
    if (isoDays.size >= ISO_DAYS_MAX) isoDays.clear()
    isoDays.set(day, date)
  }
  let rest = ms - day * DAY_MS
  const h = Math.floor(rest / 3_600_000)
  rest -= h * 3_600_000
  const m = Math.floor(rest / 60_000)
  rest -= m * 60_000
  const sec = Math.floor(rest / 1000)
  const milli = Math.floor(rest - sec * 1000)
  return `${date}${pad2(h)}:${pad2(m)}:${pad2(sec)}.${milli < 10 ? '00' : milli < 100 ? '0' : ''}${milli}Z`
}

/** Epoch ms of an ISO text, NaN when it does not parse. */
export function parseInstant(text: unknown): number {
  if (typeof text !== 'string' || text === '') return NaN
  if (text.length === 24) {
    const ms = canonicalInstant(text)
    if (ms !== null) return ms
  }
  return Date.parse(text)
}

// The form toIso writes, "YYYY-MM-DDTHH:MM:SS.sssZ", read by arithmetic:
// the calendar reads thousands of them per screen, and the engine's parser
// costs several times as much. Only fields that are all in range are read
// here (a 30 February, an hour 24 go to Date.parse, whose answer for them
// differs between engines).
const digitsAt = (t: string, at: number, n: number): number => {
  let v = 0
  for (let i = at; i < at + n; i++) {
    const d = t.charCodeAt(i) - 48
    if (d < 0 || d > 9) return -1
    v = v * 10 + d
  }
  return v
}
const MONTH_DAYS = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]
const leap = (y: number) => y % 4 === 0 && (y % 100 !== 0 || y % 400 === 0)

/** Days from 1970-01-01 to a proleptic Gregorian date (month 1–12). */
function daysFromCivil(y: number, m: number, d: number): number {
  const yy = m <= 2 ? y - 1 : y
  const era = Math.floor(yy / 400)
  const yoe = yy - era * 400
  const doy = Math.floor((153 * (m + (m > 2 ? -3 : 9)) + 2) / 5) + d - 1
  const doe = yoe * 365 + Math.floor(yoe / 4) - Math.floor(yoe / 100) + doy
  return era * 146_097 + doe - 719_468
}

function canonicalInstant(t: string): number | null {
  // - - T : : . Z at their places
  if (t.charCodeAt(4) !== 45 || t.charCodeAt(7) !== 45 || t.charCodeAt(10) !== 84 || t.charCodeAt(13) !== 58 || t.charCodeAt(16) !== 58 || t.charCodeAt(19) !== 46 || t.charCodeAt(23) !== 90) return null
  const y = digitsAt(t, 0, 4)
  const mo = digitsAt(t, 5, 2)
  const d = digitsAt(t, 8, 2)
  const h = digitsAt(t, 11, 2)
  const mi = digitsAt(t, 14, 2)
  const sec = digitsAt(t, 17, 2)
  const milli = digitsAt(t, 20, 3)
  if (y < 0 || mo < 1 || mo > 12 || d < 1 || h < 0 || h > 23 || mi < 0 || mi > 59 || sec < 0 || sec > 59 || milli < 0) return null
  if (d > (mo === 2 && leap(y) ? 29 : MONTH_DAYS[mo - 1]!)) return null
  return daysFromCivil(y, mo, d) * DAY_MS + h * 3_600_000 + mi * 60_000 + sec * 1000 + milli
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
const FLOATING_START = /T00:00:00(\.000)?Z$/
const DATE_ONLY = /^\d{4}-\d{2}-\d{2}$/
export const isFloatingAllDay = (startAt: string): boolean => FLOATING_START.test(startAt) && !Number.isNaN(parseInstant(startAt))

/** The end instant of an event: its end, or its start when the end does not read or lies before the start. */
export function endMs(ev: Pick<TimedLike, 'startAt' | 'endAt'>): number {
  const s = parseInstant(ev.startAt)
  const e = parseInstant(ev.endAt)
  return Number.isNaN(e) || e < s ? s : e
}

/** The days an event covers, as date keys {first, last}. */
export function eventDays(ev: TimedLike, zone?: string | null): { first: string; last: string } {
  return eventDaysAt(ev, parseInstant(ev.startAt), parseInstant(ev.endAt), zone)
}

/** eventDays of an event whose start and end texts were read already (NaN where one does not read), its dates written by `keyIn`. */
export function eventDaysAt(ev: TimedLike, s: number, end: number, zone?: string | null, keyIn: (ms: number, zone?: string | null) => string = dateKeyIn): { first: string; last: string } {
  if (Number.isNaN(s)) {
    const k = ev.startAt.slice(0, 10)
    return { first: k, last: k }
  }
  const e = Number.isNaN(end) || end < s ? s : end
  // A floating start, or a bare date (another program's row), names calendar
  // dates, the same in every zone; an older all-day row is read in the zone.
  const inZone = ev.allDay && (FLOATING_START.test(ev.startAt) || DATE_ONLY.test(ev.startAt)) ? 'UTC' : ev.allDay ? (zone ?? null) : null
  const first = keyIn(s, inZone)
  const lastRaw = keyIn(Math.max(s, e - 1), inZone)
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
