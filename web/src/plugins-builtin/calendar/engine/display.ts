// Pure helpers of the calendar's views: the month grid, weekday heads, the
// detected first day of the week, the time format, quick add, and the time
// grid's day segments and lane layout.
import { addDays, daysInMonth, keyOf, keyParts, localDateKey, parseQuickEntry, weekdayOf } from '@/services/dates'
import type { Occurrence } from './model'
import { endMs, parseInstant, toIso, type TimedLike } from './time'
import { formatTime, formatTimeRange, type TimeFormat } from '@/services/dates/timeFormat'

export type FirstDay = 'monday' | 'sunday' | 'saturday'
export const FIRST_DAY_INDEX: Record<FirstDay, number> = { sunday: 0, monday: 1, saturday: 6 }

export function firstDayIndex(v: unknown): number {
  return typeof v === 'string' && v in FIRST_DAY_INDEX ? FIRST_DAY_INDEX[v as FirstDay] : 1
}

/** The first day of the week from the platform's week information for a language tag. */
export function detectFirstDay(tag: string, language: 'vi' | 'en'): FirstDay {
  try {
    const loc = new Intl.Locale(tag) as Intl.Locale & { getWeekInfo?: () => { firstDay: number }; weekInfo?: { firstDay: number } }
    const info = loc.getWeekInfo?.() ?? loc.weekInfo
    if (info && Number.isInteger(info.firstDay)) return info.firstDay === 7 ? 'sunday' : info.firstDay === 6 ? 'saturday' : 'monday'
  } catch {
    /* no week information */
  }
  return language === 'en' ? 'sunday' : 'monday'
}

export interface GridDay {
  key: string
  day: number
  inMonth: boolean
}

/** The 42 days of a month grid from the week start on or before the 1st; weekends left out when hidden. */
export function monthGrid(year: number, month: number, firstDay: number, showWeekends = true): GridDay[][] {
  const first = keyOf(year, month, 1)
  const start = addDays(first, -((weekdayOf(first) - firstDay + 7) % 7))
  const weeks: GridDay[][] = []
  for (let w = 0; w < 6; w++) {
    const row: GridDay[] = []
    for (let i = 0; i < 7; i++) {
      const key = addDays(start, w * 7 + i)
      const wd = weekdayOf(key)
      if (!showWeekends && (wd === 0 || wd === 6)) continue
      const [y, m, d] = keyParts(key)
      row.push({ key, day: d, inMonth: y === year && m === month })
    }
    weeks.push(row)
  }
  return weeks
}

const HEADS = { vi: ['CN', 'T2', 'T3', 'T4', 'T5', 'T6', 'T7'], en: ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'] }

/** Weekday heads rotated to the first day, weekends left out when hidden. */
export function weekdayHeads(language: 'vi' | 'en', firstDay: number, showWeekends = true): string[] {
  const out: string[] = []
  for (let i = 0; i < 7; i++) {
    const wd = (firstDay + i) % 7
    if (!showWeekends && (wd === 0 || wd === 6)) continue
    out.push(HEADS[language][wd]!)
  }
  return out
}

/** The same day of the month `delta` months away, clamped to that month's length. */
export function sameDayOtherMonth(key: string, delta: number): string {
  const [y, m, d] = keyParts(key)
  const idx = y * 12 + (m - 1) + delta
  const ny = Math.floor(idx / 12)
  const nm = (idx % 12) + 1
  return keyOf(ny, nm, Math.min(d, daysInMonth(ny, nm)))
}

// ---- time format ----

// One clock formatting for the calendar and the tasks' due times.
export { asTimeFormat, formatTime, formatTimeRange, uses12h, type TimeFormat } from '@/services/dates/timeFormat'

// ---- quick add ----

export interface QuickEvent {
  title: string
  startAt: string
  endAt: string
  allDay: boolean
}

/**
 * The event a quick-add line stands for: parsed title (else the text), date
 * (else the fallback date), all-day without a time, else from the time to
 * the end time or one hour later, cut at 23:59 of that day.
 */
export function quickAddEvent(text: string, fallbackDate: string, now = new Date()): QuickEvent | null {
  const raw = text.trim()
  if (raw === '') return null
  const q = parseQuickEntry(raw, { now })
  const title = q.title || raw
  const date = q.date ?? fallbackDate
  const [y, m, d] = keyParts(date)
  if (!q.time) return { title, startAt: `${date}T00:00:00.000Z`, endAt: `${date}T23:59:00.000Z`, allDay: true }
  const at = (hm: string) => {
    const [h, mi] = hm.split(':').map(Number) as [number, number]
    return new Date(y, m - 1, d, h, mi).getTime()
  }
  const start = at(q.time)
  let end = q.endTime ? at(q.endTime) : NaN
  if (!(end > start)) end = start + 3_600_000
  end = Math.max(start, Math.min(end, new Date(y, m - 1, d, 23, 59).getTime()))
  return { title, startAt: toIso(start), endAt: toIso(end), allDay: false }
}

// ---- time grid ----

export const DAY_MINUTES = 1440
export const MIN_BLOCK_MINUTES = 20
export const SNAP_MINUTES = 15

/** Whether an occurrence belongs in the all-day lane: all-day or lasting 24 hours or more. */
export const isAllDayLike = (o: TimedLike): boolean => !!o.allDay || endMs(o) - parseInstant(o.startAt) >= 86_400_000

export interface Segment {
  key: string
  start: number
  end: number
  continuesBefore: boolean
  continuesAfter: boolean
}

const minuteOf = (d: Date) => d.getHours() * 60 + d.getMinutes()

/** The part of a timed occurrence that falls in a local day, in minutes from 00:00; null when none. */
export function segmentInDay(o: Pick<Occurrence, 'key' | 'startAt' | 'endAt'>, day: string): Segment | null {
  const s = parseInstant(o.startAt)
  if (Number.isNaN(s)) return null
  const e = Math.max(s, endMs(o))
  const sd = new Date(s)
  const ed = new Date(e)
  const sKey = localDateKey(sd)
  const eKey = localDateKey(ed)
  const eMin = minuteOf(ed)
  if (sKey > day || eKey < day) return null
  if (sKey < day && eKey === day && eMin === 0 && ed.getSeconds() === 0) return null
  const continuesBefore = sKey < day
  const start = continuesBefore ? 0 : minuteOf(sd)
  let end: number
  let continuesAfter = false
  if (eKey > day) {
    end = DAY_MINUTES
    continuesAfter = !(eKey === addDays(day, 1) && eMin === 0 && ed.getSeconds() === 0)
  } else end = eMin
  const duration = Math.round((e - s) / 60_000)
  if (!continuesBefore && end <= start && duration > 0) end = Math.min(DAY_MINUTES, start + duration)
  return { key: o.key, start, end, continuesBefore, continuesAfter }
}

/** The mark of a time that continues from the day before or on the next day. */
export const CONTINUES = '…'

export interface DayTimes {
  /** The start and end of the part in the day (local instants; the end of a part that runs to midnight is the next midnight). */
  start: number
  end: number
  continuesBefore: boolean
  continuesAfter: boolean
}

/**
 * The part of a timed occurrence that a day shows (an event from 22:00 to
 * 01:00 is 22:00 to midnight on its first day and 00:00 to 01:00 on the
 * next), or the whole of it when no part falls in that day.
 */
export function dayTimes(o: Pick<Occurrence, 'key' | 'startAt' | 'endAt'>, day: string): DayTimes {
  const seg = segmentInDay(o, day)
  if (!seg) return { start: parseInstant(o.startAt), end: endMs(o), continuesBefore: false, continuesAfter: false }
  const [y, m, d] = keyParts(day)
  const at = (min: number) => new Date(y, m - 1, d, 0, min).getTime()
  return { start: at(seg.start), end: at(seg.end), continuesBefore: seg.continuesBefore, continuesAfter: seg.continuesAfter }
}

/** The start time a day shows for an occurrence, marked when it continues from the day before. */
export function dayStartText(o: Pick<Occurrence, 'key' | 'startAt' | 'endAt'>, day: string, fmt: TimeFormat, language: 'vi' | 'en'): string {
  const p = dayTimes(o, day)
  return `${p.continuesBefore ? CONTINUES : ''}${formatTime(p.start, fmt, language)}`
}

/** The time range a day shows for an occurrence, marked where it continues before or after the day. */
export function dayRangeText(o: Pick<Occurrence, 'key' | 'startAt' | 'endAt'>, day: string, fmt: TimeFormat, language: 'vi' | 'en'): string {
  const p = dayTimes(o, day)
  return `${p.continuesBefore ? CONTINUES : ''}${formatTimeRange(p.start, p.end, fmt, language)}${p.continuesAfter ? CONTINUES : ''}`
}

export interface Block extends Segment {
  top: number
  bottom: number
  lane: number
  lanes: number
  span: number
}

/** Side-by-side layout of a day's segments: clusters of overlapping blocks, each in the first free lane. */
export function layoutDay(segments: Segment[]): Block[] {
  const blocks: Block[] = segments.map((s) => {
    let top = s.start
    let bottom = Math.max(s.end, top + MIN_BLOCK_MINUTES)
    if (bottom > DAY_MINUTES) {
      bottom = DAY_MINUTES
      top = Math.min(top, DAY_MINUTES - MIN_BLOCK_MINUTES)
    }
    return { ...s, top, bottom, lane: 0, lanes: 1, span: 1 }
  })
  blocks.sort((a, b) => a.top - b.top || b.bottom - a.bottom || (a.key < b.key ? -1 : a.key > b.key ? 1 : 0))
  let cluster: Block[] = []
  let laneEnds: number[] = []
  let clusterBottom = -1
  const close = () => {
    const lanes = laneEnds.length
    for (const b of cluster) {
      b.lanes = lanes
      let span = 1
      for (let l = b.lane + 1; l < lanes; l++) {
        if (cluster.some((o) => o.lane === l && o.top < b.bottom && o.bottom > b.top)) break
        span++
      }
      b.span = span
    }
    cluster = []
    laneEnds = []
    clusterBottom = -1
  }
  for (const b of blocks) {
    if (cluster.length && b.top >= clusterBottom) close()
    let lane = laneEnds.findIndex((end) => end <= b.top)
    if (lane < 0) {
      lane = laneEnds.length
      laneEnds.push(b.bottom)
    } else laneEnds[lane] = b.bottom
    b.lane = lane
    cluster.push(b)
    clusterBottom = Math.max(clusterBottom, b.bottom)
  }
  if (cluster.length) close()
  return blocks
}

export const snap = (minutes: number, step = SNAP_MINUTES) => Math.round(minutes / step) * step
