// The "event" link type and the calendar's search provider on the mock's SQLite.
import { describe, it, expect, beforeAll, afterAll, vi } from 'vitest'
import { createPluginContext, type PluginContext } from '@/plugins/context'
import { freshBackend } from '../plugins/support'
import { setupCalendarTables } from '@/plugins-builtin/calendar/engine/schema'
import { eventWhenText, registerEventLinkType, registerEventSearch, upcomingFirst } from '@/plugins-builtin/calendar/links'
import { getLinkType } from '@/services/links/linkTypes'
import { useShellRegistryStore } from '@/stores/shellRegistry'
import { useNotificationStore } from '@/stores/notifications'
import { setLanguage } from '@/i18n'

let ctx: PluginContext

beforeAll(async () => {
  vi.stubEnv('TZ', 'Asia/Ho_Chi_Minh')
  await freshBackend()
  vi.spyOn(console, 'info').mockImplementation(() => {})
  setLanguage('en')
  ctx = createPluginContext('com.zelk.calendar', '1.11.6')
  await setupCalendarTables(ctx.db, { info: () => {}, warn: () => {} })
  await ctx.db.execute(
    `INSERT INTO calendar_events (id, title, start_at, end_at, all_day, location, is_deleted, description) VALUES
      ('past', 'Dentist', '2020-01-10T02:00:00.000Z', '2020-01-10T03:00:00.000Z', 0, 'Clinic', 0, ''),
      ('soon', 'Standup', '2999-01-02T02:00:00.000Z', '2999-01-02T02:15:00.000Z', 0, '', 0, ''),
      ('far', 'Trip', '3000-05-01T00:00:00.000Z', '3000-05-03T23:59:00.000Z', 1, 'Đà Lạt', 0, ''),
      ('gone', '', '2024-03-15T00:00:00.000Z', '2024-03-15T23:59:00.000Z', 1, '', 1, ''),
      ('pct', '100% done_ok', '2024-03-01T02:00:00.000Z', '2024-03-01T03:00:00.000Z', 0, '', 0, '')`,
  )
  registerEventLinkType(ctx)
  registerEventSearch(ctx)
})

afterAll(() => {
  vi.unstubAllEnvs()
})

describe('event when-text', () => {
  it.each([
    ['all-day reads its floating date in any zone', { startAt: '2024-03-15T00:00:00.000Z', allDay: true }, '24', 'Fri, 03/15/2024 · all day'],
    ['timed reads the local start in the chosen format', { startAt: '2024-03-15T02:30:00.000Z', allDay: false }, '24', 'Fri, 03/15/2024 · 09:30'],
    ['12-hour format', { startAt: '2024-03-15T07:05:00.000Z', allDay: false }, '12', 'Fri, 03/15/2024 · 2:05 PM'],
    ['a start that does not read', { startAt: 'soon', allDay: false }, '24', ''],
  ] as const)('%s', (_name, row, format, want) => {
    expect(eventWhenText(row, format, 'en')).toBe(want)
  })

  it('orders a blank pick upcoming first, then by distance from now', () => {
    const now = Date.parse('2024-06-01T00:00:00Z')
    const rows = ['2024-05-31T00:00:00Z', '2025-01-01T00:00:00Z', 'x', '2024-06-02T00:00:00Z', '2023-01-01T00:00:00Z'].map((startAt) => ({ startAt }))
    expect(upcomingFirst(rows, now).map((r) => r.startAt)).toEqual(['2024-06-02T00:00:00Z', '2025-01-01T00:00:00Z', '2024-05-31T00:00:00Z', '2023-01-01T00:00:00Z', 'x'])
  })
})

describe('event link type', () => {
  const type = () => getLinkType('event')!

  it('resolves titles, when-texts and the trash flag', async () => {
    const got = await type().resolve(['far', 'gone', 'missing'])
    expect(got).toEqual({
      far: { title: 'Trip', subtitle: 'Thu, 05/01/3000 · all day', trashed: false },
      gone: { title: 'Event', subtitle: 'Fri, 03/15/2024 · all day', trashed: true },
    })
  })

  it.each([
    ['blank: live rows, upcoming first', '', ['soon', 'far', 'pct', 'past']],
    ['title or location, newest start first', 'i', ['far', 'past']],
    ['"%" and "_" are literal', '0% done_', ['pct']],
    ['a trashed row is never offered', 'gone', []],
  ])('search: %s', async (_name, query, ids) => {
    expect((await type().search(query, 10)).map((h) => h.id)).toEqual(ids)
  })

  it('a trashed event offers "Restore and open"; a missing one says it no longer exists', async () => {
    const notes = useNotificationStore()
    await type().open('gone')
    await type().open('missing')
    const [missing, trashed] = notes.notifications.slice(0, 2)
    expect(trashed).toMatchObject({ title: 'This event is in the trash', message: '"Untitled event" was deleted. Restore it to open it.' })
    expect(trashed!.action?.label).toBe('Restore and open')
    expect(missing).toMatchObject({ title: 'This event no longer exists' })
    expect(missing!.action).toBeUndefined()
  })
})

describe('calendar search provider', () => {
  it('finds live events by title, description or location', async () => {
    const provider = useShellRegistryStore().allSearchProviders.find((p) => p.pluginId === 'com.zelk.calendar')!
    const hits = await provider.query('Trip')
    expect(hits.map((h) => [h.id, h.title, h.subtitle, h.route])).toEqual([['far', 'Trip', 'Thu, May 1 · Đà Lạt', '/calendar']])
    expect(await provider.query('Untitled')).toEqual([])
  })
})
