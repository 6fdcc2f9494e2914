// The window of rows a long grid or list renders: from the measured column
// count and row height, the scroll position and the viewport, the items to
// render and the padding that stands in for the rows left out.
export const VIRTUAL_FROM = 200
export const UNMEASURED_COUNT = 80
export const OVERSCAN_ROWS = 2

export interface WindowInput {
  count: number
  columns: number
  rowHeight: number
  /** The first item's top within the scroll content. */
  offset: number
  scrollTop: number
  viewport: number
}

export interface RenderWindow {
  start: number
  end: number
  padTop: number
  padBottom: number
}

export function virtualWindow(w: WindowInput): RenderWindow {
  const columns = Math.max(1, Math.floor(w.columns))
  const rows = Math.ceil(w.count / columns)
  if (rows === 0 || !(w.rowHeight > 0)) return { start: 0, end: Math.min(w.count, UNMEASURED_COUNT), padTop: 0, padBottom: 0 }
  const first = Math.floor(Math.max(0, w.scrollTop - w.offset) / w.rowHeight)
  const visible = Math.ceil(Math.max(0, w.viewport) / w.rowHeight) + 1
  const startRow = Math.max(0, Math.min(rows - 1, first - OVERSCAN_ROWS))
  const endRow = Math.max(startRow + 1, Math.min(rows, first + visible + OVERSCAN_ROWS))
  return { start: startRow * columns, end: Math.min(w.count, endRow * columns), padTop: startRow * w.rowHeight, padBottom: (rows - endRow) * w.rowHeight }
}

/** Columns of a grid from its items' tops: the index of the first item on a lower row, else all of them. */
export function measureColumns(tops: readonly number[]): number {
  if (tops.length === 0) return 1
  const i = tops.findIndex((top) => Math.abs(top - tops[0]!) > 1)
  return i < 0 ? tops.length : i
}

/** The scroll position that brings an item's row into view, or null when it is in view already. */
export function scrollToShow(index: number, columns: number, rowHeight: number, offset: number, scrollTop: number, viewport: number): number | null {
  const top = offset + Math.floor(index / Math.max(1, columns)) * rowHeight
  if (top < scrollTop) return top
  if (top + rowHeight > scrollTop + viewport) return top + rowHeight - viewport
  return null
}
