// The calendar's own .ics export read back, on the road the import and export
// tab takes (the export card's rows and writer, the import of the file's
// text): into the same calendar it adds and changes nothing; into an empty
// one every field the file carries comes back — series with their rules,
// removed dates and moved occurrences, all-day ranges, zones and text.
import { describe, it, expect, beforeAll, beforeEach } from 'vitest'
import { createPluginContext, type PluginContext } from '@/plugins/context'
import { freshBackend } from '../plugins/support'
import { EventService } from '@/plugins-builtin/calendar/engine/eventService'
import { setupCalendarTables } from '@/plugins-builtin/calendar/engine/schema'
import { importIcsText } from '@/plugins-builtin/calendar/engine/icsFiles'
import { calendarExportCard } from '@/plugins-builtin/calendar/dataCards'
import type { CalendarEvent } from '@/plugins-builtin/calendar/engine/model'

let ctx: PluginContext
beforeAll(async () => {
  await freshBackend()
  ctx = createPluginContext('com.zelk.calendar', '1.11.6')
})
const fresh = async () => {
  await ctx.db.migrate('DROP TABLE IF EXISTS calendar_events;')
  await setupCalendarTables(ctx.db, { info: () => {}, warn: () => {} })
}
beforeEach(fresh)

/** The file the export card writes, from the rows it reads. */
async function exported(): Promise<string> {
  const rows = await calendarExportCard.fetchRows((sql, params) => ctx.db.query(sql, params))
  return calendarExportCard.writers!.ics!(rows, (sql, params) => ctx.db.query(sql, params))
}

const FIELDS = ['title', 'description', 'location', 'start_at', 'end_at', 'all_day', 'tz', 'rrule', 'exdates', 'recurrence_id'] as const

/** Every live row's fields the file carries, with an override named by its master's title instead of ids. */
async function contents(): Promise<Record<string, unknown>[]> {
  const rows = await ctx.db.query<Record<string, unknown>>('SELECT * FROM calendar_events WHERE is_deleted = 0')
  const titles = new Map(rows.map((r) => [r.id, r.title]))
  return rows
    .map((r): Record<string, unknown> => ({ ...Object.fromEntries(FIELDS.map((f) => [f, r[f] ?? null])), master: r.series_id ? titles.get(r.series_id) : null }))
    .sort((a, b) => String(a.title).localeCompare(String(b.title)))
}

async function seed(svc: EventService) {
  const add = (e: Partial<CalendarEvent>) => svc.createEvent(e)
  await add({ title: 'Khám răng; nha sĩ, tầng 2', description: 'Mang thẻ bảo hiểm\nvà sổ khám, "bản gốc"', location: 'Phòng khám 12, Hà Nội', startAt: '2024-05-02T02:00:00.000Z', endAt: '2024-05-02T03:30:00.000Z', tz: 'Asia/Ho_Chi_Minh' })
  await add({ title: 'Nghỉ lễ', startAt: '2024-04-29T00:00:00.000Z', endAt: '2024-05-01T23:59:00.000Z', allDay: 1, tz: null })
  const weekly = await add({ title: 'Họp tuần', startAt: '2024-03-04T02:00:00.000Z', endAt: '2024-03-04T03:00:00.000Z', tz: 'Asia/Ho_Chi_Minh', rrule: 'FREQ=WEEKLY;BYDAY=MO;UNTIL=20240610', exdates: JSON.stringify(['2024-03-18T02:00:00.000Z']) })
  await add({ title: 'Họp tuần (dời)', description: 'dời sang chiều', startAt: '2024-03-25T08:00:00.000Z', endAt: '2024-03-25T09:00:00.000Z', tz: 'Asia/Ho_Chi_Minh', seriesId: weekly.id, recurrenceId: '2024-03-25T02:00:00.000Z' })
  // 09:00 in Berlin on both sides of the change to summer time.
  await add({ title: 'Standup Berlin', startAt: '2024-03-28T08:00:00.000Z', endAt: '2024-03-28T08:15:00.000Z', tz: 'Europe/Berlin', rrule: 'FREQ=DAILY;COUNT=6' })
  await add({ title: 'Sinh nhật mẹ', startAt: '2024-02-10T00:00:00.000Z', endAt: '2024-02-10T23:59:00.000Z', allDay: 1, tz: null, rrule: 'FREQ=YEARLY' })
  await add({ title: 'Giỗ ông', startAt: '2024-04-18T00:00:00.000Z', endAt: '2024-04-18T23:59:00.000Z', allDay: 1, tz: null, rrule: 'FREQ=YEARLY;X-ZELK-LUNAR=1' })
  await add({ title: 'Gọi New York', startAt: '2024-06-03T13:00:00.000Z', endAt: '2024-06-03T14:00:00.000Z', tz: 'America/New_York', rrule: 'FREQ=MONTHLY;BYDAY=1MO;COUNT=4' })
  await add({ title: 'Chuyến bay', startAt: '2024-07-01T22:00:00.000Z', endAt: '2024-07-02T01:00:00.000Z', tz: 'UTC' })
}

describe('the calendar\'s .ics export read back', () => {
  it('into the same calendar adds and changes nothing', async () => {
    const svc = new EventService(ctx.db)
    await seed(svc)
    const before = await ctx.db.query('SELECT * FROM calendar_events ORDER BY id')
    const counts = await importIcsText(await exported(), svc, ctx.db)
    expect(counts).toMatchObject({ added: 0, updated: 0, failed: 0 })
    expect(await ctx.db.query('SELECT * FROM calendar_events ORDER BY id')).toEqual(before)
  })

  it('into an empty calendar gives back every field the file carries, and a second import adds nothing', async () => {
    const svc = new EventService(ctx.db)
    await seed(svc)
    const want = await contents()
    const text = await exported()
    await fresh()
    expect(await importIcsText(text, svc, ctx.db)).toMatchObject({ added: want.length, failed: 0, unsupportedRules: 0 })
    expect(await contents()).toEqual(want)
    expect(await importIcsText(text, svc, ctx.db)).toMatchObject({ added: 0, updated: 0, failed: 0 })
    expect(await contents()).toEqual(want)
  })

  it('into a calendar that holds the series read from it but not the moved occurrence, the occurrence joins that series', async () => {
    const svc = new EventService(ctx.db)
    await seed(svc)
    const want = await contents()
    const text = await exported()
    await fresh()
    await importIcsText(text, svc, ctx.db)
    await ctx.db.execute("DELETE FROM calendar_events WHERE title = 'Họp tuần (dời)'")
    expect(await importIcsText(text, svc, ctx.db)).toMatchObject({ added: 1, failed: 0 })
    expect(await contents()).toEqual(want)
  })
})
