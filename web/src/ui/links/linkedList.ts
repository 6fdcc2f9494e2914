// The entries of an item's links panel: each link's other end resolved
// through its type; an end its type no longer resolves is shown from its hint
// only when another device wrote it (an item only that device holds), and is
// otherwise left out (deleted for good, or this device's own missing file).
import type { LinkEntry } from '@/services/links/linkRepo'
import type { LinkType, ResolvedItem } from '@/services/links/linkTypes'

export interface LinkedRow {
  linkId: string
  type: string
  id: string
  title: string
  subtitle?: string
  trashed: boolean
  /** Known only from another device's hint: cannot be opened here. */
  remote: boolean
  order: number
  typeLabel: string
  icon?: LinkType['icon']
}

export async function buildLinkedRows(
  entries: LinkEntry[],
  typeOf: (type: string) => LinkType | undefined,
  deviceId: () => Promise<string>,
): Promise<LinkedRow[]> {
  const groups = new Map<string, LinkEntry[]>()
  for (const e of entries) if (typeOf(e.other.type)) groups.set(e.other.type, [...(groups.get(e.other.type) ?? []), e])
  const resolved = new Map<string, Record<string, ResolvedItem>>()
  await Promise.all(
    [...groups].map(async ([type, list]) => {
      try {
        resolved.set(type, await typeOf(type)!.resolve(list.map((l) => l.other.id)))
      } catch {
        resolved.set(type, {})
      }
    }),
  )
  const device = entries.some((e) => e.hint) ? await deviceId() : ''
  const rows: LinkedRow[] = []
  for (const [type, list] of groups) {
    const lt = typeOf(type)!
    for (const e of list) {
      const base = { linkId: e.linkId, type, id: e.other.id, order: lt.order ?? 99, typeLabel: lt.label, icon: lt.icon }
      const r = resolved.get(type)?.[e.other.id]
      if (r) rows.push({ ...base, title: r.title, subtitle: r.subtitle, trashed: r.trashed === true, remote: false })
      else if (e.hint && e.hint.d !== device) rows.push({ ...base, title: e.hint.t, trashed: false, remote: true })
    }
  }
  return rows.sort((a, b) => a.order - b.order)
}
