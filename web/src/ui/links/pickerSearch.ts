// The picker's search over the registered link types: every chosen type is
// asked at once (a failing type gives nothing), results in type order, the
// item itself and the excluded ends left out.
import { endKey } from '@/services/links/linkRepo'
import type { LinkEnd, LinkSearchHit, LinkType } from '@/services/links/linkTypes'

export const PICK_LIMIT_ALL = 7
export const PICK_LIMIT_ONE = 22
export const PICK_DEBOUNCE_MS = 180

export interface PickHit extends LinkSearchHit {
  type: string
  typeLabel: string
  icon?: LinkType['icon']
}

/**
 * Asks each type for at most `limit` results: the caller says 22 for one
 * chosen type and 7 under "All", whatever the number of types registered.
 */
export async function searchLinkTypes(types: LinkType[], query: string, self: LinkEnd, exclude: readonly string[], limit: number): Promise<PickHit[]> {
  const skip = new Set([endKey(self), ...exclude])
  const groups = await Promise.all(
    types.map(async (lt) => {
      try {
        return (await lt.search(query, limit)).map((h): PickHit => ({ ...h, type: lt.type, typeLabel: lt.label, icon: lt.icon }))
      } catch {
        return []
      }
    }),
  )
  return groups.flat().filter((h) => !skip.has(endKey({ type: h.type, id: h.id })))
}
