// The trust center's map of plugin id → trust level, kept in local storage.
// Only "blocked" has an effect: the loader skips a blocked plugin and the
// registry store refuses to enable it. A plugin without an entry is
// "untrusted"; an unreadable map counts as empty and a failed write is dropped.
import { STORAGE_KEYS, readStored, writeStored } from '@/services/storage'

export type TrustLevel = 'trusted' | 'untrusted' | 'blocked'

export const TRUST_LEVELS: readonly TrustLevel[] = ['trusted', 'untrusted', 'blocked']

const isLevel = (v: unknown): v is TrustLevel => typeof v === 'string' && (TRUST_LEVELS as readonly string[]).includes(v)

/** The stored map with its readable entries only. */
export function readTrustMap(): Record<string, TrustLevel> {
  try {
    const raw: unknown = JSON.parse(readStored(STORAGE_KEYS.pluginTrust) ?? '{}')
    if (typeof raw !== 'object' || raw === null || Array.isArray(raw)) return {}
    const out: Record<string, TrustLevel> = {}
    for (const [id, level] of Object.entries(raw as Record<string, unknown>)) if (isLevel(level)) out[id] = level
    return out
  } catch {
    return {}
  }
}

export const trustLevelOf = (map: Record<string, TrustLevel>, id: string): TrustLevel => (Object.hasOwn(map, id) ? map[id]! : 'untrusted')

/** Stores the plugin's level and answers the map as stored. */
export function writeTrustLevel(id: string, level: TrustLevel): Record<string, TrustLevel> {
  const map = { ...readTrustMap(), [id]: level }
  writeStored(STORAGE_KEYS.pluginTrust, JSON.stringify(map))
  return map
}

export const isBlocked = (id: string): boolean => trustLevelOf(readTrustMap(), id) === 'blocked'
