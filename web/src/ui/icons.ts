// Icons by name ("lucide:Keyboard"): each icon is its own chunk, loaded on
// first use and kept.
import { shallowRef, type Component, type ShallowRef } from 'vue'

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

const cache = new Map<string, ShallowRef<Component | null>>()

export function useIcon(name: string): ShallowRef<Component | null> {
  const file = iconFileName(name)
  let r = cache.get(file)
  if (!r) {
    r = shallowRef<Component | null>(null)
    cache.set(file, r)
    const load = byFile.get(file)
    const target = r
    if (load) load().then((m) => (target.value = m.default)).catch(() => {})
  }
  return r
}
