// Pointer edits of the week grid land where the pointer was released, even
// when the last moves came within one animation frame (the frame that would
// have moved the ghost never ran before the release).
import { describe, it, expect, beforeAll, afterEach, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import CalendarTimeGrid from '@/plugins-builtin/calendar/views/CalendarTimeGrid.vue'
import { installCatalogue, currentLanguage } from '@/i18n'
import en from '@/i18n/en'
import type { Occurrence } from '@/plugins-builtin/calendar/engine/model'

beforeAll(() => {
  installCatalogue('en', en)
  currentLanguage.value = 'en'
})
afterEach(() => {
  vi.unstubAllGlobals()
  document.body.innerHTML = ''
})

const DAYS = ['2026-03-02', '2026-03-03', '2026-03-04', '2026-03-05', '2026-03-06', '2026-03-07', '2026-03-08']
const COL = 100 // px per day column; 48 px per hour
const local = (day: string, h: number, m = 0) => {
  const [y, mo, d] = day.split('-').map(Number) as [number, number, number]
  return new Date(y, mo - 1, d, h, m).toISOString()
}
const block: Occurrence = {
  key: 'e1', eventId: 'e1', masterId: 'e1', title: 'Họp', description: '', location: '', color: '#4f46e5',
  startAt: local('2026-03-03', 9), endAt: local('2026-03-03', 10), originalStart: local('2026-03-03', 9),
  allDay: 0, tz: null, recurring: false, reminderMinutes: null,
} as unknown as Occurrence

function mountGrid(occurrences: Occurrence[] = [block]) {
  // Animation frames never run: every move of the drag falls within one frame.
  vi.stubGlobal('requestAnimationFrame', () => 1)
  vi.stubGlobal('cancelAnimationFrame', () => {})
  const w = mount(CalendarTimeGrid, {
    attachTo: document.body,
    props: { days: DAYS, view: 'week', occurrences, dueByDay: new Map(), activeKey: null, today: '2026-03-01', timeFormat: '24', lunar: {} },
  })
  const grid = w.find('.tg__grid').element as HTMLElement
  grid.getBoundingClientRect = () => ({ left: 0, top: 0, width: COL * DAYS.length, height: 24 * 48, right: COL * DAYS.length, bottom: 24 * 48, x: 0, y: 0, toJSON: () => ({}) })
  // The all-day lane: its 64 px label, then the same columns.
  const lane = w.find('.tg__allday').element as HTMLElement
  lane.getBoundingClientRect = () => ({ left: -64, top: 0, width: 64 + COL * DAYS.length, height: 22, right: COL * DAYS.length, bottom: 22, x: -64, y: 0, toJSON: () => ({}) })
  return { w, grid }
}

const pointer = (type: string, x: number, y: number) => {
  const e = new MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0 })
  Object.defineProperty(e, 'pointerId', { value: 1 })
  return e
}

describe('dragging in the week grid', () => {
  it.each<[string, string, [number, number][], string, string]>([
    // A 96 px drag of a 09:00 block in the same column: two hours later.
    ['move down 96 px', '.tg__block', [[150, 440], [150, 500], [150, 536]], local('2026-03-03', 11), local('2026-03-03', 12)],
    // Moved to the next column and up 24 px: the next day, half an hour earlier.
    ['move to the next day', '.tg__block', [[160, 440], [250, 430], [250, 416]], local('2026-03-04', 8, 30), local('2026-03-04', 9, 30)],
    // The resize handle dragged to 11:07: the end snaps to 11:00.
    ['resize', '.tg__resize', [[150, 500], [150, 530], [150, 533.6]], local('2026-03-03', 9), local('2026-03-03', 11)],
  ])('%s commits the release point', async (_, css, [downAt, ...moves], startAt, endAt) => {
    if (!downAt) throw new Error('a drag starts somewhere')
    const { w } = mountGrid()
    const target = w.find(css).element as HTMLElement
    target.dispatchEvent(pointer('pointerdown', downAt[0], downAt[1]))
    const last = moves.pop()!
    for (const [x, y] of moves) target.dispatchEvent(pointer('pointermove', x, y))
    target.dispatchEvent(pointer('pointerup', last[0], last[1]))
    expect(w.emitted('commit')).toEqual([['e1', { startAt, endAt }]])
  })

  it('a release without movement beyond 4 px commits nothing', async () => {
    const { w } = mountGrid()
    const target = w.find('.tg__block').element as HTMLElement
    target.dispatchEvent(pointer('pointerdown', 150, 440))
    target.dispatchEvent(pointer('pointerup', 151, 442))
    expect(w.emitted('commit')).toBeUndefined()
  })
})

describe('dragging an all-day bar in the week grid', () => {
  const bar = (key: string, fields: Partial<Occurrence>): Occurrence => ({ ...block, key, eventId: key, masterId: key, ...fields })
  it.each<[string, Occurrence, number, string, string]>([
    // Tue–Wed, grabbed on its first day and let go two columns later: Thu–Fri.
    ['an all-day event keeps its days', bar('a', { allDay: 1, startAt: '2026-03-03T00:00:00.000Z', endAt: '2026-03-04T23:59:00.000Z' }), 2, '2026-03-05T00:00:00.000Z', '2026-03-06T23:59:00.000Z'],
    // 30 hours from Tuesday 20:00, moved back one day: the same local clock times a day earlier.
    ['a long timed event moves by local days', bar('b', { startAt: local('2026-03-03', 20), endAt: local('2026-03-05', 2) }), -1, local('2026-03-02', 20), local('2026-03-04', 2)],
  ])('%s', (_n, o, days, startAt, endAt) => {
    const { w } = mountGrid([o])
    const el = w.find(`.tg__bar[data-key="${o.key}"]`).element as HTMLElement
    el.dispatchEvent(pointer('pointerdown', 150, 10))
    el.dispatchEvent(pointer('pointermove', 150 + 50 * Math.sign(days), 10))
    el.dispatchEvent(pointer('pointerup', 150 + COL * days, 10))
    expect(w.emitted('commit')).toEqual([[o.key, { startAt, endAt }]])
    // The drag's release is not a click that opens the bar.
    el.click()
    expect(w.emitted('open')).toBeUndefined()
  })

  it('a feed event\'s bar does not move', () => {
    const o = bar('f', { allDay: 1, startAt: '2026-03-03T00:00:00.000Z', endAt: '2026-03-03T23:59:00.000Z', external: true })
    const { w } = mountGrid([o])
    const el = w.find('.tg__bar[data-key="f"]').element as HTMLElement
    el.dispatchEvent(pointer('pointerdown', 150, 10))
    el.dispatchEvent(pointer('pointermove', 250, 10))
    el.dispatchEvent(pointer('pointerup', 350, 10))
    expect(w.emitted('commit')).toBeUndefined()
  })
})
