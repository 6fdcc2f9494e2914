// A list read from the database in keyset pages: rows in groups (read one
// after the other), each group in an order of key values ending with the
// row's id. The SQL condition of "after (or before) this place", how two
// places compare, which rows of memory a window of places holds, and the
// trimming that keeps a window to a number of rows. It knows no feature's
// rows: a place is a group number, key values and an id.

export type KeyValue = string | number

/** A row's place in the list: its group, its key values in the group's order, and its id. */
export interface Place {
  group: number
  values: readonly KeyValue[]
  id: string
}

/** One key of a group's order: its SQL expression and whether it runs high to low. */
export interface OrderKey {
  sql: string
  desc: boolean
}

/** The places the rows in memory cover: from first to last; a side with nothing more to read is open. */
export interface WindowBounds {
  first: Place | null
  last: Place | null
  hasBefore: boolean
  hasAfter: boolean
}

export const EMPTY_BOUNDS: WindowBounds = { first: null, last: null, hasBefore: false, hasAfter: true }

const cmp = (a: KeyValue, b: KeyValue): number => {
  if (typeof a === 'number' && typeof b === 'number') return a < b ? -1 : a > b ? 1 : 0
  // SQLite orders numbers before texts.
  if (typeof a === 'number') return -1
  if (typeof b === 'number') return 1
  return a < b ? -1 : a > b ? 1 : 0
}

/** How two places compare in the list's order (the keys' directions by group). */
export function comparePlaces(a: Place, b: Place, desc: (group: number) => readonly boolean[]): number {
  if (a.group !== b.group) return a.group - b.group
  const dirs = desc(a.group)
  for (let i = 0; i < a.values.length; i++) {
    const c = cmp(a.values[i]!, b.values[i]!)
    if (c !== 0) return dirs[i] ? -c : c
  }
  return cmp(a.id, b.id)
}

/**
 * The condition "after the place" (or before it, going backward) of a group's
 * order, with its parameters: a range on the first key the index can seek to,
 * then the ties broken key by key down to the id. Inclusive takes the place's
 * own row too.
 */
export function afterCondition(keys: readonly OrderKey[], from: Place, backward: boolean, inclusive = false): { sql: string; params: unknown[] } {
  const all = [...keys, { sql: 'id', desc: false }]
  const values: KeyValue[] = [...from.values, from.id]
  const op = (k: OrderKey) => (k.desc !== backward ? '<' : '>')
  const ors: string[] = []
  const params: unknown[] = []
  for (let i = 0; i < all.length; i++) {
    const parts: string[] = []
    for (let j = 0; j < i; j++) {
      parts.push(`${all[j]!.sql} = ?`)
      params.push(values[j])
    }
    const last = i === all.length - 1
    parts.push(`${all[i]!.sql} ${op(all[i]!)}${last && inclusive ? '=' : ''} ?`)
    params.push(values[i])
    ors.push(parts.join(' AND '))
  }
  const seek = `${all[0]!.sql} ${op(all[0]!)}= ?`
  return { sql: `${seek} AND (${ors.map((o) => `(${o})`).join(' OR ')})`, params: [values[0], ...params] }
}

/** The ORDER BY of a group's keys and the id, in the direction of travel. */
export function orderBy(keys: readonly OrderKey[], backward: boolean): string {
  const dir = (desc: boolean) => (desc !== backward ? 'DESC' : 'ASC')
  return [...keys.map((k) => `${k.sql} ${dir(k.desc)}`), `id ${dir(false)}`].join(', ')
}

/** Whether a place lies within the window (an open side takes everything beyond it). */
export function inWindow(place: Place, b: WindowBounds, compare: (a: Place, b: Place) => number): boolean {
  if (b.hasBefore && b.first && compare(place, b.first) < 0) return false
  if (b.hasAfter && (!b.last || compare(place, b.last) > 0)) return false
  return true
}

/**
 * The window after a page was added, kept to max rows: after reading forward
 * the rows farthest before go, after reading backward those farthest after.
 * Rows kept says which stay whatever their place (the open one). Answers the
 * rows dropped and the new bounds.
 */
export function trimWindow<R>(
  rows: readonly R[],
  placeOf: (r: R) => Place,
  compare: (a: Place, b: Place) => number,
  bounds: WindowBounds,
  max: number,
  travel: 'forward' | 'backward',
  kept: (r: R) => boolean = () => false,
): { drop: Set<R>; bounds: WindowBounds } {
  const listed = rows.filter((r) => inWindow(placeOf(r), bounds, compare))
  const excess = listed.length - max
  if (excess <= 0) return { drop: new Set(), bounds }
  const ordered = [...listed].sort((a, b) => compare(placeOf(a), placeOf(b)))
  const edge = travel === 'forward' ? ordered : ordered.reverse()
  const drop = new Set<R>()
  for (const r of edge) {
    if (drop.size >= excess) break
    if (!kept(r)) drop.add(r)
  }
  const rest = edge.filter((r) => !drop.has(r) && !kept(r))
  if (rest.length === 0) return { drop: new Set(), bounds }
  const edgePlace = placeOf(rest[0]!)
  return {
    drop,
    bounds: travel === 'forward' ? { ...bounds, first: edgePlace, hasBefore: true } : { ...bounds, last: edgePlace, hasAfter: true },
  }
}
