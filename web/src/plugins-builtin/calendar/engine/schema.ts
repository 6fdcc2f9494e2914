// The calendar's tables and their set-up: `calendar_events` with its later
// columns added one statement at a time (a column that exists makes its
// statement fail, which is ignored, so a second start changes nothing), the
// local occurrence cache and the subscribed-calendar tables, and the one-time
// conversion of old all-day rows to floating dates.
import { enqueueSync, recordPurged } from '@/services/sync/queue'
import { allDayBounds, eventDays, isFloatingAllDay, parseInstant } from './time'
import { seriesLastEnd } from './expand'
import { mapEvent } from './model'
import { errorText } from '@/services/errors'
import { marks } from '../../rows'

export interface CalendarDb {
  query<T = Record<string, unknown>>(sql: string, params?: unknown[]): Promise<T[]>
  execute(sql: string, params?: unknown[]): Promise<unknown>
  /** Statements of rows in one transaction, all or none. */
  executeBatch(statements: { sql: string; params?: unknown[] }[]): Promise<unknown>
  migrate(sql: string): Promise<unknown>
}

export interface CalendarSettings {
  get<T>(key: string, fallback: T): T
  set(key: string, value: unknown): Promise<void>
}

export interface CalendarLogger {
  info(message: unknown): void
  warn(message: unknown): void
}

export const EVENTS_DDL = `CREATE TABLE IF NOT EXISTS calendar_events (
  id TEXT PRIMARY KEY,
  task_id TEXT,
  title TEXT NOT NULL DEFAULT '',
  description TEXT NOT NULL DEFAULT '',
  start_at TEXT NOT NULL,
  end_at TEXT NOT NULL,
  all_day INTEGER NOT NULL DEFAULT 0,
  color TEXT NOT NULL DEFAULT '#6366f1',
  location TEXT NOT NULL DEFAULT '',
  is_deleted INTEGER NOT NULL DEFAULT 0,
  deleted_at TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
)`

// Row classes that the range reads and their partial indexes share: a
// query uses a partial index only when it repeats the index's condition
// term for term, so both are built from these texts.
// Not an override: written on an expression so that the series index, on
// which nearly every row has the same empty value, is not taken for it.
export const NOT_OVERRIDE = "COALESCE(series_id, '') = ''"
export const HAS_RULE = "(rrule IS NOT NULL AND rrule != '')"
/** Days an event may last and still be found by its start alone: a range read looks back this far. */
export const SHORT_SPAN_DAYS = 7
/** An event lasting longer than SHORT_SPAN_DAYS (an end that does not read as a time is not one). */
export const LONG_SPAN = `julianday(end_at) - julianday(start_at) > ${SHORT_SPAN_DAYS}`

/** The later additions, each its own statement, in their order (append only: a start applies the ones it lacks). */
export const EVENT_ADDITIONS = [
  'ALTER TABLE calendar_events ADD COLUMN is_deleted INTEGER NOT NULL DEFAULT 0',
  'ALTER TABLE calendar_events ADD COLUMN deleted_at TEXT',
  'ALTER TABLE calendar_events ADD COLUMN ical_uid TEXT',
  'CREATE INDEX IF NOT EXISTS idx_cal_start ON calendar_events(start_at)',
  'ALTER TABLE calendar_events ADD COLUMN tz TEXT',
  'ALTER TABLE calendar_events ADD COLUMN rrule TEXT',
  'ALTER TABLE calendar_events ADD COLUMN exdates TEXT',
  'ALTER TABLE calendar_events ADD COLUMN series_id TEXT',
  'ALTER TABLE calendar_events ADD COLUMN recurrence_id TEXT',
  'ALTER TABLE calendar_events ADD COLUMN reminder_minutes INTEGER',
  'CREATE INDEX IF NOT EXISTS idx_cal_series ON calendar_events(series_id)',
  `CREATE INDEX IF NOT EXISTS idx_cal_masters ON calendar_events(start_at) WHERE ${HAS_RULE} AND ${NOT_OVERRIDE}`,
  `CREATE INDEX IF NOT EXISTS idx_cal_long ON calendar_events(end_at) WHERE ${LONG_SPAN}`,
  // A master's bound (seriesLastEnd), kept on this device only: null for a
  // series without end and wherever it is not known yet, which reads as "may
  // run at any time after its start".
  'ALTER TABLE calendar_events ADD COLUMN last_end_at TEXT',
] as const

export const OCCURRENCE_CACHE_DDL = `CREATE TABLE IF NOT EXISTS calendar_occurrence_cache (
  key TEXT PRIMARY KEY,
  event_id TEXT NOT NULL,
  title TEXT NOT NULL DEFAULT '',
  start_at TEXT NOT NULL,
  end_at TEXT NOT NULL,
  all_day INTEGER NOT NULL DEFAULT 0,
  location TEXT NOT NULL DEFAULT '',
  reminder_minutes INTEGER,
  refreshed_at TEXT NOT NULL
)`

export const SOURCES_DDL = `CREATE TABLE IF NOT EXISTS calendar_sources (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL DEFAULT '',
  url TEXT NOT NULL DEFAULT '',
  color TEXT NOT NULL DEFAULT '#4f46e5',
  kind TEXT NOT NULL DEFAULT 'ics',
  country TEXT,
  enabled INTEGER NOT NULL DEFAULT 1,
  refresh_minutes INTEGER NOT NULL DEFAULT 360,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  deleted_at TEXT
)`

export const SOURCE_STATE_DDL = `CREATE TABLE IF NOT EXISTS calendar_source_state (
  source_id TEXT PRIMARY KEY,
  last_fetched_at TEXT,
  last_ok_at TEXT,
  last_error TEXT,
  etag TEXT,
  last_modified TEXT,
  event_count INTEGER NOT NULL DEFAULT 0,
  fail_count INTEGER NOT NULL DEFAULT 0
)`

export const EXTERNAL_EVENTS_DDL = `CREATE TABLE IF NOT EXISTS calendar_external_events (
  source_id TEXT NOT NULL,
  uid TEXT NOT NULL,
  recurrence_id TEXT NOT NULL DEFAULT '',
  title TEXT NOT NULL DEFAULT '',
  description TEXT NOT NULL DEFAULT '',
  location TEXT NOT NULL DEFAULT '',
  start_at TEXT NOT NULL,
  end_at TEXT NOT NULL,
  all_day INTEGER NOT NULL DEFAULT 0,
  tz TEXT,
  rrule TEXT NOT NULL DEFAULT '',
  exdates TEXT NOT NULL DEFAULT '',
  gen TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (source_id, uid, recurrence_id)
)`

export const EXTERNAL_INDEX_DDL = 'CREATE INDEX IF NOT EXISTS idx_cal_ext_start ON calendar_external_events(source_id, start_at)'

/** Runs statements one by one, ignoring each failure (an addition that is already there). */
export async function applyAdditions(db: CalendarDb, statements: readonly string[]): Promise<void> {
  for (const sql of statements) {
    try {
      await db.migrate(sql)
    } catch {
      /* already applied */
    }
  }
}

/** One live override per occurrence of a series: the data's own guard beside the editors' rule. */
export const OVERRIDE_ONCE_DDL =
  "CREATE UNIQUE INDEX IF NOT EXISTS idx_cal_override_once ON calendar_events(series_id, recurrence_id) WHERE series_id IS NOT NULL AND series_id != '' AND COALESCE(is_deleted, 0) = 0"

/**
 * Folds live overrides of one occurrence (same series, same original start)
 * into one: the last edited stays, the others are deleted with a purge
 * tombstone so that other devices drop them too. Answers the ids removed.
 */
export async function foldDuplicateOverrides(db: CalendarDb): Promise<string[]> {
  const rows = await db.query<{ id: string; series_id: string; recurrence_id: string | null; updated_at: string | null }>(
    "SELECT id, series_id, recurrence_id, updated_at FROM calendar_events WHERE series_id IS NOT NULL AND series_id != '' AND COALESCE(is_deleted, 0) = 0",
  )
  const groups = new Map<string, typeof rows>()
  for (const r of rows) {
    const at = parseInstant(r.recurrence_id)
    if (Number.isNaN(at)) continue
    const key = `${r.series_id}|${at}`
    const list = groups.get(key)
    if (list) list.push(r)
    else groups.set(key, [r])
  }
  const removed: string[] = []
  for (const list of groups.values()) {
    if (list.length < 2) continue
    list.sort((a, b) => ((b.updated_at ?? '') > (a.updated_at ?? '') ? 1 : (b.updated_at ?? '') < (a.updated_at ?? '') ? -1 : a.id < b.id ? -1 : 1))
    removed.push(...list.slice(1).map((r) => r.id))
  }
  if (removed.length === 0) return []
  for (let i = 0; i < removed.length; i += MIGRATION_BATCH) {
    const batch = removed.slice(i, i + MIGRATION_BATCH)
    await db.execute(`DELETE FROM calendar_events WHERE id IN (${marks(batch.length)})`, batch)
    await recordPurged('events', batch)
  }
  return removed
}

/**
 * Gives the masters with a COUNT or an UNTIL and no kept bound (rows written
 * before the bound was kept, by another device's sync, or whose timing an
 * edit changed) their bound, in one transaction; each write is guarded by the
 * values it was computed from. Answers how many were written.
 */
export async function fillSeriesBounds(db: CalendarDb): Promise<number> {
  const rows = await db.query(
    `SELECT * FROM calendar_events WHERE ${HAS_RULE} AND ${NOT_OVERRIDE} AND last_end_at IS NULL AND (rrule LIKE '%COUNT=%' OR rrule LIKE '%UNTIL=%')`,
  )
  const statements: { sql: string; params: unknown[] }[] = []
  for (const row of rows) {
    const end = seriesLastEnd(mapEvent(row))
    if (end === null) continue
    statements.push({
      sql: 'UPDATE calendar_events SET last_end_at = ? WHERE id = ? AND last_end_at IS NULL AND rrule IS ? AND start_at IS ? AND end_at IS ? AND all_day IS ? AND tz IS ?',
      params: [end, row.id, row.rrule, row.start_at, row.end_at, row.all_day, row.tz ?? null],
    })
  }
  if (statements.length > 0) await db.executeBatch(statements)
  return statements.length
}

/** Creates and migrates every table of the calendar, in the start-up order. */
export async function setupCalendarTables(db: CalendarDb, logger: CalendarLogger): Promise<void> {
  await db.migrate(EVENTS_DDL)
  await applyAdditions(db, EVENT_ADDITIONS)
  try {
    const folded = await foldDuplicateOverrides(db)
    if (folded.length > 0) logger.info(`folded ${folded.length} duplicate override(s) of recurring events`)
    await db.migrate(OVERRIDE_ONCE_DDL)
  } catch (err) {
    logger.warn(`override index: ${errorText(err)}`)
  }
  try {
    await fillSeriesBounds(db)
  } catch (err) {
    logger.warn(`series bounds: ${errorText(err)}`)
  }
  try {
    await db.migrate(OCCURRENCE_CACHE_DDL)
  } catch (err) {
    logger.warn(`occurrence cache table: ${errorText(err)}`)
  }
  for (const ddl of [SOURCES_DDL, SOURCE_STATE_DDL, EXTERNAL_EVENTS_DDL, EXTERNAL_INDEX_DDL]) {
    try {
      await db.migrate(ddl)
    } catch (err) {
      logger.warn(`external calendar table: ${errorText(err)}`)
    }
  }
}

export const ALL_DAY_FLOATING_SETTING = 'allDayFloatingV1'
const MIGRATION_BATCH = 200

/**
 * Converts all-day rows written before the floating convention (a start not
 * at UTC midnight) to the dates they covered on this device. Runs at every
 * start until it has succeeded once; each write is guarded by the values it
 * read, so an edit that came in between is kept.
 */
export async function migrateAllDayToFloating(db: CalendarDb, settings: CalendarSettings, logger: CalendarLogger, now = new Date()): Promise<void> {
  if (settings.get<unknown>(ALL_DAY_FLOATING_SETTING, false) === true) return
  try {
    const rows = await db.query<{ id: string; start_at: string; end_at: string }>('SELECT id, start_at, end_at FROM calendar_events WHERE all_day = 1')
    const old = rows.filter((r) => !Number.isNaN(parseInstant(r.start_at)) && !isFloatingAllDay(r.start_at))
    const at = now.toISOString()
    let n = 0
    for (let i = 0; i < old.length; i += MIGRATION_BATCH) {
      const batch = old.slice(i, i + MIGRATION_BATCH)
      for (const r of batch) {
        const days = eventDays({ startAt: r.start_at, endAt: r.end_at, allDay: 1 })
        const b = allDayBounds(days.first, days.last)
        await db.execute('UPDATE calendar_events SET start_at = ?, end_at = ?, updated_at = ? WHERE id = ? AND all_day = 1 AND start_at = ?', [b.startAt, b.endAt, at, r.id, r.start_at])
        n++
      }
      await enqueueSync(
        'events',
        batch.map((r) => r.id),
      )
    }
    if (n > 0) logger.info(`CAR-03: converted ${n} all-day event(s) to floating dates`)
    await settings.set(ALL_DAY_FLOATING_SETTING, true)
  } catch (err) {
    logger.warn(`CAR-03 all-day migration failed (will retry next start): ${errorText(err)}`)
  }
}
