import { describe, it, expect, beforeAll, beforeEach, vi } from 'vitest'
import { createPluginContext, type PluginContext } from '@/plugins/context'
import { queuedIds, tombstonesSince } from '@/services/sync/queue'
import { syncDb } from '@/services/sync/syncDb'
import { freshBackend } from '../plugins/support'
import { EventService } from '@/plugins-builtin/calendar/engine/eventService'
import { migrateAllDayToFloating, setupCalendarTables, ALL_DAY_FLOATING_SETTING } from '@/plugins-builtin/calendar/engine/schema'
import { expandEvents } from '@/plugins-builtin/calendar/engine/expand'
import { deleteOccurrence, updateOccurrence, type Scope } from '@/plugins-builtin/calendar/engine/recurringEdits'
import { refreshOccurrenceCache } from '@/plugins-builtin/calendar/engine/occurrenceCache'
import { localToInstant, changeZoneKeepingWallClock, gmtLabel, zoneChoices } from '@/plugins-builtin/calendar/engine/time'
import type { CalendarEvent } from '@/plugins-builtin/calendar/engine/model'
import type { EventPatch } from '@/plugins-builtin/calendar/engine/eventService'
import { createSaver } from '@/plugins-builtin/calendar/views/saving'
import { answerScope, scopeState } from '@/plugins-builtin/calendar/views/scopeDialog'

let ctx: PluginContext
let svc: EventService
const logger = { info: vi.fn(), warn: vi.fn() }

// One backend for the file (the sync tables are set up once per page load); each test starts with empty calendar tables.
beforeAll(async () => {
  await freshBackend()
  ctx = createPluginContext('com.zelk.calendar', '1.11.6')
})
beforeEach(async () => {
  await ctx.db.migrate(
    ['calendar_events', 'calendar_occurrence_cache', 'calendar_sources', 'calendar_source_state', 'calendar_external_events'].map((t) => `DROP TABLE IF EXISTS ${t};`).join('\n'),
  )
  await syncDb.execute('DELETE FROM sync_queue')
  await setupCalendarTables(ctx.db, logger)
  svc = new EventService(ctx.db)
})

const ms = Date.parse
const schema = () => ctx.db.query<{ name: string; sql: string }>("SELECT name, sql FROM sqlite_master WHERE name LIKE '%cal%' ORDER BY name")

describe('calendar tables', () => {
  it('has every column after a start, and a second start changes nothing', async () => {
    const cols = (await ctx.db.query<{ name: string }>('PRAGMA table_info(calendar_events)')).map((c) => c.name)
    expect(cols).toEqual([
      'id', 'task_id', 'title', 'description', 'start_at', 'end_at', 'all_day', 'color', 'location', 'is_deleted', 'deleted_at',
      'created_at', 'updated_at', 'ical_uid', 'tz', 'rrule', 'exdates', 'series_id', 'recurrence_id', 'reminder_minutes', 'last_end_at',
    ])
    const before = await schema()
    expect(before.map((r) => r.name)).toEqual(expect.arrayContaining(['calendar_occurrence_cache', 'calendar_sources', 'calendar_source_state', 'calendar_external_events', 'idx_cal_start', 'idx_cal_series', 'idx_cal_ext_start']))
    await setupCalendarTables(ctx.db, logger)
    expect(await schema()).toEqual(before)
  })

  it('converts old all-day rows to floating dates once, guarded by the value read', async () => {
    vi.stubEnv('TZ', 'Asia/Ho_Chi_Minh')
    await ctx.db.execute("INSERT INTO calendar_events (id, start_at, end_at, all_day) VALUES ('a', '2024-03-09T17:00:00.000Z', '2024-03-10T16:59:00.000Z', 1), ('b', '2024-03-10T00:00:00.000Z', '2024-03-10T23:59:00.000Z', 1)")
    const settings = { store: new Map<string, unknown>(), get<T>(k: string, d: T): T { return (this.store.has(k) ? this.store.get(k) : d) as T }, async set(k: string, v: unknown) { this.store.set(k, v) } }
    await migrateAllDayToFloating(ctx.db, settings, logger)
    const rows = await ctx.db.query('SELECT id, start_at, end_at FROM calendar_events ORDER BY id')
    expect(rows.map((r) => [r.id, r.start_at, r.end_at])).toEqual([
      ['a', '2024-03-10T00:00:00.000Z', '2024-03-10T23:59:00.000Z'],
      ['b', '2024-03-10T00:00:00.000Z', '2024-03-10T23:59:00.000Z'],
    ])
    expect(logger.info).toHaveBeenCalledWith('CAR-03: converted 1 all-day event(s) to floating dates')
    expect(settings.store.get(ALL_DAY_FLOATING_SETTING)).toBe(true)
    expect(await queuedIds('events')).toEqual(['a'])
    vi.unstubAllEnvs()
  })
})

describe('EventService', () => {
  it.each([
    [{ allDay: 1 }, null],
    [{ allDay: 0 }, Intl.DateTimeFormat().resolvedOptions().timeZone],
    [{ allDay: 0, tz: null }, null],
    [{ allDay: 0, tz: 'Europe/Berlin' }, 'Europe/Berlin'],
  ] as const)('creates %j with the zone %s', async (input, tz) => {
    const e = await svc.createEvent({ ...input, startAt: '2024-03-10T00:00:00.000Z' })
    expect((await svc.getEvent(e.id))?.tz).toBe(tz)
    expect(e).toMatchObject({ title: 'New event', color: '#4f46e5', rrule: null })
  })

  it('reads the rows a range needs', async () => {
    const add = (id: string, f: Partial<CalendarEvent>) => svc.createEvent({ id, startAt: '2024-03-10T09:00:00.000Z', endAt: '2024-03-10T10:00:00.000Z', ...f })
    await add('in', {})
    await add('before', { startAt: '2024-02-01T09:00:00.000Z', endAt: '2024-02-01T10:00:00.000Z' })
    await add('after', { startAt: '2024-05-01T09:00:00.000Z', endAt: '2024-05-01T10:00:00.000Z' })
    await add('allday', { allDay: 1, startAt: '2024-03-31T00:00:00.000Z', endAt: '2024-03-31T23:59:00.000Z' })
    await add('master', { startAt: '2020-01-06T09:00:00.000Z', rrule: 'FREQ=WEEKLY' })
    await add('ov', { seriesId: 'master', recurrenceId: '2020-01-13T09:00:00.000Z' })
    await add('gone', { startAt: '2020-01-06T09:00:00.000Z', rrule: 'FREQ=DAILY' })
    await add('gone-ov', { seriesId: 'gone', recurrenceId: '2020-01-07T09:00:00.000Z' })
    await svc.deleteEvent('gone')
    const rows = await svc.getEventsInRange('2024-03-01T00:00:00.000Z', '2024-03-31T00:00:00.000Z', { first: '2024-03-01', last: '2024-03-31' })
    expect(rows.map((r) => r.id).sort()).toEqual(['allday', 'in', 'master', 'ov'])
  })

  it('applies remote records without erasing fields an older client left out', async () => {
    await svc.createEvent({ id: 'r', startAt: '2024-03-10T09:00:00.000Z', rrule: 'FREQ=DAILY', reminderMinutes: 15 })
    await svc.upsertFromRemote({ id: 'r', title: 'From afar', start_at: '2024-03-11T09:00:00.000Z', end_at: '2024-03-11T10:00:00.000Z', updated_at: '2024-03-12T00:00:00.000Z' })
    expect(await svc.getEvent('r')).toMatchObject({ title: 'From afar', rrule: 'FREQ=DAILY', reminderMinutes: 15 })
    expect(await queuedIds('events')).toContain('r')
    await svc.upsertFromRemote({ id: 'r', title: 'x', rrule: null, tz: '', reminder_minutes: 'soon', exdates: null, series_id: null, recurrence_id: null, ical_uid: null })
    expect(await svc.getEvent('r')).toMatchObject({ rrule: null, tz: null, reminderMinutes: null })
  })

  it('restores an override by removing only its instant, and a master with the overrides trashed with it', async () => {
    await svc.createEvent({ id: 'm', startAt: '2024-03-04T09:00:00.000Z', rrule: 'FREQ=DAILY', exdates: JSON.stringify(['2024-03-05T09:00:00Z', '2024-03-06T09:00:00.000Z']) })
    await svc.createEvent({ id: 'o1', seriesId: 'm', recurrenceId: '2024-03-05T09:00:00.000Z', startAt: '2024-03-05T11:00:00.000Z' })
    await svc.createEvent({ id: 'o2', seriesId: 'm', recurrenceId: '2024-03-07T09:00:00.000Z', startAt: '2024-03-07T11:00:00.000Z' })
    await svc.deleteEvent('o1')
    await svc.restoreEvent('o1')
    expect((await svc.getEvent('m'))?.exdates).toBe(JSON.stringify(['2024-03-06T09:00:00.000Z']))
    await svc.deleteEvent('o2', '2024-03-01T00:00:00.000Z')
    await svc.deleteSeries('m')
    await svc.restoreEvent('m')
    const rows = await ctx.db.query('SELECT id, is_deleted FROM calendar_events ORDER BY id')
    expect(rows.map((r) => [r.id, r.is_deleted])).toEqual([['m', 0], ['o1', 0], ['o2', 1]])
  })

  it('purges from remote only what is in the trash', async () => {
    await svc.createEvent({ id: 'live', startAt: '2024-03-10T09:00:00.000Z' })
    await svc.createEvent({ id: 'bin', startAt: '2024-03-10T09:00:00.000Z' })
    await svc.softDeleteFromRemote('bin', ms('2024-03-11T00:00:00Z'))
    await svc.purgeFromRemote('live')
    await svc.purgeFromRemote('bin')
    expect((await ctx.db.query('SELECT id FROM calendar_events')).map((r) => r.id)).toEqual(['live'])
  })
})

describe('recurring edits', () => {
  // Weekly on Monday 09:00 UTC from 4 March 2024, ten times; the third occurrence (18 March) moves to Tuesday 10:00.
  const M = 'm'
  const third = '2024-03-18T09:00:00.000Z'
  const patch = { startAt: '2024-03-19T10:00:00.000Z', endAt: '2024-03-19T11:00:00.000Z' }
  const seed = async () => {
    await svc.createEvent({ id: M, title: 'Standup', startAt: '2024-03-04T09:00:00.000Z', endAt: '2024-03-04T10:00:00.000Z', tz: 'UTC', rrule: 'FREQ=WEEKLY;BYDAY=MO;COUNT=10', exdates: JSON.stringify(['2024-04-01T09:00:00.000Z']) })
    await svc.createEvent({ id: 'late', seriesId: M, recurrenceId: '2024-04-08T09:00:00.000Z', startAt: '2024-04-08T13:00:00.000Z', endAt: '2024-04-08T14:00:00.000Z', tz: 'UTC', title: 'Late standup' })
  }
  const occurrences = async () => expandEvents(await svc.getEventsInRange('2024-03-01T00:00:00.000Z', '2024-06-01T00:00:00.000Z'), ms('2024-03-01T00:00:00Z'), ms('2024-06-01T00:00:00Z'), { zone: 'UTC' })
  const find = async (key: string) => (await occurrences()).find((o) => o.key === key)!
  const live = async () => (await ctx.db.query<Record<string, unknown>>('SELECT * FROM calendar_events WHERE is_deleted = 0 ORDER BY created_at, id'))

  it.each<[Scope, (rows: Record<string, unknown>[], key: string | null) => void]>([
    [
      'this',
      (rows, key) => {
        expect(key).toBe(`${M}::${third}`)
        expect(rows.find((r) => r.id === M)?.rrule).toBe('FREQ=WEEKLY;BYDAY=MO;COUNT=10')
        const ov = rows.find((r) => r.recurrence_id === third)
        expect(ov).toMatchObject({ series_id: M, start_at: patch.startAt, title: 'Standup', ical_uid: null })
      },
    ],
    [
      'all',
      (rows, key) => {
        expect(key).toBe(`${M}::2024-03-19T10:00:00.000Z`)
        expect(rows.find((r) => r.id === M)).toMatchObject({ start_at: '2024-03-05T10:00:00.000Z', end_at: '2024-03-05T11:00:00.000Z', rrule: 'FREQ=WEEKLY;BYDAY=TU;COUNT=10', exdates: JSON.stringify(['2024-04-02T10:00:00.000Z']) })
        expect(rows.find((r) => r.id === 'late')?.recurrence_id).toBe('2024-04-09T10:00:00.000Z')
      },
    ],
    [
      'following',
      (rows, key) => {
        const master = rows.find((r) => r.id === M)
        expect(master).toMatchObject({ rrule: 'FREQ=WEEKLY;BYDAY=MO;UNTIL=20240318T085959Z', exdates: null, start_at: '2024-03-04T09:00:00.000Z' })
        const next = rows.find((r) => r.id !== M && r.id !== 'late' && !r.series_id)!
        expect(next).toMatchObject({ start_at: patch.startAt, rrule: 'FREQ=WEEKLY;BYDAY=TU;COUNT=8', exdates: JSON.stringify(['2024-04-02T10:00:00.000Z']), title: 'Standup' })
        expect(key).toBe(`${String(next.id)}::${patch.startAt}`)
        expect(rows.find((r) => r.id === 'late')).toMatchObject({ series_id: next.id, recurrence_id: '2024-04-09T10:00:00.000Z' })
      },
    ],
  ])('moves the third Monday to Tuesday 10:00 with "%s"', async (scope, check) => {
    await seed()
    const key = await updateOccurrence({ service: svc }, await find(`${M}::${third}`), patch, scope)
    check(await live(), key)
    // Every scope shows a Tuesday 19 March 10:00 occurrence afterwards.
    expect((await occurrences()).some((o) => o.startAt === patch.startAt)).toBe(true)
  })

  it('keeps the key and updates only the master for a title change of all', async () => {
    await seed()
    expect(await updateOccurrence({ service: svc }, await find(`${M}::${third}`), { title: 'Daily' }, 'all')).toBe(`${M}::${third}`)
    expect((await live()).filter((r) => r.title === 'Daily').map((r) => r.id)).toEqual([M])
  })

  it('treats "following" on the first occurrence as "all", and a "this" rule change as "all"', async () => {
    await seed()
    const first = `${M}::2024-03-04T09:00:00.000Z`
    await updateOccurrence({ service: svc }, await find(first), { location: 'Room 2' }, 'following')
    expect((await live()).filter((r) => !r.series_id).length).toBe(1)
    await updateOccurrence({ service: svc }, await find(`${M}::${third}`), { rrule: 'FREQ=WEEKLY;BYDAY=MO;COUNT=3' }, 'this')
    expect((await live()).find((r) => r.id === M)?.rrule).toBe('FREQ=WEEKLY;BYDAY=MO;COUNT=3')
  })

  it('removes the rule with "all": overrides trashed, removed instants cleared, the master id as key', async () => {
    await seed()
    expect(await updateOccurrence({ service: svc }, await find(`${M}::${third}`), { rrule: null }, 'all')).toBe(M)
    expect((await live()).map((r) => [r.id, r.rrule, r.exdates])).toEqual([[M, null, null]])
  })

  it('keeps the length in days of an all-day series moved with "all"', async () => {
    await svc.createEvent({ id: 'ad', allDay: 1, startAt: '2024-03-04T00:00:00.000Z', endAt: '2024-03-05T23:59:00.000Z', rrule: 'FREQ=WEEKLY' })
    const occ = (await occurrences()).find((o) => o.key === 'ad::2024-03-11T00:00:00.000Z')!
    await updateOccurrence({ service: svc }, occ, { startAt: '2024-03-13T00:00:00.000Z', endAt: '2024-03-14T23:59:00.000Z' }, 'all')
    expect(await svc.getEvent('ad')).toMatchObject({ startAt: '2024-03-06T00:00:00.000Z', endAt: '2024-03-07T23:59:00.000Z', rrule: 'FREQ=WEEKLY' })
  })

  it.each<[Scope, string[]]>([
    ['this', ['2024-03-04', '2024-03-11', '2024-03-25', '2024-04-08', '2024-04-15', '2024-04-22', '2024-04-29', '2024-05-06']],
    ['following', ['2024-03-04', '2024-03-11']],
    ['all', []],
  ])('deletes the third occurrence with "%s"', async (scope, days) => {
    await seed()
    await deleteOccurrence({ service: svc }, await find(`${M}::${third}`), scope)
    expect((await occurrences()).map((o) => o.startAt.slice(0, 10))).toEqual(days)
  })

  it('deletes an overridden occurrence with "this" and brings it back when the override is restored', async () => {
    await seed()
    const key = `${M}::2024-04-08T09:00:00.000Z`
    await deleteOccurrence({ service: svc }, await find(key), 'this')
    expect((await occurrences()).some((o) => o.key === key)).toBe(false)
    await svc.restoreEvent('late')
    expect((await find(key)).startAt).toBe('2024-04-08T13:00:00.000Z')
  })

  it('fills the occurrence cache for 14 days and replaces it whole', async () => {
    const now = ms('2024-03-10T12:00:00Z')
    await svc.createEvent({ id: 'd', startAt: '2024-01-01T08:00:00.000Z', endAt: '2024-01-01T09:00:00.000Z', tz: 'UTC', rrule: 'FREQ=DAILY' })
    await svc.createEvent({ id: 'plain', startAt: '2024-03-11T08:00:00.000Z' })
    expect(await refreshOccurrenceCache(svc, now)).toBe(15)
    await svc.updateEvent('d', { rrule: 'FREQ=WEEKLY' })
    await refreshOccurrenceCache(svc, now)
    const rows = await ctx.db.query<{ key: string }>('SELECT key FROM calendar_occurrence_cache ORDER BY start_at')
    expect(rows.map((r) => r.key)).toEqual(['d::2024-03-11T08:00:00.000Z', 'd::2024-03-18T08:00:00.000Z'])
  })

  it('writes only the cache rows that changed', async () => {
    const row = (key: string, title = 'Họp') => ({ key, event_id: 'e', title, start_at: key, end_at: key, all_day: 0, location: '', reminder_minutes: null })
    const cache = () => ctx.db.query<{ key: string; title: string; refreshed_at: string }>('SELECT key, title, refreshed_at FROM calendar_occurrence_cache ORDER BY key')
    const steps: { entries: ReturnType<typeof row>[]; at: string; counts: { written: number; deleted: number }; rows: [string, string, string][] }[] = [
      { entries: [row('a'), row('b')], at: 't1', counts: { written: 2, deleted: 0 }, rows: [['a', 'Họp', 't1'], ['b', 'Họp', 't1']] },
      { entries: [row('a'), row('b')], at: 't2', counts: { written: 0, deleted: 0 }, rows: [['a', 'Họp', 't1'], ['b', 'Họp', 't1']] },
      { entries: [row('a', 'Họp nhóm'), row('c')], at: 't3', counts: { written: 2, deleted: 1 }, rows: [['a', 'Họp nhóm', 't3'], ['c', 'Họp', 't3']] },
      { entries: [], at: 't4', counts: { written: 0, deleted: 2 }, rows: [] },
    ]
    for (const s of steps) {
      expect(await svc.writeOccurrenceCache(s.entries, s.at)).toEqual(s.counts)
      expect((await cache()).map((r) => [r.key, r.title, r.refreshed_at])).toEqual(s.rows)
    }
    // More rows than one statement takes: still one transaction (and one
    // audit entry) per write, and nothing written when nothing changed.
    const batches = vi.spyOn(ctx.db, 'executeBatch')
    const singles = vi.spyOn(ctx.db, 'execute')
    const many = Array.from({ length: 450 }, (_, i) => row(`k${String(i).padStart(3, '0')}`))
    expect(await svc.writeOccurrenceCache(many, 't5')).toEqual({ written: 450, deleted: 0 })
    expect(await svc.writeOccurrenceCache(many.slice(0, 10), 't6')).toEqual({ written: 0, deleted: 440 })
    expect(await svc.writeOccurrenceCache(many.slice(0, 10), 't7')).toEqual({ written: 0, deleted: 0 })
    expect(batches.mock.calls.map(([s]) => s.length)).toEqual([3, 3])
    expect(singles).not.toHaveBeenCalled()
    batches.mockRestore()
    singles.mockRestore()
    expect((await cache()).length).toBe(10)
  })
})

// An occurrence of a series has at most one override: the editors' saves
// run one after another, a stale occurrence read finds the override stored
// meanwhile, the table refuses a second live one, a store that already holds
// doubles folds them at start, and sync and the trash keep to the rule.
describe('one override per occurrence', () => {
  beforeEach(async () => {
    await syncDb.execute('DELETE FROM sync_tombstones')
    // Weekly on Monday 09:00 UTC from 4 March 2024.
    await svc.createEvent({ id: 'm', title: 'Standup', startAt: '2024-03-04T09:00:00.000Z', endAt: '2024-03-04T10:00:00.000Z', tz: 'UTC', rrule: 'FREQ=WEEKLY;BYDAY=MO' })
  })
  const from = Date.parse('2024-03-01T00:00:00Z')
  const to = Date.parse('2024-05-01T00:00:00Z')
  const occurrences = async () => expandEvents(await svc.getEventsInRange(new Date(from).toISOString(), new Date(to).toISOString()), from, to, { zone: 'UTC' })
  const occ = async (start: string) => (await occurrences()).find((o) => o.originalStart === start)!
  const overrides = () => ctx.db.query<{ id: string; recurrence_id: string; title: string }>("SELECT id, recurrence_id, title FROM calendar_events WHERE series_id = 'm' AND is_deleted = 0 ORDER BY recurrence_id")
  const third = '2024-03-18T09:00:00.000Z'
  const override = (id: string, recurrenceId: string, f: Record<string, unknown> = {}) =>
    svc.createEvent({ id, seriesId: 'm', recurrenceId, startAt: recurrenceId, endAt: recurrenceId, tz: 'UTC', title: id, ...f })

  it('a second "this" save through an occurrence read before the first one updates the override it made', async () => {
    const stale = await occ(third)
    expect(stale.isOverride).toBeFalsy()
    await updateOccurrence({ service: svc }, stale, { title: 'Renamed' }, 'this')
    await updateOccurrence({ service: svc }, stale, { title: 'Renamed again' }, 'this')
    expect((await overrides()).map((r) => [r.recurrence_id, r.title])).toEqual([[third, 'Renamed again']])
    expect((await occurrences()).filter((o) => o.originalStart === third)).toHaveLength(1)
  })

  it.each<[string, string]>([
    ['a week later', '2024-03-25T09:00:00.000Z'],
    ['a week earlier', '2024-03-11T09:00:00.000Z'],
  ])('moving a series with overrides on following weeks by "all" %s keeps every override', async (_, newStart) => {
    await override('o1', '2024-03-11T09:00:00.000Z')
    await override('o2', '2024-03-18T09:00:00.000Z')
    await override('o3', '2024-03-25T09:00:00.000Z')
    const shift = Date.parse(newStart) - Date.parse(third)
    await updateOccurrence({ service: svc }, await occ(third), { startAt: newStart, endAt: new Date(Date.parse(newStart) + 3_600_000).toISOString() }, 'all')
    const moved = (at: string) => new Date(Date.parse(at) + shift).toISOString()
    expect((await overrides()).map((r) => [r.id, r.recurrence_id])).toEqual([
      ['o1', moved('2024-03-11T09:00:00.000Z')],
      ['o2', moved('2024-03-18T09:00:00.000Z')],
      ['o3', moved('2024-03-25T09:00:00.000Z')],
    ])
  })

  it('the table refuses a second live override of one occurrence, and takes one beside a trashed one', async () => {
    await override('a', third)
    await expect(override('b', third)).rejects.toThrow()
    await svc.deleteEvent('a')
    await override('c', third)
    expect((await overrides()).map((r) => r.id)).toEqual(['c'])
  })

  it('folds the doubles a store already holds at start: the last edited stays, the others leave a purge tombstone', async () => {
    await ctx.db.migrate('DROP INDEX idx_cal_override_once')
    await override('old', third, { title: 'first save' })
    await override('new', third, { title: 'second save' })
    await override('other', '2024-03-25T09:00:00.000Z')
    await ctx.db.execute("UPDATE calendar_events SET updated_at = '2024-03-01T00:00:00.000Z' WHERE id = 'old'")
    await setupCalendarTables(ctx.db, logger)
    expect((await overrides()).map((r) => [r.id, r.title])).toEqual([['new', 'second save'], ['other', 'other']])
    expect((await tombstonesSince(0)).map((t) => [t.entity_type, t.entity_id])).toEqual([['events_purged', 'old']])
    await expect(override('again', third)).rejects.toThrow()
  })

  it.each<[string, string, string]>([
    ['a later remote edit replaces the local override', '2030-01-01T00:00:00.000Z', 'remote'],
    ['an earlier remote edit is dropped', '2000-01-01T00:00:00.000Z', 'local'],
  ])('sync: %s', async (_, updatedAt, kept) => {
    await override('local', third)
    await svc.upsertFromRemote({ id: 'remote', title: 'remote', series_id: 'm', recurrence_id: third, start_at: third, end_at: third, updated_at: updatedAt, created_at: updatedAt })
    expect((await overrides()).map((r) => r.id)).toEqual([kept])
    const purged = (await tombstonesSince(0)).map((t) => t.entity_id)
    expect(purged).toEqual(kept === 'remote' ? ['local'] : [])
  })

  it('restoring a trashed override puts the live one of its occurrence in the trash', async () => {
    await override('was', third)
    await svc.deleteEvent('was')
    await override('now', third)
    await svc.restoreEvent('was')
    expect((await overrides()).map((r) => r.id)).toEqual(['was'])
    expect((await svc.listTrashed()).map((r) => r.id)).toEqual(['now'])
  })
})

describe('the editors\' saves of a recurring occurrence', () => {
  const flush = () => new Promise((r) => setTimeout(r, 0))

  it('a draft save arriving as the dismissed question closes runs after the first save and sees its override', async () => {
    const calls: [string, EventPatch, Scope][] = []
    let occurrence = { key: 'm::x', recurring: true, isOverride: false }
    let release: () => void = () => {}
    const store = {
      activeKey: 'm::x',
      findOccurrence: (key: string | null) => (key === occurrence.key ? { ...occurrence } : null),
      updateOccurrence: async (key: string, patch: EventPatch, scope: Scope) => {
        calls.push([key, patch, scope])
        await new Promise<void>((r) => (release = r))
        occurrence = { ...occurrence, isOverride: true }
        return key
      },
    }
    const saver = createSaver(store)
    const first = saver.save({ title: 'A' }, 'draft')
    await flush()
    expect(scopeState.current?.purpose).toBe('edit')
    void saver.save({ description: 'typed while asked' }, 'draft')
    answerScope(null)
    await flush()
    const second = saver.save({ title: 'AB' }, 'draft')
    await flush()
    // The second save waits for the first one's write and reload.
    expect(calls).toEqual([['m::x', { title: 'A', description: 'typed while asked' }, 'this']])
    release()
    await first
    await flush()
    expect(calls[1]).toEqual(['m::x', { title: 'AB' }, 'this'])
    release()
    await second
    expect(scopeState.current).toBeNull()
  })

  it('a save queued behind one that gave the occurrence a new key reaches it under that key', async () => {
    const seen: string[] = []
    const keys = new Set(['m::1'])
    const store = {
      activeKey: 'm::1',
      findOccurrence: (key: string | null) => (key && keys.has(key) ? { key, recurring: false } : null),
      updateOccurrence: async (key: string) => {
        seen.push(key)
        keys.delete(key)
        keys.add('m::2')
        return 'm::2'
      },
    }
    const saver = createSaver(store)
    await Promise.all([saver.save({ startAt: 'x' }, 'edit'), saver.save({ title: 'y' }, 'edit')])
    expect(seen).toEqual(['m::1', 'm::2'])
  })

  it.each([
    ['the selection follows the split series', false, null, ['n::3', 'following']],
    ['another occurrence was clicked while it saved', true, 'asked', ['m::5', 'all']],
  ])('"this and following", then a second change, when %s', async (_name, clickElsewhere, question, second) => {
    // The store as the view has it: a split moves the selection to the new
    // series' key, and the view tells the saver of every selection change.
    const calls: [string, Scope][] = []
    const recurring = new Set(['m::3', 'n::3', 'm::5'])
    const store = {
      activeKey: 'm::3' as string | null,
      findOccurrence: (key: string | null) => (key && recurring.has(key) ? { key, recurring: true } : null),
      updateOccurrence: async (key: string, _patch: EventPatch, scope: Scope) => {
        calls.push([key, scope])
        const next = key === 'm::3' && scope === 'following' ? 'n::3' : key
        if (store.activeKey === key) select(next)
        await flush()
        return next
      },
    }
    const saver = createSaver(store)
    const select = (k: string | null) => {
      store.activeKey = k
      saver.selected(k)
    }
    const first = saver.save({ title: 'Renamed' }, 'edit')
    await flush()
    answerScope('following')
    // A click while the split is being written.
    while (calls.length === 0) await Promise.resolve()
    if (clickElsewhere) select('m::5')
    await first
    const next = saver.save({ location: 'Room 2' }, 'edit')
    await flush()
    expect(scopeState.current ? 'asked' : null).toBe(question)
    if (scopeState.current) answerScope('all')
    await next
    expect(calls).toEqual([['m::3', 'following'], second])
  })

  it('a save that finishes after another day was selected (the scope forgotten) ends without an error', async () => {
    let release: () => void = () => {}
    const store = {
      activeKey: 'm::x',
      findOccurrence: (key: string | null) => (key === 'm::x' ? { key, recurring: true } : null),
      updateOccurrence: async (key: string) => {
        await new Promise<void>((r) => (release = r))
        return key
      },
    }
    const saver = createSaver(store)
    const saved = saver.save({ title: 'A' }, 'edit')
    await flush()
    answerScope('this')
    await flush()
    saver.forget()
    release()
    await expect(saved).resolves.toBe('m::x')
    expect(saver.rememberedFor('m::x')).toBeNull()
  })
})

describe('zone helpers', () => {
  it.each([
    ['2024-07-01', '10:00', 'America/New_York', '2024-07-01T14:00:00.000Z'],
    ['2024-03-10', '02:30', 'America/New_York', '2024-03-10T06:30:00.000Z'],
    ['2024-11-03', '01:30', 'America/New_York', '2024-11-03T05:30:00.000Z'],
    ['2024-03-31', '02:30', 'Europe/Berlin', '2024-03-31T01:30:00.000Z'],
    ['2024-10-27', '02:30', 'Europe/Berlin', '2024-10-27T01:30:00.000Z'],
    ['2024-03-10', '09:00', 'Asia/Ho_Chi_Minh', '2024-03-10T02:00:00.000Z'],
  ])('turns %s %s in %s into %s', (date, time, zone, want) => {
    expect(new Date(localToInstant(date, time, zone)!).toISOString()).toBe(want)
  })

  it('refuses an unknown zone and keeps the wall clock when the zone changes', () => {
    expect(localToInstant('2024-03-10', '09:00', 'Mars/Olympus')).toBeNull()
    const ev = { startAt: '2024-03-10T02:00:00.000Z', endAt: '2024-03-10T03:00:00.000Z', allDay: 0, tz: 'Asia/Ho_Chi_Minh' }
    expect(changeZoneKeepingWallClock(ev, 'Europe/Berlin')).toEqual({ startAt: '2024-03-10T08:00:00.000Z', endAt: '2024-03-10T09:00:00.000Z', tz: 'Europe/Berlin' })
    expect(changeZoneKeepingWallClock(ev, 'Nowhere/Else')).toBeNull()
  })

  it.each([
    [7 * 3_600_000, 'GMT+7'],
    [-3.5 * 3_600_000, 'GMT\u22123:30'],
    [5.75 * 3_600_000, 'GMT+5:45'],
    [0, 'GMT'],
  ])('labels the offset %i as %s', (off, label) => {
    expect(gmtLabel(off)).toBe(label)
  })

  it('offers the event zone first, then the device zone, then the fixed list, each once', () => {
    const list = zoneChoices('Europe/Berlin', 'Asia/Ho_Chi_Minh')
    expect(list.slice(0, 3)).toEqual(['Europe/Berlin', 'Asia/Ho_Chi_Minh', 'UTC'])
    expect(new Set(list).size).toBe(list.length)
  })
})
