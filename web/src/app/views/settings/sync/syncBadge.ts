// The sync badge of the system tab: paused, else the run's status, except
// that a run which ended with items the cloud refused (its storage full, or
// an item too large) does not read as synced.
import type { MessageKey } from '@/i18n'

export interface SyncBadgeInput {
  paused: boolean
  status: 'idle' | 'syncing' | 'synced' | 'error'
  /** Items the last push's quota refusal left out. */
  quotaRejected: number
  /** Items too large to sync. */
  tooLarge: number
}

export function syncBadge(s: SyncBadgeInput): { key: MessageKey; status: string } {
  if (s.paused) return { key: 'systemStatus.paused', status: 'paused' }
  if (s.status === 'synced' && (s.quotaRejected > 0 || s.tooLarge > 0)) return { key: 'systemStatus.partlySynced', status: 'partial' }
  const by = { syncing: 'systemStatus.syncing', synced: 'systemStatus.synced', error: 'systemStatus.error', idle: 'systemStatus.idle' } as const
  return { key: by[s.status], status: s.status }
}
