import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import { installCatalogue, currentLanguage } from '@/i18n'
import en from '@/i18n/en'
import { formatDate } from '@/services/dates/format'
import { formatBackupTime } from '@/services/backups'
import { shortSyncTime } from '@/app/shell/syncIndicator'
import {
  addDays,
  daysBetween,
  dueLabel,
  insertPosition,
  localDateKey,
  nextDueDate,
  parseDateKey,
  parseQuickEntry,
  parseRecurrence,
  parseTaskEntry,
  positionBetween,
  presetRecurrence,
  recurrenceLabel,
  recurrencePreset,
  serializeRecurrence,
  type RecurrenceRule,
} from '@/services/dates'

beforeAll(() => {
  installCatalogue('en', en)
  currentLanguage.value = 'en'
})

const ZONES = ['America/New_York', 'Europe/Berlin', 'Asia/Ho_Chi_Minh']
const savedTz = process.env.TZ
// an unset zone stays unset (assigning undefined would store the text "undefined")
const restoreTz = () => {
  if (savedTz === undefined) delete process.env.TZ
  else process.env.TZ = savedTz
}
afterAll(restoreTz)

describe.each(ZONES)('date keys in %s', (zone) => {
  beforeAll(() => {
    process.env.TZ = zone
  })
  // the cases after this block build their dates in the zone the run started in
  afterAll(restoreTz)

  it.each([
    // across the daylight-saving changes of both hemispheres' zones, month and year ends
    ['2026-03-07', 1, '2026-03-08'],
    ['2026-03-08', 1, '2026-03-09'],
    ['2026-03-28', 2, '2026-03-30'],
    ['2026-10-25', 1, '2026-10-26'],
    ['2026-11-01', -1, '2026-10-31'],
    ['2024-02-28', 1, '2024-02-29'],
    ['2025-12-31', 1, '2026-01-01'],
    ['2026-01-01', -1, '2025-12-31'],
    ['2026-03-01', 365, '2027-03-01'],
  ])('addDays(%s, %i) = %s', (key, n, want) => {
    expect(addDays(key, n)).toBe(want)
    expect(daysBetween(key, want)).toBe(n)
  })

  it('reads a key as its local midnight and writes it back', () => {
    for (const key of ['2026-03-08', '2026-10-25', '0099-01-05']) {
      const d = parseDateKey(key)
      expect([d.getHours(), d.getMinutes()]).toEqual([0, 0])
      expect(localDateKey(d)).toBe(key)
    }
    expect(localDateKey(parseDateKey('2026-07'))).toBe('2026-07-01')
    expect(localDateKey(parseDateKey('2026-03-08T23:59:00Z'))).toBe('2026-03-08')
  })

  it('steps a monthly rule on the 31st through a short month and back', () => {
    const rule: RecurrenceRule = { f: 'monthly', n: 1, d: 31 }
    const feb = nextDueDate('2024-01-31', rule, '2024-01-31')
    expect(feb).toBe('2024-02-29')
    expect(nextDueDate(feb, rule, feb)).toBe('2024-03-31')
  })
})

describe('recurrence rules', () => {
  it.each([
    ['{"f":"daily"}', { f: 'daily', n: 1 }],
    ['{"f":"weekly","n":2,"wd":[4,1,1]}', { f: 'weekly', n: 2, wd: [1, 4] }],
    ['{"f":"monthly","d":31,"wd":[1]}', { f: 'monthly', n: 1, d: 31 }],
    ['{"f":"daily","d":5,"x":1}', { f: 'daily', n: 1 }],
    ['{"f":"weekly","n":1000}', null],
    ['{"f":"weekly","wd":[7]}', null],
    ['{"f":"weekly","wd":[]}', null],
    ['{"f":"weekly","wd":3}', null],
    ['{"f":"monthly","d":0}', null],
    ['{"f":"hourly"}', null],
    ['{"f":"daily","n":1.5}', null],
    ['[1]', null],
    ['"daily"', null],
    ['not json', null],
    ['', null],
  ])('parseRecurrence(%s)', (text, want) => {
    expect(parseRecurrence(text)).toEqual(want)
  })

  it('writes the keys f, n, wd, d in order, n only above 1, and reads them back', () => {
    expect(serializeRecurrence({ f: 'weekly', n: 2, wd: [4, 1] })).toBe('{"f":"weekly","n":2,"wd":[1,4]}')
    expect(serializeRecurrence({ f: 'monthly', n: 1, d: 15 })).toBe('{"f":"monthly","d":15}')
    expect(serializeRecurrence({ f: 'daily', n: 1, d: 15, wd: [1] })).toBe('{"f":"daily"}')
    expect(serializeRecurrence(null)).toBeNull()
    const r: RecurrenceRule = { f: 'yearly', n: 3, d: 29 }
    expect(parseRecurrence(serializeRecurrence(r))).toEqual(r)
  })

  // 2026-12-10 is a Thursday, 2026-12-13 a Sunday, 2026-12-14 a Monday.
  it.each<[string, string | null, RecurrenceRule, string, string]>([
    ['weekly Mon+Thu every 2 weeks from a Thursday', '2026-12-10', { f: 'weekly', n: 2, wd: [1, 4] }, '2026-12-10', '2026-12-21'],
    ['weekly Mon+Thu from a Monday moves to Thursday', '2026-12-14', { f: 'weekly', n: 2, wd: [1, 4] }, '2026-12-14', '2026-12-17'],
    ['weekly Sun+Mon from a Sunday: Monday-first, the next Monday', '2026-12-13', { f: 'weekly', n: 1, wd: [0, 1] }, '2026-12-13', '2026-12-14'],
    ['weekly Sun+Mon from a Monday: that week\'s Sunday', '2026-12-14', { f: 'weekly', n: 1, wd: [0, 1] }, '2026-12-14', '2026-12-20'],
    ['weekly without days', '2026-12-10', { f: 'weekly', n: 1 }, '2026-12-10', '2026-12-17'],
    ['daily from an old date catches up to today', '2026-01-01', { f: 'daily', n: 1 }, '2026-12-10', '2026-12-10'],
    ['every 3 days catches up, never before today', '2026-12-01', { f: 'daily', n: 3 }, '2026-12-10', '2026-12-10'],
    ['no due date counts from today', null, { f: 'daily', n: 1 }, '2026-12-10', '2026-12-11'],
    ['yearly on 29 Feb', '2024-02-29', { f: 'yearly', n: 1, d: 29 }, '2024-02-29', '2025-02-28'],
    ['yearly returns to the 29th in a leap year', '2027-02-28', { f: 'yearly', n: 1, d: 29 }, '2027-02-28', '2028-02-29'],
    ['monthly on the 30th of a 31-day month keeps the 30th', '2026-01-30', { f: 'monthly', n: 1, d: 30 }, '2026-01-30', '2026-02-28'],
    ['monthly across the year end', '2026-11-15', { f: 'monthly', n: 2, d: 15 }, '2026-11-15', '2027-01-15'],
  ])('nextDueDate: %s', (_name, due, rule, today, want) => {
    expect(nextDueDate(due, rule, today)).toBe(want)
  })

  it('shows the preset of a rule and builds the rule of a preset from the due date', () => {
    const mon = '2026-12-14'
    const tue = '2026-12-15'
    expect(recurrencePreset({ f: 'weekly', n: 1, wd: [1] }, mon)).toBe('weekly')
    expect(recurrencePreset({ f: 'weekly', n: 1, wd: [1] }, tue)).toBe('custom')
    expect(recurrencePreset({ f: 'weekly', n: 1, wd: [1, 2, 3, 4, 5] }, tue)).toBe('weekdays')
    expect(recurrencePreset({ f: 'daily', n: 2 }, tue)).toBe('custom')
    expect(recurrencePreset(null, tue)).toBe('none')
    expect(presetRecurrence('monthly', '2026-12-15')).toEqual({ f: 'monthly', n: 1, d: 15 })
    expect(presetRecurrence('custom', tue)).toEqual({ f: 'weekly', n: 1, wd: [2] })
    expect(presetRecurrence('yearly', null, '2026-03-07')).toEqual({ f: 'yearly', n: 1, d: 7 })
    expect(presetRecurrence('none', tue)).toBeNull()
  })

  it('labels rules, weekdays in Monday-first order', () => {
    expect(recurrenceLabel(null)).toBe('Does not repeat')
    expect(recurrenceLabel({ f: 'weekly', n: 1, wd: [1, 2, 3, 4, 5] })).toBe('Weekdays (Mon–Fri)')
    expect(recurrenceLabel({ f: 'weekly', n: 2, wd: [0, 4] })).toBe('Every 2 weeks: Thu, Sun')
    expect(recurrenceLabel({ f: 'monthly', n: 1, d: 3 })).toBe('Monthly')
  })
})

describe('due labels', () => {
  it.each([
    ['2026-12-09', 'Overdue', 'overdue'],
    ['2026-12-10', 'Today', 'today'],
    ['2026-12-11', 'Tomorrow', ''],
    ['2026-12-25', 'Dec 25', ''],
  ])('%s seen from 2026-12-10', (key, label, cls) => {
    expect(dueLabel(key, '2026-12-10')).toEqual({ label, cls })
  })
})

const MONDAY = new Date(2026, 11, 14, 10, 0) // Monday 14 Dec 2026
const THURSDAY = new Date(2026, 11, 17, 10, 0) // Thursday 17 Dec 2026

describe('quick entry', () => {
  it.each<[string, Date, string, Record<string, string>]>([
    ['mai 3h chiều #Công_ty !cao nộp báo cáo', MONDAY, 'nộp báo cáo', { date: '2026-12-15', time: '15:00', priority: 'high', project: 'Công ty' }],
    ['thu 2 họp', MONDAY, 'họp', { date: '2026-12-14' }],
    ['thu họp', MONDAY, 'họp', { date: '2026-12-17' }],
    ['thu họp', THURSDAY, 'họp', { date: '2026-12-17' }],
    ['thứ hai họp', THURSDAY, 'họp', { date: '2026-12-21' }],
    ['chủ nhật đi chợ', THURSDAY, 'đi chợ', { date: '2026-12-20' }],
    ['ngày mai gọi Minh', THURSDAY, 'gọi Minh', { date: '2026-12-18' }],
    ['gọi mẹ hôm nay', MONDAY, 'gọi mẹ', { date: '2026-12-14' }],
    ['ngày kia', MONDAY, '', { date: '2026-12-16' }],
    ['review next week', MONDAY, 'review', { date: '2026-12-21' }],
    ['mốt đi', MONDAY, 'đi', { date: '2026-12-16' }],
    ['call tmr', MONDAY, 'call', { date: '2026-12-15' }],
    ['5 quả táo', MONDAY, '5 quả táo', {}],
    ['họp 5pm', MONDAY, 'họp', { time: '17:00' }],
    ['họp 17h', MONDAY, 'họp', { time: '17:00' }],
    ['ngủ 12am', MONDAY, 'ngủ', { time: '00:00' }],
    ['ăn trưa 12pm', MONDAY, 'ăn trưa', { time: '12:00' }],
    ['họp lúc 9h', MONDAY, 'họp', { time: '09:00' }],
    ['họp 9h30 sáng', MONDAY, 'họp', { time: '09:30' }],
    ['ăn 7:15 tối', MONDAY, 'ăn', { time: '19:15' }],
    ['họp 1pm-3pm', MONDAY, 'họp', { time: '13:00', endTime: '15:00' }],
    ['họp 2-4pm', MONDAY, 'họp 2-4pm', {}],
    ['họp 13h–2h', MONDAY, 'họp', { time: '13:00', endTime: '14:00' }],
    ['họp 9h-10h30', MONDAY, 'họp', { time: '09:00', endTime: '10:30' }],
    ['lúc 24h', MONDAY, 'lúc 24h', {}],
    ['9:75 x', MONDAY, '9:75 x', {}],
    ['!gấp sửa lỗi', MONDAY, 'sửa lỗi', { priority: 'high' }],
    ['!tb việc', MONDAY, 'việc', { priority: 'medium' }],
    ['!low việc', MONDAY, 'việc', { priority: 'low' }],
    ['!wow việc', MONDAY, '!wow việc', {}],
    ['#a #b việc', MONDAY, '#b việc', { project: 'a' }],
    ['nộp 20/12', MONDAY, 'nộp', { date: '2026-12-20' }],
    ['nộp vào 3/1', MONDAY, 'nộp', { date: '2027-01-03' }],
    ['nộp 3-1-2026', MONDAY, 'nộp', { date: '2026-01-03' }],
    ['nộp 3/1/27', MONDAY, 'nộp', { date: '2027-01-03' }],
    ['nộp 1/13', MONDAY, 'nộp 1/13', {}],
    // a day past the month's length is no date: the word stays in the title
    ['nộp 31/2', MONDAY, 'nộp 31/2', {}],
    ['nộp 31/4', MONDAY, 'nộp 31/4', {}],
    ['nộp 29/2/2027', MONDAY, 'nộp 29/2/2027', {}],
    ['nộp 29/2', MONDAY, 'nộp 29/2', {}],
    ['nộp 29/2/2028', MONDAY, 'nộp', { date: '2028-02-29' }],
    ['nộp 31/12', MONDAY, 'nộp', { date: '2026-12-31' }],
    // Vietnamese words that fold to a date word are no date: only a word typed
    // without diacritics matches the English look-alike.
    ['Gửi thư cho sếp', MONDAY, 'Gửi thư cho sếp', {}],
    ['Nhắc thử nghiệm hôm nay 14h01', MONDAY, 'Nhắc thử nghiệm', { date: '2026-12-14', time: '14:01' }],
    ['mua thú nhồi bông', MONDAY, 'mua thú nhồi bông', {}],
    ['thủ tục visa', MONDAY, 'thủ tục visa', {}],
    ['Thu báo cáo', MONDAY, 'báo cáo', { date: '2026-12-17' }],
    ['Thứ Năm nộp', MONDAY, 'nộp', { date: '2026-12-17' }],
    ['thư 2 gửi', MONDAY, 'thư 2 gửi', {}],
    ['sat mua sắm', MONDAY, 'mua sắm', { date: '2026-12-19' }],
    ['sát hạch lái xe', MONDAY, 'sát hạch lái xe', {}],
    ['đọc cái này', MONDAY, 'đọc cái này', {}],
    ['đọc một chương', MONDAY, 'đọc một chương', {}],
    ['mài dao', MONDAY, 'mài dao', {}],
    ['hom nay goi me', MONDAY, 'goi me', { date: '2026-12-14' }],
    ['họp 9h tới', MONDAY, 'họp tới', { time: '09:00' }],
    ['đi 7h sáng', MONDAY, 'đi', { time: '07:00' }],
    ['hop luc 9h', MONDAY, 'hop', { time: '09:00' }],
    ['lục 9h', MONDAY, 'lục', { time: '09:00' }],
    // A part-of-day word after a range applies so that the range ends after it starts.
    ['họp 9h-5h chiều', MONDAY, 'họp', { time: '09:00', endTime: '17:00' }],
    ['họp 2h-5h chiều', MONDAY, 'họp', { time: '14:00', endTime: '17:00' }],
    ['học 7h-9h tối', MONDAY, 'học', { time: '19:00', endTime: '21:00' }],
    ['họp 8h-10h sáng', MONDAY, 'họp', { time: '08:00', endTime: '10:00' }],
    ['họp 10h-9h', MONDAY, 'họp 10h-9h', {}],
    ['họp 9pm-5pm', MONDAY, 'họp 9pm-5pm', {}],
    ['họp 9h-9h', MONDAY, 'họp 9h-9h', {}],
  ])('%s', (text, now, title, fields) => {
    const { title: got, ...rest } = parseQuickEntry(text, { now })
    expect(got).toBe(title)
    expect(rest).toEqual(fields)
  })

  it('leaves times alone when asked to', () => {
    expect(parseQuickEntry('họp 9h mai', { now: MONDAY, time: false })).toEqual({ title: 'họp 9h', date: '2026-12-15' })
  })

  const projects = [
    { id: 'p1', name: 'Công ty' },
    { id: 'p2', name: 'Nhà  riêng ' },
  ]
  it.each<[string, Record<string, string>]>([
    ['mai 9h họp !cao', { title: 'họp', dueDate: '2026-12-15', dueTime: '09:00', priority: 'high' }],
    ['9h họp', { title: 'họp', dueDate: '2026-12-14', dueTime: '09:00' }],
    ['#cong_ty báo cáo', { title: 'báo cáo', projectId: 'p1', projectName: 'Công ty' }],
    ['dọn #Nhà_Riêng', { title: 'dọn', projectId: 'p2', projectName: 'Nhà  riêng ' }],
    ['mai #NoSuchProject viết', { title: '#NoSuchProject viết', dueDate: '2026-12-15', unmatchedProject: 'NoSuchProject' }],
    ['mai', { title: 'mai', dueDate: '2026-12-15' }],
    ['#Nowhere', { title: '#Nowhere', unmatchedProject: 'Nowhere' }],
  ])('task entry %s', (text, want) => {
    expect(parseTaskEntry(text, projects, MONDAY)).toEqual(want)
  })
})

describe('ordering', () => {
  it.each<[number | null, number | null, number | null]>([
    [null, null, 1],
    [null, 5, 4],
    [3.5, null, 4],
    [1, 2, 1.5],
    [1, 1, null],
    [2, 1, null],
    [1, 1.0000005, null],
    [Infinity, null, null],
    [null, -Infinity, null],
  ])('positionBetween(%s, %s) = %s', (a, b, want) => {
    expect(positionBetween(a, b)).toBe(want)
  })

  const list = (...orders: number[]) => orders.map((sortOrder, i) => ({ id: `i${i}`, sortOrder }))
  it('inserts between neighbours with one change, or renumbers when there is no room', () => {
    const item = { id: 'x', sortOrder: 9 }
    expect(insertPosition(item, list(1, 2, 3), 1)).toEqual({ changes: [{ id: 'x', sortOrder: 1.5 }], renumbered: false })
    expect(insertPosition(item, list(1, 2), 0)).toEqual({ changes: [{ id: 'x', sortOrder: 0 }], renumbered: false })
    expect(insertPosition(item, list(1, 2), 99)).toEqual({ changes: [{ id: 'x', sortOrder: 3 }], renumbered: false })
    expect(insertPosition(item, list(1, 1.0000005, 3), 1)).toEqual({
      changes: [
        { id: 'x', sortOrder: 2 },
        { id: 'i1', sortOrder: 3 },
        { id: 'i2', sortOrder: 4 },
      ],
      renumbered: true,
    })
  })

  it('moves every item of another column into the target column when renumbering (kanban form)', () => {
    const card = { id: 'c', sortOrder: 1, columnId: 'B' }
    const target = [
      { id: 'a1', sortOrder: 1, columnId: 'A' },
      { id: 'a2', sortOrder: 1, columnId: 'A' },
    ]
    expect(insertPosition(card, target, 1, 'A')).toEqual({
      changes: [
        { id: 'c', sortOrder: 2, columnId: 'A' },
        { id: 'a2', sortOrder: 3, columnId: 'A' },
      ],
      renumbered: true,
    })
    expect(insertPosition(card, [], 0, 'A')).toEqual({ changes: [{ id: 'c', sortOrder: 1, columnId: 'A' }], renumbered: false })
  })
})

describe('dates shown in the interface language', () => {
  afterAll(() => {
    currentLanguage.value = 'en'
  })
  it.each<['vi' | 'en', string, string]>([
    ['vi', '13:45 16/12/2026', '16/12/2026'],
    ['en', '12/16/2026, 01:45 PM', '12/16/2026'],
  ])('%s: the backup list, the sync rows and the indicator use one order', (lang, dateTime, date) => {
    currentLanguage.value = lang
    // Made here: the cases before may have stubbed the zone.
    const at = new Date(2026, 11, 16, 13, 45)
    expect(formatBackupTime(at.getTime() / 1000)).toBe(dateTime)
    expect(formatDate(at.toISOString(), 'dateTime')).toBe(dateTime)
    expect(formatDate(at, 'date')).toBe(date)
    expect(shortSyncTime(at.toISOString())).toBe(formatDate(at, 'recent'))
    expect(formatDate('not a time')).toBe('')
  })
})
