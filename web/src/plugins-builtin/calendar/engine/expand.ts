// Expansion of recurring series into occurrences for a time range. Days are
// counted as day numbers in the series' own zone (UTC for all-day series);
// every occurrence keeps the master's wall-clock time, so a series at 09:00
// stays at 09:00 across daylight-saving changes. Walks are bounded by the
// window's end, a per-series maximum and MAX_EXPANSION_STEPS, and skip ahead
// to the window when the rule has no COUNT.
import { parseRrule, type Rule } from './rrule'
import { lunarMonthLengthFrom, lunarToJulian, solarToLunar, JD_OF_EPOCH } from '@/services/dates/lunar'
import {
  DAY_MS,
  allDayEnd,
  allDayStart,
  dateKeyIn,
  dayOfParts,
  deviceZone,
  endMs,
  eventDays,
  isValidZone,
  keyOfDay,
  parseInstant,
  parseKey,
  partsOfDay,
  toIso,
  wallClockOf,
  wallToInstant,
  weekdayOfDay,
} from './time'
import { daysInMonth } from '@/services/dates'
import { parseExdates, type CalendarEvent, type Occurrence } from './model'

export const MAX_SERIES_OCCURRENCES = 2000
export const MAX_EXPANSION_STEPS = 200_000
export const MAX_EXPANSION_DAYS = 4392
export const OCCURRENCE_CACHE_DAYS = 14
const LUNAR_YEARS_WALK = 3000
const LUNAR_MONTHS_WALK = 40_000

export interface ExpandOptions {
  /** The caller's zone: the range's dates and the zone of rows without a valid one. */
  zone?: string
  max?: number
}

/** How a series' occurrences are timed, taken from its master. */
export interface Timing {
  allDay: boolean
  zone: string
  startDay: number
  span: number
  /** ms after the day's wall-clock midnight. */
  timeOfDay: number
  duration: number
  startMs: number
}

export function seriesTiming(master: CalendarEvent, callerZone?: string): Timing | null {
  const s = parseInstant(master.startAt)
  if (Number.isNaN(s)) return null
  if (master.allDay) {
    const { first, last } = eventDays(master, callerZone)
    const a = parseKey(first)
    const b = parseKey(last)
    if (a === null || b === null) return null
    return { allDay: true, zone: 'UTC', startDay: a, span: b - a, timeOfDay: 0, duration: 0, startMs: s }
  }
  const zone = isValidZone(master.tz) ? master.tz : (callerZone ?? deviceZone())
  const wall = wallClockOf(s, zone)
  if (wall === null) return null
  const startDay = Math.floor(wall / DAY_MS)
  const duration = Math.max(0, endMs(master) - s)
  return { allDay: false, zone, startDay, span: Math.ceil(duration / DAY_MS), timeOfDay: wall - startDay * DAY_MS, duration, startMs: s }
}

/** The start instant of an occurrence of a series on a day. */
export function startOnDay(t: Timing, day: number): number {
  if (t.allDay) return day * DAY_MS
  return wallToInstant(day * DAY_MS + t.timeOfDay, t.zone) ?? day * DAY_MS + t.timeOfDay
}

function occurrenceTimes(t: Timing, day: number, start: number): { startAt: string; endAt: string } {
  if (t.allDay) return { startAt: allDayStart(keyOfDay(day)), endAt: allDayEnd(keyOfDay(day + t.span)) }
  return { startAt: toIso(start), endAt: toIso(start + t.duration) }
}

// ---- the day walks ----

const weekdayOrder = (wd: number, wkst: number) => (wd - wkst + 7) % 7

/** Days of the rule from the start day S up to T, ascending; F (when given) lets the walk skip ahead. */
function* gregorianDays(rule: Rule, S: number, T: number, F: number | null): Generator<number> {
  const iv = rule.interval
  const skip = F !== null && rule.count === undefined
  const firstPeriod = (offset: number) => (skip ? Math.max(0, Math.floor(offset / iv) - 1) : 0)
  const { y: sy, m: sm, d: sd } = partsOfDay(S)
  switch (rule.freq) {
    case 'DAILY': {
      for (let k = firstPeriod(skip ? F - S : 0), steps = 0; steps <= MAX_EXPANSION_STEPS; k++, steps++) {
        const day = S + k * iv
        if (day > T) return
        yield day
      }
      return
    }
    case 'WEEKLY': {
      const wkst = rule.wkst ?? 1
      const week0 = S - weekdayOrder(weekdayOfDay(S), wkst)
      const wds = [...new Set(rule.byDay ? rule.byDay.map((d) => d.wd) : [weekdayOfDay(S)])].sort((a, b) => weekdayOrder(a, wkst) - weekdayOrder(b, wkst))
      const k0 = skip ? Math.max(0, Math.floor((F - week0) / (7 * iv)) - 1) : 0
      for (let k = k0, steps = 0; steps <= MAX_EXPANSION_STEPS; k++, steps++) {
        const ws = week0 + k * 7 * iv
        for (const wd of wds) {
          const day = ws + weekdayOrder(wd, wkst)
          if (day < S) continue
          if (day > T) return
          yield day
        }
      }
      return
    }
    case 'MONTHLY': {
      const m0 = sy * 12 + (sm - 1)
      let k0 = 0
      if (skip) {
        const f = partsOfDay(F)
        k0 = firstPeriod(f.y * 12 + (f.m - 1) - m0)
      }
      for (let k = k0, steps = 0; steps <= MAX_EXPANSION_STEPS; k++, steps++) {
        const mi = m0 + k * iv
        const y = Math.floor(mi / 12)
        const m = (mi % 12) + 1
        const first = dayOfParts(y, m, 1)
        if (first > T) return
        for (const dom of monthDays(rule, y, m, sd, first)) {
          const day = first + dom - 1
          if (day < S) continue
          if (day > T) return
          yield day
        }
      }
      return
    }
    case 'YEARLY': {
      const k0 = skip ? firstPeriod(partsOfDay(F).y - sy) : 0
      const months = rule.byMonth ? [...new Set(rule.byMonth)].sort((a, b) => a - b) : [sm]
      for (let k = k0, steps = 0; steps <= MAX_EXPANSION_STEPS; k++, steps++) {
        const y = sy + k * iv
        if (dayOfParts(y, 1, 1) > T) return
        const days: number[] = []
        for (const m of months) {
          const len = daysInMonth(y, m)
          const doms = rule.byMonthDay ? rule.byMonthDay.map((d) => (d < 0 ? len + 1 + d : d)) : [sd]
          for (const dom of doms) if (dom >= 1 && dom <= len) days.push(dayOfParts(y, m, dom))
        }
        for (const day of [...new Set(days)].sort((a, b) => a - b)) {
          if (day < S) continue
          if (day > T) return
          yield day
        }
      }
      return
    }
  }
}

/** The days of one month of a MONTHLY rule, as days of the month, ascending. */
function monthDays(rule: Rule, y: number, m: number, startDom: number, first: number): number[] {
  const len = daysInMonth(y, m)
  let days: number[] | null = null
  if (rule.byMonthDay) days = rule.byMonthDay.map((d) => (d < 0 ? len + 1 + d : d)).filter((d) => d >= 1 && d <= len)
  else if (!rule.byDay) days = startDom <= len ? [startDom] : []
  if (rule.byDay) {
    const matched = new Set<number>()
    const firstWd = weekdayOfDay(first)
    for (const item of rule.byDay) {
      const all: number[] = []
      for (let d = 1 + ((item.wd - firstWd + 7) % 7); d <= len; d += 7) all.push(d)
      if (item.n === undefined) all.forEach((d) => matched.add(d))
      else {
        const pick = item.n > 0 ? all[item.n - 1] : all[all.length + item.n]
        if (pick !== undefined) matched.add(pick)
      }
    }
    days = days ? days.filter((d) => matched.has(d)) : [...matched]
  }
  return [...new Set(days)].sort((a, b) => a - b)
}

const dayOfJd = (jd: number) => jd - JD_OF_EPOCH

function* lunarDays(rule: Rule, S: number, T: number): Generator<number> {
  const p = partsOfDay(S)
  const l = solarToLunar(p.d, p.m, p.y)
  if (rule.freq === 'YEARLY') {
    for (let k = 0; k < LUNAR_YEARS_WALK; k++) {
      const firstJd = lunarToJulian(1, l.month, l.year + k * rule.interval, false)
      if (firstJd === null) continue
      const len = lunarMonthLengthFrom(firstJd)
      const day = dayOfJd(firstJd + Math.min(l.day, len) - 1)
      if (day > T) return
      if (day >= S) yield day
    }
    return
  }
  let monthStart = l.jd - l.day + 1
  const endJd = T + JD_OF_EPOCH
  for (let i = 0; i < LUNAR_MONTHS_WALK; i++) {
    if (monthStart > endJd + 31) return
    const len = lunarMonthLengthFrom(monthStart)
    if (i % rule.interval === 0) {
      const day = dayOfJd(monthStart + Math.min(l.day, len) - 1)
      if (day > T) return
      if (day >= S) yield day
    }
    monthStart += len
  }
}

export const ruleDays = (rule: Rule, S: number, T: number, F: number | null): Generator<number> =>
  rule.lunar ? lunarDays(rule, S, T) : gregorianDays(rule, S, T, F)

/** The instant an UNTIL text stands for, or a day bound for a date-only UNTIL. */
function untilLimit(rule: Rule, t: Timing): { day: number } | { ms: number } | null {
  const u = rule.until
  if (!u) return null
  const y = Number(u.slice(0, 4))
  const mo = Number(u.slice(4, 6))
  const d = Number(u.slice(6, 8))
  const day = dayOfParts(y, mo, d)
  if (u.length === 8) return { day }
  const wall = day * DAY_MS + Number(u.slice(9, 11)) * 3_600_000 + Number(u.slice(11, 13)) * 60_000 + Number(u.slice(13, 15)) * 1000
  if (u.endsWith('Z') || t.allDay) return { ms: wall }
  return { ms: wallToInstant(wall, t.zone) ?? wall }
}

export interface GeneratedStart {
  day: number
  start: number
}

/**
 * The occurrences of a series in order: the master's own start first, then
 * the rule's days after it while COUNT and UNTIL allow (removed occurrences
 * count too), up to day T.
 */
export function* seriesStarts(rule: Rule, t: Timing, T: number, F: number | null): Generator<GeneratedStart> {
  yield { day: t.startDay, start: t.startMs }
  let produced = 1
  const until = untilLimit(rule, t)
  for (const day of ruleDays(rule, t.startDay, T, F)) {
    if (day <= t.startDay) continue
    if (rule.count !== undefined && produced >= rule.count) return
    const start = startOnDay(t, day)
    if (until && ('day' in until ? day > until.day : start > until.ms)) return
    produced++
    yield { day, start }
  }
}

/** How far a COUNT series is walked to find its last occurrence (about a century). */
const LAST_END_WALK_DAYS = 36_600

/**
 * An instant at or after the end of a series' last occurrence, as ISO text:
 * from its UNTIL (the bound plus the occurrence's length) or from walking
 * its COUNT occurrences; null for a series without an end, a row that is not
 * a series, or a COUNT the walk does not reach. Removed occurrences are not
 * taken off, so this is a bound, not always the very end.
 */
export function seriesLastEnd(master: CalendarEvent, zone?: string): string | null {
  if (master.seriesId) return null
  const rule = parseRrule(master.rrule)
  if (!rule || (rule.count === undefined && !rule.until)) return null
  const t = seriesTiming(master, zone)
  if (!t) return null
  const length = t.allDay ? (t.span + 1) * DAY_MS : t.duration
  const bounds: number[] = []
  const until = untilLimit(rule, t)
  if (until) bounds.push(('day' in until ? (until.day + 1) * DAY_MS + DAY_MS : until.ms) + length)
  if (rule.count !== undefined) {
    let n = 0
    let last = t.startMs
    for (const g of seriesStarts(rule, t, t.startDay + LAST_END_WALK_DAYS, null)) {
      n++
      last = t.allDay ? g.day * DAY_MS : g.start
    }
    if (n >= rule.count) bounds.push(last + length)
  }
  if (bounds.length === 0) return null
  const end = Math.max(Math.min(...bounds), endMs(master))
  return Number.isFinite(end) ? toIso(end) : null
}

// ---- occurrences ----

const EVENT_FIELDS = 20

/**
 * An occurrence of a row: the row's fields with the occurrence's times and
 * its own fields. Written out field by field: a spread of the row followed
 * by more fields made each object a slow one, which showed in a month of
 * thousands of occurrences. The fields a row has beyond an event's (a feed
 * event's source) are copied too.
 */
function occurrence(
  row: CalendarEvent,
  times: { startAt: string; endAt: string },
  extra: Pick<Occurrence, 'key' | 'masterId' | 'eventId' | 'originalStart' | 'isOverride' | 'recurring'>,
  more: readonly string[] = moreFields(row),
): Occurrence {
  const o: Occurrence = {
    id: row.id,
    taskId: row.taskId,
    title: row.title,
    description: row.description,
    startAt: times.startAt,
    endAt: times.endAt,
    allDay: row.allDay,
    color: row.color,
    location: row.location,
    icalUid: row.icalUid,
    tz: row.tz,
    rrule: row.rrule,
    exdates: row.exdates,
    seriesId: row.seriesId,
    recurrenceId: row.recurrenceId,
    reminderMinutes: row.reminderMinutes,
    isDeleted: row.isDeleted,
    deletedAt: row.deletedAt,
    createdAt: row.createdAt,
    updatedAt: row.updatedAt,
    key: extra.key,
    masterId: extra.masterId,
    eventId: extra.eventId,
    originalStart: extra.originalStart,
    isOverride: extra.isOverride,
    recurring: extra.recurring,
  }
  if (more.length > 0) {
    const to = o as unknown as Record<string, unknown>
    for (const k of more) to[k] = (row as unknown as Record<string, unknown>)[k]
  }
  return o
}

const OCCURRENCE_FIELDS = new Set(['id', 'taskId', 'title', 'description', 'startAt', 'endAt', 'allDay', 'color', 'location', 'icalUid', 'tz', 'rrule', 'exdates', 'seriesId', 'recurrenceId', 'reminderMinutes', 'isDeleted', 'deletedAt', 'createdAt', 'updatedAt', 'key', 'masterId', 'eventId', 'originalStart', 'isOverride', 'recurring'])
const NO_MORE_FIELDS: readonly string[] = []

/** The fields of a row beyond an occurrence's own (a feed event's source), read once per row. */
function moreFields(row: CalendarEvent): readonly string[] {
  const keys = Object.keys(row)
  return keys.length === EVENT_FIELDS ? NO_MORE_FIELDS : keys.filter((k) => !OCCURRENCE_FIELDS.has(k))
}

function plainOccurrence(row: CalendarEvent): Occurrence {
  return occurrence(row, { startAt: row.startAt, endAt: row.endAt }, { key: row.id, masterId: row.id, eventId: row.id, originalStart: row.startAt, isOverride: false, recurring: false })
}

const isOverrideRow = (row: CalendarEvent) => !!row.seriesId

/** ISO form of a stored instant, or the text itself when it does not parse. */
const isoOrText = (s: string): string => {
  const ms = parseInstant(s)
  return Number.isNaN(ms) ? s : toIso(ms)
}

/** The one occurrence that stands for a row, without expanding. */
export function occurrenceOf(row: CalendarEvent): Occurrence {
  if (row.seriesId) {
    const orig = isoOrText(row.recurrenceId ?? '')
    return occurrence(row, { startAt: row.startAt, endAt: row.endAt }, { key: `${row.seriesId}::${orig}`, masterId: row.seriesId, eventId: row.id, originalStart: orig, isOverride: true, recurring: true })
  }
  const start = parseInstant(row.startAt)
  if (parseRrule(row.rrule) && !Number.isNaN(start)) {
    const orig = toIso(start)
    return occurrence(row, { startAt: row.startAt, endAt: row.endAt }, { key: `${row.id}::${orig}`, masterId: row.id, eventId: row.id, originalStart: orig, isOverride: false, recurring: true })
  }
  return plainOccurrence(row)
}

interface Window {
  from: number
  to: number
  firstKey: string
  lastKey: string
}

function windowOf(from: number, to: number, zone: string): Window | null {
  if (!(from < to)) return null
  const end = Math.min(to, from + MAX_EXPANSION_DAYS * DAY_MS)
  return { from, to: end, firstKey: dateKeyIn(from, zone), lastKey: dateKeyIn(end - 1, zone) }
}

function overlaps(ev: Pick<CalendarEvent, 'startAt' | 'endAt' | 'allDay' | 'tz'>, w: Window, zone: string): boolean {
  if (ev.allDay) {
    const { first, last } = eventDays(ev, zone)
    return first <= w.lastKey && last >= w.firstKey
  }
  const s = parseInstant(ev.startAt)
  if (Number.isNaN(s)) return false
  return s < w.to && (endMs(ev) > w.from || s >= w.from)
}

/** Whether a generated occurrence overlaps the window (what `overlaps` answers for it, from its numbers). */
function generatedOverlaps(t: Timing, g: GeneratedStart, w: Window): boolean {
  if (t.allDay) return keyOfDay(g.day) <= w.lastKey && keyOfDay(g.day + t.span) >= w.firstKey
  return g.start < w.to && (g.start + t.duration > w.from || g.start >= w.from)
}

/** An occurrence with its start and end instants as parseInstant reads its texts (NaN where one does not read). */
interface Timed {
  o: Occurrence
  s: number
  e: number
}

const timedOf = (o: Occurrence): Timed => ({ o, s: parseInstant(o.startAt), e: parseInstant(o.endAt) })

/**
 * The start order of two occurrences: by their start instants (`x`, `y`,
 * as parseInstant reads their texts) where both read and differ, else by
 * their start texts (`a`, `b`).
 */
export function compareStarts(x: number, y: number, a: string, b: string): number {
  if (x !== y && !Number.isNaN(x) && !Number.isNaN(y)) return x - y
  return a < b ? -1 : a > b ? 1 : 0
}

/** `byStart` on instants read already. */
const byTimedStart = (a: Timed, b: Timed): number => compareStarts(a.s, b.s, a.o.startAt, b.o.startAt)

/** The occurrences of one row (plain event, master or override) that overlap [from, to), sorted by start. */
export function expandSeries(master: CalendarEvent, overrides: CalendarEvent[], from: number, to: number, options: ExpandOptions = {}): Occurrence[] {
  const zone = options.zone ?? deviceZone()
  const w = windowOf(from, to, zone)
  if (!w) return []
  const out: Timed[] = []
  expandIn(master, overrides, w, zone, options.max ?? MAX_SERIES_OCCURRENCES, out)
  // The generated starts come in order (each day's start after the one
  // before); only an override, which may have moved, puts them out of it.
  if (overrides.length > 0) out.sort(byTimedStart)
  return out.map((t) => t.o)
}

/**
 * Adds a row's occurrences that overlap the window to `out` (at most `max`),
 * each with its instants: a generated timed occurrence's are those its texts
 * were written from, the others' are read from their texts.
 */
function expandIn(master: CalendarEvent, overrides: CalendarEvent[], w: Window, zone: string, max: number, out: Timed[]): void {
  const rule = isOverrideRow(master) ? null : parseRrule(master.rrule)
  const timing = rule ? seriesTiming(master, zone) : null
  if (!rule || !timing) {
    if (overlaps(master, w, zone)) out.push(timedOf(plainOccurrence(master)))
    return
  }

  const removed = new Set(parseExdates(master.exdates).map(parseInstant).filter((ms) => !Number.isNaN(ms)))
  const byInstant = new Map<number, CalendarEvent>()
  for (const o of overrides) {
    const ms = parseInstant(o.recurrenceId)
    if (!Number.isNaN(ms)) byInstant.set(ms, o)
  }
  const matched = new Set<CalendarEvent>()
  const end = out.length + max
  const more = moreFields(master)
  const F = (parseKey(w.firstKey) ?? 0) - timing.span - 2
  const T = (parseKey(w.lastKey) ?? 0) + 2
  for (const g of seriesStarts(rule, timing, T, F)) {
    if (out.length >= end) break
    const ov = byInstant.get(g.start)
    if (ov) matched.add(ov)
    if (removed.has(g.start)) continue
    if (ov) {
      const orig = toIso(g.start)
      if (overlaps(ov, w, zone)) out.push(timedOf(occurrence(ov, { startAt: ov.startAt, endAt: ov.endAt }, { key: `${master.id}::${orig}`, masterId: master.id, eventId: ov.id, originalStart: orig, isOverride: true, recurring: true })))
      continue
    }
    if (g.day < F || !generatedOverlaps(timing, g, w)) continue
    const times = occurrenceTimes(timing, g.day, g.start)
    // A timed occurrence's start text is its original start.
    const orig = timing.allDay ? toIso(g.start) : times.startAt
    const o = occurrence(master, times, { key: `${master.id}::${orig}`, masterId: master.id, eventId: master.id, originalStart: orig, isOverride: false, recurring: true }, more)
    out.push(timing.allDay ? timedOf(o) : { o, s: g.start, e: g.start + timing.duration })
  }
  for (const ov of overrides) {
    if (out.length >= end) break
    if (matched.has(ov)) continue
    const ms = parseInstant(ov.recurrenceId)
    if (!Number.isNaN(ms) && removed.has(ms)) continue
    if (!overlaps(ov, w, zone)) continue
    const orig = isoOrText(ov.recurrenceId ?? '')
    out.push(timedOf(occurrence(ov, { startAt: ov.startAt, endAt: ov.endAt }, { key: `${master.id}::${orig}`, masterId: master.id, eventId: ov.id, originalStart: orig, isOverride: true, recurring: true })))
  }
}

export function byStart(a: { startAt: string }, b: { startAt: string }): number {
  return compareStarts(parseInstant(a.startAt), parseInstant(b.startAt), a.startAt, b.startAt)
}

/** Occurrences in start order with their start and end instants (NaN where a text does not read), index for index. */
export interface TimedOccurrences {
  list: Occurrence[]
  starts: number[]
  ends: number[]
}

/** The occurrences of a set of rows (plain events, masters and their overrides), sorted by start. */
export function expandEvents(rows: CalendarEvent[], from: number, to: number, options: ExpandOptions = {}): Occurrence[] {
  return expandEventsTimed(rows, from, to, options).list
}

/** expandEvents with each occurrence's instants, which the days' lists are built from without reading the texts again. */
export function expandEventsTimed(rows: CalendarEvent[], from: number, to: number, options: ExpandOptions = {}): TimedOccurrences {
  // The zone and the window worked out once for all rows (reading the
  // device's zone makes a formatter).
  const zone = options.zone ?? deviceZone()
  const w = windowOf(from, to, zone)
  if (!w) return { list: [], starts: [], ends: [] }
  const max = options.max ?? MAX_SERIES_OCCURRENCES
  const overridesOf = new Map<string, CalendarEvent[]>()
  for (const r of rows) {
    if (!r.seriesId) continue
    const list = overridesOf.get(r.seriesId)
    if (list) list.push(r)
    else overridesOf.set(r.seriesId, [r])
  }
  const out: Timed[] = []
  for (const r of rows) if (!r.seriesId) expandIn(r, overridesOf.get(r.id) ?? [], w, zone, max, out)
  out.sort(byTimedStart)
  const n = out.length
  const list = new Array<Occurrence>(n)
  const starts = new Array<number>(n)
  const ends = new Array<number>(n)
  for (let i = 0; i < n; i++) {
    const t = out[i]!
    list[i] = t.o
    starts[i] = t.s
    ends[i] = t.e
  }
  return { list, starts, ends }
}

/** How many occurrences of a series start before an instant (the first included, removed ones too). */
export function countOccurrencesBefore(master: CalendarEvent, before: number, options: ExpandOptions = {}): number {
  const rule = parseRrule(master.rrule)
  const t = rule ? seriesTiming(master, options.zone) : null
  const s = parseInstant(master.startAt)
  if (!rule || !t) return !Number.isNaN(s) && s < before ? 1 : 0
  const T = Math.floor((wallClockOf(before, t.zone) ?? before) / DAY_MS) + 2
  let n = 0
  let steps = 0
  for (const g of seriesStarts(rule, t, T, null)) {
    if (++steps > MAX_EXPANSION_STEPS) break
    if (g.start < before) n++
  }
  return n
}

/** ISO starts of a series' occurrences in [from, to), removed ones included. */
export function occurrenceStarts(master: CalendarEvent, from: number, to: number, options: ExpandOptions = {}): string[] {
  const rule = parseRrule(master.rrule)
  const t = rule ? seriesTiming(master, options.zone) : null
  if (!rule || !t) return [master.startAt]
  const max = options.max ?? MAX_SERIES_OCCURRENCES
  const dayIn = (ms: number) => Math.floor((t.allDay ? ms : (wallClockOf(ms, t.zone) ?? ms)) / DAY_MS)
  const out: string[] = []
  for (const g of seriesStarts(rule, t, dayIn(to) + 2, dayIn(from) - 2)) {
    if (out.length >= max) break
    if (g.start >= from && g.start < to) out.push(toIso(g.start))
  }
  return out
}

const compact = (iso: string) => iso.replace(/[-:]/g, '').replace(/\.\d{3}/, '')

/** The UNTIL text that ends a series just before an occurrence: the day before (all-day) or one second before, in UTC. */
export function untilBefore(originalStart: string, allDay: boolean): string {
  const ms = parseInstant(originalStart)
  if (allDay) return keyOfDay(Math.floor(ms / DAY_MS) - 1).replace(/-/g, '')
  return compact(toIso(ms - 1000))
}

/** A rule adapted to a series that moves from one start date to another. */
export function shiftRuleToDate(rule: Rule, oldKey: string, newKey: string): Rule {
  if (oldKey === newKey || rule.lunar) return rule
  const a = parseKey(oldKey)
  const b = parseKey(newKey)
  if (a === null || b === null) return rule
  const out: Rule = { ...rule }
  const oldP = partsOfDay(a)
  const newP = partsOfDay(b)
  const shift = weekdayOfDay(b) - weekdayOfDay(a)
  if (rule.freq === 'WEEKLY' && rule.byDay) out.byDay = rule.byDay.map((d) => ({ wd: (d.wd + shift + 7) % 7 }))
  if (rule.freq === 'MONTHLY') {
    if (rule.byMonthDay?.length === 1 && rule.byMonthDay[0] === oldP.d) out.byMonthDay = [newP.d]
    const only = rule.byDay?.length === 1 ? rule.byDay[0] : undefined
    if (only?.n !== undefined) out.byDay = [{ wd: weekdayOfDay(b), n: only.n < 0 ? -1 : Math.min(4, Math.ceil(newP.d / 7)) }]
  }
  if (rule.freq === 'YEARLY') {
    if (rule.byMonth?.length === 1 && rule.byMonth[0] === oldP.m) out.byMonth = [newP.m]
    if (rule.byMonthDay?.length === 1 && rule.byMonthDay[0] === oldP.d) out.byMonthDay = [newP.d]
  }
  return out
}

