// The windowed list of rows of different heights: the rows' places and the
// span a scroll position draws, and the list itself drawing only that span,
// in order, keeping the rows that stay in view and the view steady when rows
// above it grow.
import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { h, nextTick } from 'vue'
import UiWindowedList from '@/ui/UiWindowedList.vue'
import { anchorShift, rowAt, rowSpan, rowTops } from '@/ui/windowedList'

const keys = (n: number) => Array.from({ length: n }, (_, i) => `k${i}`)

describe('the rows of a windowed list', () => {
  it('places rows by their measured heights and the estimate for the others', () => {
    const tops = rowTops(['a', 'b', 'c'], new Map([['b', 100]]), 40)
    expect([...tops]).toEqual([0, 40, 140, 180])
    expect([...rowTops([], new Map(), 40)]).toEqual([0])
  })

  const tops = rowTops(keys(10), new Map([['k2', 100]]), 50) // 0 50 100 200 250 ... 550
  it.each([
    { y: -5, want: 0 },
    { y: 0, want: 0 },
    { y: 99, want: 1 },
    { y: 100, want: 2 },
    { y: 199, want: 2 },
    { y: 200, want: 3 },
    { y: 5000, want: 9 },
  ])('finds the row at $y', ({ y, want }) => expect(rowAt(tops, y)).toBe(want))

  it.each([
    { name: 'the top', scrollTop: 0, viewport: 120, overscan: 0, want: { start: 0, end: 3 } },
    { name: 'the middle with overscan', scrollTop: 260, viewport: 100, overscan: 60, want: { start: 3, end: 8 } },
    { name: 'past the end', scrollTop: 9000, viewport: 100, overscan: 0, want: { start: 9, end: 10 } },
    { name: 'a view not measured yet', scrollTop: 0, viewport: 0, overscan: 0, want: { start: 0, end: 1 } },
  ])('draws the span of $name', ({ scrollTop, viewport, overscan, want }) => {
    expect(rowSpan(tops, scrollTop, viewport, overscan)).toEqual(want)
  })

  it('draws nothing of an empty list', () => expect(rowSpan(rowTops([], new Map(), 50), 0, 500, 100)).toEqual({ start: 0, end: 0 }))

  it.each([
    { name: 'a row above the view grew', scrollTop: 260, change: 'k1', want: 30 },
    { name: 'the row at the top of the view grew', scrollTop: 260, change: 'k4', want: 0 },
    { name: 'a row below grew', scrollTop: 260, change: 'k8', want: 0 },
    { name: 'the view is at the top', scrollTop: 0, change: 'k0', want: 0 },
  ])('moves the view when $name', ({ scrollTop, change, want }) => {
    expect(anchorShift(keys(10), tops, scrollTop, new Map([[change, { from: 50, to: 80 }]]))).toBe(want)
  })
})

/** A resize observer the test reports sizes through, as the browser does after a layout. */
class FakeResizeObserver {
  static all: FakeResizeObserver[] = []
  targets = new Set<Element>()
  constructor(private cb: ResizeObserverCallback) {
    FakeResizeObserver.all.push(this)
  }
  observe(el: Element) {
    this.targets.add(el)
  }
  unobserve(el: Element) {
    this.targets.delete(el)
  }
  disconnect() {
    this.targets.clear()
  }
  report(heightOf: (el: Element) => number, which: (el: Element) => boolean = () => true) {
    const entries = [...this.targets].filter(which).map((target) => ({ target, borderBoxSize: [{ blockSize: heightOf(target), inlineSize: 100 }] }))
    this.cb(entries as unknown as ResizeObserverEntry[], this)
  }
}

interface Item {
  id: string
  tall: boolean
}

describe('UiWindowedList', () => {
  beforeEach(() => {
    FakeResizeObserver.all = []
    vi.stubGlobal('ResizeObserver', FakeResizeObserver)
  })
  afterEach(() => {
    vi.unstubAllGlobals()
    document.body.innerHTML = ''
  })

  const items = (n: number): Item[] => Array.from({ length: n }, (_, i) => ({ id: `n${i}`, tall: i % 3 === 0 }))
  function mountList(list: Item[]) {
    const w = mount(UiWindowedList<Item>, {
      attachTo: document.body,
      props: { items: list, keyOf: (i: Item) => i.id, estimate: 50, overscan: 0 },
      slots: { default: ({ item }: { item: Item }) => h('div', { class: 'row', 'data-id': item.id }, item.id) },
    })
    const box = w.element as HTMLElement
    Object.defineProperty(box, 'clientHeight', { configurable: true, value: 200 })
    return { w, box }
  }
  const drawn = (box: HTMLElement) => [...box.querySelectorAll('.row')].map((e) => e.getAttribute('data-id'))
  /** The rows drawn report their heights: 100 for the tall ones, 50 for the others. */
  const layout = () => {
    for (const o of FakeResizeObserver.all) o.report((el) => (Number(el.getAttribute('data-id')!.slice(1)) % 3 === 0 ? 100 : 50), (el) => el.hasAttribute('data-id'))
  }
  /** The view's height is known once it is laid out. */
  const viewLaidOut = (box: HTMLElement) => {
    for (const o of FakeResizeObserver.all) o.report(() => 200, (el) => el === box)
  }
  async function scrollTo(box: HTMLElement, top: number) {
    box.scrollTop = top
    box.dispatchEvent(new Event('scroll'))
    await nextTick()
  }

  it('draws only the rows in view, in order, and follows the scroll', async () => {
    const { w, box } = mountList(items(1000))
    viewLaidOut(box)
    await nextTick()
    layout()
    await nextTick()
    expect(drawn(box)).toEqual(['n0', 'n1', 'n2', 'n3'])
    const body = box.querySelector<HTMLElement>('.ui-wlist__body')!
    // 1000 rows, the first four measured (100 + 50 + 50 + 100), the rest at the estimate.
    expect(body.style.height).toBe(`${300 + 996 * 50}px`)
    const kept = box.querySelector('[data-id="n3"]')
    await scrollTo(box, 250)
    expect(drawn(box)).toEqual(['n3', 'n4', 'n5', 'n6', 'n7'])
    // A row that stays in view is the same element: it was not drawn again.
    expect(box.querySelector('[data-id="n3"]')).toBe(kept)
    expect(box.querySelector<HTMLElement>('.ui-wlist__rows')!.style.transform).toBe('translateY(200px)')
    w.unmount()
  })

  it('keeps the view on its row when rows drawn above it turn out taller than counted', async () => {
    const { w, box } = mountList(items(100))
    viewLaidOut(box)
    // Scrolled down before anything was measured: rows above the view count at the estimate.
    await scrollTo(box, 500)
    await w.setProps({ overscan: 200 })
    await nextTick()
    // Rows n6 to n14 are drawn; n6 and n9, above the view's top row (n10), are 50 px taller than counted.
    expect(drawn(box)[0]).toBe('n6')
    layout()
    await nextTick()
    expect(box.scrollTop).toBe(600)
    w.unmount()
  })

  it('scrolls a row to the top of the view and draws it', async () => {
    const { w, box } = mountList(items(300))
    viewLaidOut(box)
    ;(w.vm as unknown as { scrollToIndex(i: number): void }).scrollToIndex(120)
    await nextTick()
    expect(box.scrollTop).toBe(6000)
    expect(drawn(box)[0]).toBe('n120')
    w.unmount()
  })
})
