import { describe, it, expect, beforeAll, beforeEach, afterEach, vi } from 'vitest'
import { createPluginContext, type PluginContext } from '@/plugins/context'
import { queuedIds } from '@/services/sync/queue'
import { syncDb } from '@/services/sync/syncDb'
import { useNotificationStore } from '@/stores/notifications'
import { freshBackend } from '../plugins/support'
import { EventService } from '@/plugins-builtin/calendar/engine/eventService'
import { setupCalendarTables } from '@/plugins-builtin/calendar/engine/schema'
import {
  ExternalCalendarService,
  clampRefreshMinutes,
  externalErrorText,
  feedRowsFromIcs,
  holidayFeedUrl,
  isDue,
  normalizeFeedUrl,
  startExternalRefresh,
  suggestedHolidayCountry,
  type CalendarSource,
  type FetchIcs,
  type FetchIcsResult,
} from '@/plugins-builtin/calendar/engine/externalService'
import { setCalendarRuntime } from '@/plugins-builtin/calendar/runtime'
import { useCalendarStore } from '@/plugins-builtin/calendar/store'
import { intervalLabel, nextSourceColor, shortUrlLabel } from '@/plugins-builtin/calendar/engine/sourceDisplay'

const cal = (...events: string[][]) => ['BEGIN:VCALENDAR', 'VERSION:2.0', ...events.flatMap((e) => ['BEGIN:VEVENT', ...e, 'END:VEVENT']), 'END:VCALENDAR'].join('\r\n')
const ok = (body: string, etag: string | null = null): FetchIcsResult => ({ status: 200, body, etag, lastModified: null })
const FEED = cal(['UID:a', 'DTSTART:20240310T090000Z', 'DTEND:20240310T100000Z', 'SUMMARY:Feed event'])

let ctx: PluginContext
let ext: ExternalCalendarService
beforeAll(async () => {
  await freshBackend()
  ctx = createPluginContext('com.zelk.calendar', '1.11.6')
})
beforeEach(async () => {
  await ctx.db.migrate(['calendar_events', 'calendar_sources', 'calendar_source_state', 'calendar_external_events'].map((t) => `DROP TABLE IF EXISTS ${t};`).join('\n'))
  await syncDb.execute('DELETE FROM sync_queue')
  await setupCalendarTables(ctx.db, { info: () => {}, warn: () => {} })
  ext = new ExternalCalendarService(ctx.db)
})
afterEach(() => {
  vi.useRealTimers()
  setCalendarRuntime(null)
})

describe('subscription rules', () => {
  it.each([
    ['webcal://example.com/cal.ics', 'https://example.com/cal.ics'],
    ['  WEBCALS://Example.com/a b.ics ', 'https://example.com/a%20b.ics'],
    ['http://example.com', 'http://example.com/'],
    ['https://user:pw@example.com/c.ics', null],
    ['https://user@example.com/c.ics', null],
    ['ftp://example.com/c.ics', null],
    ['file:///etc/passwd', null],
    ['https://', null],
    ['', null],
    ['calendar', null],
  ])('normalises %j to %j', (text, want) => expect(normalizeFeedUrl(text)).toBe(want))

  it.each([
    [5, 15],
    [20000, 10080],
    ['x', 360],
    [0, 360],
    [-30, 360],
    [90.9, 90],
    ['720', 720],
    [null, 360],
  ])('clamps the interval %j to %i', (v, want) => expect(clampRefreshMinutes(v)).toBe(want))

  it.each([
    [null, ''],
    ['http_status:404', 'The server returned 404'],
    ['blocked_address', 'Local / private addresses are not allowed'],
    ['too_large', 'The calendar file is too large (max 10 MB)'],
    ['network: connection refused', 'Network error (connection refused)'],
    ['x'.repeat(400), `Network error (${'x'.repeat(160)})`],
  ])('tells %j as %j', (code, want) => expect(externalErrorText(code)).toBe(want))

  it.each([
    [720, 'Every 12 hours'],
    [1440, 'Once a day'],
    [180, 'Every 3 hours'],
  ])('labels %i minutes %j', (m, want) => expect(intervalLabel(m)).toBe(want))

  it('preselects palette entry 7 for the third subscription and 0 for the fourth; shortens URLs', () => {
    expect([nextSourceColor(2), nextSourceColor(3)]).toEqual(['#0f766e', '#4f46e5'])
    expect(shortUrlLabel('https://calendar.example.com/private/abcdefghijklmnop/basic.ics')).toBe('calendar.example.com/private/abc…')
    expect(shortUrlLabel('https://a.vn/c.ics')).toBe('a.vn/c.ics')
    expect(shortUrlLabel('not a url at all, really long text')).toBe('not a url at all, really')
  })

  it('builds holiday feed URLs and suggests a country from the languages', () => {
    expect(holidayFeedUrl('VN', 'vi')).toBe('https://calendar.google.com/calendar/ical/vi.vietnamese%23holiday%40group.v.calendar.google.com/public/basic.ics')
    expect(holidayFeedUrl('jp', 'en')).toContain('/en.japanese%23holiday')
    expect(holidayFeedUrl('ZZ', 'en')).toBeNull()
    expect(suggestedHolidayCountry(['fr-CA', 'vi'])).toBe('CA')
    expect(suggestedHolidayCountry(['vi'])).toBe('VN')
    expect(suggestedHolidayCountry(['xx-ZZ'])).toBeNull()
  })
})

describe('feed rows', () => {
  it('keeps the first 20000 distinct keys of a 25000-event feed', () => {
    const big = cal(...Array.from({ length: 25000 }, (_, i) => [`UID:e${i}`, 'DTSTART:20240310T090000Z']))
    const { rows, truncated } = feedRowsFromIcs(big, 's')
    expect([rows.length, truncated, rows[0]!.uid, rows.at(-1)!.uid]).toEqual([20000, true, 'e0', 'e19999'])
  }, 60_000)

  it('keeps the later of two events with one UID, names events without one, and applies a cancelled occurrence', () => {
    const { rows } = feedRowsFromIcs(
      cal(
        ['UID:d', 'DTSTART:20240310T090000Z', 'SUMMARY:first'],
        ['UID:d', 'DTSTART:20240310T090000Z', 'SUMMARY:second'],
        ['DTSTART:20240311T090000Z', 'SUMMARY:no uid'],
        ['UID:r', 'DTSTART:20240310T090000Z', 'RRULE:FREQ=DAILY', 'EXDATE:20240311T090000Z'],
        ['UID:r', 'RECURRENCE-ID:20240312T090000Z', 'DTSTART:20240312T110000Z', 'SUMMARY:moved'],
        ['UID:r', 'RECURRENCE-ID:20240312T090000Z', 'STATUS:CANCELLED', 'DTSTART:20240312T090000Z'],
        ['UID:r', 'RECURRENCE-ID:20240311T090000Z', 'STATUS:CANCELLED', 'DTSTART:20240311T090000Z'],
      ),
      's',
    )
    expect(rows.map((r) => [r.uid, r.recurrence_id, r.title, r.exdates])).toEqual([
      ['d', '', 'second', ''],
      [expect.stringMatching(/^nouid-[0-9a-z]+$/), '', 'no uid', ''],
      ['r', '', 'Event', '["2024-03-11T09:00:00.000Z","2024-03-12T09:00:00.000Z"]'],
    ])
    expect(feedRowsFromIcs(cal(['DTSTART:20240311T090000Z', 'SUMMARY:no uid']), 'x').rows[0]!.uid).toBe(rows[1]!.uid)
  })
})

describe('ExternalCalendarService', () => {
  const source = (over: Partial<CalendarSource> = {}) => ext.createSource({ name: ' Work ', url: 'https://example.com/c.ics', ...over })

  it('sends validators only after a success, keeps events on 304, and keeps them through a failure', async () => {
    const s = await source()
    const fetch = vi.fn().mockResolvedValueOnce(ok(FEED, '"v1"'))
    expect(await ext.refresh(s, fetch)).toEqual({ ok: true, eventCount: 1, failCount: 0 })
    fetch.mockResolvedValueOnce({ status: 304, body: null, etag: null, lastModified: null })
    expect(await ext.refresh(s, fetch)).toEqual({ ok: true, notModified: true, eventCount: 1, failCount: 0 })
    fetch.mockRejectedValueOnce('timeout')
    expect(await ext.refresh(s, fetch)).toEqual({ ok: false, error: 'timeout', failCount: 1 })
    fetch.mockResolvedValueOnce(ok('<html>nope</html>'))
    expect(await ext.refresh(s, fetch)).toEqual({ ok: false, error: 'not_calendar', failCount: 2 })
    fetch.mockResolvedValueOnce({ status: 500, body: null, etag: null, lastModified: null })
    expect(await ext.refresh(s, fetch)).toMatchObject({ error: 'http_status:500', failCount: 3 })
    expect(fetch.mock.calls.map((c) => c[0].etag)).toEqual([null, '"v1"', '"v1"', null, null])
    expect(await ext.countEvents(s.id)).toBe(1)
    expect(await ext.getState(s.id)).toMatchObject({ etag: '"v1"', eventCount: 1, failCount: 3, lastError: 'http_status:500' })
  })

  it('replaces a feed by generation and reads a range with masters, overrides and all-day rows', async () => {
    const s = await source()
    await ext.refresh(s, vi.fn(), { prefetched: ok(cal(['UID:old', 'DTSTART:20240301T090000Z'])) })
    const feed = cal(
      ['UID:m', 'DTSTART:20240101T090000Z', 'RRULE:FREQ=WEEKLY', 'SUMMARY:Weekly'],
      ['UID:m', 'RECURRENCE-ID:20240312T090000Z', 'DTSTART:20240501T090000Z', 'SUMMARY:Moved out'],
      ['UID:in', 'DTSTART:20240315T090000Z', 'SUMMARY:In range'],
      ['UID:out', 'DTSTART:20240415T090000Z'],
      ['UID:day', 'DTSTART;VALUE=DATE:20240331', 'SUMMARY:Last day'],
    )
    await ext.refresh(s, vi.fn(), { prefetched: ok(feed) })
    const list = await ext.getEventsInRange([s], '2024-03-01T00:00:00.000Z', '2024-04-01T00:00:00.000Z', { first: '2024-03-01', last: '2024-03-31' })
    expect(list.map((e) => [e.id, e.seriesId, e.external, e.color])).toEqual([
      [`ext:${s.id}:m`, null, true, '#4f46e5'],
      [`ext:${s.id}:in`, null, true, '#4f46e5'],
      [`ext:${s.id}:day`, null, true, '#4f46e5'],
      [`ext:${s.id}:m#2024-03-12T09%3A00%3A00.000Z`, `ext:${s.id}:m`, true, '#4f46e5'],
    ])
  })

  it('drops local rows on a URL change and on removal, syncs the list only, and purges after 30 days', async () => {
    const s = await source()
    await ext.refresh(s, vi.fn(), { prefetched: ok(FEED) })
    await ext.updateSource(s.id, { name: 'Renamed' })
    expect(await ext.countEvents(s.id)).toBe(1)
    await ext.updateSource(s.id, { url: 'https://example.com/other.ics' })
    expect([await ext.countEvents(s.id), await ext.getState(s.id)]).toEqual([0, null])
    expect(await queuedIds('calendar_sources')).toEqual([s.id])
    const records = await ext.getSourcesForSync(0)
    expect(Object.keys(JSON.parse(records[0]!.payload)).sort()).toEqual(['color', 'country', 'created_at', 'deleted_at', 'enabled', 'id', 'kind', 'name', 'refresh_minutes', 'updated_at', 'url'])
    await ext.deleteSource(s.id)
    expect(await ext.listSources()).toEqual([])
    expect(await ext.purgeDeleted(new Date(Date.now() + 29 * 86_400_000))).toEqual([])
    expect(await ext.purgeDeleted(new Date(Date.now() + 31 * 86_400_000))).toEqual([s.id])
    expect(await ext.listSources(true)).toEqual([])
  })

  it('applies a synced source, dropping local rows when its URL changed, and clamps what it reads', async () => {
    const s = await source()
    await ext.refresh(s, vi.fn(), { prefetched: ok(FEED) })
    await ext.upsertFromRemote({ id: s.id, name: 'Remote', url: s.url, enabled: '0', refresh_minutes: 3, kind: 'weird' })
    expect(await ext.getSource(s.id)).toMatchObject({ name: 'Remote', enabled: false, refreshMinutes: 15, kind: 'ics', color: '#4f46e5' })
    expect(await ext.countEvents(s.id)).toBe(1)
    await ext.upsertFromRemote({ id: s.id, url: 'https://example.com/moved.ics' })
    expect(await ext.countEvents(s.id)).toBe(0)
    await ext.upsertFromRemote({ name: 'no id' })
    expect(await ext.listSources(true)).toHaveLength(1)
  })
})

describe('calendar store with subscriptions', () => {
  async function storeWith(fetchIcs: FetchIcs) {
    setCalendarRuntime({ ctx, service: new EventService(ctx.db), external: ext, fetchIcs, cache: { schedule() {}, start() {}, stop() {}, idle: async () => {} } })
    const store = useCalendarStore()
    store.markReady()
    store.currentDate = new Date('2024-03-15T12:00:00.000Z')
    await store.loadMonth()
    return store
  }

  it('adds a checked URL without fetching again, shows its events in its colour and copies one to my calendar', async () => {
    const fetch = vi.fn().mockResolvedValue(ok(FEED))
    const store = await storeWith(fetch)
    await expect(store.probeSource('ftp://x')).rejects.toThrow('invalid_url')
    const probe = await store.probeSource('webcal://example.com/c.ics')
    expect([probe.url, probe.count, fetch.mock.calls.length]).toEqual(['https://example.com/c.ics', 1, 1])
    const s = await store.addSource({ name: '', url: probe.url, color: '#be185d' }, probe.result)
    expect(fetch).toHaveBeenCalledTimes(1)
    expect(s.name).toBe('Untitled calendar')
    await vi.waitFor(() => expect(store.occurrences.filter((o) => o.external).map((o) => [o.title, o.color])).toEqual([['Feed event', '#be185d']]))
    const copy = await store.copyToMyCalendar(store.occurrences.find((o) => o.external)!.key)
    expect(copy).toMatchObject({ title: 'Feed event', color: '#be185d', icalUid: null, rrule: null, startAt: '2024-03-10T09:00:00.000Z' })
    await store.toggleSource(s.id, false)
    expect(store.occurrences.filter((o) => o.external)).toEqual([])
  })

  it('warns once, in the app only, when a source fails for the third time in a row', async () => {
    const fetch = vi.fn().mockRejectedValue('network: connection reset')
    const store = await storeWith(fetch)
    const s = await ext.createSource({ name: 'Flaky', url: 'https://example.com/f.ics' })
    await store.loadSources()
    for (let i = 0; i < 4; i++) await store.refreshSource(s.id)
    const warned = useNotificationStore().notifications.filter((n) => n.title === 'Could not load the calendar "Flaky"')
    expect(warned).toHaveLength(1)
    expect(warned[0]).toMatchObject({ type: 'warning', message: 'Loading failed 3 times in a row (Network error (connection reset)). Check the calendar under Calendars.' })
  })

  it('keeps the same holiday source when the country changes, and removes it for none', async () => {
    const fetch = vi.fn().mockResolvedValue(ok(FEED))
    const store = await storeWith(fetch)
    const vn = await store.setHolidayCountry('VN', 'en')
    const jp = await store.setHolidayCountry('JP', 'en')
    expect(jp!.id).toBe(vn!.id)
    expect(jp).toMatchObject({ kind: 'holiday', country: 'JP', color: '#dc2626', name: 'Holidays — Japan' })
    expect(fetch.mock.calls.map((c) => c[0].url)).toEqual([holidayFeedUrl('VN', 'en'), holidayFeedUrl('JP', 'en')])
    expect(await store.setHolidayCountry('JP', 'en')).toMatchObject({ id: vn!.id })
    expect(fetch).toHaveBeenCalledTimes(2)
    await expect(store.setHolidayCountry('ZZ')).rejects.toThrow('invalid_url')
    await store.setHolidayCountry(null)
    expect(store.holidaySource).toBeNull()
  })

  it('refreshes a source turned on that never loaded, but only shows one that loaded before', async () => {
    const fetch = vi.fn().mockResolvedValue(ok(FEED))
    const store = await storeWith(fetch)
    const never = await ext.createSource({ url: 'https://example.com/a.ics', enabled: false })
    const before = await ext.createSource({ url: 'https://example.com/b.ics' })
    await store.loadSources()
    await store.refreshSource(before.id)
    await store.toggleSource(before.id, false)
    fetch.mockClear()
    await store.toggleSource(before.id, true)
    await store.toggleSource(never.id, true)
    expect(fetch.mock.calls.map((c) => c[0].url)).toEqual(['https://example.com/a.ics'])
  })
})

describe('refresh scheduler', () => {
  const src = (id: string, over: Partial<CalendarSource> = {}): CalendarSource => ({
    id, name: id, url: `https://example.com/${id}`, color: '#4f46e5', kind: 'ics', country: null, enabled: true, refreshMinutes: 360, createdAt: '', updatedAt: '', deletedAt: null, ...over,
  })

  it.each<[string, Partial<CalendarSource>, string | null, boolean, boolean]>([
    ['never fetched', {}, null, false, true],
    ['an unreadable fetch time', {}, 'yesterday', false, true],
    ['fetched 20 minutes ago, first pass', {}, '-20', true, true],
    ['fetched 20 minutes ago, later pass', {}, '-20', false, false],
    ['fetched 7 hours ago', {}, '-420', false, true],
    ['disabled', { enabled: false }, null, false, false],
    ['removed', { deletedAt: '2024-01-01T00:00:00.000Z' }, null, false, false],
  ])('%s: due %s', (_name, over, fetched, first, want) => {
    const now = Date.parse('2024-03-10T12:00:00.000Z')
    const at = fetched && /^-\d+$/.test(fetched) ? new Date(now + Number(fetched) * 60_000).toISOString() : fetched
    expect(isDue(src('a', over), at ? ({ lastFetchedAt: at } as never) : undefined, now, first)).toBe(want)
  })

  it('runs 4 s after start, spaces sources 2.5 s apart, never refreshes one twice at once, and stops every timer', async () => {
    vi.useFakeTimers()
    const running = new Set<string>()
    const calls: [string, number][] = []
    const start = Date.now()
    const stop = startExternalRefresh({
      listSources: async () => [src('a'), src('b'), src('c')],
      getStates: async () => ({}),
      isRefreshing: (id) => running.has(id),
      refresh: async (id) => {
        calls.push([id, Date.now() - start])
        running.add(id)
      },
    })
    await vi.advanceTimersByTimeAsync(3999)
    expect(calls).toEqual([])
    await vi.advanceTimersByTimeAsync(1 + 5000)
    expect(calls).toEqual([['a', 4000], ['b', 6500], ['c', 9000]])
    await vi.advanceTimersByTimeAsync(60_000)
    expect(calls).toHaveLength(3)
    running.clear()
    stop()
    await vi.advanceTimersByTimeAsync(600_000)
    expect(calls).toHaveLength(3)
  })
})
