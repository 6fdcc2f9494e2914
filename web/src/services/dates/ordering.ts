// Fractional ordering of items in a list: a position between two
// neighbours, and the changes that place an item at an index (one new
// position, or the whole list numbered again when no room is left).
export interface OrderedItem {
  id: string
  sortOrder: number
  createdAt?: string
  columnId?: string
}

export interface PositionChange {
  id: string
  sortOrder: number
  columnId?: string
}

export const MIN_GAP = 0.000001

type Pos = number | null | undefined

/** A position strictly between two neighbours (either may be missing), or null when there is no room. */
export function positionBetween(before: Pos, after: Pos): number | null {
  const has = (v: Pos): v is number => v !== null && v !== undefined
  if (!has(before) && !has(after)) return 1
  if (!has(before)) return Number.isFinite(after) ? after! - 1 : null
  if (!has(after)) return Number.isFinite(before) ? Math.floor(before) + 1 : null
  if (!(after - before >= MIN_GAP)) return null
  const mid = (before + after) / 2
  return mid > before && mid < after ? mid : null
}

/**
 * The changes that put the item at an index of the target list (the list in
 * order, without the item). With a column id (the kanban form) renumbering
 * also moves every item of another column into that column.
 */
export function insertPosition(
  item: OrderedItem,
  list: readonly OrderedItem[],
  index: number,
  columnId?: string,
): { changes: PositionChange[]; renumbered: boolean } {
  const at = Math.max(0, Math.min(list.length, Math.floor(Number.isFinite(index) ? index : list.length)))
  const pos = positionBetween(list[at - 1]?.sortOrder, list[at]?.sortOrder)
  const withColumn = (c: PositionChange): PositionChange => (columnId === undefined ? c : { ...c, columnId })
  if (pos !== null) return { changes: [withColumn({ id: item.id, sortOrder: pos })], renumbered: false }
  const next = [...list]
  next.splice(at, 0, item)
  const changes: PositionChange[] = []
  next.forEach((it, i) => {
    const n = i + 1
    const moved = columnId !== undefined && it.columnId !== columnId
    if (it.sortOrder !== n || moved) changes.push(withColumn({ id: it.id, sortOrder: n }))
  })
  return { changes, renumbered: true }
}

/** The order of ordered items: sortOrder, then createdAt as text (missing = empty), then id. */
export function compareOrdered(a: OrderedItem, b: OrderedItem): number {
  if (a.sortOrder !== b.sortOrder) return a.sortOrder - b.sortOrder
  const ca = a.createdAt ?? ''
  const cb = b.createdAt ?? ''
  if (ca !== cb) return ca < cb ? -1 : 1
  return a.id < b.id ? -1 : a.id > b.id ? 1 : 0
}
