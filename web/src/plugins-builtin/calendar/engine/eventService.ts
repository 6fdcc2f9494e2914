// EventService: every read and write of `calendar_events` (and of the local
// occurrence cache) goes through it. Each local change queues the changed
// ids for sync under "events"; permanent deletions leave purge tombstones.
import { t } from '@/i18n'
import { plainText } from '@/services/text'
import { enqueueSync, recordPurged } from '@/services/sync/queue'
import { changedOrQueued, localRowHasValues, requeueIfFieldsMissing, toSyncRecord, type SyncRecord } from '@/services/sync/records'
import { EVENT_COLORS, mapEvent, parseExdates, type CalendarEvent } from './model'
import { HAS_RULE, LONG_SPAN, NOT_OVERRIDE, OCCURRENCE_CACHE_DDL, SHORT_SPAN_DAYS, type CalendarDb } from './schema'
import { DAY_MS, deviceZone, parseInstant } from './time'
import { seriesLastEnd } from './expand'
import type { ImportRow } from './ics'
import { chunks, marks, newId, nowIso, updateSets } from '../../rows'

export const EVENTS_ENTITY = 'events'

/** The columns an older client may leave out of a synced record; a remote upsert never erases them. */
export const EVENT_KEPT_FIELDS = ['ical_uid', 'tz', 'rrule', 'exdates', 'series_id', 'recurrence_id', 'reminder_minutes'] as const

/** Record field → column, for partial updates. */
const FIELD_COLUMNS = {
  taskId: 'task_id',
  title: 'title',
  description: 'description',
  startAt: 'start_at',
  endAt: 'end_at',
  allDay: 'all_day',
  color: 'color',
  location: 'location',
  icalUid: 'ical_uid',
  tz: 'tz',
  rrule: 'rrule',
  exdates: 'exdates',
  seriesId: 'series_id',
  recurrenceId: 'recurrence_id',
  reminderMinutes: 'reminder_minutes',
} as const satisfies Partial<Record<keyof CalendarEvent, string>>

export type EventPatch = Partial<Pick<CalendarEvent, keyof typeof FIELD_COLUMNS>>

/** The fields a series' occurrences are timed by. */
const TIMING_FIELDS = ['startAt', 'endAt', 'allDay', 'tz', 'rrule', 'seriesId'] as const satisfies readonly (keyof EventPatch)[]

const SYNC_COLUMNS = [
  'id',
  'task_id',
  'title',
  'description',
  'start_at',
  'end_at',
  'all_day',
  'color',
  'location',
  'ical_uid',
  'tz',
  'rrule',
  'exdates',
  'series_id',
  'recurrence_id',
  'reminder_minutes',
  'is_deleted',
  'deleted_at',
  'created_at',
  'updated_at',
] as const

const LIVE = 'COALESCE(is_deleted, 0) = 0'
const NO_RULE = "(rrule IS NULL OR rrule = '')"
const END = "(CASE WHEN end_at = '' THEN start_at ELSE end_at END)"
const PLAIN = `${LIVE} AND ${NOT_OVERRIDE} AND ${NO_RULE}`
const OVERRIDE = "COALESCE(series_id, '') != ''"
/**
 * Live masters that may run in a range: started before its end and not
 * ended before its look-back start (a null bound: not known to end), on the
 * masters' partial index.
 */
const MASTERS_RUNNING = `${HAS_RULE} AND ${NOT_OVERRIDE} AND start_at < ? AND (last_end_at IS NULL OR last_end_at >= ?) AND ${LIVE}`
/**
 * The other live masters, those that have a live override moved into the
 * range (bounds: the end, the look-back start; then the look-back start, the
 * end and the start for the overrides, read on the start index).
 */
const MASTERS_MOVED_IN = `${HAS_RULE} AND ${NOT_OVERRIDE} AND (start_at >= ? OR last_end_at < ?) AND ${LIVE} AND id IN (SELECT series_id FROM calendar_events WHERE start_at >= ? AND start_at < ? AND ${END} >= ? AND ${OVERRIDE} AND ${LIVE})`

/** Plain events starting from the look-back bound to the end and ending at or after the start, by start. */
const PLAIN_STARTING = `start_at >= ? AND start_at < ? AND ${END} >= ? AND ${PLAIN}`
/** Plain events longer than SHORT_SPAN_DAYS that started before the look-back bound and run at the start, by end. */
const PLAIN_LONG = `${LONG_SPAN} AND end_at >= ? AND +start_at < ? AND ${PLAIN}`

interface RangeBounds {
  /** The range's start, its end, and its start less SHORT_SPAN_DAYS. */
  lo: string
  hi: string
  back: string
}

function rangeBounds(from: string, to: string, days?: { first: string; last: string }): RangeBounds | null {
  let lo = from
  let hi = to
  if (days) {
    const first = `${days.first}T00:00:00.000Z`
    const lastNext = Date.parse(`${days.last}T00:00:00.000Z`) + DAY_MS
    if (Number.isNaN(lastNext) || Number.isNaN(Date.parse(first))) return null
    if (first < lo) lo = first
    const next = new Date(lastNext).toISOString()
    if (next > hi) hi = next
  }
  const loMs = Date.parse(lo)
  if (Number.isNaN(loMs) || Number.isNaN(Date.parse(hi))) return null
  return { lo, hi, back: new Date(loMs - SHORT_SPAN_DAYS * DAY_MS).toISOString() }
}

/**
 * The series a range needs, as reads that do not overlap: the masters that
 * may run in it, the others with an override moved into it, and the
 * overrides of both, each on an index.
 */
function seriesReads(b: RangeBounds): { sql: string[]; params: unknown[] } {
  const running = [b.hi, b.back]
  const moved = [b.hi, b.back, b.back, b.hi, b.lo]
  return {
    sql: [
      `SELECT * FROM calendar_events WHERE ${MASTERS_RUNNING}`,
      `SELECT * FROM calendar_events WHERE ${MASTERS_MOVED_IN}`,
      `SELECT * FROM calendar_events WHERE series_id IN (SELECT id FROM calendar_events WHERE ${MASTERS_RUNNING}) AND ${LIVE}`,
      `SELECT * FROM calendar_events WHERE series_id IN (SELECT id FROM calendar_events WHERE ${MASTERS_MOVED_IN}) AND ${LIVE}`,
    ],
    params: [...running, ...moved, ...running, ...moved],
  }
}

// The reads are joined without an ORDER BY: with one, SQLite 3.40 merges
// the reads in start order and walks the whole start index for the long
// events' read to do so; the rows are put in start order after.
const unionOf = (sql: string[]) => sql.join(' UNION ALL ')

/** Rows in the order of their start text (as ORDER BY start_at puts them). */
const byStartText = (rows: CalendarEvent[]): CalendarEvent[] => rows.sort((a, b) => (a.startAt < b.startAt ? -1 : a.startAt > b.startAt ? 1 : 0))

/**
 * The statement that reads a range's rows, reads that do not overlap and
 * each on an index: plain events starting from SHORT_SPAN_DAYS before the
 * range to its end (a shorter event starting earlier has ended), longer
 * plain events that started earlier and still run at its start (on the long
 * events' partial index; the unary plus keeps the start index out of it),
 * and the series it needs. Null when a bound does not read as a time.
 */
export function rangeRead(from: string, to: string, days?: { first: string; last: string }): { sql: string; params: unknown[] } | null {
  const b = rangeBounds(from, to, days)
  if (!b) return null
  const series = seriesReads(b)
  return {
    sql: unionOf([`SELECT * FROM calendar_events WHERE ${PLAIN_STARTING}`, `SELECT * FROM calendar_events WHERE ${PLAIN_LONG}`, ...series.sql]),
    params: [b.back, b.hi, b.lo, b.lo, b.back, ...series.params],
  }
}

// Rows per statement of a cache write: a few hundred rows per statement,
// the statements of one write in one transaction.
const CACHE_BATCH = 200
const CACHE_COLUMNS = ['key', 'event_id', 'title', 'start_at', 'end_at', 'all_day', 'location', 'reminder_minutes'] as const satisfies readonly (keyof CacheEntry)[]

function columnValue(field: keyof typeof FIELD_COLUMNS, v: unknown): unknown {
  if (v === null || v === undefined) return null
  if (field === 'allDay') return v ? 1 : 0
  return v
}

/** Rows per INSERT statement of a bulk write. */
const INSERT_BATCH = 40

/**
 * A new row's columns from a partial record: a new id, the start now, the
 * end at the start, the title "New event" in the interface language, the
 * first palette colour, the device's zone for a timed event (a given zone,
 * null included, stands), and the rule, override and reminder columns only
 * when given.
 */
function newEventRow(input: Partial<CalendarEvent>, now: string): Record<string, unknown> {
  const startAt = input.startAt ?? now
  const allDay = input.allDay ? 1 : 0
  const tz = 'tz' in input ? (input.tz ?? null) : allDay ? null : deviceZone()
  const row: Record<string, unknown> = {
    id: input.id ?? newId(),
    task_id: input.taskId ?? null,
    title: input.title ?? t('calendar.newEvent'),
    description: input.description ?? '',
    start_at: startAt,
    end_at: input.endAt ?? startAt,
    all_day: allDay,
    color: input.color ?? EVENT_COLORS[0],
    location: input.location ?? '',
    ical_uid: input.icalUid ?? null,
    tz,
    created_at: now,
    updated_at: now,
  }
  for (const [field, col] of [
    ['rrule', 'rrule'],
    ['exdates', 'exdates'],
    ['seriesId', 'series_id'],
    ['recurrenceId', 'recurrence_id'],
    ['reminderMinutes', 'reminder_minutes'],
  ] as const) {
    const v = input[field]
    if (v !== undefined && v !== null) row[col] = v
  }
  const lastEnd = seriesLastEnd(mapEvent(row))
  if (lastEnd !== null) row.last_end_at = lastEnd
  return row
}

/** The UPDATE of a partial patch: updated_at and each given field; a change of a series' timing drops its kept bound. */
function updateStatement(id: string, patch: EventPatch, now: string): { sql: string; params: unknown[] } {
  const fields = Object.entries(FIELD_COLUMNS) as [keyof typeof FIELD_COLUMNS, string][]
  // The kept bound reads as "not known to end" until the next start computes it again.
  const timing = TIMING_FIELDS.some((f) => patch[f] !== undefined)
  const s = updateSets(now, [
    ...fields.map(([field, col]): [string, unknown] => [col, field in patch && patch[field] !== undefined ? columnValue(field, patch[field]) : undefined]),
    ['last_end_at', timing ? null : undefined],
  ])
  return { sql: `UPDATE calendar_events SET ${s.sql} WHERE id = ?`, params: [...s.params, id] }
}

export interface CacheEntry {
  key: string
  event_id: string
  title: string
  start_at: string
  end_at: string
  all_day: number
  location: string
  reminder_minutes: number | null
}

export class EventService {
  /** The cache table is made once per service (the feature's set-up makes it too). */
  private cacheTableReady = false

  constructor(private readonly db: CalendarDb) {}

  private async rows(sql: string, params: unknown[] = []): Promise<CalendarEvent[]> {
    return (await this.db.query(sql, params)).map(mapEvent)
  }

  private queue(ids: string | string[]): Promise<void> {
    return enqueueSync(EVENTS_ENTITY, ids)
  }

  /**
   * The live rows needed to show [from, to) (and the days of `days`, which
   * may reach past those instants in a zone far from UTC), each class read
   * on an index. A superset: the expansion keeps what overlaps.
   */
  async getEventsInRange(from: string, to: string, days?: { first: string; last: string }): Promise<CalendarEvent[]> {
    const read = rangeRead(from, to, days)
    try {
      if (read) return byStartText(await this.rows(read.sql, read.params))
    } catch {
      /* read without the indexes' help below */
    }
    return this.rows(`SELECT * FROM calendar_events WHERE ${LIVE} AND start_at < ? AND ${END} >= ? ORDER BY start_at ASC`, [to, from])
  }

  /** The rows an .ics import compares against: every row not in the trash and every row with an `ical_uid`. */
  importRows(): Promise<ImportRow[]> {
    return this.db.query<ImportRow>(
      `SELECT id, title, description, location, start_at, end_at, all_day, ical_uid, tz, rrule, exdates, series_id, recurrence_id, COALESCE(is_deleted, 0) AS is_deleted FROM calendar_events WHERE ${LIVE} OR (ical_uid IS NOT NULL AND ical_uid != '') ORDER BY created_at ASC, id ASC`,
    )
  }

  /** Every event not in the trash, for an export. */
  exportRows(): Promise<CalendarEvent[]> {
    return this.rows(`SELECT * FROM calendar_events WHERE ${LIVE} ORDER BY start_at ASC, id ASC`)
  }

  async getEvent(id: string): Promise<CalendarEvent | null> {
    return (await this.rows('SELECT * FROM calendar_events WHERE id = ?', [id]))[0] ?? null
  }

  getOverrides(masterId: string): Promise<CalendarEvent[]> {
    return this.rows(`SELECT * FROM calendar_events WHERE ${LIVE} AND series_id = ? ORDER BY start_at ASC`, [masterId])
  }

  /** The live override of a series' occurrence (by its original start as an instant), other than `exceptId`. */
  async liveOverrideOf(seriesId: string, recurrenceId: string | null, exceptId?: string): Promise<CalendarEvent | null> {
    const at = parseInstant(recurrenceId)
    if (Number.isNaN(at)) return null
    return (await this.getOverrides(seriesId)).find((o) => o.id !== exceptId && parseInstant(o.recurrenceId) === at) ?? null
  }

  /** The series that [from, to) needs (for the occurrence cache): their live masters and overrides. */
  async getRecurringRows(from: string, to: string): Promise<CalendarEvent[]> {
    const b = rangeBounds(from, to)
    if (!b) return []
    const series = seriesReads(b)
    return byStartText(await this.rows(unionOf(series.sql), series.params))
  }

  /**
   * Makes the occurrence cache hold exactly these rows, writing only what
   * changed: rows that are new or differ are written (stamped with
   * `refreshedAt`), rows no longer wanted are deleted, and rows already held
   * as they are stay untouched. The writes are one transaction (one audit
   * entry), so a refresh holds the write lock once and the reminder pass
   * never reads a half-written range. Answers how many rows were written and
   * deleted.
   */
  async writeOccurrenceCache(entries: CacheEntry[], refreshedAt = nowIso()): Promise<{ written: number; deleted: number }> {
    if (!this.cacheTableReady) {
      await this.db.migrate(OCCURRENCE_CACHE_DDL)
      this.cacheTableReady = true
    }
    const held = new Map<string, CacheEntry>()
    for (const r of await this.db.query<CacheEntry>(`SELECT ${CACHE_COLUMNS.join(', ')} FROM calendar_occurrence_cache`)) held.set(r.key, r)
    const wanted = new Set<string>()
    const changed: CacheEntry[] = []
    for (const e of entries) {
      wanted.add(e.key)
      const was = held.get(e.key)
      if (!was || CACHE_COLUMNS.some((c) => was[c] !== e[c])) changed.push(e)
    }
    const gone = [...held.keys()].filter((k) => !wanted.has(k))
    const row = `(${marks(CACHE_COLUMNS.length + 1)})`
    const statements = [
      ...chunks(changed, CACHE_BATCH).map((batch) => ({
        sql: `INSERT OR REPLACE INTO calendar_occurrence_cache (${CACHE_COLUMNS.join(', ')}, refreshed_at) VALUES ${batch.map(() => row).join(', ')}`,
        params: batch.flatMap((e) => [...CACHE_COLUMNS.map((c) => e[c]), refreshedAt]),
      })),
      ...chunks(gone, CACHE_BATCH).map((batch) => ({ sql: `DELETE FROM calendar_occurrence_cache WHERE key IN (${marks(batch.length)})`, params: batch })),
    ]
    if (statements.length > 0) await this.db.executeBatch(statements)
    return { written: changed.length, deleted: gone.length }
  }

  async createEvent(input: Partial<CalendarEvent>): Promise<CalendarEvent> {
    const row = newEventRow(input, nowIso())
    const cols = Object.keys(row)
    await this.db.execute(`INSERT INTO calendar_events (${cols.join(', ')}) VALUES (${marks(cols.length)})`, Object.values(row))
    await this.queue(String(row.id))
    return mapEvent({ ...row, is_deleted: 0, deleted_at: null })
  }

  /**
   * Writes many new rows and patches of existing ones in one transaction
   * (all or none), as createEvent and updateEvent write each, and queues
   * their ids once. For bulk work (an import): one bridge call and one
   * commit instead of several per row.
   */
  async writeMany(creates: readonly Partial<CalendarEvent>[], updates: readonly { id: string; patch: EventPatch }[] = []): Promise<CalendarEvent[]> {
    const now = nowIso()
    const rows = creates.map((input) => newEventRow(input, now))
    const statements: { sql: string; params: unknown[] }[] = []
    // Rows of the same columns go in one statement, a few dozen at a time.
    const byColumns = new Map<string, Record<string, unknown>[]>()
    for (const r of rows) {
      const cols = Object.keys(r).join(', ')
      byColumns.set(cols, [...(byColumns.get(cols) ?? []), r])
    }
    for (const [cols, group] of byColumns) {
      const width = group[0] ? Object.keys(group[0]).length : 0
      for (const part of chunks(group, INSERT_BATCH)) {
        statements.push({ sql: `INSERT INTO calendar_events (${cols}) VALUES ${part.map(() => `(${marks(width)})`).join(', ')}`, params: part.flatMap((r) => Object.values(r)) })
      }
    }
    for (const u of updates) statements.push(updateStatement(u.id, u.patch, now))
    if (statements.length > 0) await this.db.executeBatch(statements)
    const ids = [...rows.map((r) => String(r.id)), ...updates.map((u) => u.id)]
    if (ids.length > 0) await this.queue(ids)
    return rows.map((r) => mapEvent({ ...r, is_deleted: 0, deleted_at: null }))
  }

  async updateEvent(id: string, patch: EventPatch): Promise<void> {
    const u = updateStatement(id, patch, nowIso())
    await this.db.execute(u.sql, u.params)
    await this.queue(id)
  }

  async deleteEvent(id: string, at = nowIso()): Promise<void> {
    await this.db.execute('UPDATE calendar_events SET is_deleted = 1, deleted_at = ?, updated_at = ? WHERE id = ?', [at, at, id])
    await this.queue(id)
  }

  listTrashed(): Promise<CalendarEvent[]> {
    return this.rows('SELECT * FROM calendar_events WHERE is_deleted = 1 ORDER BY deleted_at DESC')
  }

  /** Back from the trash; an override gives its occurrence back to the master, a master brings back the overrides trashed with it. */
  async restoreEvent(id: string): Promise<void> {
    let row: CalendarEvent | null = null
    try {
      row = await this.getEvent(id)
    } catch {
      row = null
    }
    const now = nowIso()
    // The restored override stands for its occurrence: another live one for it goes to the trash first.
    const rival = row?.seriesId ? await this.liveOverrideOf(row.seriesId, row.recurrenceId, id).catch(() => null) : null
    if (rival) await this.deleteEvent(rival.id, now)
    await this.db.execute('UPDATE calendar_events SET is_deleted = 0, deleted_at = NULL, updated_at = ? WHERE id = ?', [now, id])
    await this.queue(id)
    if (!row) return
    if (row.seriesId) {
      const master = await this.getEvent(row.seriesId).catch(() => null)
      const at = parseInstant(row.recurrenceId)
      if (!master || Number.isNaN(at)) return
      const list = parseExdates(master.exdates)
      const kept = list.filter((x) => parseInstant(x) !== at)
      if (kept.length !== list.length) await this.updateEvent(master.id, { exdates: kept.length ? JSON.stringify(kept) : null })
      return
    }
    if (!row.deletedAt) return
    let ids: string[] = []
    try {
      ids = (await this.db.query<{ id: string }>('SELECT id FROM calendar_events WHERE series_id = ? AND is_deleted = 1 AND deleted_at = ?', [id, row.deletedAt])).map((r) => r.id)
    } catch {
      return
    }
    if (ids.length === 0) return
    await this.db.execute(`UPDATE calendar_events SET is_deleted = 0, deleted_at = NULL, updated_at = ? WHERE id IN (${marks(ids.length)})`, [now, ...ids])
    await this.queue(ids)
  }

  /** Trashes the master's live overrides whose original start is at or after `fromMs` (all without it); returns their ids. */
  async softDeleteOverrides(masterId: string, fromMs?: number, at = nowIso()): Promise<string[]> {
    const ids = (await this.getOverrides(masterId))
      .filter((o) => fromMs === undefined || parseInstant(o.recurrenceId) >= fromMs)
      .map((o) => o.id)
    if (ids.length === 0) return []
    await this.db.execute(`UPDATE calendar_events SET is_deleted = 1, deleted_at = ?, updated_at = ? WHERE id IN (${marks(ids.length)})`, [at, at, ...ids])
    await this.queue(ids)
    return ids
  }

  /** The master and then all its overrides to the trash, with one timestamp. */
  async deleteSeries(masterId: string): Promise<void> {
    const at = nowIso()
    await this.deleteEvent(masterId, at)
    await this.softDeleteOverrides(masterId, undefined, at)
  }

  async permanentDeleteEvent(id: string): Promise<void> {
    await this.db.execute('DELETE FROM calendar_events WHERE id = ?', [id])
    await recordPurged(EVENTS_ENTITY, [id])
  }

  async permanentDeleteAllTrashed(): Promise<string[]> {
    const ids = (await this.db.query<{ id: string }>('SELECT id FROM calendar_events WHERE is_deleted = 1')).map((r) => r.id)
    if (ids.length === 0) return []
    await this.db.execute('DELETE FROM calendar_events WHERE is_deleted = 1')
    await recordPurged(EVENTS_ENTITY, ids)
    return ids
  }

  async getEventsForSync(since: number): Promise<SyncRecord[]> {
    const cond = await changedOrQueued(EVENTS_ENTITY, since, { hasDeletedAt: true })
    const rows = await this.db.query(`SELECT ${SYNC_COLUMNS.join(', ')} FROM calendar_events WHERE ${cond.sql}`, cond.params)
    return rows.map((r) => {
      const payload = Object.fromEntries(SYNC_COLUMNS.map((c) => [c, c === 'is_deleted' ? (Number(r[c]) === 1 ? 1 : 0) : (r[c] ?? null)]))
      return toSyncRecord(EVENTS_ENTITY, String(r.id), payload, r.updated_at as string, r.deleted_at as string | null)
    })
  }

  /** Applies a synced record; the kept fields absent from it keep the local value and queue the row to be pushed again. */
  async upsertFromRemote(p: Record<string, unknown>): Promise<void> {
    const id = typeof p.id === 'string' ? p.id : ''
    const current = id ? await this.getEvent(id).catch(() => null) : null
    const now = nowIso()
    const str = (v: unknown, dflt: string) => (v === null || v === undefined ? dflt : plainText(v))
    const textOrNull = (v: unknown) => (v === null || v === undefined || v === '' ? null : str(v, ''))
    const kept = <K extends keyof CalendarEvent>(key: string, field: K, read: (v: unknown) => unknown) =>
      Object.hasOwn(p, key) ? read(p[key]) : (current?.[field] ?? null)
    const reminder = (v: unknown) => {
      if (v === null || v === '' || v === undefined) return null
      const n = typeof v === 'number' ? v : Number(v)
      return Number.isFinite(n) ? Math.trunc(n) : null
    }
    const row = {
      id,
      task_id: textOrNull(p.task_id),
      title: str(p.title, t('calendar.newEvent')),
      description: str(p.description, ''),
      start_at: str(p.start_at, now),
      end_at: str(p.end_at, now),
      all_day: p.all_day ? 1 : 0,
      color: str(p.color, EVENT_COLORS[0]),
      location: str(p.location, ''),
      is_deleted: p.is_deleted ? 1 : 0,
      deleted_at: textOrNull(p.deleted_at),
      created_at: str(p.created_at, now),
      updated_at: str(p.updated_at, now),
      ical_uid: textOrNull(p.ical_uid) ?? current?.icalUid ?? null,
      tz: kept('tz', 'tz', textOrNull),
      rrule: kept('rrule', 'rrule', textOrNull),
      exdates: kept('exdates', 'exdates', textOrNull),
      series_id: kept('series_id', 'seriesId', textOrNull),
      recurrence_id: kept('recurrence_id', 'recurrenceId', textOrNull),
      reminder_minutes: kept('reminder_minutes', 'reminderMinutes', reminder),
    }
    if (typeof row.series_id === 'string' && row.series_id !== '' && !row.is_deleted) {
      // Two devices that each overrode one occurrence: both keep the override
      // edited last (ties by id), and the other is deleted with a tombstone.
      const rival = await this.liveOverrideOf(row.series_id, typeof row.recurrence_id === 'string' ? row.recurrence_id : null, id).catch(() => null)
      if (rival) {
        const theirs = row.updated_at
        const ours = rival.updatedAt
        if (ours > theirs || (ours === theirs && rival.id < id)) return
        await this.db.execute('DELETE FROM calendar_events WHERE id = ?', [rival.id])
        await recordPurged(EVENTS_ENTITY, [rival.id])
      }
    }
    const cols = [...Object.keys(row), 'last_end_at']
    await this.db.execute(`INSERT OR REPLACE INTO calendar_events (${cols.join(', ')}) VALUES (${marks(cols.length)})`, [...Object.values(row), seriesLastEnd(mapEvent(row))])
    await requeueIfFieldsMissing(EVENTS_ENTITY, id, p, [...EVENT_KEPT_FIELDS], localRowHasValues(this.db, 'calendar_events', id))
  }

  async softDeleteFromRemote(id: string, deletedAtMs: number): Promise<void> {
    const at = new Date(deletedAtMs).toISOString()
    await this.db.execute('UPDATE calendar_events SET is_deleted = 1, deleted_at = ?, updated_at = CASE WHEN updated_at > ? THEN updated_at ELSE ? END WHERE id = ?', [at, at, at, id])
  }

  async purgeFromRemote(id: string): Promise<void> {
    await this.db.execute('DELETE FROM calendar_events WHERE id = ? AND is_deleted = 1', [id])
  }
}
