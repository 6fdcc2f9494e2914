// The three columns of the notes view: notebook sidebar, note list and the
// editor pane, fitted to the measured width; stored widths are clamped.
export const SIDEBAR = { def: 260, min: 160, max: 360 }
export const LIST = { def: 280, min: 200, max: 480 }
export const EDITOR_MIN = 360
export const HANDLE = 8
export const SIDEBAR_KEY = 'zelk:notes-sidebar-w'
export const LIST_KEY = 'zelk:notes-list-w'

export const clampWidth = (v: number, r: { min: number; max: number }) => Math.min(r.max, Math.max(r.min, v))

/** A stored width: an integer clamped to its range, anything else the default. */
export function parseWidth(text: string | null, r: { def: number; min: number; max: number }): number {
  const n = text === null ? NaN : parseInt(text, 10)
  return Number.isFinite(n) ? clampWidth(n, r) : r.def
}

export interface Columns {
  sidebar: number
  list: number
  showSidebar: boolean
}

/** Shrinks the list, then the sidebar, and finally hides the sidebar until the editor keeps its minimum. */
export function fitColumns(width: number | null, sidebar: number, list: number): Columns {
  if (width === null) return { sidebar, list, showSidebar: true }
  const available = width - HANDLE - EDITOR_MIN
  let s = sidebar
  let l = list
  if (s + l > available) l = Math.max(LIST.min, available - s)
  if (s + l > available) s = Math.max(SIDEBAR.min, available - l)
  if (s + l > available) return { sidebar: s, list: Math.max(LIST.min, Math.min(list, width - 4 - EDITOR_MIN)), showSidebar: false }
  return { sidebar: s, list: l, showSidebar: true }
}
