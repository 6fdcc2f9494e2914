// Layout of a split view: which panes collapse to a rail, how wide the others
// are, and what is left for the main area, for a given container width.
export interface PaneSpec {
  id: string
  width: number
  min: number
  max: number
  collapsible?: boolean
}

export interface PaneLayout {
  id: string
  width: number
  collapsed: boolean
}

export interface SplitLayout {
  panes: PaneLayout[]
  main: number
  mainMin: number
}

export const RAIL = 32
export const HANDLE = 4

export const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v))

export function computeSplitLayout(specs: PaneSpec[], container: number | null, mainMin = 360): SplitLayout {
  const panes = specs.map((p) => ({ id: p.id, width: clamp(p.width, p.min, p.max), collapsed: false }))
  if (container === null) return { panes, main: 0, mainMin }
  const need = (atMin: boolean) =>
    panes.reduce((sum, p, i) => sum + (p.collapsed ? RAIL : (atMin ? specs[i]!.min : p.width) + HANDLE), 0)
  for (let i = 0; i < panes.length; i++) {
    if (need(true) + mainMin <= container) break
    if (specs[i]!.collapsible) panes[i]!.collapsed = true
  }
  for (let i = 0; i < panes.length; i++) {
    const p = panes[i]!
    if (p.collapsed) continue
    const overflow = need(false) + mainMin - container
    if (overflow <= 0) break
    p.width = Math.max(specs[i]!.min, p.width - overflow)
  }
  return { panes, main: Math.max(0, container - need(false)), mainMin: Math.min(mainMin, container) }
}
