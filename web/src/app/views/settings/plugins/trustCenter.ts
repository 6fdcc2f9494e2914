// The trust center's figures per plugin, from the newest audit rows: how many
// actions and errors, when it last did something, and the first eight
// distinct action names; and the area an action name belongs to.
import type { AuditLogRow } from '@/native/commands'
import { trustLevelOf, type TrustLevel } from '@/plugins/trust'

export const AUDIT_LIMIT = 2000
export const MAX_ACTION_NAMES = 8

export interface AuditSummary {
  actions: number
  errors: number
  lastSeen: number | null
  names: string[]
}

export interface TrustRow extends AuditSummary {
  id: string
  name: string
  version: string
  enabled: boolean
  level: TrustLevel
}

/** Groups audit rows (newest first) by plugin. */
export function groupAudit(rows: readonly AuditLogRow[]): Map<string, AuditSummary> {
  const out = new Map<string, AuditSummary>()
  for (const r of rows) {
    let s = out.get(r.plugin_id)
    if (!s) {
      s = { actions: 0, errors: 0, lastSeen: null, names: [] }
      out.set(r.plugin_id, s)
    }
    s.actions++
    if (!r.success) s.errors++
    if (s.lastSeen === null || r.timestamp > s.lastSeen) s.lastSeen = r.timestamp
    if (s.names.length < MAX_ACTION_NAMES && !s.names.includes(r.action)) s.names.push(r.action)
  }
  return out
}

/**
 * One row per registry row, in the registry's order; `vouched` tells which
 * plugins' code the maker vouches for (their level when the user chose none).
 */
export function trustRows(
  plugins: readonly { id: string; name: string; version: string; enabled: boolean }[],
  audit: Map<string, AuditSummary>,
  levels: Record<string, TrustLevel>,
  vouched: (id: string) => boolean = () => false,
): TrustRow[] {
  return plugins.map((p) => ({
    id: p.id,
    name: p.name,
    version: p.version,
    enabled: p.enabled,
    level: trustLevelOf(levels, p.id, vouched(p.id)),
    ...(audit.get(p.id) ?? { actions: 0, errors: 0, lastSeen: null, names: [] }),
  }))
}

export function trustCounts(rows: readonly TrustRow[]): Record<TrustLevel, number> {
  const n: Record<TrustLevel, number> = { trusted: 0, untrusted: 0, blocked: 0 }
  for (const r of rows) n[r.level]++
  return n
}

export type ActionArea = 'database' | 'network' | 'file' | 'other'

const AREAS: [string, ActionArea][] = [
  ['db:', 'database'],
  ['http:', 'network'],
  ['fs:', 'file'],
]

export function actionArea(action: string): ActionArea {
  return AREAS.find(([prefix]) => action.startsWith(prefix))?.[1] ?? 'other'
}
