// Icon registry: each icon is its own chunk, loaded on first use and kept.
import type { Component } from 'vue'

const modules = import.meta.glob<{ default: Component }>('../../node_modules/lucide-vue-next/dist/esm/icons/*.js')
const byFile = new Map<string, () => Promise<{ default: Component }>>()
for (const [path, load] of Object.entries(modules)) {
  byFile.set(path.slice(path.lastIndexOf('/') + 1, -3), load)
}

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

const cache = new Map<string, Promise<Component | null>>()

/** The icon's component, or null for a name the set does not have. */
export function loadIcon(name: string): Promise<Component | null> {
  const given = iconFileName(name)
  const file = byFile.has(given) ? given : (RENAMED[given] ?? given)
  let p = cache.get(file)
  if (!p) {
    const load = byFile.get(file)
    p = load ? load().then((m) => m.default).catch(() => null) : Promise.resolve(null)
    cache.set(file, p)
  }
  return p
}
