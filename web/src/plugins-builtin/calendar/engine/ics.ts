// iCalendar (RFC 5545) reading and writing for the calendar: the reader that
// turns a file or feed into parsed events (dates, zones, durations, rules,
// removed and cancelled occurrences), the import planner and applier that
// merge a file into `calendar_events` without making duplicates, and the
// writer of our own events. Bad input never throws: a line that does not
// read is skipped, an event that cannot be built is counted as invalid.
import { t } from '@/i18n'
import { escapeText, joinContentLines, parseContentLine, unescapeText, unfoldContentLines, type ContentLine } from '@/services/contentLines'
import { addDays } from '@/services/dates'
import { chunks } from '@/services/batches'
import { occurrenceStarts } from './expand'
import { parseExdates, type CalendarEvent } from './model'
import { formatRrule, parseRrule } from './rrule'
import { vtimezoneLines } from './vtimezone'
import type { EventPatch } from './eventService'
import { DAY_MS, allDayBounds, deviceZone, eventDays, isValidZone, parseInstant, toIso, wallClockOf, wallToInstant, zonedParts } from './time'

/** Appended to the id of every exported event to form its UID, and recognised on import. */
export const ZELK_UID_SUFFIX = '@zelk.app'
export const LUNAR_RDATE_YEARS = 10
export const ICS_PRODID = '-//Zelk//Zelk Desktop//VI'
/** The largest file or feed the calendar reads (the feed download has the same bound). */
export const MAX_ICS_BYTES = 10 * 1024 * 1024
/** VEVENTs read from one text; the rest are counted in `truncated`. */
export const MAX_ICS_EVENTS = 100_000

export const WINDOWS_ZONE_MAP: Readonly<Record<string, string>> = {
  'SE Asia Standard Time': 'Asia/Bangkok',
  'Singapore Standard Time': 'Asia/Singapore',
  'China Standard Time': 'Asia/Shanghai',
  'Tokyo Standard Time': 'Asia/Tokyo',
  'Korea Standard Time': 'Asia/Seoul',
  UTC: 'UTC',
  'GMT Standard Time': 'Europe/London',
  'W. Europe Standard Time': 'Europe/Berlin',
  'Romance Standard Time': 'Europe/Paris',
  'Eastern Standard Time': 'America/New_York',
  'Central Standard Time': 'America/Chicago',
  'Pacific Standard Time': 'America/Los_Angeles',
  'AUS Eastern Standard Time': 'Australia/Sydney',
}

export interface ParsedTime {
  date: Date
  allDay: boolean
  /** YYYY-MM-DD, all-day only. */
  dateKey?: string
  /** "UTC" for a UTC value, the zone of a TZID, null for a floating time or a date. */
  tz: string | null
}

export interface ParsedEvent {
  uid: string
  title: string
  description: string
  location: string
  startAt: string
  endAt: string
  allDay: boolean
  recurring: boolean
  rrule: string | null
  exdates: string[]
  recurrenceId: string | null
  recurrenceStart: string | null
  tz: string | null
}

export interface CancelledInstance {
  uid: string
  recurrenceStart: string
}

export interface ParsedFile {
  events: ParsedEvent[]
  invalid: number
  cancelled: number
  cancelledInstances: CancelledInstance[]
  /** VEVENTs beyond MAX_ICS_EVENTS, not read. */
  truncated: number
}

// ---- times ----

/** The zone a TZID names: Windows names mapped, a "/vendor/version/" prefix dropped; null when not a valid zone. */
export function resolveTzid(text: string | null | undefined): string | null {
  let s = (text ?? '').trim()
  if (s.startsWith('"')) s = s.slice(1)
  if (s.endsWith('"')) s = s.slice(0, -1)
  s = s.trim()
  if (s === '') return null
  const mapped = WINDOWS_ZONE_MAP[s]
  if (mapped) s = mapped
  else s = s.replace(/^\/[^/]+\/[^/]+\//, '')
  return isValidZone(s) ? s : null
}

const utcDate = (y: number, m: number, d: number): number | null => {
  const x = new Date(0)
  x.setUTCFullYear(y, m - 1, d)
  return x.getUTCFullYear() === y && x.getUTCMonth() === m - 1 && x.getUTCDate() === d ? x.getTime() : null
}

const keyOfMs = (ms: number): string => toIso(ms).slice(0, 10)

/** A DATE or DATE-TIME value with its parameters; null when it does not read. */
export function parseIcsTime(value: string, params: Record<string, string> = {}): ParsedTime | null {
  const v = value.trim()
  if (/^\d{8}$/.test(v) || (params.VALUE ?? '').trim().toUpperCase() === 'DATE') {
    if (!/^\d{8}$/.test(v)) return null
    const ms = utcDate(Number(v.slice(0, 4)), Number(v.slice(4, 6)), Number(v.slice(6, 8)))
    if (ms === null) return null
    return { date: new Date(ms), allDay: true, dateKey: keyOfMs(ms), tz: null }
  }
  const m = /^(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})?(Z)?$/.exec(v)
  if (!m) return null
  const day = utcDate(Number(m[1]), Number(m[2]), Number(m[3]))
  const [h, mi, s] = [Number(m[4]), Number(m[5]), Number(m[6] ?? 0)]
  if (day === null || h > 23 || mi > 59 || s > 60) return null
  const wall = day + ((h * 60 + mi) * 60 + Math.min(s, 59)) * 1000
  if (m[7]) return { date: new Date(wall), allDay: false, tz: 'UTC' }
  const zone = params.TZID !== undefined ? resolveTzid(params.TZID) : null
  if (zone) {
    const at = wallToInstant(wall, zone)
    if (at !== null) return { date: new Date(at), allDay: false, tz: zone }
  }
  const local = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), h, mi, Math.min(s, 59))
  local.setFullYear(Number(m[1]))
  return { date: local, allDay: false, tz: null }
}

/** A DURATION value in ms (signed); null when it does not read. */
export function parseIcsDuration(value: string): number | null {
  const m = /^([+-])?P(?:(\d+)W)?(?:(\d+)D)?(?:T(?:(\d+)H)?(?:(\d+)M)?(?:(\d+)S)?)?$/.exec(value.trim().toUpperCase())
  if (!m) return null
  const n = (i: number) => Number(m[i] ?? 0)
  const seconds = (((n(2) * 7 + n(3)) * 24 + n(4)) * 60 + n(5)) * 60 + n(6)
  return (m[1] === '-' ? -1 : 1) * seconds * 1000
}

// ---- reading ----

interface Props {
  first: Map<string, ContentLine>
  exdate: ContentLine[]
}

const textOf = (p: ContentLine | undefined): string => (p ? unescapeText(p.value).trim() : '')

/** An EXDATE / RECURRENCE-ID value as an occurrence start in the calendar's form, given the event's start. */
function occurrenceForm(value: string, params: Record<string, string>, start: ParsedTime): string | null {
  const v = parseIcsTime(value, params)
  if (!v) return null
  if (start.allDay) return `${v.allDay ? v.dateKey : keyOfMs(v.date.getTime())}T00:00:00.000Z`
  if (!v.allDay) return toIso(v.date.getTime())
  const s = start.date.getTime()
  const key = v.dateKey!
  if (start.tz && isValidZone(start.tz)) {
    const wall = wallClockOf(s, start.tz)
    if (wall !== null) {
      const timeOfDay = wall - Math.floor(wall / DAY_MS) * DAY_MS
      const at = wallToInstant(Date.parse(`${key}T00:00:00.000Z`) + timeOfDay, start.tz)
      if (at !== null) return toIso(at)
    }
  }
  const d = new Date(s)
  const local = new Date(Number(key.slice(0, 4)), Number(key.slice(5, 7)) - 1, Number(key.slice(8, 10)), d.getHours(), d.getMinutes(), d.getSeconds())
  return toIso(local.getTime())
}

/**
 * A timed series' UNTIL at 23:59:59 of a date in the series' zone (the form
 * our export writes for a series that ends on a date, and other programs
 * write too) reads as that date: the same occurrences, and the rule reads
 * back as it was written here. Any other UNTIL stays as it is.
 */
function untilAsDate(until: string, zone: string): string {
  const m = /^(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})Z$/.exec(until)
  if (!m) return until
  const wall = wallClockOf(Date.UTC(+m[1]!, +m[2]! - 1, +m[3]!, +m[4]!, +m[5]!, +m[6]!), zone)
  if (wall === null || wall - Math.floor(wall / DAY_MS) * DAY_MS !== DAY_MS - 1000) return until
  return toIso(wall).slice(0, 10).replace(/-/g, '')
}

type Built = { kind: 'event'; event: ParsedEvent } | { kind: 'invalid' } | { kind: 'cancelled'; instance: CancelledInstance | null }

function buildEvent(p: Props): Built {
  const status = p.first.get('STATUS')
  const dt = p.first.get('DTSTART')
  const start = dt ? parseIcsTime(dt.value, dt.params) : null
  const rid = p.first.get('RECURRENCE-ID')
  const uid = textOf(p.first.get('UID'))
  if (status && status.value.trim().toUpperCase() === 'CANCELLED') {
    const at = rid && start ? occurrenceForm(rid.value, rid.params, start) : null
    return { kind: 'cancelled', instance: at && uid !== '' ? { uid, recurrenceStart: at } : null }
  }
  if (!start) return { kind: 'invalid' }
  const endLine = p.first.get('DTEND')
  const end = endLine ? parseIcsTime(endLine.value, endLine.params) : null
  const durLine = p.first.get('DURATION')
  const duration = durLine ? parseIcsDuration(durLine.value) : null
  let startAt: string
  let endAt: string
  if (start.allDay) {
    const first = start.dateKey!
    let last = first
    if (endLine) {
      if (end?.allDay && end.dateKey! > first) last = addDays(end.dateKey!, -1)
    } else if (duration !== null && duration >= DAY_MS) {
      last = addDays(first, Math.round(duration / DAY_MS) - 1)
    }
    ;({ startAt, endAt } = allDayBounds(first, last))
  } else {
    const s = start.date.getTime()
    let e = end ? end.date.getTime() : NaN
    if (!endLine && duration !== null) e = s + duration
    if (Number.isNaN(e) || e < s) e = s
    startAt = toIso(s)
    endAt = toIso(e)
  }
  const ruleText = (p.first.get('X-ZELK-RRULE') ?? p.first.get('RRULE'))?.value.trim() ?? ''
  const recurrenceStart = rid ? occurrenceForm(rid.value, rid.params, start) : null
  const isOverride = rid !== undefined
  const rule = ruleText !== '' && !isOverride ? parseRrule(ruleText) : null
  if (rule?.until && !start.allDay) rule.until = untilAsDate(rule.until, isValidZone(start.tz) ? start.tz : deviceZone())
  const exdates: string[] = []
  if (rule) {
    for (const line of p.exdate) {
      for (const value of line.value.split(',')) {
        const at = occurrenceForm(value, line.params, start)
        if (at && !exdates.includes(at)) exdates.push(at)
      }
    }
  }
  return {
    kind: 'event',
    event: {
      uid,
      title: textOf(p.first.get('SUMMARY')) || t('icsImport.event'),
      description: textOf(p.first.get('DESCRIPTION')),
      location: textOf(p.first.get('LOCATION')),
      startAt,
      endAt,
      allDay: start.allDay,
      recurring: ruleText !== '',
      rrule: rule ? formatRrule(rule) : null,
      exdates,
      recurrenceId: rid ? rid.value.trim() : null,
      recurrenceStart,
      tz: start.allDay ? null : start.tz,
    },
  }
}

/** Reads every VEVENT of an iCalendar text. */
export function parseIcs(text: string, maxEvents = MAX_ICS_EVENTS): ParsedFile {
  const out: ParsedFile = { events: [], invalid: 0, cancelled: 0, cancelledInstances: [], truncated: 0 }
  let current: Props | null = null
  let depth = 0
  let seen = 0
  for (const raw of unfoldContentLines(text)) {
    const line = parseContentLine(raw)
    if (!line) continue
    const value = line.value.trim().toUpperCase()
    if (line.name === 'BEGIN') {
      if (!current && value === 'VEVENT') {
        current = { first: new Map(), exdate: [] }
        depth = 0
      } else if (current) depth++
      continue
    }
    if (line.name === 'END' && current) {
      if (depth > 0) {
        depth--
        continue
      }
      if (value !== 'VEVENT') continue
      const built = ++seen > maxEvents ? null : buildEvent(current)
      current = null
      if (!built) out.truncated++
      else if (built.kind === 'cancelled') {
        out.cancelled++
        if (built.instance) out.cancelledInstances.push(built.instance)
      } else if (built.kind === 'invalid') out.invalid++
      else out.events.push(built.event)
      continue
    }
    if (!current || depth > 0) continue
    if (line.name === 'EXDATE') current.exdate.push(line)
    else if (line.name === 'RDATE') continue
    else if (!current.first.has(line.name)) current.first.set(line.name, line)
  }
  return out
}

// ---- import ----

export function zelkIdFromUid(uid: string | null | undefined): string | null {
  const u = (uid ?? '').trim()
  return u.endsWith(ZELK_UID_SUFFIX) && u.length > ZELK_UID_SUFFIX.length ? u.slice(0, -ZELK_UID_SUFFIX.length) : null
}

/** The key stored in `ical_uid`: '' for no UID or one of ours, uid "#" RECURRENCE-ID for an override. */
export function icalKey(e: Pick<ParsedEvent, 'uid' | 'recurrenceId'>): string {
  const uid = e.uid.trim()
  if (uid === '' || zelkIdFromUid(uid) !== null) return ''
  return e.recurrenceId !== null ? `${uid}#${e.recurrenceId}` : uid
}

/** The text and time columns an event row has, in a calendar table of own or feed events. */
export interface EventRowBase {
  title: string
  description: string
  location: string
  start_at: string
  end_at: string
  all_day: number
  tz: string | null
}

/** The existing rows an import compares against (every row not in the trash, and every row with an `ical_uid`). */
export interface ImportRow extends EventRowBase {
  id: string
  ical_uid: string | null
  rrule: string | null
  exdates: string | null
  series_id: string | null
  /** An override's original start (older readers may leave it out). */
  recurrence_id?: string | null
  is_deleted: number
}

export type ImportPlan = { kind: 'skip' } | { kind: 'update'; id: string; patch: EventPatch } | { kind: 'add'; key: string | null }

const trashed = (r: ImportRow) => Number(r.is_deleted) === 1
const nullIfEmpty = (s: string | null | undefined) => (s === undefined || s === null || s === '' ? null : s)
const titleTimeKey = (title: string, start: string) => `${title.trim().toLowerCase()}|${parseInstant(start)}`
const exdatesText = (e: ParsedEvent) => (e.rrule && e.exdates.length ? JSON.stringify(e.exdates) : null)

function difference(e: ParsedEvent, row: ImportRow): EventPatch {
  const patch: EventPatch = {}
  if (e.title !== row.title) patch.title = e.title
  if (e.description !== (row.description ?? '')) patch.description = e.description
  if (e.location !== (row.location ?? '')) patch.location = e.location
  if (parseInstant(e.startAt) !== parseInstant(row.start_at)) patch.startAt = e.startAt
  if (parseInstant(e.endAt) !== parseInstant(row.end_at)) patch.endAt = e.endAt
  if (e.allDay !== (Number(row.all_day) === 1)) patch.allDay = e.allDay ? 1 : 0
  const ruleRead = !(e.recurring && e.rrule === null)
  if (e.recurrenceId === null && ruleRead) {
    if (e.rrule !== nullIfEmpty(row.rrule)) patch.rrule = e.rrule
    if (exdatesText(e) !== nullIfEmpty(row.exdates)) patch.exdates = exdatesText(e)
  }
  if (Object.keys(patch).length > 0 && nullIfEmpty(e.tz) !== nullIfEmpty(row.tz)) patch.tz = e.tz
  return patch
}

/** One plan entry per event, in file order. */
export function planIcsImport(events: ParsedEvent[], rows: ImportRow[]): ImportPlan[] {
  return planWithMasters(events, rows).plan
}

/**
 * The plan, and the existing series master each UID of the file stands for
 * (a master matched by its key, by its own id, or by its title and time).
 * An override whose master exists here already is skipped when that master
 * has a live override of the same occurrence (the moved occurrence of a
 * file imported before), and otherwise joins that master.
 */
function planWithMasters(events: ParsedEvent[], rows: ImportRow[]): { plan: ImportPlan[]; masters: Map<string, string> } {
  const live = new Map<string, ImportRow>()
  const byKey = new Map<string, ImportRow>()
  const byTitleTime = new Map<string, ImportRow | 'file'>()
  const moved = new Set<string>()
  for (const r of rows) {
    if (!trashed(r)) {
      live.set(r.id, r)
      byTitleTime.set(titleTimeKey(r.title, r.start_at), byTitleTime.get(titleTimeKey(r.title, r.start_at)) ?? r)
      if (r.series_id) moved.add(`${r.series_id}|${parseInstant(r.recurrence_id ?? '')}`)
    }
    if (!r.ical_uid) continue
    const had = byKey.get(r.ical_uid)
    if (!had || (trashed(had) && !trashed(r))) byKey.set(r.ical_uid, r)
  }
  const masters = new Map<string, string>()
  const seenKeys = new Set<string>()
  const plan = new Array<ImportPlan>(events.length)
  const planOne = (e: ParsedEvent): ImportPlan => {
    const uid = e.uid.trim()
    const isMaster = e.recurrenceId === null
    const stands = (row: ImportRow) => {
      if (isMaster && uid !== '' && !trashed(row) && !row.series_id && !masters.has(uid)) masters.set(uid, row.id)
    }
    const own = zelkIdFromUid(e.uid)
    if (own !== null && live.has(own)) {
      stands(live.get(own)!)
      return { kind: 'skip' }
    }
    const key = icalKey(e)
    if (key !== '') {
      if (seenKeys.has(key)) return { kind: 'skip' }
      seenKeys.add(key)
      const row = byKey.get(key)
      if (row && trashed(row)) return { kind: 'skip' }
      if (row) {
        stands(row)
        const patch = difference(e, row)
        return Object.keys(patch).length ? { kind: 'update', id: row.id, patch } : { kind: 'skip' }
      }
    }
    if (!isMaster) {
      const master = uid !== '' ? masters.get(uid) : undefined
      if (master !== undefined && moved.has(`${master}|${parseInstant(e.recurrenceStart ?? '')}`)) return { kind: 'skip' }
      return { kind: 'add', key: key === '' ? null : key }
    }
    const tt = titleTimeKey(e.title, e.startAt)
    const same = byTitleTime.get(tt)
    if (same) {
      if (same !== 'file') stands(same)
      if (key !== '' && same !== 'file' && !same.ical_uid) return { kind: 'update', id: same.id, patch: { icalUid: key } }
      return { kind: 'skip' }
    }
    byTitleTime.set(tt, 'file')
    return { kind: 'add', key: key === '' ? null : key }
  }
  // Masters and plain events first, so that each override knows its master here.
  events.forEach((e, i) => {
    if (e.recurrenceId === null) plan[i] = planOne(e)
  })
  events.forEach((e, i) => {
    if (e.recurrenceId !== null) plan[i] = planOne(e)
  })
  return { plan, masters }
}

export interface ImportTarget {
  createEvent(input: Partial<CalendarEvent>): Promise<CalendarEvent>
  updateEvent(id: string, patch: EventPatch): Promise<void>
  /** Many writes in one transaction, all or none; without it each event is written on its own. */
  writeMany?(creates: Partial<CalendarEvent>[], updates: { id: string; patch: EventPatch }[]): Promise<unknown>
}

export interface ImportCounts {
  added: number
  updated: number
  skipped: number
  failed: number
}

/** Events written per transaction of an import (each chunk also redraws the card's progress once). */
export const IMPORT_CHUNK = 500

/** How far an import got: events worked through, of all the file's events. */
export type ImportProgress = (done: number, total: number) => void

/** One event's write, as the plan decided it. */
type Write = { index: number; uid: string; master: boolean } & ({ kind: 'update'; id: string; patch: EventPatch } | { kind: 'add'; input: Partial<CalendarEvent> })

/**
 * Applies the plan: masters and plain events before overrides, so an
 * override finds the master made in the same run. The writes go a chunk at
 * a time, each chunk in one transaction; a chunk that fails is written again
 * event by event, so that one bad event counts as failed and the others
 * stand.
 */
export async function applyIcsImport(events: ParsedEvent[], rows: ImportRow[], service: ImportTarget, progress?: ImportProgress): Promise<ImportCounts> {
  const counts: ImportCounts = { added: 0, updated: 0, skipped: 0, failed: 0 }
  const { plan, masters } = planWithMasters(events, rows)
  const live = new Map(rows.filter((r) => !trashed(r)).map((r) => [r.id, r]))
  const byUid = new Map<string, string>()
  for (const r of live.values()) if (r.ical_uid && !r.series_id && !byUid.has(r.ical_uid)) byUid.set(r.ical_uid, r.id)
  const made = new Map<string, string>()
  const masterOf = (uid: string): string | null => {
    const own = zelkIdFromUid(uid)
    return made.get(uid) ?? masters.get(uid) ?? (own !== null && live.has(own) ? own : null) ?? byUid.get(uid) ?? null
  }
  let done = 0
  const step = (n: number) => {
    done += n
    progress?.(done, events.length)
  }

  const writeFor = (i: number): Write | null => {
    const e = events[i]!
    const p = plan[i]!
    const uid = e.uid.trim()
    const master = e.recurrenceId === null
    if (p.kind === 'skip') return null
    if (p.kind === 'update') return { index: i, uid, master, kind: 'update', id: p.id, patch: p.patch }
    const base: Partial<CalendarEvent> = {
      id: crypto.randomUUID(),
      title: e.title,
      description: e.description,
      location: e.location,
      startAt: e.startAt,
      endAt: e.endAt,
      allDay: e.allDay ? 1 : 0,
      icalUid: p.key,
      tz: e.tz,
    }
    const series = !master && e.recurrenceStart !== null && uid !== '' ? masterOf(uid) : null
    const input = series !== null ? { ...base, seriesId: series, recurrenceId: e.recurrenceStart } : { ...base, rrule: e.rrule, exdates: exdatesText(e) }
    return { index: i, uid, master, kind: 'add', input }
  }
  const counted = (w: Write) => {
    if (w.kind === 'add') {
      counts.added++
      if (w.master && w.uid !== '') made.set(w.uid, String(w.input.id))
    } else {
      if (w.master && w.uid !== '') made.set(w.uid, w.id)
      if (Object.keys(w.patch).some((k) => k !== 'icalUid')) counts.updated++
      else counts.skipped++
    }
  }
  const one = async (w: Write) => {
    try {
      if (w.kind === 'add') await service.createEvent(w.input)
      else await service.updateEvent(w.id, w.patch)
      counted(w)
    } catch (err) {
      console.error('[N-12] importing an event failed:', err)
      counts.failed++
    }
  }

  // Masters and plain events first; the overrides' masters are known once those are written.
  const order = [...events.keys()]
  const phases = [order.filter((i) => events[i]!.recurrenceId === null), order.filter((i) => events[i]!.recurrenceId !== null)]
  for (const phase of phases) {
    for (const part of chunks(phase, IMPORT_CHUNK)) {
      const writes: Write[] = []
      for (const i of part) {
        const w = writeFor(i)
        if (w) writes.push(w)
        else counts.skipped++
      }
      let batched = false
      if (service.writeMany && writes.length > 1) {
        try {
          await service.writeMany(
            writes.flatMap((w) => (w.kind === 'add' ? [w.input] : [])),
            writes.flatMap((w) => (w.kind === 'update' ? [{ id: w.id, patch: w.patch }] : [])),
          )
          batched = true
        } catch (err) {
          console.warn('[calendar] an import chunk failed, writing its events one by one:', err)
        }
      }
      if (batched) for (const w of writes) counted(w)
      else for (const w of writes) await one(w)
      step(part.length)
    }
  }
  return counts
}

/** The warnings of a file's import: rules we cannot read, and cancelled events. */
export function importWarnings(file: ParsedFile): { unsupportedRules: number; cancelled: number } {
  return { unsupportedRules: file.events.filter((e) => e.recurrenceId === null && e.recurring && e.rrule === null).length, cancelled: file.cancelled }
}

// ---- writing ----

const pad = (n: number, w = 2) => String(n).padStart(w, '0')
const utcStamp = (ms: number) => toIso(ms).replace(/[-:]/g, '').replace(/\.\d{3}/, '')
const compactKey = (key: string) => key.replace(/-/g, '')

interface TimeStyle {
  allDay: boolean
  zone: string | null
}

/** A time property's parameters and value: DATE for all-day, the zone's wall clock, else UTC. */
function timeParts(ms: number, style: TimeStyle): { params: string; value: string } {
  if (style.allDay) return { params: ';VALUE=DATE', value: compactKey(keyOfMs(ms)) }
  const p = style.zone ? zonedParts(ms, style.zone) : null
  if (style.zone && p) {
    return { params: `;TZID=${style.zone}`, value: `${pad(p.year, 4)}${pad(p.month)}${pad(p.day)}T${pad(p.hour)}${pad(p.minute)}${pad(p.second)}` }
  }
  return { params: '', value: utcStamp(ms) }
}

const timeLine = (name: string, ms: number, style: TimeStyle) => {
  const { params, value } = timeParts(ms, style)
  return `${name}${params}:${value}`
}

const usableZone = (z: string | null | undefined): string | null => (isValidZone(z) && z !== 'UTC' && z !== 'Etc/UTC' ? z : null)

/**
 * A rule as written for other programs. A date-only UNTIL of a timed series
 * becomes the UTC instant of 23:59:59 on that date in the series' zone, the
 * last moment our own expansion counts for it.
 */
function ruleForExport(rule: string, row: CalendarEvent): string {
  const r = parseRrule(rule)!
  if (row.allDay || !r.until || r.until.length !== 8) return formatRrule(r)
  const zone = isValidZone(row.tz) ? row.tz : deviceZone()
  const day = Date.parse(`${r.until.slice(0, 4)}-${r.until.slice(4, 6)}-${r.until.slice(6, 8)}T23:59:59.000Z`)
  return formatRrule({ ...r, until: utcStamp(wallToInstant(day, zone) ?? day) })
}

/** Our events (not in the trash) as an iCalendar file. */
export function toIcs(rows: CalendarEvent[], now = new Date()): string {
  const lines: string[] = []
  const byId = new Map(rows.map((r) => [r.id, r]))
  const nowMs = now.getTime()
  // Every zone named in TZID gets a VTIMEZONE over the instants written in it.
  const zones = new Map<string, { from: number; to: number }>()
  const need = (zone: string | null, ...times: number[]) => {
    if (!zone) return
    for (const ms of times) {
      if (Number.isNaN(ms)) continue
      const span = zones.get(zone)
      if (!span) zones.set(zone, { from: ms, to: ms })
      else zones.set(zone, { from: Math.min(span.from, ms), to: Math.max(span.to, ms) })
    }
  }
  for (const row of rows) {
    const s = parseInstant(row.startAt)
    if (Number.isNaN(s)) continue
    const master = row.seriesId ? byId.get(row.seriesId) : undefined
    if (row.seriesId && !master) continue
    const style: TimeStyle = { allDay: !!row.allDay, zone: row.allDay ? null : usableZone(row.tz) }
    lines.push('BEGIN:VEVENT', `UID:${master ? master.id : row.id}${ZELK_UID_SUFFIX}`, `DTSTAMP:${utcStamp(nowMs)}`)
    if (master) {
      const at = parseInstant(row.recurrenceId)
      const masterZone = master.allDay ? null : usableZone(master.tz)
      if (!Number.isNaN(at)) lines.push(timeLine('RECURRENCE-ID', at, { allDay: !!master.allDay, zone: masterZone }))
      need(masterZone, at)
    }
    if (row.allDay) {
      const { first, last } = eventDays(row)
      lines.push(`DTSTART;VALUE=DATE:${compactKey(first)}`, `DTEND;VALUE=DATE:${compactKey(addDays(last, 1))}`)
    } else {
      const e = parseInstant(row.endAt)
      const end = Number.isNaN(e) || e < s ? s : e
      lines.push(timeLine('DTSTART', s, style), timeLine('DTEND', end, style))
      need(style.zone, s, end)
    }
    const rule = !master && row.rrule ? parseRrule(row.rrule) : null
    if (rule && row.rrule) {
      if (rule.lunar) {
        lines.push(`X-ZELK-RRULE:${formatRrule(rule)}`)
        const from = Math.max(s + 1, nowMs - DAY_MS)
        const to = nowMs + LUNAR_RDATE_YEARS * 366 * DAY_MS
        const dates = occurrenceStarts(row, from, to).filter((x) => parseInstant(x) > s)
        for (let i = 0; i < dates.length; i += 8) {
          const parts = dates.slice(i, i + 8).map((x) => timeParts(parseInstant(x), style))
          lines.push(`RDATE${parts[0]!.params}:${parts.map((p) => p.value).join(',')}`)
        }
      } else {
        lines.push(`RRULE:${ruleForExport(row.rrule, row)}`)
      }
      // A series runs to its UNTIL, else (a count or no end) as far as other programs are told the zone's changes.
      const until = rule.until ? parseInstant(/^\d{8}/.test(rule.until) ? `${rule.until.slice(0, 4)}-${rule.until.slice(4, 6)}-${rule.until.slice(6, 8)}T23:59:59.000Z` : '') : NaN
      need(style.zone, Number.isNaN(until) ? Math.max(s, nowMs) + LUNAR_RDATE_YEARS * 366 * DAY_MS : until + DAY_MS)
      for (const x of parseExdates(row.exdates)) {
        const at = parseInstant(x)
        if (!Number.isNaN(at)) lines.push(timeLine('EXDATE', at, style))
        need(style.zone, at)
      }
    }
    lines.push(`SUMMARY:${escapeText(row.title)}`)
    if (row.description) lines.push(`DESCRIPTION:${escapeText(row.description)}`)
    if (row.location) lines.push(`LOCATION:${escapeText(row.location)}`)
    lines.push('END:VEVENT')
  }
  const head = ['BEGIN:VCALENDAR', 'VERSION:2.0', `PRODID:${ICS_PRODID}`, 'CALSCALE:GREGORIAN', 'METHOD:PUBLISH']
  for (const [zone, span] of zones) head.push(...vtimezoneLines(zone, span.from - DAY_MS, span.to + DAY_MS))
  return joinContentLines([...head, ...lines, 'END:VCALENDAR'])
}
