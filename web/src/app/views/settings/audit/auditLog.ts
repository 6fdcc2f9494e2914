// The plugin activity log's pure parts: the plugin filter's choices, the
// action's colour, the summary, and the cells' shortened texts.
import type { AuditLogRow } from '@/native/commands/database'

export const AUDIT_LIMIT = 500
export type ActionTone = 'accent' | 'violet' | 'amber' | 'muted'

const TONES: [prefix: string, tone: ActionTone][] = [
  ['db:', 'accent'],
  ['http:', 'violet'],
  ['fs:', 'amber'],
]

export const actionTone = (action: string): ActionTone => TONES.find(([p]) => action.startsWith(p))?.[1] ?? 'muted'

export const shortPluginId = (id: string) => id.split('.').pop() ?? id

/** The plugin ids present in the entries, in order of first appearance, labelled with the installed name else the id's last part. */
export function pluginChoices(rows: readonly AuditLogRow[], names: ReadonlyMap<string, string>): { value: string; label: string }[] {
  const seen = new Set<string>()
  const out: { value: string; label: string }[] = []
  for (const r of rows) {
    if (seen.has(r.plugin_id)) continue
    seen.add(r.plugin_id)
    out.push({ value: r.plugin_id, label: names.get(r.plugin_id) || shortPluginId(r.plugin_id) })
  }
  return out
}

export const filterRows = (rows: readonly AuditLogRow[], pluginId: string): AuditLogRow[] => (pluginId === '' ? [...rows] : rows.filter((r) => r.plugin_id === pluginId))

export function summary(rows: readonly AuditLogRow[]): { total: number; ok: number; failed: number } {
  const ok = rows.filter((r) => r.success).length
  return { total: rows.length, ok, failed: rows.length - ok }
}

/** The first `n` characters; the whole stays available as the tooltip. */
export const clip = (text: string | null | undefined, n: number): string => (text ?? '').slice(0, n)
