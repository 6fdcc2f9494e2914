// Icon registry: the icons come in groups of neighbours by name, each group a
// chunk loaded on first use and kept. The build's name table gives the first
// name of each group (sorted) and the group's loader.
import type { Component } from 'vue'
import { groups, starts } from 'virtual:zelk-icons'

/** "lucide:UserCircle2" → "user-circle-2". */
export function iconFileName(name: string): string {
  const bare = name.startsWith('lucide:') ? name.slice(7) : name
  return bare
    .replace(/([a-z0-9])([A-Z])/g, '$1-$2')
    .replace(/([A-Za-z])([0-9])/g, '$1-$2')
    .toLowerCase()
}

/** Older icon names that manifests still use, by the file of the icon's current name. */
const RENAMED: Record<string, string> = {
  'check-circle-2': 'circle-check',
  'check-circle': 'circle-check-big',
}

/** Index of the group whose range holds the file name: the last group starting at or before it. */
function groupOf(file: string): number {
  let lo = 0
  let hi = starts.length - 1
  if (hi < 0 || file < starts[0]!) return -1
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1
    if (starts[mid]! <= file) lo = mid
    else hi = mid - 1
  }
  return lo
}

async function find(file: string): Promise<Component | null> {
  const g = groupOf(file)
  if (g < 0) return null
  const group = await groups[g]!()
  if (Object.hasOwn(group.default, file)) return group.default[file]!
  return Object.hasOwn(group.named, file) ? (await group.named[file]!()).default : null
}

const cache = new Map<string, Promise<Component | null>>()

/** The icon's component, or null for a name the set does not have. */
export function loadIcon(name: string): Promise<Component | null> {
  const given = iconFileName(name)
  let p = cache.get(given)
  if (!p) {
    const renamed = RENAMED[given]
    p = find(given)
      .then((c) => c ?? (renamed ? find(renamed) : null))
      .catch(() => null)
    cache.set(given, p)
  }
  return p
}
