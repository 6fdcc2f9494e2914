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

function mountGrid() {
  // Animation frames never run: every move of the drag falls within one frame.
  vi.stubGlobal('requestAnimationFrame', () => 1)
  vi.stubGlobal('cancelAnimationFrame', () => {})
  const w = mount(CalendarTimeGrid, {
    attachTo: document.body,
    props: { days: DAYS, view: 'week', occurrences: [block], dueByDay: new Map(), activeKey: null, today: '2026-03-01', timeFormat: '24', lunar: {} },
  })
  const grid = w.find('.tg__grid').element as HTMLElement
  grid.getBoundingClientRect = () => ({ left: 0, top: 0, width: COL * DAYS.length, height: 24 * 48, right: COL * DAYS.length, bottom: 24 * 48, x: 0, y: 0, toJSON: () => ({}) })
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
