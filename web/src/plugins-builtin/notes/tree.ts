// The notebook tree as the views and the store see it: each notebook's
// effective parent (a parent that names no known notebook means top level,
// cycles are broken), the flattened display order, scopes and paths.
import { foldCompare } from './collate'

export interface TreeNotebook {
  id: string
  name: string
  parentId: string | null
  sortOrder: number
}

export interface FlatNotebook<T extends TreeNotebook> {
  notebook: T
  depth: number
  hasChildren: boolean
}

export const MAX_PATH_LEVELS = 32

/** Notebook id → its effective parent (null = top level). */
export function effectiveParents(notebooks: readonly TreeNotebook[]): Map<string, string | null> {
  const ids = new Set(notebooks.map((n) => n.id))
  const parent = new Map<string, string | null>()
  for (const n of notebooks) parent.set(n.id, n.parentId !== null && n.parentId !== n.id && ids.has(n.parentId) ? n.parentId : null)
  // Following parents from any notebook, one met twice marks a cycle: its member with the smallest id becomes top-level.
  for (const start of notebooks) {
    const seen: string[] = []
    let cur: string | null = start.id
    while (cur !== null && !seen.includes(cur)) {
      seen.push(cur)
      cur = parent.get(cur) ?? null
    }
    if (cur === null) continue
    const cycle = seen.slice(seen.indexOf(cur))
    const smallest = [...cycle].sort()[0]!
    parent.set(smallest, null)
  }
  return parent
}

function childrenMap<T extends TreeNotebook>(notebooks: readonly T[]): Map<string | null, T[]> {
  const parents = effectiveParents(notebooks)
  const out = new Map<string | null, T[]>()
  for (const n of notebooks) {
    const p = parents.get(n.id) ?? null
    out.set(p, [...(out.get(p) ?? []), n])
  }
  for (const list of out.values()) list.sort((a, b) => a.sortOrder - b.sortOrder || foldCompare(a.name, b.name))
  return out
}

/** Depth-first display order; the children of a collapsed notebook are skipped. */
export function flattenTree<T extends TreeNotebook>(notebooks: readonly T[], collapsed: ReadonlySet<string> = new Set()): FlatNotebook<T>[] {
  const kids = childrenMap(notebooks)
  const out: FlatNotebook<T>[] = []
  const walk = (parent: string | null, depth: number) => {
    for (const n of kids.get(parent) ?? []) {
      const hasChildren = (kids.get(n.id)?.length ?? 0) > 0
      out.push({ notebook: n, depth, hasChildren })
      if (hasChildren && !collapsed.has(n.id)) walk(n.id, depth + 1)
    }
  }
  walk(null, 0)
  return out
}

/** The siblings under a parent in their display order. */
export function siblingsOf<T extends TreeNotebook>(notebooks: readonly T[], parentId: string | null): T[] {
  return childrenMap(notebooks).get(parentId) ?? []
}

/** The notebook and every notebook below it. */
export function scopeOf(notebooks: readonly TreeNotebook[], id: string): string[] {
  const parents = effectiveParents(notebooks)
  const out = [id]
  for (let i = 0; i < out.length; i++) for (const [child, p] of parents) if (p === out[i] && !out.includes(child)) out.push(child)
  return out
}

/** The names from the top-level ancestor down to the notebook, joined by " / ". */
export function pathOf(notebooks: readonly TreeNotebook[], id: string): string {
  const parents = effectiveParents(notebooks)
  const byId = new Map(notebooks.map((n) => [n.id, n]))
  const names: string[] = []
  let cur: string | null = id
  while (cur !== null && names.length < MAX_PATH_LEVELS) {
    const n = byId.get(cur)
    if (!n) break
    names.unshift(n.name)
    cur = parents.get(cur) ?? null
  }
  return names.join(' / ')
}
