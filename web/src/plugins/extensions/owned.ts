// One place of the shell that plugins contribute to (the trash's sources, the
// export cards, the Today cards …): each entry is kept with the plugin that
// gave it, so the plugin's clean-up removes exactly its own, and the shell
// reads the entries in their order.
import { shallowReactive } from 'vue'

interface Entry<T> {
  owner: string
  key: string
  item: T
  seq: number
}

export interface Contributions<T> {
  /** The entries by their `order` (99 without one; registration order among equals); reactive. */
  list(): T[]
  /** Each entry with the plugin that gave it, in the same order. */
  owned(): { owner: string; item: T }[]
  /** Adds an entry, replacing one of the same key; answers its removal. */
  add(owner: string, item: T): () => void
  /** Removes every entry of the plugin. */
  removeOwner(owner: string): void
}

let seq = 0

const orderOf = (item: object): number => {
  const o = (item as { order?: unknown }).order
  return typeof o === 'number' ? o : 99
}

export function contributions<T extends object>(keyOf: (item: T) => string): Contributions<T> {
  const entries = shallowReactive<Entry<T>[]>([])
  const sorted = () => [...entries].sort((a, b) => orderOf(a.item) - orderOf(b.item) || a.seq - b.seq)
  return {
    list: () => sorted().map((e) => e.item),
    owned: () => sorted().map((e) => ({ owner: e.owner, item: e.item })),
    add(owner, item) {
      const key = keyOf(item)
      const at = entries.findIndex((e) => e.key === key)
      if (at >= 0) entries.splice(at, 1)
      // The list is shallow: the entries (components, functions) stay as given.
      const entry: Entry<T> = { owner, key, item, seq: ++seq }
      entries.push(entry)
      return () => {
        const i = entries.indexOf(entry)
        if (i >= 0) entries.splice(i, 1)
      }
    },
    removeOwner(owner) {
      for (let i = entries.length - 1; i >= 0; i--) if (entries[i]!.owner === owner) entries.splice(i, 1)
    },
  }
}

/** The refusal an installed plugin gets from a group only the built-in features use. */
export function builtinOnlyText(pluginId: string, api: string): string {
  return `[${pluginId}] ⛔ Permission denied: ${api}() is reserved for the built-in features.`
}
