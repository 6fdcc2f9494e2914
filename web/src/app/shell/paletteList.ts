// The command palette's list: recent commands then one group per plugin for an
// empty query, else every match in one group, best score first.
import { paletteScore } from '@/services/paletteScore'
import { STORAGE_KEYS, readStoredList, writeStoredList } from '@/services/storage'

export interface PaletteCommand {
  key: string
  label: string
}
export interface PaletteGroup<C> {
  id: string
  label: string
  recent?: boolean
  items: C[]
}

/** The plugin id of a command key ("com.zelk.notes:new" → "com.zelk.notes"). */
export const pluginOfKey = (key: string): string => key.slice(0, key.indexOf(':') < 0 ? key.length : key.indexOf(':'))

/** The id's last part, first letter upper-cased: the group label of a plugin without a name of its own. */
export function pluginLabel(key: string): string {
  const p = pluginOfKey(key).replace('com.zelk.', '')
  return p.charAt(0).toUpperCase() + p.slice(1)
}

/**
 * The groups: without a query the recent commands, then one group per
 * plugin in order of first appearance, labelled by `groupLabel` (the
 * plugin's name in the interface language); with one, the matches.
 */
export function paletteGroups<C extends PaletteCommand>(
  commands: C[],
  query: string,
  recent: string[],
  labels: { recent: string; results: string; groupLabel?: (pluginId: string) => string },
): PaletteGroup<C>[] {
  const q = query.trim()
  if (!q) {
    const groups: PaletteGroup<C>[] = []
    const recentCmds = recent.map((k) => commands.find((c) => c.key === k)).filter((c): c is C => !!c)
    if (recentCmds.length) groups.push({ id: 'recent', label: labels.recent, recent: true, items: recentCmds })
    const seen = new Set(recentCmds.map((c) => c.key))
    const byPlugin = new Map<string, C[]>()
    for (const c of commands) {
      if (seen.has(c.key)) continue
      const g = pluginOfKey(c.key)
      if (!byPlugin.has(g)) byPlugin.set(g, [])
      byPlugin.get(g)!.push(c)
    }
    for (const [id, items] of byPlugin) groups.push({ id, label: labels.groupLabel?.(id) || pluginLabel(id), items })
    return groups
  }
  const scored = commands
    .map((c) => ({ c, s: paletteScore(c.label, q) }))
    .filter((x): x is { c: C; s: number } => x.s !== null)
    .sort((a, b) => b.s - a.s)
  return scored.length ? [{ id: 'results', label: labels.results, items: scored.map((x) => x.c) }] : []
}

export function readRecent(): string[] {
  return readStoredList(STORAGE_KEYS.commandRecent).slice(0, 10)
}

export function pushRecent(key: string): string[] {
  const list = [key, ...readRecent().filter((k) => k !== key)].slice(0, 10)
  writeStoredList(STORAGE_KEYS.commandRecent, list)
  return list
}
