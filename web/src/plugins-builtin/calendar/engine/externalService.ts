// Subscribed calendars: the list of subscriptions (`calendar_sources`, the
// only part that syncs), each device's download state and stored feed
// events (local tables), the refresh of one feed with conditional requests,
// the conversion of a feed into stored rows and of stored rows into calendar
// events, the refresh scheduler and the public-holiday feeds.
import { t } from '@/i18n'
import { enqueueSync, recordPurged } from '@/services/sync/queue'
import { changedOrQueued, toSyncRecord, type SyncRecord } from '@/services/sync/records'
import { EVENT_COLORS, normalizeColor, type CalendarEvent } from './model'
import { parseIcs, type EventRowBase } from './ics'
import { EXTERNAL_EVENTS_DDL, EXTERNAL_INDEX_DDL, SOURCES_DDL, SOURCE_STATE_DDL, type CalendarDb } from './schema'
import { parseInstant } from './time'
import { given, marks, nowIso, updateSets } from '../../rows'

export const SOURCES_ENTITY = 'calendar_sources'
export const DEFAULT_REFRESH_MINUTES = 360
export const REFRESH_CHOICES = [60, 180, 360, 720, 1440] as const
export const MIN_REFRESH_MINUTES = 15
export const MAX_REFRESH_MINUTES = 10080
export const MAX_FEED_EVENTS = 20000
export const EXTERNAL_FAIL_NOTIFY = 3
export const HOLIDAY_COLOR = EVENT_COLORS[6]
export const EXTERNAL_ID_PREFIX = 'ext:'
export const PURGE_AFTER_MS = 30 * 86_400_000
const INSERT_BATCH = 40
const ERROR_MAX = 300

export type SourceKind = 'ics' | 'holiday'

export interface CalendarSource {
  id: string
  name: string
  url: string
  color: string
  kind: SourceKind
  country: string | null
  enabled: boolean
  refreshMinutes: number
  createdAt: string
  updatedAt: string
  deletedAt: string | null
}

export interface SourceState {
  sourceId: string
  lastFetchedAt: string | null
  lastOkAt: string | null
  lastError: string | null
  etag: string | null
  lastModified: string | null
  eventCount: number
  failCount: number
}

/** The answer of the native feed download. */
export interface FetchIcsResult {
  status: number
  body: string | null
  etag: string | null
  lastModified: string | null
}

export type FetchIcs = (args: { url: string; etag: string | null; lastModified: string | null }) => Promise<FetchIcsResult>

export interface RefreshResult {
  ok: boolean
  notModified?: boolean
  eventCount?: number
  error?: string
  failCount: number
}

export interface FeedRow extends EventRowBase {
  source_id: string
  uid: string
  recurrence_id: string
  rrule: string
  exdates: string
}

/** A feed event as the calendar shows it: read-only, in its source's colour. */
export interface ExternalEvent extends CalendarEvent {
  external: true
  sourceId: string
}

const str = (v: unknown): string => (typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '')
const strOrNull = (v: unknown): string | null => (str(v) === '' ? null : str(v))

/** An interval in whole minutes within 15 … 10080; anything that is not a positive number is 360. */
export function clampRefreshMinutes(v: unknown): number {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN
  if (!Number.isFinite(n) || n <= 0) return DEFAULT_REFRESH_MINUTES
  return Math.min(MAX_REFRESH_MINUTES, Math.max(MIN_REFRESH_MINUTES, Math.trunc(n)))
}

/** A subscription URL: webcal(s) read as https; http or https with a host and no user information; else null. */
export function normalizeFeedUrl(text: string | null | undefined): string | null {
  let s = (text ?? '').trim()
  if (s === '') return null
  s = s.replace(/^webcals?:\/\//i, 'https://')
  let u: URL
  try {
    u = new URL(s)
  } catch {
    return null
  }
  if ((u.protocol !== 'http:' && u.protocol !== 'https:') || u.hostname === '' || u.username !== '' || u.password !== '') return null
  return u.href
}

/** The 32-bit FNV-1a hash of a text's UTF-16 code units, in base 36. */
export function fnv1a36(text: string): string {
  let h = 2166136261
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i)
    h = Math.imul(h, 16777619) >>> 0
  }
  return h.toString(36)
}

export function externalEventId(sourceId: string, uid: string, recurrenceId = ''): string {
  return `${EXTERNAL_ID_PREFIX}${sourceId}:${encodeURIComponent(uid)}${recurrenceId ? '#' + encodeURIComponent(recurrenceId) : ''}`
}

export const isExternalId = (id: string | null | undefined): boolean => typeof id === 'string' && id.startsWith(EXTERNAL_ID_PREFIX)

/** The stored rows of a feed: one per uid and recurrence (the later event wins), at most `max` keys, cancelled occurrences removed. */
export function feedRowsFromIcs(text: string, sourceId: string, max = MAX_FEED_EVENTS): { rows: FeedRow[]; truncated: boolean } {
  const file = parseIcs(text)
  const rows = new Map<string, FeedRow>()
  let truncated = file.truncated > 0
  for (const e of file.events) {
    const uid = e.uid.trim() || `nouid-${fnv1a36(`${e.title}|${e.startAt}|${e.endAt}|${e.location}`)}`
    const rec = e.recurrenceId === null ? '' : (e.recurrenceStart ?? e.recurrenceId)
    const key = `${uid}\u0000${rec}`
    if (!rows.has(key) && rows.size >= max) {
      truncated = true
      continue
    }
    rows.set(key, {
      source_id: sourceId,
      uid,
      recurrence_id: rec,
      title: e.title,
      description: e.description,
      location: e.location,
      start_at: e.startAt,
      end_at: e.endAt,
      all_day: e.allDay ? 1 : 0,
      tz: e.allDay ? null : e.tz,
      rrule: rec === '' ? (e.rrule ?? '') : '',
      exdates: rec === '' && e.rrule && e.exdates.length ? JSON.stringify(e.exdates) : '',
    })
  }
  for (const c of file.cancelledInstances) {
    const master = rows.get(`${c.uid}\u0000`)
    if (!master || master.rrule === '') continue
    const list: string[] = master.exdates ? (JSON.parse(master.exdates) as string[]) : []
    const at = parseInstant(c.recurrenceStart)
    if (!list.some((x) => parseInstant(x) === at)) master.exdates = JSON.stringify([...list, c.recurrenceStart])
    rows.delete(`${c.uid}\u0000${c.recurrenceStart}`)
  }
  return { rows: [...rows.values()], truncated }
}

/** The user's text of an error code of a refresh or a check. */
export function externalErrorText(code: string | null | undefined): string {
  if (!code) return ''
  const http = /^http_status:(\d+)$/.exec(code)
  if (http) return t('calendar.ext.err.http', { status: http[1]! })
  switch (code) {
    case 'invalid_url':
    case 'blocked_address':
    case 'timeout':
    case 'too_large':
    case 'too_many_redirects':
    case 'not_calendar':
      return t(`calendar.ext.err.${code}`)
    default:
      return t('calendar.ext.err.network', { detail: code.replace(/^network:\s*/, '').slice(0, 160) })
  }
}

/** An error's text as stored: its message, at most 300 characters, "unknown" when empty. */
export function errorCode(err: unknown): string {
  const text = err instanceof Error ? err.message : typeof err === 'string' ? err : ''
  return text.slice(0, ERROR_MAX) || 'unknown'
}

/** Whether a body looks like an iCalendar text (after a byte-order mark and blanks). */
export const looksLikeCalendar = (body: string): boolean => /^BEGIN:VCALENDAR/i.test(body.replace(/^\uFEFF/, '').trimStart())

function mapSource(r: Record<string, unknown>): CalendarSource {
  return {
    id: str(r.id),
    name: str(r.name),
    url: str(r.url),
    color: str(r.color) || EVENT_COLORS[0],
    kind: r.kind === 'holiday' ? 'holiday' : 'ics',
    country: strOrNull(r.country),
    enabled: Number(r.enabled) !== 0,
    refreshMinutes: clampRefreshMinutes(Number(r.refresh_minutes)),
    createdAt: str(r.created_at),
    updatedAt: str(r.updated_at),
    deletedAt: strOrNull(r.deleted_at),
  }
}

function mapState(r: Record<string, unknown>): SourceState {
  return {
    sourceId: str(r.source_id),
    lastFetchedAt: strOrNull(r.last_fetched_at),
    lastOkAt: strOrNull(r.last_ok_at),
    lastError: strOrNull(r.last_error),
    etag: strOrNull(r.etag),
    lastModified: strOrNull(r.last_modified),
    eventCount: Number(r.event_count) || 0,
    failCount: Number(r.fail_count) || 0,
  }
}

const emptyState = (sourceId: string): SourceState => ({
  sourceId,
  lastFetchedAt: null,
  lastOkAt: null,
  lastError: null,
  etag: null,
  lastModified: null,
  eventCount: 0,
  failCount: 0,
})

export interface SourceInput {
  name?: string
  url: string
  color?: string
  kind?: SourceKind
  country?: string | null
  enabled?: boolean
  refreshMinutes?: number
}

export type SourcePatch = Partial<Pick<CalendarSource, 'name' | 'url' | 'color' | 'enabled' | 'refreshMinutes' | 'country'>>

const SOURCE_SYNC_COLUMNS = ['id', 'name', 'url', 'color', 'kind', 'country', 'enabled', 'refresh_minutes', 'created_at', 'updated_at', 'deleted_at'] as const

export class ExternalCalendarService {
  private ensured: Promise<void> | null = null

  constructor(private readonly db: CalendarDb) {}

  /** Creates the three tables and the index once; a failure is forgotten so the next call tries again. */
  ensure(): Promise<void> {
    if (!this.ensured) {
      this.ensured = (async () => {
        for (const ddl of [SOURCES_DDL, SOURCE_STATE_DDL, EXTERNAL_EVENTS_DDL, EXTERNAL_INDEX_DDL]) await this.db.migrate(ddl)
      })()
      this.ensured.catch(() => (this.ensured = null))
    }
    return this.ensured
  }

  async listSources(withRemoved = false): Promise<CalendarSource[]> {
    await this.ensure()
    const rows = await this.db.query(`SELECT * FROM calendar_sources${withRemoved ? '' : ' WHERE deleted_at IS NULL'} ORDER BY created_at ASC, id ASC`)
    return rows.map(mapSource)
  }

  async getSource(id: string): Promise<CalendarSource | null> {
    await this.ensure()
    const [r] = await this.db.query('SELECT * FROM calendar_sources WHERE id = ?', [id])
    return r ? mapSource(r) : null
  }

  async createSource(input: SourceInput): Promise<CalendarSource> {
    await this.ensure()
    const now = nowIso()
    const s: CalendarSource = {
      id: crypto.randomUUID(),
      name: (input.name ?? '').trim(),
      url: input.url,
      color: input.color || EVENT_COLORS[0],
      kind: input.kind ?? 'ics',
      country: input.country ?? null,
      enabled: input.enabled ?? true,
      refreshMinutes: clampRefreshMinutes(input.refreshMinutes ?? DEFAULT_REFRESH_MINUTES),
      createdAt: now,
      updatedAt: now,
      deletedAt: null,
    }
    await this.db.execute(
      'INSERT INTO calendar_sources (id, name, url, color, kind, country, enabled, refresh_minutes, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)',
      [s.id, s.name, s.url, s.color, s.kind, s.country, s.enabled ? 1 : 0, s.refreshMinutes, now, now],
    )
    await enqueueSync(SOURCES_ENTITY, s.id)
    return s
  }

  async updateSource(id: string, patch: SourcePatch): Promise<void> {
    await this.ensure()
    const s = updateSets(nowIso(), [
      ['name', given(patch.name, (n) => n.trim())],
      ['url', patch.url],
      ['color', patch.color],
      ['enabled', given(patch.enabled, (e) => (e ? 1 : 0))],
      ['refresh_minutes', given(patch.refreshMinutes, clampRefreshMinutes)],
      ['country', patch.country],
    ])
    if (patch.url !== undefined) {
      const current = await this.getSource(id)
      if (current && current.url !== patch.url) await this.clearLocal(id)
    }
    await this.db.execute(`UPDATE calendar_sources SET ${s.sql} WHERE id = ?`, [...s.params, id])
    await enqueueSync(SOURCES_ENTITY, id)
  }

  async deleteSource(id: string): Promise<void> {
    await this.ensure()
    const now = nowIso()
    await this.db.execute('UPDATE calendar_sources SET deleted_at = ?, updated_at = ? WHERE id = ?', [now, now, id])
    await this.clearLocal(id)
    await enqueueSync(SOURCES_ENTITY, id)
  }

  async clearLocal(id: string): Promise<void> {
    await this.db.execute('DELETE FROM calendar_external_events WHERE source_id = ?', [id])
    await this.db.execute('DELETE FROM calendar_source_state WHERE source_id = ?', [id])
  }

  /** Deletes for good the subscriptions removed more than 30 days ago; answers their ids. */
  async purgeDeleted(now = new Date()): Promise<string[]> {
    await this.ensure()
    const before = new Date(now.getTime() - PURGE_AFTER_MS).toISOString()
    const ids = (await this.db.query('SELECT id FROM calendar_sources WHERE deleted_at IS NOT NULL AND deleted_at < ?', [before])).map((r) => str(r.id))
    for (const id of ids) {
      await this.clearLocal(id)
      await this.db.execute('DELETE FROM calendar_sources WHERE id = ?', [id])
    }
    if (ids.length) await recordPurged(SOURCES_ENTITY, ids)
    return ids
  }

  async getSourcesForSync(since: number): Promise<SyncRecord[]> {
    await this.ensure()
    const cond = await changedOrQueued(SOURCES_ENTITY, since, { hasDeletedAt: true })
    const rows = await this.db.query(`SELECT ${SOURCE_SYNC_COLUMNS.join(', ')} FROM calendar_sources WHERE ${cond.sql}`, cond.params)
    return rows.map((r) => {
      const payload = Object.fromEntries(SOURCE_SYNC_COLUMNS.map((c) => [c, c === 'enabled' ? (Number(r.enabled) !== 0 ? 1 : 0) : (r[c] ?? null)]))
      return toSyncRecord(SOURCES_ENTITY, str(r.id), payload, str(r.updated_at), strOrNull(r.deleted_at))
    })
  }

  async upsertFromRemote(p: Record<string, unknown>): Promise<void> {
    const id = typeof p.id === 'string' ? p.id : ''
    if (id === '') return
    await this.ensure()
    const current = await this.getSource(id)
    const now = nowIso()
    const url = str(p.url)
    const deletedAt = strOrNull(p.deleted_at)
    await this.db.execute(
      'INSERT OR REPLACE INTO calendar_sources (id, name, url, color, kind, country, enabled, refresh_minutes, created_at, updated_at, deleted_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)',
      [
        id,
        str(p.name),
        url,
        str(p.color) || EVENT_COLORS[0],
        p.kind === 'holiday' ? 'holiday' : 'ics',
        strOrNull(p.country),
        p.enabled === false || p.enabled === 0 || p.enabled === '0' ? 0 : 1,
        clampRefreshMinutes(p.refresh_minutes),
        strOrNull(p.created_at) ?? now,
        strOrNull(p.updated_at) ?? now,
        deletedAt,
      ],
    )
    if (deletedAt !== null || (current && current.url !== url)) await this.clearLocal(id)
  }

  async softDeleteFromRemote(id: string, deletedAtMs: number): Promise<void> {
    await this.ensure()
    const at = new Date(deletedAtMs).toISOString()
    await this.db.execute('UPDATE calendar_sources SET deleted_at = ?, updated_at = CASE WHEN updated_at > ? THEN updated_at ELSE ? END WHERE id = ?', [at, at, at, id])
    await this.clearLocal(id)
  }

  async purgeFromRemote(id: string): Promise<void> {
    await this.ensure()
    const [r] = await this.db.query('SELECT deleted_at FROM calendar_sources WHERE id = ?', [id])
    if (!r || strOrNull(r.deleted_at) === null) return
    await this.clearLocal(id)
    await this.db.execute('DELETE FROM calendar_sources WHERE id = ? AND deleted_at IS NOT NULL', [id])
  }

  async getStates(): Promise<Record<string, SourceState>> {
    await this.ensure()
    const out: Record<string, SourceState> = {}
    for (const r of await this.db.query('SELECT * FROM calendar_source_state')) {
      const s = mapState(r)
      out[s.sourceId] = s
    }
    return out
  }

  async getState(id: string): Promise<SourceState | null> {
    await this.ensure()
    const [r] = await this.db.query('SELECT * FROM calendar_source_state WHERE source_id = ?', [id])
    return r ? mapState(r) : null
  }

  async writeState(s: SourceState): Promise<void> {
    await this.ensure()
    await this.db.execute(
      'INSERT OR REPLACE INTO calendar_source_state (source_id, last_fetched_at, last_ok_at, last_error, etag, last_modified, event_count, fail_count) VALUES (?, ?, ?, ?, ?, ?, ?, ?)',
      [s.sourceId, s.lastFetchedAt, s.lastOkAt, s.lastError, s.etag, s.lastModified, s.eventCount, s.failCount],
    )
  }

  /** Stores a feed: rows in by batches under a new generation, then every older row of the source out. */
  async replaceEvents(sourceId: string, rows: FeedRow[], gen: string = crypto.randomUUID()): Promise<void> {
    await this.ensure()
    for (let i = 0; i < rows.length; i += INSERT_BATCH) {
      const batch = rows.slice(i, i + INSERT_BATCH)
      await this.db.execute(
        `INSERT OR REPLACE INTO calendar_external_events (source_id, uid, recurrence_id, title, description, location, start_at, end_at, all_day, tz, rrule, exdates, gen) VALUES ${batch.map(() => '(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)').join(', ')}`,
        batch.flatMap((r) => [sourceId, r.uid, r.recurrence_id, r.title, r.description, r.location, r.start_at, r.end_at, r.all_day, r.tz, r.rrule, r.exdates, gen]),
      )
    }
    await this.db.execute('DELETE FROM calendar_external_events WHERE source_id = ? AND gen != ?', [sourceId, gen])
  }

  async countEvents(sourceId: string): Promise<number> {
    await this.ensure()
    const [r] = await this.db.query('SELECT COUNT(*) AS n FROM calendar_external_events WHERE source_id = ?', [sourceId])
    return Number(r?.n) || 0
  }

  /** The feed events of some sources needed to show [from, to): masters, plain events in range and the masters' overrides. */
  async getEventsInRange(sources: CalendarSource[], from: string, to: string, days?: { first: string; last: string }): Promise<ExternalEvent[]> {
    if (sources.length === 0) return []
    await this.ensure()
    const ids = sources.map((s) => s.id)
    const inSources = `source_id IN (${marks(ids.length)})`
    const master = "(rrule != '' AND recurrence_id = '')"
    const params: unknown[] = [...ids, to, to, from]
    let allDay = ''
    if (days) {
      const lastNext = new Date(Date.parse(`${days.last}T00:00:00.000Z`) + 86_400_000).toISOString()
      allDay = " OR (rrule = '' AND all_day = 1 AND start_at < ? AND end_at >= ?)"
      params.push(lastNext, `${days.first}T00:00:00.000Z`)
    }
    params.push(...ids, to)
    const sql =
      `SELECT * FROM calendar_external_events WHERE ${inSources} AND ((${master} AND start_at < ?) OR (rrule = '' AND start_at < ? AND end_at >= ?)${allDay}` +
      ` OR (recurrence_id != '' AND uid IN (SELECT uid FROM calendar_external_events WHERE ${inSources} AND ${master} AND start_at < ?))) ORDER BY start_at ASC`
    const rows = await this.db.query(sql, params)
    const byId = new Map(sources.map((s) => [s.id, s]))
    const masters = new Set(rows.filter((r) => str(r.rrule) !== '' && str(r.recurrence_id) === '').map((r) => `${str(r.source_id)}\u0000${str(r.uid)}`))
    return rows.map((r) => {
      const sourceId = str(r.source_id)
      const uid = str(r.uid)
      const rec = str(r.recurrence_id)
      const isMaster = rec === '' && str(r.rrule) !== ''
      const attached = rec !== '' && masters.has(`${sourceId}\u0000${uid}`)
      return {
        id: externalEventId(sourceId, uid, rec),
        taskId: null,
        title: str(r.title),
        description: str(r.description),
        startAt: str(r.start_at),
        endAt: str(r.end_at),
        allDay: Number(r.all_day) === 1 ? 1 : 0,
        color: normalizeColor(byId.get(sourceId)?.color),
        location: str(r.location),
        icalUid: null,
        tz: strOrNull(r.tz),
        rrule: isMaster ? str(r.rrule) : null,
        exdates: isMaster ? strOrNull(r.exdates) : null,
        seriesId: attached ? externalEventId(sourceId, uid) : null,
        recurrenceId: attached ? rec : null,
        reminderMinutes: null,
        isDeleted: false,
        deletedAt: null,
        createdAt: '',
        updatedAt: '',
        external: true,
        sourceId,
      }
    })
  }

  /** Downloads (or takes the prefetched answer) and stores one feed; every failure lands in the state. */
  async refresh(source: CalendarSource, fetchIcs: FetchIcs, options: { now?: Date; prefetched?: FetchIcsResult } = {}): Promise<RefreshResult> {
    await this.ensure()
    const now = (options.now ?? new Date()).toISOString()
    const prev = (await this.getState(source.id)) ?? emptyState(source.id)
    const conditional = prev.lastOkAt !== null && prev.lastError === null
    try {
      const res = options.prefetched ?? (await fetchIcs({ url: source.url, etag: conditional ? prev.etag : null, lastModified: conditional ? prev.lastModified : null }))
      if (res.status === 304) {
        await this.writeState({ ...prev, lastFetchedAt: now, lastOkAt: now, lastError: null, failCount: 0, etag: res.etag ?? prev.etag, lastModified: res.lastModified ?? prev.lastModified })
        return { ok: true, notModified: true, eventCount: prev.eventCount, failCount: 0 }
      }
      if (res.status < 200 || res.status > 299 || typeof res.body !== 'string') throw new Error(`http_status:${res.status}`)
      if (!looksLikeCalendar(res.body)) throw new Error('not_calendar')
      const { rows } = feedRowsFromIcs(res.body, source.id)
      await this.replaceEvents(source.id, rows)
      await this.writeState({
        sourceId: source.id,
        lastFetchedAt: now,
        lastOkAt: now,
        lastError: null,
        etag: res.etag ?? null,
        lastModified: res.lastModified ?? null,
        eventCount: rows.length,
        failCount: 0,
      })
      return { ok: true, eventCount: rows.length, failCount: 0 }
    } catch (err) {
      const error = errorCode(err)
      const failCount = prev.failCount + 1
      await this.writeState({ ...prev, lastFetchedAt: now, lastError: error, failCount })
      return { ok: false, error, failCount }
    }
  }
}

// ---- scheduler ----

export const SCHEDULER_FIRST_MS = 4000
export const SCHEDULER_EVERY_MS = 60_000
export const SCHEDULER_SPACING_MS = 2500

export interface SchedulerDeps {
  listSources(): Promise<CalendarSource[]>
  getStates(): Promise<Record<string, SourceState>>
  refresh(id: string): Promise<unknown>
  isRefreshing(id: string): boolean
  now?: () => number
  log?: (message: string, err: unknown) => void
}

/** Whether a source is due: enabled, and never fetched or fetched at least its interval ago (15 minutes at most on the first pass). */
export function isDue(source: CalendarSource, state: SourceState | undefined, now: number, firstPass: boolean): boolean {
  if (!source.enabled || source.deletedAt) return false
  const last = parseInstant(state?.lastFetchedAt ?? '')
  if (Number.isNaN(last)) return true
  const minutes = Math.max(1, firstPass ? Math.min(source.refreshMinutes, 15) : source.refreshMinutes)
  return now - last >= minutes * 60_000
}

/** Starts the refresh passes (4 s after start, then every 60 s); answers the stop function. */
export function startExternalRefresh(deps: SchedulerDeps): () => void {
  const now = deps.now ?? Date.now
  const log = deps.log ?? ((m, e) => console.error(m, e))
  const timers = new Set<ReturnType<typeof setTimeout>>()
  let stopped = false
  let firstPass = true
  let interval: ReturnType<typeof setInterval> | null = null
  const later = (ms: number, fn: () => void) => {
    const id = setTimeout(() => {
      timers.delete(id)
      if (!stopped) fn()
    }, ms)
    timers.add(id)
  }
  const run = (id: string) => {
    if (stopped || deps.isRefreshing(id)) return
    void Promise.resolve()
      .then(() => deps.refresh(id))
      .catch((err) => log('[calendar] external refresh failed:', err))
  }
  async function pass() {
    const first = firstPass
    firstPass = false
    let sources: CalendarSource[]
    let states: Record<string, SourceState>
    try {
      ;[sources, states] = await Promise.all([deps.listSources(), deps.getStates()])
    } catch (err) {
      log('[calendar] external scheduler:', err)
      return
    }
    if (stopped) return
    const due = sources.filter((s) => isDue(s, states[s.id], now(), first) && !deps.isRefreshing(s.id))
    due.forEach((s, k) => (k === 0 ? run(s.id) : later(SCHEDULER_SPACING_MS * k, () => run(s.id))))
  }
  later(SCHEDULER_FIRST_MS, () => {
    void pass()
    interval = setInterval(() => {
      if (!stopped) void pass()
    }, SCHEDULER_EVERY_MS)
  })
  return () => {
    stopped = true
    for (const id of timers) clearTimeout(id)
    timers.clear()
    if (interval) clearInterval(interval)
  }
}

// ---- public holidays ----

export const HOLIDAY_COUNTRIES: readonly { code: string; calendarId: string; name: string }[] = [
  { code: 'VN', calendarId: 'vietnamese', name: 'Vietnam' },
  { code: 'US', calendarId: 'usa', name: 'United States' },
  { code: 'GB', calendarId: 'uk', name: 'United Kingdom' },
  { code: 'JP', calendarId: 'japanese', name: 'Japan' },
  { code: 'KR', calendarId: 'south_korea', name: 'South Korea' },
  { code: 'CN', calendarId: 'china', name: 'China' },
  { code: 'TW', calendarId: 'taiwan', name: 'Taiwan' },
  { code: 'SG', calendarId: 'singapore', name: 'Singapore' },
  { code: 'TH', calendarId: 'th', name: 'Thailand' },
  { code: 'MY', calendarId: 'malaysia', name: 'Malaysia' },
  { code: 'ID', calendarId: 'indonesian', name: 'Indonesia' },
  { code: 'PH', calendarId: 'philippines', name: 'Philippines' },
  { code: 'IN', calendarId: 'indian', name: 'India' },
  { code: 'AU', calendarId: 'australian', name: 'Australia' },
  { code: 'CA', calendarId: 'canadian', name: 'Canada' },
  { code: 'DE', calendarId: 'german', name: 'Germany' },
  { code: 'FR', calendarId: 'french', name: 'France' },
]

/** The provider of the public-holiday calendars and the suffix of their calendar ids. */
export const HOLIDAY_FEED_HOST = 'https://calendar.google.com'
export const HOLIDAY_GROUP_SUFFIX = '#holiday@group.v.calendar.google.com'

export const holidayCountry = (code: string | null | undefined) => HOLIDAY_COUNTRIES.find((c) => c.code === (code ?? '').toUpperCase()) ?? null

export function holidayFeedUrl(code: string, language: string): string | null {
  const c = holidayCountry(code)
  if (!c) return null
  const id = `${language === 'vi' ? 'vi' : 'en'}.${c.calendarId}${HOLIDAY_GROUP_SUFFIX}`
  return `${HOLIDAY_FEED_HOST}/calendar/ical/${encodeURIComponent(id)}/public/basic.ics`
}

export function countryDisplayName(code: string, locale: string): string {
  try {
    const name = new Intl.DisplayNames([locale], { type: 'region' }).of(code)
    if (name && name !== code) return name
  } catch {
    /* the platform has no region names: the table's name */
  }
  return holidayCountry(code)?.name ?? code
}

function regionOf(tag: string): string | null {
  try {
    const region = new Intl.Locale(tag).maximize().region
    if (region) return region
  } catch {
    /* not a tag the platform reads */
  }
  const m = /[-_]([A-Za-z]{2})(?:$|[-_])/.exec(tag)
  return m ? m[1]!.toUpperCase() : null
}

/** The first holiday country among the regions of the user's languages. */
export function suggestedHolidayCountry(languages: readonly string[] = typeof navigator === 'undefined' ? [] : navigator.languages ?? []): string | null {
  for (const tag of languages) {
    const region = regionOf(tag)
    if (region && holidayCountry(region)) return region
  }
  return null
}
