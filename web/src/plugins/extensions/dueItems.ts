// The features' dated items that the calendar and the Today page show beside
// their own: each feature with such items registers a reader of its kind
// (through its plugin context) over its own tables; the items of a range are
// gathered from the readers asked, one that fails giving nothing.
import { compareDueItems, type DueItem, type DueKind } from '@/services/dueItems'
import { contributions } from './owned'

export interface DueSource {
  kind: DueKind
  /** The kind's items of [from, to] (date keys, from null = no lower bound). */
  read(from: string | null, to: string, options: { avatars: boolean }): Promise<DueItem[]>
}

export const dueSources = contributions<DueSource>((s) => s.kind)

/** The due items of [from, to] of these kinds (all by default), sorted; avatars are read unless asked not to. */
export async function collectDueItems(from: string | null, to: string, kinds?: readonly DueKind[], options: { avatars?: boolean } = {}): Promise<DueItem[]> {
  const asked = dueSources.list().filter((s) => !kinds || kinds.includes(s.kind))
  const parts = await Promise.all(asked.map((s) => s.read(from, to, { avatars: options.avatars ?? true }).catch((): DueItem[] => [])))
  return parts.flat().sort(compareDueItems)
}
