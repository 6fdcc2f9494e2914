// Pure rules of the sidebar: badge text, the active item for a path, the
// account colour and initial, and the overflow panel's categories.
import { builtinManifest } from '@/plugins/builtinManifests'

export const badgeText = (n: number) => (n > 9 ? '9+' : String(n))

const FIXED: [string, string][] = [
  ['/trash', '__trash__'],
  ['/today', '__today__'],
  ['/settings', '__settings__'],
]

/** The item a path selects: a fixed button, else the item with the longest matching route. */
export function activeIdForPath(path: string, items: { id: string; route?: string }[]): string | null {
  for (const [prefix, id] of FIXED) if (path.startsWith(prefix)) return id
  let best: { id: string; len: number } | null = null
  for (const it of items) {
    const r = it.route
    if (!r || r === '/') continue
    if ((path === r || path.startsWith(r + '/')) && (!best || r.length > best.len)) best = { id: it.id, len: r.length }
  }
  return best?.id ?? null
}

/** The interface's eight-colour palette (avatars, group and event colours). */
export const AVATAR_COLOURS = ['#4f46e5', '#7c3aed', '#be185d', '#b45309', '#047857', '#2563eb', '#dc2626', '#0f766e']

export function avatarColour(name: string): string {
  let h = 0
  for (const ch of name) h = (h * 31 + ch.codePointAt(0)!) & 0x0fffffff
  return AVATAR_COLOURS[h % 8]!
}

/** The account's initial: the name's first letter, upper-cased; "?" without a name. */
export function sidebarInitial(name: string): string {
  const first = [...name.trim()][0]
  return first ? first.toUpperCase() : '?'
}

/** An item (key "plugin id:item id") is in the category its built-in plugin's manifest names. */
export function categoryOf(key: string): string | undefined {
  const pluginId = key.includes(':') ? key.slice(0, key.indexOf(':')) : key
  return builtinManifest(pluginId)?.category || undefined
}
