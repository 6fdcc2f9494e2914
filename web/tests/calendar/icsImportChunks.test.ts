// The .ics import writes its events a chunk per transaction (not a few
// bridge calls per event), reports how far it got after each chunk, and a
// chunk the database refuses is written again event by event, so that only
// the event at fault fails.
import { describe, it, expect, beforeAll, beforeEach } from 'vitest'
import { createPluginContext, type PluginContext } from '@/plugins/context'
import { freshBackend } from '../plugins/support'
import { EventService } from '@/plugins-builtin/calendar/engine/eventService'
import { setupCalendarTables, type CalendarDb } from '@/plugins-builtin/calendar/engine/schema'
import { IMPORT_CHUNK } from '@/plugins-builtin/calendar/engine/ics'
import { importIcsText } from '@/plugins-builtin/calendar/engine/icsFiles'

const cal = (events: string[][]) => ['BEGIN:VCALENDAR', 'VERSION:2.0', ...events.flatMap((e) => ['BEGIN:VEVENT', ...e, 'END:VEVENT']), 'END:VCALENDAR'].join('\r\n')
const day = (i: number) => `202403${String(1 + (i % 28)).padStart(2, '0')}`

/** n events, every 20th a daily series whose second occurrence is moved by an override listed after it. */
function file(n: number): { text: string; total: number } {
  const events: string[][] = []
  for (let i = 0; i < n; i++) {
    const start = `${day(i)}T${String(i % 24).padStart(2, '0')}0000Z`
    if (i % 20 === 0) {
      events.push([`UID:s${i}@peer`, `DTSTART:${start}`, 'RRULE:FREQ=DAILY;COUNT=5', `SUMMARY:Series ${i}`])
      const next = `${day(i + 1)}T${String(i % 24).padStart(2, '0')}0000Z`
      events.push([`UID:s${i}@peer`, `RECURRENCE-ID:${next}`, `DTSTART:${next.slice(0, 9)}230000Z`, `SUMMARY:Moved ${i}`])
    } else {
      events.push([`UID:e${i}@peer`, `DTSTART:${start}`, `SUMMARY:Event ${i}`])
    }
  }
  return { text: cal(events), total: events.length }
}

/** The calendar's database with its writes counted. */
function counting(db: CalendarDb) {
  const seen = { executes: 0, batches: 0 }
  const wrapped: CalendarDb = {
    query: (sql, params) => db.query(sql, params),
    migrate: (sql) => db.migrate(sql),
    execute: (sql, params) => {
      seen.executes++
      return db.execute(sql, params)
    },
    executeBatch: (statements) => {
      seen.batches++
      return db.executeBatch(statements)
    },
  }
  return { db: wrapped, seen }
}

let ctx: PluginContext
beforeAll(async () => {
  await freshBackend()
  ctx = createPluginContext('com.zelk.calendar', '1.11.6')
})
beforeEach(async () => {
  await ctx.db.migrate('DROP TABLE IF EXISTS calendar_events;')
  await setupCalendarTables(ctx.db, { info: () => {}, warn: () => {} })
})
const rows = () => ctx.db.query<{ id: string; title: string; series_id: string | null; ical_uid: string | null }>('SELECT id, title, series_id, ical_uid FROM calendar_events')

describe('ics import in chunks', () => {
  it('writes 630 events in one transaction per chunk, overrides after their masters, and reports after each chunk', async () => {
    const { text, total } = file(600)
    const { db, seen } = counting(ctx.db)
    const heard: [number, number][] = []
    const counts = await importIcsText(text, new EventService(db), db, (done, of) => heard.push([done, of]))
    expect(counts).toMatchObject({ added: total, failed: 0, skipped: 0 })
    // 600 masters and plain events, then 30 overrides.
    const chunks = Math.ceil(600 / IMPORT_CHUNK) + 1
    expect(seen.batches).toBe(chunks)
    expect(seen.executes).toBe(0)
    expect(heard.map(([d]) => d)).toEqual([IMPORT_CHUNK, 600, 630])
    expect(heard.every(([, of]) => of === total)).toBe(true)
    const stored = await rows()
    expect(stored).toHaveLength(total)
    const masters = new Map(stored.filter((r) => r.title.startsWith('Series')).map((r) => [r.ical_uid, r.id]))
    for (const o of stored.filter((r) => r.title.startsWith('Moved'))) expect(o.series_id).toBe(masters.get(o.ical_uid!.split('#')[0]!))
  })

  it('a chunk the database refuses is written event by event: only the event at fault fails', async () => {
    // Two overrides of one occurrence, written as two different RECURRENCE-ID texts of the same instant: the table holds one.
    const text = cal([
      ['UID:m@peer', 'DTSTART:20240310T090000Z', 'RRULE:FREQ=DAILY;COUNT=5', 'SUMMARY:Daily'],
      ['UID:m@peer', 'RECURRENCE-ID:20240311T090000Z', 'DTSTART:20240311T100000Z', 'SUMMARY:Moved once'],
      ['UID:m@peer', 'RECURRENCE-ID;TZID=UTC:20240311T090000', 'DTSTART:20240311T110000Z', 'SUMMARY:Moved twice'],
      ['UID:x@peer', 'DTSTART:20240312T090000Z', 'SUMMARY:Plain'],
    ])
    const svc = new EventService(ctx.db)
    expect(await importIcsText(text, svc, ctx.db)).toMatchObject({ added: 3, failed: 1 })
    expect((await rows()).map((r) => r.title).sort()).toEqual(['Daily', 'Moved once', 'Plain'])
  })
})
