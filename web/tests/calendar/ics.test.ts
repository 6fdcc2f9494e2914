import { describe, it, expect, beforeAll, beforeEach, afterEach, vi } from 'vitest'
import { createPluginContext, type PluginContext } from '@/plugins/context'
import { foldContentLine, unfoldContentLines } from '@/services/contentLines'
import { freshBackend } from '../plugins/support'
import { EventService } from '@/plugins-builtin/calendar/engine/eventService'
import { setupCalendarTables } from '@/plugins-builtin/calendar/engine/schema'
import { applyIcsImport, parseIcs, parseIcsTime, planIcsImport, resolveTzid, toIcs, ZELK_UID_SUFFIX, type ParsedEvent } from '@/plugins-builtin/calendar/engine/ics'
import { importIcsText } from '@/plugins-builtin/calendar/engine/icsFiles'
import { canonicalRule } from '@/plugins-builtin/calendar/engine/rrule'
import { occurrenceStarts } from '@/plugins-builtin/calendar/engine/expand'
import { ev } from './fixtures/events'

const cal = (...events: string[][]) => ['BEGIN:VCALENDAR', 'VERSION:2.0', ...events.flatMap((e) => ['BEGIN:VEVENT', ...e, 'END:VEVENT']), 'END:VCALENDAR'].join('\r\n')
const enc = new TextEncoder()
const lonely = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/

let ctx: PluginContext
beforeAll(async () => {
  await freshBackend()
  ctx = createPluginContext('com.zelk.calendar', '1.11.6')
})
afterEach(() => vi.unstubAllEnvs())

describe('content lines', () => {
  it.each([
    ['ASCII', 'SUMMARY:' + 'x'.repeat(200)],
    ['Vietnamese', 'SUMMARY:' + 'Họp tổ dân phố, đường Nguyễn Thị Minh Khai '.repeat(4)],
    ['emoji', 'SUMMARY:' + '🎉🇻🇳'.repeat(30)],
    ['short', 'SUMMARY:Họp'],
  ])('folds %s lines into pieces of at most 75 (then 74) bytes, never inside a character', (_name, line) => {
    const pieces = foldContentLine(line).split('\r\n ')
    expect(enc.encode(pieces[0]).length).toBeLessThanOrEqual(75)
    for (const p of pieces.slice(1)) expect(enc.encode(p).length).toBeLessThanOrEqual(74)
    for (const p of pieces) expect(p).not.toMatch(lonely)
    expect(pieces.join('')).toBe(line)
    expect(unfoldContentLines(foldContentLine(line))).toEqual([line])
  })

  it('cuts a pure ASCII line after 75 characters and then every 74', () => {
    expect(foldContentLine('A'.repeat(75 + 74 + 3)).split('\r\n ').map((p) => p.length)).toEqual([75, 74, 3])
  })
})

describe('times', () => {
  it.each<[string, string, Record<string, string>, string | null, boolean | null, string | null | undefined]>([
    // name, value, params, instant, all-day, tz
    ['Windows zone before the March change', '20240305T090000', { TZID: 'W. Europe Standard Time' }, '2024-03-05T08:00:00.000Z', false, 'Europe/Berlin'],
    ['vendor prefix', '20240705T090000', { TZID: '/citadel.org/20240101_1/Europe/Berlin' }, '2024-07-05T07:00:00.000Z', false, 'Europe/Berlin'],
    ['quoted zone', '20240705T090000', { TZID: '"Asia/Tokyo"' }, '2024-07-05T00:00:00.000Z', false, 'Asia/Tokyo'],
    ['UTC', '20240705T090000Z', {}, '2024-07-05T09:00:00.000Z', false, 'UTC'],
    ['floating, device clock', '20240705T090000', {}, '2024-07-05T02:00:00.000Z', false, null],
    ['unknown zone, device clock', '20240705T090000', { TZID: 'Mars/Olympus' }, '2024-07-05T02:00:00.000Z', false, null],
    ['no seconds', '20240705T0930', { TZID: 'UTC' }, '2024-07-05T09:30:00.000Z', false, 'UTC'],
    ['DATE', '20240705', {}, '2024-07-05T00:00:00.000Z', true, null],
    ['VALUE=DATE in any case', '20240705', { VALUE: 'date' }, '2024-07-05T00:00:00.000Z', true, null],
    ['VALUE=DATE with a time', '20240705T090000', { VALUE: 'DATE' }, null, null, undefined],
    ['hyphenated date', '2024-07-05', {}, null, null, undefined],
    ['impossible date', '20240231T090000Z', {}, null, null, undefined],
    ['hour 25', '20240705T250000Z', {}, null, null, undefined],
  ])('%s', (_name, value, params, instant, allDay, tz) => {
    vi.stubEnv('TZ', 'Asia/Ho_Chi_Minh')
    const p = parseIcsTime(value, params)
    if (instant === null) return expect(p).toBeNull()
    expect({ at: p?.date.toISOString(), allDay: p?.allDay, tz: p?.tz }).toEqual({ at: instant, allDay, tz })
  })

  it.each([
    ['SE Asia Standard Time', 'Asia/Bangkok'],
    ['/mozilla.org/20050126_1/America/New_York', 'America/New_York'],
    ['  ', null],
    ['Not/AZone', null],
  ])('resolves TZID %j to %j', (text, zone) => expect(resolveTzid(text)).toBe(zone))
})

describe('reading files', () => {
  const one = (...lines: string[]) => parseIcs(cal(lines)).events[0]!

  it.each<[string, string[], Partial<ParsedEvent>]>([
    ['an exclusive all-day DTEND', ['UID:a', 'DTSTART;VALUE=DATE:20240310', 'DTEND;VALUE=DATE:20240312'], { startAt: '2024-03-10T00:00:00.000Z', endAt: '2024-03-11T23:59:00.000Z', allDay: true }],
    ['an all-day DTEND on the start date', ['UID:a', 'DTSTART;VALUE=DATE:20240310', 'DTEND;VALUE=DATE:20240310'], { endAt: '2024-03-10T23:59:00.000Z' }],
    ['an all-day three-day DURATION', ['UID:a', 'DTSTART;VALUE=DATE:20240310', 'DURATION:P3D'], { endAt: '2024-03-12T23:59:00.000Z' }],
    ['an all-day one-hour DURATION', ['UID:a', 'DTSTART;VALUE=DATE:20240310', 'DURATION:PT1H'], { endAt: '2024-03-10T23:59:00.000Z' }],
    ['a timed DURATION', ['UID:a', 'DTSTART:20240310T090000Z', 'DURATION:P1DT2H30M'], { endAt: '2024-03-11T11:30:00.000Z', tz: 'UTC' }],
    ['an end before the start', ['UID:a', 'DTSTART:20240310T090000Z', 'DTEND:20240310T080000Z'], { endAt: '2024-03-10T09:00:00.000Z' }],
    ['escapes, and the first copy of a property', ['UID: a ', 'DTSTART:20240310T090000Z', 'SUMMARY:Họp\\, bàn\\nviệc', 'SUMMARY:later', 'LOCATION:Phòng 3\\; tầng 2'], { uid: 'a', title: 'Họp, bàn\nviệc', location: 'Phòng 3; tầng 2' }],
    ['an empty title', ['UID:a', 'DTSTART:20240310T090000Z', 'SUMMARY:  '], { title: 'Event' }],
    ['the own rule before RRULE', ['UID:a', 'DTSTART;VALUE=DATE:20240310', 'RRULE:FREQ=YEARLY;BYMONTH=3', 'X-ZELK-RRULE:FREQ=YEARLY;X-ZELK-LUNAR=1'], { recurring: true, rrule: 'FREQ=YEARLY;X-ZELK-LUNAR=1' }],
    ['an unsupported rule', ['UID:a', 'DTSTART:20240310T090000Z', 'RRULE:FREQ=HOURLY'], { recurring: true, rrule: null, exdates: [] }],
    [
      'EXDATE values, dates of a timed zoned series at its wall clock',
      ['UID:a', 'DTSTART;TZID=Europe/Berlin:20240310T090000', 'RRULE:FREQ=DAILY', 'EXDATE;TZID=Europe/Berlin:20240311T090000,20240312T090000', 'EXDATE;VALUE=DATE:20240401', 'EXDATE:20240311T080000Z'],
      { exdates: ['2024-03-11T08:00:00.000Z', '2024-03-12T08:00:00.000Z', '2024-04-01T07:00:00.000Z'], tz: 'Europe/Berlin' },
    ],
    ['an override', ['UID:a', 'RECURRENCE-ID;TZID=Europe/Berlin:20240311T090000', 'DTSTART;TZID=Europe/Berlin:20240311T100000', 'RRULE:FREQ=DAILY'], { recurrenceId: '20240311T090000', recurrenceStart: '2024-03-11T08:00:00.000Z', rrule: null }],
  ])('reads %s', (_name, lines, want) => expect(one(...lines)).toMatchObject(want))

  it('skips a VALARM whole and counts invalid and cancelled events', () => {
    const file = parseIcs(
      cal(
        ['UID:a', 'DTSTART:20240310T090000Z', 'BEGIN:VALARM', 'SUMMARY:alarm text', 'DTSTART:20990101T000000Z', 'BEGIN:X-NESTED', 'END:X-NESTED', 'END:VALARM', 'SUMMARY:real'],
        ['UID:b', 'SUMMARY:no start'],
        ['UID:c', 'DTSTART:2024-03-10'],
        ['UID:d', 'STATUS:cancelled', 'DTSTART:20240310T090000Z'],
        ['UID:s', 'STATUS:CANCELLED', 'RECURRENCE-ID:20240312T090000Z', 'DTSTART:20240312T090000Z'],
      ),
    )
    expect(file.events.map((e) => [e.uid, e.title, e.startAt])).toEqual([['a', 'real', '2024-03-10T09:00:00.000Z']])
    expect(file).toMatchObject({ invalid: 2, cancelled: 2, cancelledInstances: [{ uid: 's', recurrenceStart: '2024-03-12T09:00:00.000Z' }], truncated: 0 })
  })

  it.each([
    ['empty text', ''],
    ['not a calendar', 'hello\nworld'],
    ['an event never closed', 'BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:a\r\nDTSTART:20240310T090000Z'],
    ['lines without a colon or with a bare one', 'BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\n:oops\r\nUIDa\r\nEND:VEVENT\r\nEND:VCALENDAR'],
    ['a stray END', 'END:VEVENT\r\nEND:VCALENDAR'],
  ])('reads nothing from %s, without throwing', (_name, text) => expect(parseIcs(text).events).toEqual([]))

  it('stops reading at the event limit and counts the rest', () => {
    const many = cal(...Array.from({ length: 5 }, (_, i) => [`UID:u${i}`, 'DTSTART:20240310T090000Z']))
    expect(parseIcs(many, 3)).toMatchObject({ truncated: 2, events: [{ uid: 'u0' }, { uid: 'u1' }, { uid: 'u2' }] })
  })
})

describe('writing files', () => {
  const now = new Date('2026-01-15T00:00:00.000Z')
  const body = (rows: Parameters<typeof toIcs>[0]) => unfoldContentLines(toIcs(rows, now))

  it('writes zones, all-day dates, escapes and folds', () => {
    const text = toIcs(
      [
        ev({ id: 'a', title: 'S'.repeat(100), startAt: '2024-03-10T08:00:00.000Z', endAt: '2024-03-10T07:00:00.000Z', tz: 'Europe/Berlin', description: 'một, hai\nba', location: '' }),
        ev({ id: 'b', title: 'Nghỉ', startAt: '2024-03-10T00:00:00.000Z', endAt: '2024-03-11T23:59:00.000Z', allDay: 1 }),
        ev({ id: 'c', startAt: '2024-03-10T08:00:00.000Z', endAt: '2024-03-10T09:00:00.000Z', tz: 'Etc/UTC' }),
        ev({ id: 'x', seriesId: 'gone', startAt: '2024-03-10T08:00:00.000Z' }),
        ev({ id: 'y', startAt: 'not a date' }),
      ],
      now,
    )
    expect(text.split('\r\n').every((l) => enc.encode(l).length <= 75)).toBe(true)
    expect(text.endsWith('END:VCALENDAR\r\n')).toBe(true)
    const lines = unfoldContentLines(text)
    expect(lines.slice(0, 5)).toEqual(['BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//Zelk//Zelk Desktop//VI', 'CALSCALE:GREGORIAN', 'METHOD:PUBLISH'])
    expect(lines).toEqual(
      expect.arrayContaining([
        `UID:a${ZELK_UID_SUFFIX}`,
        'DTSTART;TZID=Europe/Berlin:20240310T090000',
        'DTEND;TZID=Europe/Berlin:20240310T090000',
        `SUMMARY:${'S'.repeat(100)}`,
        'DESCRIPTION:một\\, hai\\nba',
        'DTSTART;VALUE=DATE:20240310',
        'DTEND;VALUE=DATE:20240312',
        'DTSTART:20240310T080000Z',
        'DTSTAMP:20260115T000000Z',
      ]),
    )
    expect(text.split('\r\n').filter((l) => l.startsWith('SUMMARY:S') || l.startsWith(' S'))).toHaveLength(2)
    expect(lines.filter((l) => l.startsWith('UID:'))).toHaveLength(3)
    expect(lines.some((l) => l.startsWith('LOCATION'))).toBe(false)
  })

  // A daily 05:00 series in Hanoi ending on 10 March: its last start is 05:00 on the 10th (22:00Z on the 9th).
  it('ends a timed series with a date-only UNTIL at 23:59:59 of that date in its own zone', () => {
    const row = ev({ id: 's', startAt: '2024-03-04T22:00:00.000Z', endAt: '2024-03-04T23:00:00.000Z', tz: 'Asia/Ho_Chi_Minh', rrule: 'FREQ=DAILY;UNTIL=20240310' })
    expect(body([row])).toContain('RRULE:FREQ=DAILY;UNTIL=20240310T165959Z')
    const back = parseIcs(toIcs([row], now)).events[0]!
    const starts = occurrenceStarts({ ...row, rrule: back.rrule }, Date.parse('2024-03-01'), Date.parse('2024-03-20'))
    expect(starts.at(-1)).toBe('2024-03-09T22:00:00.000Z')
    expect(starts).toEqual(occurrenceStarts(row, Date.parse('2024-03-01'), Date.parse('2024-03-20')))
  })

  it('writes a lunar series as its own rule with ten years of dates, eight a line, and reads the same rule back', () => {
    const row = ev({ id: 'l', title: 'Giỗ', startAt: '2024-02-10T00:00:00.000Z', endAt: '2024-02-10T23:59:00.000Z', allDay: 1, rrule: 'FREQ=YEARLY;X-ZELK-LUNAR=1', exdates: '["2027-02-06T00:00:00.000Z"]' })
    const lines = body([row])
    expect(lines).toContain('X-ZELK-RRULE:FREQ=YEARLY;X-ZELK-LUNAR=1')
    const rdates = lines.filter((l) => l.startsWith('RDATE')).map((l) => l.split(':')[1]!.split(','))
    expect(rdates.map((r) => r.length)).toEqual([8, 2])
    expect(rdates.flat()[0]).toBe('20260217')
    expect(lines.every((l) => !l.startsWith('RDATE') || l.startsWith('RDATE;VALUE=DATE:'))).toBe(true)
    expect(lines).toContain('EXDATE;VALUE=DATE:20270206')
    const back = parseIcs(lines.join('\r\n')).events[0]!
    expect(back).toMatchObject({ rrule: canonicalRule(row.rrule), exdates: ['2027-02-06T00:00:00.000Z'], allDay: true, startAt: row.startAt, endAt: row.endAt })
  })

  it('writes an override with its master and the master’s zone', () => {
    const master = ev({ id: 'm', startAt: '2024-03-10T08:00:00.000Z', endAt: '2024-03-10T09:00:00.000Z', tz: 'Europe/Berlin', rrule: 'FREQ=DAILY;COUNT=5' })
    const override = ev({ id: 'o', seriesId: 'm', recurrenceId: '2024-03-11T08:00:00.000Z', startAt: '2024-03-11T10:00:00.000Z', endAt: '2024-03-11T11:00:00.000Z', tz: 'Europe/Berlin' })
    const file = parseIcs(toIcs([override, master], now))
    expect(file.events.map((e) => [e.uid, e.recurrenceStart, e.rrule])).toEqual([
      [`m${ZELK_UID_SUFFIX}`, '2024-03-11T08:00:00.000Z', null],
      [`m${ZELK_UID_SUFFIX}`, null, 'FREQ=DAILY;COUNT=5'],
    ])
  })
})

describe('planning an import', () => {
  const parsed = (fields: Partial<ParsedEvent>): ParsedEvent => ({
    uid: 'u1', title: 'Họp', description: '', location: '', startAt: '2024-03-10T09:00:00.000Z', endAt: '2024-03-10T10:00:00.000Z',
    allDay: false, recurring: false, rrule: null, exdates: [], recurrenceId: null, recurrenceStart: null, tz: 'UTC', ...fields,
  })
  const row = (fields: Record<string, unknown>) => ({
    id: 'r1', title: 'Họp', description: '', location: '', start_at: '2024-03-10T09:00:00.000Z', end_at: '2024-03-10T10:00:00.000Z',
    all_day: 0, ical_uid: 'u1', tz: 'UTC', rrule: null, exdates: null, series_id: null, is_deleted: 0, ...fields,
  }) as never

  it.each<[string, ParsedEvent[], unknown[], unknown[]]>([
    ['an unchanged event', [parsed({})], [row({})], [{ kind: 'skip' }]],
    ['a changed title and time, the zone along', [parsed({ title: 'Họp mới', startAt: '2024-03-10T09:30:00+00:00', tz: 'Asia/Tokyo' })], [row({})], [{ kind: 'update', id: 'r1', patch: { title: 'Họp mới', startAt: '2024-03-10T09:30:00+00:00', tz: 'Asia/Tokyo' } }]],
    ['only a different zone', [parsed({ tz: 'Asia/Tokyo' })], [row({})], [{ kind: 'skip' }]],
    ['a row in the trash', [parsed({ title: 'x' })], [row({ is_deleted: 1 })], [{ kind: 'skip' }]],
    ['a trashed row and a live one with the key', [parsed({ title: 'x' })], [row({ id: 'dead', is_deleted: 1 }), row({ id: 'r2' })], [{ kind: 'update', id: 'r2', patch: { title: 'x' } }]],
    ['the same key twice in a file', [parsed({}), parsed({ title: 'again' })], [], [{ kind: 'add', key: 'u1' }, { kind: 'skip' }]],
    ['a row of the same title and time without a UID adopts it', [parsed({ title: ' HỌP ' })], [row({ ical_uid: null, title: 'họp' })], [{ kind: 'update', id: 'r1', patch: { icalUid: 'u1' } }]],
    ['an event without UID beside the same title and time', [parsed({ uid: '' })], [row({ ical_uid: 'other' })], [{ kind: 'skip' }]],
    ['a repeat without UID later in the file', [parsed({ uid: '' }), parsed({ uid: '' })], [], [{ kind: 'add', key: null }, { kind: 'skip' }]],
    ['our own live event', [parsed({ uid: `r1${ZELK_UID_SUFFIX}`, title: 'changed' })], [row({ ical_uid: null })], [{ kind: 'skip' }]],
    ['our own event deleted here', [parsed({ uid: `r1${ZELK_UID_SUFFIX}` })], [row({ ical_uid: null, is_deleted: 1 })], [{ kind: 'add', key: null }]],
    ['a rule that changed', [parsed({ recurring: true, rrule: 'FREQ=WEEKLY', exdates: ['2024-03-17T09:00:00.000Z'] })], [row({ rrule: 'FREQ=DAILY' })], [{ kind: 'update', id: 'r1', patch: { rrule: 'FREQ=WEEKLY', exdates: '["2024-03-17T09:00:00.000Z"]' } }]],
    ['an unsupported rule leaves the stored one', [parsed({ recurring: true, rrule: null })], [row({ rrule: 'FREQ=DAILY' })], [{ kind: 'skip' }]],
    ['an override keyed by uid#RECURRENCE-ID', [parsed({ recurrenceId: '20240311T090000Z', recurrenceStart: '2024-03-11T09:00:00.000Z' })], [row({})], [{ kind: 'add', key: 'u1#20240311T090000Z' }]],
  ])('%s', (_name, events, rows, want) => expect(planIcsImport(events, rows as never)).toEqual(want))
})

describe('importing into the calendar', () => {
  let svc: EventService
  beforeEach(async () => {
    await ctx.db.migrate('DROP TABLE IF EXISTS calendar_events;')
    await setupCalendarTables(ctx.db, { info: () => {}, warn: () => {} })
    svc = new EventService(ctx.db)
  })
  const all = () => ctx.db.query<Record<string, unknown>>('SELECT id, title, ical_uid, series_id, recurrence_id, rrule, exdates, is_deleted FROM calendar_events ORDER BY created_at, id')
  const peerFile = cal(
    ['UID:ov@peer', 'RECURRENCE-ID:20240312T090000Z', 'DTSTART:20240312T140000Z', 'DTEND:20240312T150000Z', 'SUMMARY:Moved'],
    ['UID:ov@peer', 'DTSTART:20240310T090000Z', 'DTEND:20240310T100000Z', 'RRULE:FREQ=DAILY;COUNT=5', 'EXDATE:20240313T090000Z', 'SUMMARY:Daily'],
    ['UID:one@peer', 'DTSTART;VALUE=DATE:20240320', 'SUMMARY:Holiday'],
    ['UID:bad@peer', 'SUMMARY:no start'],
  )

  it('attaches an override listed before its master, and a second import adds nothing', async () => {
    const first = await importIcsText(peerFile, svc, ctx.db)
    expect(first).toMatchObject({ added: 3, updated: 0, skipped: 0, failed: 1 })
    const rows = await all()
    const master = rows.find((r) => r.title === 'Daily')!
    expect(master).toMatchObject({ ical_uid: 'ov@peer', rrule: 'FREQ=DAILY;COUNT=5', exdates: '["2024-03-13T09:00:00.000Z"]' })
    expect(rows.find((r) => r.title === 'Moved')).toMatchObject({ series_id: master.id, recurrence_id: '2024-03-12T09:00:00.000Z', ical_uid: 'ov@peer#20240312T090000Z' })
    expect(await importIcsText(peerFile, svc, ctx.db)).toMatchObject({ added: 0, updated: 0, skipped: 3 })
    expect(await all()).toHaveLength(3)
  })

  it('updates an event changed in the file and keeps one deleted here deleted', async () => {
    await importIcsText(peerFile, svc, ctx.db)
    const holiday = (await all()).find((r) => r.title === 'Holiday')!
    await svc.deleteEvent(String(holiday.id))
    const changed = peerFile.replace('SUMMARY:Daily', 'SUMMARY:Daily standup')
    expect(await importIcsText(changed, svc, ctx.db)).toMatchObject({ added: 0, updated: 1 })
    const rows = await all()
    expect(rows.filter((r) => r.title === 'Holiday')).toEqual([expect.objectContaining({ is_deleted: 1 })])
    expect(rows.some((r) => r.title === 'Daily standup')).toBe(true)
  })

  it('exports and imports back adding nothing; an exported event deleted since comes back as a new one', async () => {
    const a = await svc.createEvent({ title: 'Khám răng', startAt: '2024-05-02T02:00:00.000Z', endAt: '2024-05-02T03:00:00.000Z', tz: 'Asia/Ho_Chi_Minh', rrule: 'FREQ=WEEKLY;BYDAY=TH;UNTIL=20240620' })
    await svc.createEvent({ seriesId: a.id, recurrenceId: '2024-05-09T02:00:00.000Z', title: 'Khám răng (dời)', startAt: '2024-05-10T02:00:00.000Z', endAt: '2024-05-10T03:00:00.000Z', tz: 'Asia/Ho_Chi_Minh' })
    const b = await svc.createEvent({ title: 'Tết', startAt: '2024-02-10T00:00:00.000Z', endAt: '2024-02-12T23:59:00.000Z', allDay: 1, tz: null })
    const text = toIcs(await svc.exportRows())
    expect(await importIcsText(text, svc, ctx.db)).toMatchObject({ added: 0, updated: 0, failed: 0 })
    await svc.deleteEvent(b.id)
    expect(await importIcsText(text, svc, ctx.db)).toMatchObject({ added: 1 })
    const back = (await all()).filter((r) => r.title === 'Tết')
    expect(back.map((r) => r.is_deleted)).toEqual([1, 0])
  })

  it('counts a failed write and goes on', async () => {
    const service = { createEvent: vi.fn().mockRejectedValueOnce(new Error('disk full')).mockImplementation((x) => svc.createEvent(x)), updateEvent: vi.fn() }
    const file = parseIcs(cal(['UID:a', 'DTSTART:20240310T090000Z'], ['UID:b', 'DTSTART:20240311T090000Z']))
    expect(await applyIcsImport(file.events, [], service)).toEqual({ added: 1, updated: 0, skipped: 0, failed: 1 })
    expect(await all()).toHaveLength(1)
  })

  it('refuses a file that is not a calendar', async () => {
    await expect(importIcsText('name,date\nAn,2024-01-01', svc, ctx.db)).rejects.toThrow('not_calendar')
  })
})

