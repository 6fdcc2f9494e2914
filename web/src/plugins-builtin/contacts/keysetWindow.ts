// A list's window over pages read from the database in one order: the rows
// held (at most a bound), the span of places read without a gap, whether
// rows lie before and after it, pages added at either end with the far end
// dropped, and the rows written while a page was being read put where they
// now belong. Plain functions over a plain record; the caller gives each
// row's place and the order of places.

export interface KeysetWindow<T, P> {
  /** The rows held, in order. One kept open may lie outside the span. */
  rows: T[]
  /** The places of the first and last row of the span read (null: none read). */
  lo: P | null
  hi: P | null
  /** Rows lie before the span (the window was trimmed at its top, or read from a place). */
  before: boolean
  /** Rows lie after the span. */
  after: boolean
}

export interface WindowOrder<T, P> {
  place: (row: T) => P
  compare: (a: P, b: P) => number
  id: (row: T) => string
}

const ends = <T, P>(rows: readonly T[], order: WindowOrder<T, P>) => ({
  lo: rows.length > 0 ? order.place(rows[0]!) : null,
  hi: rows.length > 0 ? order.place(rows[rows.length - 1]!) : null,
})

/** A window of rows read in one go: from the top of a view, or from a row's place (`before` then true). */
export function windowOf<T, P>(rows: readonly T[], more: boolean, order: WindowOrder<T, P>, before = false): KeysetWindow<T, P> {
  return { rows: [...rows], ...ends(rows, order), before, after: more }
}

/** A row's fit: inside the span, or past an end that has nothing beyond it. */
export function fits<T, P>(w: KeysetWindow<T, P>, place: P, order: WindowOrder<T, P>): boolean {
  if (w.lo === null || w.hi === null) return !w.before && !w.after
  if (w.before && order.compare(place, w.lo) < 0) return false
  if (w.after && order.compare(place, w.hi) > 0) return false
  return true
}

const sorted = <T, P>(rows: T[], order: WindowOrder<T, P>) => rows.sort((a, b) => order.compare(order.place(a), order.place(b)))

/**
 * The window with a row put where it belongs now (after a write changed its
 * place, or a new row); left out when it falls outside the span. `row` null
 * (gone, or no longer of the view) takes it out.
 */
export function placeRow<T, P>(w: KeysetWindow<T, P>, id: string, row: T | null, order: WindowOrder<T, P>): KeysetWindow<T, P> {
  const rest = w.rows.filter((r) => order.id(r) !== id)
  const next = { ...w, rows: rest }
  if (row === null || !fits(next, order.place(row), order)) return next
  return { ...next, rows: sorted([...rest, row], order) }
}

/**
 * A page read after (`forward`) or before the span, added at that end
 * (`more`: the database holds rows past the page); while more than `max`
 * rows are held, the farthest at the other end go, except the one `pinned`
 * (the open row). Answers the window and how many rows came and went at the
 * top (for the list's scroll position).
 */
export function addPage<T, P>(
  w: KeysetWindow<T, P>,
  page: readonly T[],
  travel: 'forward' | 'backward',
  more: boolean,
  max: number,
  order: WindowOrder<T, P>,
  pinned: string | null = null,
): { window: KeysetWindow<T, P>; addedAtTop: number; droppedAtTop: number } {
  const known = new Set(w.rows.map(order.id))
  const fresh = page.filter((r) => !known.has(order.id(r)))
  const forward = travel === 'forward'
  // In order again: a row kept open outside the span has its own place among them.
  const out: KeysetWindow<T, P> = { ...w, rows: sorted(forward ? [...w.rows, ...fresh] : [...fresh, ...w.rows], order) }
  if (forward) {
    out.after = more
    if (page.length > 0) out.hi = order.place(page[page.length - 1]!)
  } else {
    out.before = more
    if (page.length > 0) out.lo = order.place(page[0]!)
  }
  const excess = out.rows.length - max
  const drop = new Set<string>()
  if (excess > 0) {
    const edge = forward ? out.rows : [...out.rows].reverse()
    for (const r of edge) {
      if (drop.size >= excess) break
      if (order.id(r) !== pinned) drop.add(order.id(r))
    }
    out.rows = out.rows.filter((r) => !drop.has(order.id(r)))
    // The span now starts (or ends) at the first row kept past those dropped.
    const kept = edge.find((r) => !drop.has(order.id(r)) && order.id(r) !== pinned)
    if (kept) {
      if (forward) out.lo = order.place(kept)
      else out.hi = order.place(kept)
    }
    if (forward) out.before = true
    else out.after = true
  }
  return { window: out, addedAtTop: forward ? 0 : fresh.length, droppedAtTop: forward ? drop.size : 0 }
}

/**
 * A page that was being read while rows were written: each row written since
 * the read began (its value now, null when it went) replaces what the page
 * holds of it, placed by the order; a row written but not in memory is left
 * as the page has it.
 */
export function overtaken<T, P>(w: KeysetWindow<T, P>, written: ReadonlyMap<string, T | null>, order: WindowOrder<T, P>): KeysetWindow<T, P> {
  let out = w
  for (const [id, row] of written) out = placeRow(out, id, row, order)
  return out
}
