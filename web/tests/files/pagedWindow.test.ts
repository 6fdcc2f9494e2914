// The bounded window over a listing read from the database: what a span
// asks to read, how a read joins the window and keeps it bounded, and the
// window against a listing that changes while a page is being read.
import { describe, expect, it } from 'vitest'
import { applyRead, createPagedWindow, planRead, type WindowSource, type WindowView } from '@/plugins-builtin/files/pagedWindow'

const PAGE = 10
const MAX = 40

/** A sorted listing of names in memory, read as the database would: by position, or from a row on (keyset). */
function listing(names: string[]) {
  const state = { names: [...names].sort(), reads: [] as string[], gate: null as Promise<void> | null }
  const wait = async () => {
    if (state.gate) await state.gate
  }
  // Each read answers what the listing held when it was sent, however late the answer comes.
  const answer = async <T,>(value: T): Promise<T> => {
    await wait()
    return value
  }
  const source: WindowSource<string> = {
    count: () => answer(state.names.length),
    at: (offset, limit) => {
      state.reads.push(`at ${offset} ${limit}`)
      return answer(state.names.slice(offset, offset + limit))
    },
    next: (row, limit, backward) => {
      state.reads.push(`${backward ? 'before' : 'after'} ${row} ${limit}`)
      // A keyset read: the place of the row's value, whether or not the row is still there.
      if (backward) {
        const end = state.names.filter((n) => n < row).length
        return answer(state.names.slice(Math.max(0, end - limit), end))
      }
      const from = state.names.filter((n) => n <= row).length
      return answer(state.names.slice(from, from + limit))
    },
  }
  const add = (...more: string[]) => (state.names = [...state.names, ...more].sort())
  const remove = (name: string) => (state.names = state.names.filter((n) => n !== name))
  return { state, source, add, remove }
}

const numbered = (n: number, prefix = 'r') => Array.from({ length: n }, (_, i) => `${prefix}${String(i).padStart(5, '0')}`)
const view = (start: number, count: number, n: number): WindowView<string> => ({ count, start, rows: numbered(count).slice(start, start + n), ready: true })

function windowOver(source: WindowSource<string>) {
  const views: WindowView<string>[] = []
  const w = createPagedWindow<string>({ source: () => source, page: PAGE, max: MAX, onChange: (v) => views.push(v) })
  return { w, views }
}

describe('what a span asks to read', () => {
  it.each([
    ['a span inside the window', view(20, 1000, 30), { start: 25, end: 40 }, null],
    ['a span past the window end, touching it', view(20, 1000, 30), { start: 45, end: 55 }, { kind: 'next', from: 'r00049', offset: 50, limit: 10, backward: false }],
    ['a span before the window start, touching it', view(20, 1000, 30), { start: 12, end: 30 }, { kind: 'next', from: 'r00020', offset: 10, limit: 10, backward: true }],
    ['a jump far from the window', view(20, 1000, 30), { start: 600, end: 620 }, { kind: 'at', offset: 600, limit: 20 }],
    ['a span reaching past the end of the listing', view(0, 45, 40), { start: 40, end: 60 }, { kind: 'next', from: 'r00039', offset: 40, limit: 10, backward: false }],
    ['an empty window', view(0, 1000, 0), { start: 0, end: 12 }, { kind: 'at', offset: 0, limit: 12 }],
    ['a span wider than the window may hold', view(0, 1000, 0), { start: 0, end: 100 }, { kind: 'at', offset: 0, limit: MAX }],
  ])('%s', (_, v, span, want) => {
    expect(planRead(v, span, PAGE, MAX, true)).toEqual(want)
  })

  it('reads by position only, without keyset reads', () => {
    expect(planRead(view(20, 1000, 30), { start: 45, end: 55 }, PAGE, MAX, false)).toEqual({ kind: 'at', offset: 45, limit: 10 })
  })
})

describe('how a read joins the window', () => {
  it('keeps at most the window size, dropping the rows farthest from the span asked for', () => {
    const v = view(0, 1000, 40)
    const read = planRead(v, { start: 38, end: 50 }, PAGE, MAX, true)!
    const next = applyRead(v, read, numbered(1000).slice(40, 50), { start: 38, end: 50 }, MAX)
    expect(next.rows).toHaveLength(MAX)
    expect([next.start, next.rows[0], next.rows.at(-1)]).toEqual([10, 'r00010', 'r00049'])
  })

  it('puts rows read before the window in front of it', () => {
    const v = view(20, 1000, 10)
    const read = planRead(v, { start: 15, end: 25 }, PAGE, MAX, true)!
    const next = applyRead(v, read, numbered(1000).slice(10, 20), { start: 15, end: 25 }, MAX)
    expect([next.start, next.rows.length, next.rows[0]]).toEqual([10, 20, 'r00010'])
  })
})

describe('the window over a listing that changes', () => {
  it('stays bounded while the span scrolls across 2,000 rows, and reads the rows after the window from its edge', async () => {
    const l = listing(numbered(2000))
    const { w, views } = windowOver(l.source)
    await w.reload()
    for (let top = 0; top < 600; top += 7) await w.show({ start: top, end: top + 12 })
    expect(Math.max(...views.map((v) => v.rows.length))).toBeLessThanOrEqual(MAX)
    const v = w.view()
    expect(v.rows.slice(0, 12)).toEqual(numbered(2000).slice(v.start, v.start + 12))
    expect(v.start).toBeLessThanOrEqual(593)
    expect(v.start + v.rows.length).toBeGreaterThanOrEqual(605)
    // Scrolling on reads from the window's last row; only the first read is by position.
    expect(l.state.reads.filter((r) => r.startsWith('at'))).toEqual(['at 0 10'])
    await w.show({ start: 1500, end: 1512 })
    expect(l.state.reads.at(-1)).toBe('at 1500 12')
    expect(w.view().rows[0]).toBe('r01500')
  })

  it('drops a page that a write overtook and reads it again', async () => {
    const l = listing(numbered(100))
    const { w, views } = windowOver(l.source)
    await w.reload()
    let open!: () => void
    l.state.gate = new Promise((r) => (open = r))
    const first = w.show({ start: 5, end: 15 })
    // The write lands while the page is read; its reload comes after it.
    l.remove('r00012')
    l.add('r00010b')
    const again = w.reload()
    open()
    l.state.gate = null
    await Promise.all([first, again])
    const v = w.view()
    expect(v.count).toBe(100)
    expect(v.rows).toEqual(l.state.names.slice(v.start, v.start + v.rows.length))
    expect(v.rows).toContain('r00010b')
    expect(v.rows).not.toContain('r00012')
    // No view shown after the write held the removed row.
    expect(views.slice(1).some((x) => x.rows.includes('r00012') && !x.rows.includes('r00010b'))).toBe(false)
  })

  it('drops a reload that a later write overtook', async () => {
    const l = listing(numbered(50))
    const { w, views } = windowOver(l.source)
    let open!: () => void
    l.state.gate = new Promise((r) => (open = r))
    const first = w.reload()
    l.add('r00000a')
    const again = w.reload()
    open()
    l.state.gate = null
    await Promise.all([first, again])
    expect(w.view()).toMatchObject({ count: 51, start: 0 })
    expect(w.view().rows.slice(0, 2)).toEqual(['r00000', 'r00000a'])
    expect(views.every((v) => v.count === 51)).toBe(true)
  })

  it.each([
    ['added before the window edge', (l: ReturnType<typeof listing>) => l.add('r00005x')],
    ['renamed to a place before the window', (l: ReturnType<typeof listing>) => (l.remove('r00030'), l.add('r00001x'))],
    ['moved out of the listing', (l: ReturnType<typeof listing>) => l.remove('r00003')],
  ])('lists an item %s while the page after the window is read, once and in order', async (_, change) => {
    const l = listing(numbered(200))
    const { w } = windowOver(l.source)
    await w.reload()
    await w.show({ start: 0, end: 10 })
    let open!: () => void
    l.state.gate = new Promise((r) => (open = r))
    const reading = w.show({ start: 5, end: 15 })
    change(l)
    const reloading = w.reload()
    open()
    l.state.gate = null
    await Promise.all([reading, reloading])
    await w.show({ start: 5, end: 15 })
    const v = w.view()
    expect(v.count).toBe(l.state.names.length)
    expect(v.rows).toEqual(l.state.names.slice(v.start, v.start + v.rows.length))
    expect(new Set(v.rows).size).toBe(v.rows.length)
  })

  it('reads the count again when a keyset read comes back short of the counted end', async () => {
    const l = listing(numbered(30))
    const { w } = windowOver(l.source)
    await w.reload()
    await w.show({ start: 0, end: 10 })
    // Rows go without a reload (another writer); the read after the window finds fewer than it counted.
    for (const n of numbered(30).slice(12)) l.remove(n)
    await w.show({ start: 10, end: 20 })
    expect(w.view()).toMatchObject({ count: 12, start: 10, rows: numbered(12).slice(10) })
  })
})
