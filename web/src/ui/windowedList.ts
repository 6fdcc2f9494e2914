// The arithmetic of a list of rows of different heights that draws only the
// rows in and near its view: each row's top from the heights measured (an
// estimate for a row not drawn yet), the rows a scroll position shows, and
// how far the view must move so that what it shows stays put when rows above
// it change height.

/** The tops of the rows: `tops[i]` is row i's top, `tops[n]` the height of them all. */
export function rowTops(keys: readonly string[], sizes: ReadonlyMap<string, number>, estimate: number): Float64Array {
  const tops = new Float64Array(keys.length + 1)
  let y = 0
  for (let i = 0; i < keys.length; i++) {
    tops[i] = y
    y += sizes.get(keys[i]!) ?? estimate
  }
  tops[keys.length] = y
  return tops
}

/** The index of the row at a height (the last row for a height past them all, 0 for none). */
export function rowAt(tops: Float64Array, y: number): number {
  const n = tops.length - 1
  if (n <= 0) return 0
  let lo = 0
  let hi = n - 1
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1
    if (tops[mid]! <= y) lo = mid
    else hi = mid - 1
  }
  return lo
}

export interface RowSpan {
  /** The first row drawn. */
  start: number
  /** One past the last row drawn. */
  end: number
}

/** The rows to draw for a view of `viewport` pixels at `scrollTop`, with `overscan` pixels more on either side. */
export function rowSpan(tops: Float64Array, scrollTop: number, viewport: number, overscan: number): RowSpan {
  const n = tops.length - 1
  if (n <= 0) return { start: 0, end: 0 }
  const start = rowAt(tops, Math.max(0, scrollTop - overscan))
  const end = Math.min(n, rowAt(tops, scrollTop + Math.max(0, viewport) + overscan) + 1)
  return { start, end: Math.max(start + 1, end) }
}

/**
 * How far the view must move when rows get new heights so that the row at
 * its top stays where it is: the sum of the changes of the rows that start
 * above the view's top (their tops from before the change).
 */
export function anchorShift(
  keys: readonly string[],
  tops: Float64Array,
  scrollTop: number,
  changes: ReadonlyMap<string, { from: number; to: number }>,
): number {
  if (changes.size === 0 || scrollTop <= 0) return 0
  let shift = 0
  const last = rowAt(tops, scrollTop)
  for (let i = 0; i < last && i < keys.length; i++) {
    const c = changes.get(keys[i]!)
    if (c) shift += c.to - c.from
  }
  return shift
}
