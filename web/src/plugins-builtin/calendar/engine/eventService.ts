// EventService: every read and write of `calendar_events` (and of the local
// occurrence cache) goes through it. Each local change queues the changed
// ids for sync under "events"; permanent deletions leave purge tombstones.
import { t } from '@/i18n'
import { plainText } from '@/services/text'
import { enqueueSync, recordPurged } from '@/services/sync/queue'
import { changedOrQueued, localRowHasValues, requeueIfFieldsMissing, toSyncRecord, type SyncRecord } from '@/services/sync/records'
import { EVENT_COLORS, mapEvent, parseExdates, type CalendarEvent } from './model'
import { OCCURRENCE_CACHE_DDL, type CalendarDb } from './schema'
import { deviceZone, parseInstant } from './time'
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
const NOT_OVERRIDE = "(series_id IS NULL OR series_id = '')"
const HAS_RULE = "(rrule IS NOT NULL AND rrule != '')"
const NO_RULE = "(rrule IS NULL OR rrule = '')"
const END = "(CASE WHEN end_at = '' THEN start_at ELSE end_at END)"
// Rows per statement of a cache write: a few hundred rows per statement,
// the statements of one write in one transaction.
const CACHE_BATCH = 200
const CACHE_COLUMNS = ['key', 'event_id', 'title', 'start_at', 'end_at', 'all_day', 'location', 'reminder_minutes'] as const satisfies readonly (keyof CacheEntry)[]

function columnValue(field: keyof typeof FIELD_COLUMNS, v: unknown): unknown {
  if (v === null || v === undefined) return null
  if (field === 'allDay') return v ? 1 : 0
  return v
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

  /** The live rows needed to show [from, to): plain events in range, every master before `to` and their overrides. */
  async getEventsInRange(from: string, to: string, days?: { first: string; last: string }): Promise<CalendarEvent[]> {
    const plain = `(${NOT_OVERRIDE} AND ${NO_RULE} AND start_at < ? AND ${END} >= ?)`
    const params: unknown[] = [to, from]
    let allDay = ''
    if (days) {
      const lastNext = new Date(Date.parse(`${days.last}T00:00:00.000Z`) + 86_400_000).toISOString()
      allDay = ` OR (${NOT_OVERRIDE} AND ${NO_RULE} AND all_day = 1 AND start_at < ? AND ${END} >= ?)`
      params.push(lastNext, `${days.first}T00:00:00.000Z`)
    }
    const masters = `${NOT_OVERRIDE} AND ${HAS_RULE} AND start_at < ?`
    params.push(to, to)
    const sql = `SELECT * FROM calendar_events WHERE ${LIVE} AND (${plain}${allDay} OR (${masters}) OR (series_id IN (SELECT id FROM calendar_events WHERE ${LIVE} AND ${masters}))) ORDER BY start_at ASC`
    try {
      return await this.rows(sql, params)
    } catch {
      return this.rows(`SELECT * FROM calendar_events WHERE ${LIVE} AND start_at < ? AND ${END} >= ? ORDER BY start_at ASC`, [to, from])
    }
  }

  /** The rows an .ics import compares against: every row not in the trash and every row with an `ical_uid`. */
  importRows(): Promise<ImportRow[]> {
    return this.db.query<ImportRow>(
      `SELECT id, title, description, location, start_at, end_at, all_day, ical_uid, tz, rrule, exdates, series_id, COALESCE(is_deleted, 0) AS is_deleted FROM calendar_events WHERE ${LIVE} OR (ical_uid IS NOT NULL AND ical_uid != '') ORDER BY created_at ASC, id ASC`,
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

  /** The live masters starting before `to`, and their live overrides. */
  getRecurringRows(to: string): Promise<CalendarEvent[]> {
    const masters = `${NOT_OVERRIDE} AND ${HAS_RULE} AND start_at < ?`
    return this.rows(
      `SELECT * FROM calendar_events WHERE ${LIVE} AND ((${masters}) OR series_id IN (SELECT id FROM calendar_events WHERE ${LIVE} AND ${masters})) ORDER BY start_at ASC`,
      [to, to],
    )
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
    const now = nowIso()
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
    const cols = Object.keys(row)
    await this.db.execute(`INSERT INTO calendar_events (${cols.join(', ')}) VALUES (${marks(cols.length)})`, Object.values(row))
    await this.queue(String(row.id))
    return mapEvent({ ...row, is_deleted: 0, deleted_at: null })
  }

  async updateEvent(id: string, patch: EventPatch): Promise<void> {
    const fields = Object.entries(FIELD_COLUMNS) as [keyof typeof FIELD_COLUMNS, string][]
    const s = updateSets(
      nowIso(),
      fields.map(([field, col]) => [col, field in patch && patch[field] !== undefined ? columnValue(field, patch[field]) : undefined]),
    )
    await this.db.execute(`UPDATE calendar_events SET ${s.sql} WHERE id = ?`, [...s.params, id])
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
    const cols = Object.keys(row)
    await this.db.execute(`INSERT OR REPLACE INTO calendar_events (${cols.join(', ')}) VALUES (${marks(cols.length)})`, Object.values(row))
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
