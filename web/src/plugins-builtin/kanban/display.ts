// The board's display settings with their defaults, read from the kanban
// plugin's settings each time the view is shown.
export const KANBAN_DISPLAY_DEFAULTS = {
  defaultWipLimit: 0,
  showCardCount: true,
  warnWipExceeded: true,
  compactMode: false,
  showPriority: true,
  showDueDate: true,
}
export type KanbanDisplay = typeof KANBAN_DISPLAY_DEFAULTS

export function readDisplay(get: <T>(key: string, fallback: T) => T): KanbanDisplay {
  const out = { ...KANBAN_DISPLAY_DEFAULTS }
  for (const key of Object.keys(out) as (keyof KanbanDisplay)[]) {
    const v = get<unknown>(key, out[key])
    if (typeof v === typeof out[key]) (out as Record<string, unknown>)[key] = v
  }
  return out
}
