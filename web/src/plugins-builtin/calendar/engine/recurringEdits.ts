// Changing or deleting one occurrence of a recurring series for a scope:
// "this" (an override row or a removed instant), "all" (the master, with its
// removed instants and overrides shifted when the timing moves) or
// "following" (the series is split: the master ends just before the
// occurrence and a new series starts there). The writes follow a fixed
// order and are not wrapped in a transaction; a failure stops the operation
// and the caller reloads what is stored.
import { formatRrule, parseRrule, type Rule } from './rrule'
import { countOccurrencesBefore, occurrenceOf, shiftRuleToDate, untilBefore } from './expand'
import { parseExdates, type CalendarEvent, type Occurrence } from './model'
import type { EventPatch, EventService } from './eventService'
import { DAY_MS, allDayBounds, dateKeyIn, deviceZone, eventDays, isValidZone, keyOfDay, parseInstant, parseKey, toIso, wallClockOf, wallToInstant } from './time'

export type Scope = 'this' | 'following' | 'all'
export const SCOPES: readonly Scope[] = ['this', 'following', 'all']

const TIME_FIELDS = ['startAt', 'endAt', 'allDay', 'tz'] as const
const RULE_FIELDS = ['rrule', 'exdates', 'seriesId', 'recurrenceId', 'icalUid'] as const

export interface EditDeps {
  service: EventService
  /** A loaded own row by id, before the database is asked. */
  loadedRow?: (id: string) => CalendarEvent | undefined
  device?: string
}

function without(patch: EventPatch, fields: readonly string[]): EventPatch {
  const out: Record<string, unknown> = { ...patch }
  for (const f of fields) delete out[f]
  return out
}

const hasAny = (patch: EventPatch, fields: readonly string[]) => fields.some((f) => f in patch && (patch as Record<string, unknown>)[f] !== undefined)

/** The zone a row's times are read in: UTC for all-day, else its valid zone, else the device's. */
const zoneOf = (row: Pick<CalendarEvent, 'allDay' | 'tz'>, device: string) => (row.allDay ? 'UTC' : isValidZone(row.tz) ? row.tz : device)

const wall = (ms: number, zone: string) => wallClockOf(ms, zone) ?? ms

interface Shift {
  allDay: boolean
  zoneName: string | null
  zone: string
  startAt: string
  endAt: string
  changed: boolean
  /** Moves an original start, removed instant or override instant of the series (ms). */
  instant: (ms: number) => number
  /** The rule's UNTIL moved along, when it is a UTC date-time. */
  until: (rule: Rule) => Rule
}

/** The shift an edit brings: new all-day flag, zone and times, and how the series' instants move with it. */
function computeShift(master: CalendarEvent, occ: Occurrence, patch: EventPatch, device: string): Shift {
  const allDay = patch.allDay !== undefined ? !!patch.allDay : !!occ.allDay
  const zoneName = allDay ? null : patch.tz !== undefined ? patch.tz : occ.tz
  const zone = allDay ? 'UTC' : isValidZone(zoneName) ? zoneName : device
  let startAt = patch.startAt ?? occ.startAt
  let endAt: string
  if (patch.endAt !== undefined) endAt = patch.endAt
  else if (patch.startAt !== undefined) endAt = toIso(parseInstant(startAt) + Math.max(0, parseInstant(occ.endAt) - parseInstant(occ.startAt) || 0))
  else endAt = occ.endAt
  if (allDay) {
    const days = eventDays({ startAt, endAt, allDay: 1 }, device)
    ;({ startAt, endAt } = allDayBounds(days.first, days.last))
  }
  const masterZone = zoneOf(master, device)
  const delta = wall(parseInstant(startAt), zone) - wall(parseInstant(occ.startAt), zoneOf(occ, device))
  const changed = delta !== 0 || masterZone !== zone || !!master.allDay !== allDay
  const instant = (x: number): number => {
    if (!changed) return x
    const w = wall(x, masterZone) + delta
    if (allDay) return Math.floor(w / DAY_MS) * DAY_MS
    return wallToInstant(w, zone) ?? w
  }
  const until = (rule: Rule): Rule => {
    if (!changed || !rule.until || !/^\d{8}T\d{6}Z$/.test(rule.until)) return rule
    const u = rule.until
    const ms = Date.parse(`${u.slice(0, 4)}-${u.slice(4, 6)}-${u.slice(6, 8)}T${u.slice(9, 11)}:${u.slice(11, 13)}:${u.slice(13, 15)}Z`)
    return { ...rule, until: toIso(instant(ms)).replace(/[-:]/g, '').replace(/\.\d{3}/, '') }
  }
  return { allDay, zoneName, zone, startAt, endAt, changed, instant, until }
}

const shiftIso = (s: Shift, iso: string | null): string | null => {
  const ms = parseInstant(iso)
  return Number.isNaN(ms) ? iso : toIso(s.instant(ms))
}

/** The live override of a series' occurrence, by its original start. */
async function overrideOf(service: EventService, masterId: string, originalStart: string): Promise<string | null> {
  const at = parseInstant(originalStart)
  return (await service.getOverrides(masterId)).find((o) => parseInstant(o.recurrenceId) === at)?.id ?? null
}

/**
 * The overrides in the order their original starts can be moved one by one
 * without two of them meeting on one instant (each occurrence has one
 * override): the latest first when the shift moves forward, else the earliest.
 */
function inShiftOrder(overrides: CalendarEvent[], s: Shift): CalendarEvent[] {
  const at = (o: CalendarEvent) => parseInstant(o.recurrenceId)
  const forward = overrides.some((o) => s.instant(at(o)) > at(o))
  return [...overrides].sort((a, b) => (forward ? at(b) - at(a) : at(a) - at(b)))
}

/** The master's times after the shift: its first start moved, the edit's length in days (all-day) or duration (timed) kept. */
function masterTimes(master: CalendarEvent, s: Shift): EventPatch {
  const first = s.instant(parseInstant(occurrenceOf(master).originalStart))
  if (s.allDay) {
    const edited = eventDays({ startAt: s.startAt, endAt: s.endAt, allDay: 1 })
    const span = (parseKey(edited.last) ?? 0) - (parseKey(edited.first) ?? 0)
    const day = Math.floor(first / DAY_MS)
    return { ...allDayBounds(keyOfDay(day), keyOfDay(day + span)), allDay: 1, tz: null }
  }
  const duration = Math.max(0, parseInstant(s.endAt) - parseInstant(s.startAt))
  return { startAt: toIso(first), endAt: toIso(first + duration), allDay: 0, tz: s.zoneName }
}

async function readMaster(deps: EditDeps, id: string): Promise<CalendarEvent | null> {
  return deps.loadedRow?.(id) ?? (await deps.service.getEvent(id))
}

const isFirstOf = (master: CalendarEvent, occ: Occurrence) => parseInstant(occ.originalStart) === parseInstant(occurrenceOf(master).originalStart)

const ruleText = (rule: Rule | null): string | null => (rule ? formatRrule(rule) : null)

/**
 * Applies a patch to an occurrence for a scope; answers the key of the
 * occurrence that now stands for the edited one, or null when nothing was
 * done. Errors reject (the store reports them and reloads).
 */
export async function updateOccurrence(deps: EditDeps, occ: Occurrence, patch: EventPatch, scope: Scope = 'this'): Promise<string | null> {
  const { service } = deps
  const device = deps.device ?? deviceZone()
  if (occ.external) return null
  if (!occ.recurring) {
    await service.updateEvent(occ.eventId, patch)
    const row = await service.getEvent(occ.eventId)
    return row ? occurrenceOf(row).key : occ.key
  }
  const master = await readMaster(deps, occ.masterId)
  if (!master) return null
  const setsRule = patch.rrule !== undefined
  if (scope === 'following' && isFirstOf(master, occ)) scope = 'all'
  if (scope === 'this' && setsRule) scope = 'all'

  if (scope === 'this') {
    // An occurrence has at most one override: one stored since the occurrence
    // was read (a save that ran before the range reloaded) is updated, never doubled.
    const overrideId = occ.isOverride ? occ.eventId : await overrideOf(service, master.id, occ.originalStart)
    if (overrideId) {
      await service.updateEvent(overrideId, without(patch, RULE_FIELDS))
      return occ.key
    }
    await service.createEvent({
      taskId: master.taskId,
      title: master.title,
      description: master.description,
      color: master.color,
      location: master.location,
      allDay: master.allDay,
      tz: master.tz,
      reminderMinutes: master.reminderMinutes,
      startAt: occ.startAt,
      endAt: occ.endAt,
      icalUid: null,
      ...without(patch, RULE_FIELDS),
      seriesId: master.id,
      recurrenceId: occ.originalStart,
    })
    return occ.key
  }

  const hasTime = hasAny(patch, TIME_FIELDS)
  if (scope === 'all') {
    if (!hasTime && !setsRule && !occ.isOverride) {
      await service.updateEvent(master.id, patch)
      return occ.key
    }
    const update = without(patch, TIME_FIELDS)
    const removing = setsRule && !patch.rrule
    if (removing) {
      update.rrule = null
      update.exdates = null
      await service.softDeleteOverrides(master.id)
    }
    let keyStart = occ.originalStart
    if (hasTime) {
      const s = computeShift(master, occ, patch, device)
      Object.assign(update, masterTimes(master, s))
      if (s.changed && !removing) {
        let rule = parseRrule(patch.rrule ?? master.rrule)
        if (rule && !setsRule) {
          const oldKey = dateKeyIn(parseInstant(master.startAt), zoneOf(master, device))
          const newKey = dateKeyIn(parseInstant(update.startAt!), s.zone)
          rule = s.until(shiftRuleToDate(rule, oldKey, newKey))
        }
        if (rule) update.rrule = ruleText(rule)
        const removed = parseExdates(master.exdates)
        if (removed.length) update.exdates = JSON.stringify(removed.map((x) => shiftIso(s, x)))
        for (const o of inShiftOrder(await service.getOverrides(master.id), s)) await service.updateEvent(o.id, { recurrenceId: shiftIso(s, o.recurrenceId) })
        keyStart = shiftIso(s, occ.originalStart) ?? occ.originalStart
      }
    }
    await service.updateEvent(master.id, update)
    if (occ.isOverride) await service.updateEvent(occ.eventId, without(patch, RULE_FIELDS))
    return removing ? master.id : `${master.id}::${keyStart}`
  }

  // "following": split the series at this occurrence.
  const origMs = parseInstant(occ.originalStart)
  const s = computeShift(master, occ, patch, device)
  let newRule: Rule | null
  if (setsRule) newRule = parseRrule(patch.rrule)
  else {
    newRule = parseRrule(master.rrule)
    if (newRule?.count !== undefined) newRule = { ...newRule, count: Math.max(1, newRule.count - countOccurrencesBefore(master, origMs, { zone: device })) }
    if (newRule && s.changed) {
      newRule = s.until(shiftRuleToDate(newRule, dateKeyIn(origMs, zoneOf(occ, device)), dateKeyIn(parseInstant(s.startAt), s.zone)))
    }
  }
  const removed = parseExdates(master.exdates)
  const moved = removed.filter((x) => parseInstant(x) >= origMs).map((x) => shiftIso(s, x) ?? x)
  const newText = ruleText(newRule)
  const created = await service.createEvent({
    taskId: master.taskId,
    title: occ.title,
    description: occ.description,
    color: occ.color,
    location: occ.location,
    reminderMinutes: occ.reminderMinutes,
    ...without(patch, [...TIME_FIELDS, ...RULE_FIELDS]),
    startAt: s.startAt,
    endAt: s.endAt,
    allDay: s.allDay ? 1 : 0,
    tz: s.zoneName,
    rrule: newText,
    exdates: newText && moved.length ? JSON.stringify(moved) : null,
    icalUid: null,
  })
  for (const o of await service.getOverrides(master.id)) {
    if (parseInstant(o.recurrenceId) < origMs) continue
    if (o.id === occ.eventId || !newText) await service.deleteEvent(o.id)
    else await service.updateEvent(o.id, { seriesId: created.id, recurrenceId: shiftIso(s, o.recurrenceId) })
  }
  await endSeriesBefore(service, master, occ.originalStart)
  return newText ? `${created.id}::${toIso(parseInstant(created.startAt))}` : created.id
}

/** The master's rule without COUNT and with UNTIL just before the occurrence; its removed instants from there on dropped. */
async function endSeriesBefore(service: EventService, master: CalendarEvent, originalStart: string): Promise<void> {
  const origMs = parseInstant(originalStart)
  const rule = parseRrule(master.rrule)
  const patch: EventPatch = {}
  if (rule) {
    const ended: Rule = { ...rule, until: untilBefore(originalStart, !!master.allDay) }
    delete ended.count
    patch.rrule = formatRrule(ended)
  }
  const before = parseExdates(master.exdates).filter((x) => parseInstant(x) < origMs)
  patch.exdates = before.length ? JSON.stringify(before) : null
  await service.updateEvent(master.id, patch)
}

/** Deletes an occurrence for a scope. */
export async function deleteOccurrence(deps: EditDeps, occ: Occurrence, scope: Scope = 'this'): Promise<void> {
  const { service } = deps
  if (occ.external) return
  if (!occ.recurring) {
    await service.deleteEvent(occ.eventId)
    return
  }
  const master = await readMaster(deps, occ.masterId)
  if (!master) return
  if (scope === 'all' || (scope === 'following' && isFirstOf(master, occ))) {
    await service.deleteSeries(master.id)
    return
  }
  const origMs = parseInstant(occ.originalStart)
  if (scope === 'following') {
    await service.softDeleteOverrides(master.id, origMs)
    await endSeriesBefore(service, master, occ.originalStart)
    return
  }
  const removed = parseExdates(master.exdates)
  if (!removed.some((x) => parseInstant(x) === origMs)) await service.updateEvent(master.id, { exdates: JSON.stringify([...removed, occ.originalStart]) })
  if (occ.isOverride) await service.deleteEvent(occ.eventId)
}

