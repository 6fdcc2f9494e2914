import { describe, it, expect, beforeAll } from 'vitest'
import { installCatalogue, currentLanguage } from '@/i18n'
import en from '@/i18n/en'
import { dayRangeText, dayStartText, layoutDay, monthGrid, quickAddEvent, sameDayOtherMonth, segmentInDay, weekdayHeads } from '@/plugins-builtin/calendar/engine/display'
import { describeRule, presetOf, presetRule } from '@/plugins-builtin/calendar/engine/presets'

beforeAll(() => {
  installCatalogue('en', en)
  currentLanguage.value = 'en'
})

const local = (key: string, hm: string) => {
  const [y, m, d] = key.split('-').map(Number) as [number, number, number]
  const [h, mi] = hm.split(':').map(Number) as [number, number]
  return new Date(y, m - 1, d, h, mi).toISOString()
}

describe('month grid', () => {
  it.each([
    ['Monday first', 1, true, '2024-02-26', 7, ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun']],
    ['Sunday first', 0, true, '2024-02-25', 7, ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat']],
    ['Saturday first', 6, true, '2024-02-24', 7, ['Sat', 'Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri']],
    ['Sunday first, weekends hidden', 0, false, '2024-02-26', 5, ['Mon', 'Tue', 'Wed', 'Thu', 'Fri']],
  ])('March 2024, %s', (_n, first, weekends, firstKey, columns, heads) => {
    const weeks = monthGrid(2024, 3, first, weekends)
    expect(weeks.length).toBe(6)
    expect(weeks.every((w) => w.length === columns)).toBe(true)
    expect(weeks[0]![0]!.key).toBe(firstKey)
    expect(weeks.flat().filter((d) => d.inMonth).length).toBe(weekends ? 31 : 21)
    expect(weekdayHeads('en', first, weekends)).toEqual(heads)
  })

  it('heads in Vietnamese', () => {
    expect(weekdayHeads('vi', 1)).toEqual(['T2', 'T3', 'T4', 'T5', 'T6', 'T7', 'CN'])
  })

  it.each([
    ['2024-01-31', 1, '2024-02-29'],
    ['2023-01-31', 1, '2023-02-28'],
    ['2024-03-31', -1, '2024-02-29'],
    ['2024-12-15', 1, '2025-01-15'],
  ])('moves %s by %i month(s) to %s', (key, delta, want) => {
    expect(sameDayOtherMonth(key, delta)).toBe(want)
  })
})

describe('quick add', () => {
  const friday = new Date(2024, 2, 13, 12, 0) // Wednesday 13 March 2024, local
  it.each([
    ['Team meeting fri 9am-10am', { title: 'Team meeting', startAt: local('2024-03-15', '09:00'), endAt: local('2024-03-15', '10:00'), allDay: false }],
    ['Họp nhóm t6 9h-10h', { title: 'Họp nhóm', startAt: local('2024-03-15', '09:00'), endAt: local('2024-03-15', '10:00'), allDay: false }],
    ['Lunch', { title: 'Lunch', startAt: '2024-03-20T00:00:00.000Z', endAt: '2024-03-20T23:59:00.000Z', allDay: true }],
    // A range that ends before it starts is no time: the words stay in the title of an all-day event.
    ['Call 15h-14h', { title: 'Call 15h-14h', startAt: '2024-03-20T00:00:00.000Z', endAt: '2024-03-20T23:59:00.000Z', allDay: true }],
    ['Late 23:30', { title: 'Late', startAt: local('2024-03-20', '23:30'), endAt: local('2024-03-20', '23:59'), allDay: false }],
  ])('turns "%s" into an event', (text, want) => {
    expect(quickAddEvent(text, '2024-03-20', friday)).toEqual(want)
  })
})

describe('time grid', () => {
  const occ = (key: string, day: string, a: string, bDay: string, b: string) => ({ key, startAt: local(day, a), endAt: local(bDay, b) })

  it.each([
    ['22:00 to 02:00, first day', occ('x', '2024-03-05', '22:00', '2024-03-06', '02:00'), '2024-03-05', { start: 1320, end: 1440, continuesBefore: false, continuesAfter: true }],
    ['22:00 to 02:00, next day', occ('x', '2024-03-05', '22:00', '2024-03-06', '02:00'), '2024-03-06', { start: 0, end: 120, continuesBefore: true, continuesAfter: false }],
    ['ending at 00:00, its day', occ('x', '2024-03-05', '23:00', '2024-03-06', '00:00'), '2024-03-05', { start: 1380, end: 1440, continuesBefore: false, continuesAfter: false }],
    ['ending at 00:00, next day', occ('x', '2024-03-05', '23:00', '2024-03-06', '00:00'), '2024-03-06', null],
    ['another day', occ('x', '2024-03-05', '09:00', '2024-03-05', '10:00'), '2024-03-06', null],
  ])('segments %s', (_n, o, day, want) => {
    const s = segmentInDay(o, day)
    expect(s === null ? null : { start: s.start, end: s.end, continuesBefore: s.continuesBefore, continuesAfter: s.continuesAfter }).toEqual(want)
  })

  it.each([
    // name, the occurrence, the day, 24-hour start and range, 12-hour range
    ['22:00 to 01:00, first day', occ('x', '2024-03-05', '22:00', '2024-03-06', '01:00'), '2024-03-05', '22:00', '22:00 – 00:00…', '10:00 PM – 12:00 AM…'],
    ['22:00 to 01:00, next day', occ('x', '2024-03-05', '22:00', '2024-03-06', '01:00'), '2024-03-06', '…00:00', '…00:00 – 01:00', '…12:00 AM – 1:00 AM'],
    ['ending at 00:00, its day', occ('x', '2024-03-05', '23:00', '2024-03-06', '00:00'), '2024-03-05', '23:00', '23:00 – 00:00', '11:00 PM – 12:00 AM'],
    ['within the day', occ('x', '2024-03-05', '09:00', '2024-03-05', '10:30'), '2024-03-05', '09:00', '09:00 – 10:30', '9:00 AM – 10:30 AM'],
    ['three days, the middle one', occ('x', '2024-03-05', '20:00', '2024-03-07', '08:00'), '2024-03-06', '…00:00', '…00:00 – 00:00…', '…12:00 AM – 12:00 AM…'],
  ])('a day shows %s from where it begins in that day, marked where it continues', (_n, o, day, start, range, range12) => {
    expect(dayStartText(o, day, '24', 'vi')).toBe(start)
    expect(dayRangeText(o, day, '24', 'vi')).toBe(range)
    expect(dayRangeText(o, day, '12', 'en')).toBe(range12)
  })

  it('lays out a cluster of two lanes and a lone block across the column', () => {
    const seg = (key: string, start: number, end: number) => ({ key, start, end, continuesBefore: false, continuesAfter: false })
    const blocks = layoutDay([seg('a', 540, 600), seg('b', 570, 630), seg('c', 600, 660), seg('d', 660, 720)])
    const by = Object.fromEntries(blocks.map((b) => [b.key, [b.lane, b.lanes, b.span]]))
    expect(by).toEqual({ a: [0, 2, 1], b: [1, 2, 1], c: [0, 2, 1], d: [0, 1, 1] })
  })

  it('draws short and late events at least 20 minutes tall inside the day', () => {
    const seg = (key: string, start: number, end: number) => ({ key, start, end, continuesBefore: false, continuesAfter: false })
    const blocks = layoutDay([seg('short', 600, 605), seg('late', 1435, 1440)])
    expect(blocks.map((b) => [b.key, b.top, b.bottom])).toEqual([
      ['short', 600, 620],
      ['late', 1420, 1440],
    ])
  })

  it('gives a block the free lanes to its right', () => {
    const seg = (key: string, start: number, end: number) => ({ key, start, end, continuesBefore: false, continuesAfter: false })
    const blocks = layoutDay([seg('long', 540, 720), seg('b', 550, 600), seg('c', 560, 590), seg('d', 610, 700)])
    const by = Object.fromEntries(blocks.map((b) => [b.key, [b.lane, b.lanes, b.span]]))
    expect(by).toEqual({ long: [0, 3, 1], b: [1, 3, 1], c: [2, 3, 1], d: [1, 3, 2] })
  })
})

describe('repeat presets and descriptions', () => {
  it.each([
    ['monthlyNth', '2024-03-29', null],
    ['monthlyNth', '2024-03-15', 'FREQ=MONTHLY;BYDAY=3FR'],
    ['monthlyLast', '2024-03-22', null],
    ['monthlyLast', '2024-03-25', 'FREQ=MONTHLY;BYDAY=-1MO'],
    ['weekly', '2024-03-13', 'FREQ=WEEKLY;BYDAY=WE'],
  ] as const)('%s on %s is %s', (preset, key, want) => {
    expect(presetRule(preset, key)).toBe(want)
  })

  it.each([
    [null, 'none'],
    ['FREQ=WEEKLY;BYDAY=WE', 'weekly'],
    ['FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR', 'weekdays'],
    ['FREQ=WEEKLY;BYDAY=MO', 'custom'],
    ['FREQ=HOURLY', 'custom'],
  ])('reads %s as the preset %s on a Wednesday', (text, want) => {
    expect(presetOf(text, '2024-03-13')).toBe(want)
  })

  it.each([
    [null, 'Does not repeat'],
    ['FREQ=WEEKLY;BYHOUR=9', 'Repeats (unsupported rule)'],
    ['FREQ=DAILY;INTERVAL=3', 'Every 3 days'],
    ['FREQ=WEEKLY;BYDAY=FR,MO,WE', 'Weekly on Mon, Wed, Fri'],
    ['FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR;COUNT=5', 'Weekly on weekdays · 5 times'],
    ['FREQ=MONTHLY;BYDAY=-1FR', 'Monthly on the last Friday'],
    ['FREQ=MONTHLY;BYMONTHDAY=-1', 'Monthly on the last day'],
    ['FREQ=MONTHLY', 'Monthly on day 13'],
    ['FREQ=YEARLY;UNTIL=20300105', 'Annually on 3/13 · until 5/1/2030'],
    ['FREQ=YEARLY;X-ZELK-LUNAR=1', 'Every lunar year (4/2 lunar)'],
    ['FREQ=MONTHLY;INTERVAL=2;X-ZELK-LUNAR=1', 'Every 2 lunar months (lunar day 4)'],
  ])('describes %s', (text, want) => {
    expect(describeRule(text, '2024-03-13')).toBe(want)
  })
})

describe('calendar store', () => {
  it('loads 7 days before March 2024 to 14 days after it, as local midnights', async () => {
    const { createPinia, setActivePinia } = await import('pinia')
    const { useCalendarStore } = await import('@/plugins-builtin/calendar/store')
    setActivePinia(createPinia())
    const store = useCalendarStore()
    store.currentDate = new Date(2024, 2, 10)
    expect(store.loadedDays).toEqual({ first: '2024-02-23', last: '2024-04-14' })
    expect(store.loadRange).toEqual({ from: new Date(2024, 1, 23).toISOString(), to: new Date(2024, 3, 15).toISOString() })
    store.setViewRange('2024-03-11', '2024-03-17')
    expect(store.loadedDays).toEqual({ first: '2024-03-11', last: '2024-03-17' })
    // The first import of the store module compiles most of the interface: on a loaded machine that alone passes 5 s.
  }, 60_000)

  it('lists an event of 100 days on its first 62 days only, all-day ones first', async () => {
    const { occurrencesByDay } = await import('@/plugins-builtin/calendar/store')
    const { expandEvents } = await import('@/plugins-builtin/calendar/engine/expand')
    const { ev } = await import('./fixtures/events')
    const long = ev({ id: 'long', allDay: 1, startAt: '2024-01-01T00:00:00.000Z', endAt: '2024-04-09T23:59:00.000Z' })
    const timed = ev({ id: 'timed', startAt: new Date(2024, 0, 2, 8).toISOString(), endAt: new Date(2024, 0, 2, 9).toISOString() })
    const map = occurrencesByDay(expandEvents([long, timed], Date.UTC(2023, 11, 1), Date.UTC(2024, 5, 1)))
    expect(map.get('2024-03-02')?.map((o) => o.key)).toEqual(['long'])
    expect(map.has('2024-03-03')).toBe(false)
    expect(map.get('2024-01-02')?.map((o) => o.key)).toEqual(['long', 'timed'])
  })
})
