// The trust center's map of plugin id → trust level, kept in local storage.
// Only "blocked" has an effect: the loader skips a blocked plugin and the
// registry store refuses to enable it. A plugin without an entry is
// "trusted" when the maker vouches for its code (a built-in feature, or code
// whose signature the maker verified) and "untrusted" otherwise; an
// unreadable map counts as empty, and a write the storage refuses fails with
// an error (a block that did not stick must not pass for one).
import { t } from '@/i18n'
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

/** The plugin's level: the user's choice, else by whether the maker vouches for its code. */
export const trustLevelOf = (map: Record<string, TrustLevel>, id: string, vouched = false): TrustLevel =>
  Object.hasOwn(map, id) ? map[id]! : vouched ? 'trusted' : 'untrusted'

/** Stores the plugin's level and answers the map as stored; throws when the storage did not keep it. */
export function writeTrustLevel(id: string, level: TrustLevel): Record<string, TrustLevel> {
  const map = { ...readTrustMap(), [id]: level }
  const text = JSON.stringify(map)
  if (!writeStored(STORAGE_KEYS.pluginTrust, text) || readStored(STORAGE_KEYS.pluginTrust) !== text) throw new Error(t('trustCenter.saveFailed'))
  return map
}

/** Drops the plugin's entry (a plugin removed with its data); a map without it stays as it was. */
export function forgetTrustLevel(id: string): void {
  const map = readTrustMap()
  if (!Object.hasOwn(map, id)) return
  delete map[id]
  writeStored(STORAGE_KEYS.pluginTrust, JSON.stringify(map))
}

export const isBlocked = (id: string): boolean => trustLevelOf(readTrustMap(), id) === 'blocked'
