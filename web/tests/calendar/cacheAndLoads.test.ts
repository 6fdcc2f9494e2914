// The occurrence cache written per change, in one batch of the rows that
// changed, by refreshes that never write what an earlier read saw after a
// later one; the store's range loads, which leave the cache alone, read a
// range asked for twice once, do not bring back rows that a write changed
// while they were read, and keep the month worked out when the rows read are
// the ones held.
import { describe, it, expect, beforeAll, beforeEach, afterEach, vi } from 'vitest'
import { createPluginContext, type PluginContext } from '@/plugins/context'
import { syncDb } from '@/services/sync/syncDb'
import { freshBackend, type Recorded } from '../plugins/support'
import { EventService, type EventPatch } from '@/plugins-builtin/calendar/engine/eventService'
import { setupCalendarTables } from '@/plugins-builtin/calendar/engine/schema'
import { expandEvents } from '@/plugins-builtin/calendar/engine/expand'
import { updateOccurrence } from '@/plugins-builtin/calendar/engine/recurringEdits'
import { createCacheRefresher, refreshOccurrenceCache } from '@/plugins-builtin/calendar/engine/occurrenceCache'
import type { CalendarEvent } from '@/plugins-builtin/calendar/engine/model'
import { setCalendarRuntime } from '@/plugins-builtin/calendar/runtime'
import { useCalendarStore } from '@/plugins-builtin/calendar/store'

let backend: Recorded
let ctx: PluginContext
let svc: EventService
const logger = { info: vi.fn(), warn: vi.fn() }

beforeAll(async () => {
  backend = await freshBackend()
  ctx = createPluginContext('com.zelk.calendar', '1.11.6')
})
beforeEach(async () => {
  await ctx.db.migrate(['calendar_events', 'calendar_occurrence_cache'].map((t) => `DROP TABLE IF EXISTS ${t};`).join('\n'))
  await syncDb.execute('DELETE FROM sync_queue')
  await setupCalendarTables(ctx.db, logger)
  svc = new EventService(ctx.db)
})
afterEach(() => setCalendarRuntime(null))

const DAY = 86_400_000
const iso = (ms: number) => new Date(ms).toISOString()
const cacheRows = () => ctx.db.query<{ key: string; event_id: string; title: string }>('SELECT key, event_id, title FROM calendar_occurrence_cache ORDER BY key')
const cacheAudits = () => backend.calls.filter(([cmd, a]) => cmd === 'audit_log_write' && String(a.resource).includes('calendar_occurrence_cache'))

/** A gate that holds the next call made through it once armed, until `open`; `reached` tells that the call got there. */
function gate() {
  let opened: () => void = () => {}
  const wait = new Promise<void>((resolve) => (opened = resolve))
  const g = {
    armed: false,
    reached: false,
    arm: () => (g.armed = true),
    open: () => opened(),
    async pass() {
      if (!g.armed) return
      g.armed = false
      g.reached = true
      await wait
    },
  }
  return g
}

describe('occurrence cache', () => {
  // The cache holds from a day before `now` to 14 days after.
  const now = Date.parse('2024-03-10T12:00:00.000Z')
  const from = now - DAY

  it('holds the occurrences that meet its window, across both edges', async () => {
    const add = (id: string, f: Partial<CalendarEvent> & { startAt: string }) => svc.createEvent({ id, tz: 'UTC', endAt: iso(Date.parse(f.startAt) + 3_600_000), ...f })
    // Two-day occurrences every week: the one of 9 March started before the window (from noon
    // that day) and runs into it, the one of 23 March runs past its end (noon on 24 March).
    await add('crosses', { startAt: iso(from - DAY / 2 - 7 * DAY), endAt: iso(from + DAY + DAY / 2 - 7 * DAY), rrule: 'FREQ=WEEKLY' })
    // A series starting after the window, one of its occurrences moved into it.
    await add('later', { startAt: '2024-04-01T09:00:00.000Z', rrule: 'FREQ=WEEKLY' })
    await add('later-moved', { seriesId: 'later', recurrenceId: '2024-04-08T09:00:00.000Z', startAt: '2024-03-12T09:00:00.000Z' })
    // A series that ended before the window, and a plain event in it.
    await add('ended', { startAt: '2024-02-01T09:00:00.000Z', rrule: 'FREQ=DAILY;COUNT=3' })
    await add('plain', { startAt: '2024-03-11T09:00:00.000Z' })
    await refreshOccurrenceCache(svc, now)
    expect((await cacheRows()).map((r) => [r.key, r.event_id])).toEqual([
      ['crosses::2024-03-09T00:00:00.000Z', 'crosses'],
      ['crosses::2024-03-16T00:00:00.000Z', 'crosses'],
      ['crosses::2024-03-23T00:00:00.000Z', 'crosses'],
      ['later::2024-04-08T09:00:00.000Z', 'later-moved'],
    ])
  })

  it('writes an edit of one occurrence as one batch of one row, with one audit entry, and a refresh with no change writes nothing', async () => {
    await svc.createEvent({ id: 'd', title: 'Standup', tz: 'UTC', startAt: '2024-03-01T08:00:00.000Z', endAt: '2024-03-01T08:15:00.000Z', rrule: 'FREQ=DAILY' })
    await refreshOccurrenceCache(svc, now)
    expect(await cacheRows()).toHaveLength(15)
    const occ = expandEvents(await svc.getRecurringRows(iso(from), iso(now + 14 * DAY)), from, now + 14 * DAY, { zone: 'UTC' })[3]!
    await updateOccurrence({ service: svc }, occ, { title: 'Standup, later' } satisfies EventPatch, 'this')

    const batches = vi.spyOn(ctx.db, 'executeBatch')
    const audits = cacheAudits().length
    await refreshOccurrenceCache(svc, now)
    expect(batches.mock.calls.map(([statements]) => statements.length)).toEqual([1])
    expect(batches.mock.calls[0]![0][0]!.sql).toMatch(/^INSERT OR REPLACE INTO calendar_occurrence_cache .* VALUES \([^)]*\)$/)
    expect(cacheAudits().length - audits).toBe(1)
    expect((await cacheRows()).filter((r) => r.title !== 'Standup').map((r) => [r.key, r.title])).toEqual([[occ.key, 'Standup, later']])

    await refreshOccurrenceCache(svc, now)
    expect(batches).toHaveBeenCalledTimes(1)
    expect(cacheAudits().length - audits).toBe(1)
    batches.mockRestore()
  })

  it('refreshes again after a change made while a refresh read, so the cache ends with the change', async () => {
    const start = Date.now() - 30 * DAY
    await svc.createEvent({ id: 'd', title: 'Before', startAt: iso(start), endAt: iso(start + 3_600_000), rrule: 'FREQ=DAILY' })
    const read = gate()
    class HeldReads extends EventService {
      override async getRecurringRows(a: string, b: string) {
        const rows = await super.getRecurringRows(a, b)
        await read.pass()
        return rows
      }
    }
    const refresher = createCacheRefresher(() => new HeldReads(ctx.db), logger)
    read.arm()
    refresher.start()
    await vi.waitFor(() => expect(read.reached).toBe(true))
    await svc.updateEvent('d', { title: 'After' })
    refresher.start()
    read.open()
    await refresher.idle()
    refresher.stop()
    const titles = new Set((await cacheRows()).map((r) => r.title))
    expect([...titles]).toEqual(['After'])
  })
})

describe('calendar store loads', () => {
  const E = 'e'
  const schedules = { n: 0 }

  async function openStore(service: EventService) {
    // 09:00 on 10 March in the zone the run is in, so it is that day's event in every zone
    await service.createEvent({ id: E, title: 'Old', startAt: new Date(2024, 2, 10, 9).toISOString(), endAt: new Date(2024, 2, 10, 10).toISOString() })
    schedules.n = 0
    setCalendarRuntime({ ctx, service, cache: { schedule: () => schedules.n++, start() {}, stop() {}, idle: async () => {} } })
    const store = useCalendarStore()
    store.markReady()
    store.currentDate = new Date('2024-03-15T12:00:00.000Z')
    store.setViewRange(null)
    await store.loadMonth()
    return store
  }
  const titleOf = (store: ReturnType<typeof useCalendarStore>) => store.events.find((e) => e.id === E)?.title

  it('leaves the occurrence cache alone when it opens or moves, and has it refreshed by an edit', async () => {
    const store = await openStore(svc)
    await store.nextMonth()
    await store.prevMonth()
    store.setViewRange('2024-03-10', '2024-03-16')
    await store.loadMonth()
    await store.goToday()
    expect(schedules.n).toBe(0)
    store.currentDate = new Date('2024-03-15T12:00:00.000Z')
    store.setViewRange(null)
    await store.loadMonth()
    await store.updateEvent(E, { title: 'New' })
    expect(schedules.n).toBe(1)
  })

  it('reads a range asked for twice while it is read once, and again for a sync or after a write', async () => {
    let reads = 0
    class Counted extends EventService {
      override async getEventsInRange(...a: Parameters<EventService['getEventsInRange']>) {
        reads++
        return super.getEventsInRange(...a)
      }
    }
    const store = await openStore(new Counted(ctx.db))
    reads = 0
    // The view's days and the move to the next month both ask for the new range.
    await Promise.all([store.nextMonth(), store.loadMonth()])
    expect(reads).toBe(1)
    // A sync merged rows meanwhile: its reload reads the range anew.
    const view = store.loadMonth()
    store.syncReload()
    await view
    await vi.waitFor(() => expect(reads).toBe(3))
    // A write between two asks: the second reads what it wrote.
    await store.prevMonth()
    reads = 0
    const before = store.loadMonth()
    await store.updateEvent(E, { title: 'New' })
    await Promise.all([before, store.loadMonth()])
    await vi.waitFor(() => expect(store.loading).toBe(false))
    expect(titleOf(store)).toBe('New')
    expect(reads).toBeGreaterThanOrEqual(2)
  })

  it.each<[string, boolean]>([
    ['a write done while the range was read', false],
    ['a write still running when the read came back', true],
  ])('does not bring back the old row after %s', async (_, writeOutlivesRead) => {
    const read = gate()
    const write = gate()
    class Held extends EventService {
      override async getEventsInRange(...a: Parameters<EventService['getEventsInRange']>) {
        const rows = await super.getEventsInRange(...a)
        await read.pass()
        return rows
      }
      override async updateEvent(id: string, patch: EventPatch) {
        await write.pass()
        return super.updateEvent(id, patch)
      }
    }
    const store = await openStore(new Held(ctx.db))
    read.arm()
    if (writeOutlivesRead) write.arm()
    const load = store.loadMonth()
    await vi.waitFor(() => expect(read.reached).toBe(true))
    const edit = store.updateEvent(E, { title: 'New' })
    if (!writeOutlivesRead) await edit
    read.open()
    await load
    write.open()
    await edit
    await vi.waitFor(() => {
      expect(store.loading).toBe(false)
      expect(titleOf(store)).toBe('New')
    })
    expect((await svc.getEvent(E))?.title).toBe('New')
  })

  it('keeps the month worked out when a read brings the same rows, and works it out again when one changed', async () => {
    const store = await openStore(svc)
    const held = store.occurrences
    const days = store.eventsByDay
    // A visit back: the view asks for the range again, feeds included (there are none).
    await store.loadMonth({ fresh: true })
    expect(store.occurrences).toBe(held)
    expect(store.eventsByDay).toBe(days)
    await svc.updateEvent(E, { title: 'Changed elsewhere' })
    await store.loadMonth({ fresh: true })
    expect(store.occurrences).not.toBe(held)
    expect(store.eventsByDay.get('2024-03-10')?.map((o) => o.title)).toEqual(['Changed elsewhere'])
  })
})
