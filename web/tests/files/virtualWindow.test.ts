// The window of a long files grid or list: the items rendered for a scroll
// position (the rows in view and a couple either side), the padding that
// stands for the rest, the columns read from the items' tops, and the
// scroll that brings an item into view.
import { describe, it, expect } from 'vitest'
import { OVERSCAN_ROWS, UNMEASURED_COUNT, measureColumns, scrollToShow, virtualWindow } from '@/plugins-builtin/files/virtualWindow'

describe('the rendered window', () => {
  // A grid of 6 columns, rows 160 px apart from 16 px down, in a view of 640 px: 4 rows in view, a fifth in part.
  const grid = { count: 10_000, columns: 6, rowHeight: 160, offset: 16, viewport: 640 }
  const rows = Math.ceil(10_000 / 6)
  it.each([
    { name: 'the top', scrollTop: 0, startRow: 0, endRow: 5 + OVERSCAN_ROWS },
    { name: 'the middle', scrollTop: 16 + 160 * 100, startRow: 100 - OVERSCAN_ROWS, endRow: 105 + OVERSCAN_ROWS },
    { name: 'the end', scrollTop: 16 + 160 * rows, startRow: rows - OVERSCAN_ROWS, endRow: rows },
  ])('renders the rows in view at $name, and the padding of the others', ({ scrollTop, startRow, endRow }) => {
    const w = virtualWindow({ ...grid, scrollTop })
    expect(w).toEqual({ start: startRow * 6, end: Math.min(10_000, endRow * 6), padTop: startRow * 160, padBottom: (rows - endRow) * 160 })
  })

  it('renders a first batch to measure while the rows are not measured', () => {
    expect(virtualWindow({ ...grid, rowHeight: 0, scrollTop: 5000 })).toEqual({ start: 0, end: UNMEASURED_COUNT, padTop: 0, padBottom: 0 })
  })

  it('renders at most as many rows as the view shows and the overscan, however long the listing', () => {
    for (const count of [1_000, 100_000, 1_000_000]) {
      const w = virtualWindow({ ...grid, count, scrollTop: 16 + 160 * 150 })
      expect(w.end - w.start).toBe((5 + 2 * OVERSCAN_ROWS) * 6)
    }
  })
})

describe('columns and the scroll to an item', () => {
  it.each([
    { tops: [], want: 1 },
    { tops: [10, 10, 10], want: 3 },
    { tops: [10, 10.5, 10, 170, 170], want: 3 },
    { tops: [10, 46, 82], want: 1 },
  ])('reads $want columns from the tops $tops', ({ tops, want }) => expect(measureColumns(tops)).toBe(want))

  it.each([
    { name: 'in view', index: 13, scrollTop: 0, want: null },
    { name: 'above the view', index: 0, scrollTop: 500, want: 16 },
    { name: 'below the view', index: 60, scrollTop: 0, want: 16 + 10 * 160 + 160 - 640 },
  ])('brings an item $name into view', ({ index, scrollTop, want }) => {
    expect(scrollToShow(index, 6, 160, 16, scrollTop, 640)).toBe(want)
  })
})
