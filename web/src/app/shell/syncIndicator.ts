// What the sidebar's sync indicator shows: the first state that applies, its
// tone, a count badge ("9+" above nine) or a dot for a state that needs
// attention without a count.
import type { MessageKey } from '@/i18n'
import { formatDate } from '@/services/dates/format'

export type IndicatorTone = 'danger' | 'warning' | 'muted' | 'accent' | 'success'

export interface IndicatorInput {
  signedIn: boolean
  needsRecovery: boolean
  keyMismatch: boolean
  status: string
  error: string
  conflicts: number
  quarantined: number
  online: boolean
  lastSync: string | null
}

export interface IndicatorState {
  key: MessageKey
  params?: Record<string, string | number>
  tone: IndicatorTone
  badge: string | null
  dot: boolean
  spin: boolean
}

const badgeOf = (n: number) => (n > 9 ? '9+' : String(n))

/** Null while signed out: the indicator is hidden. */
export function indicatorState(s: IndicatorInput, formatTime: (iso: string) => string): IndicatorState | null {
  if (!s.signedIn) return null
  const plain = { badge: null, dot: false, spin: false }
  if (s.needsRecovery) return { ...plain, key: 'syncIndicator.recovery', tone: 'danger', dot: true }
  if (s.keyMismatch) return { ...plain, key: 'syncIndicator.keyMismatch', tone: 'danger', dot: true }
  if (s.status === 'error') {
    return s.error ? { ...plain, key: 'syncIndicator.errorDetail', params: { error: s.error }, tone: 'danger', dot: true } : { ...plain, key: 'syncIndicator.error', tone: 'danger', dot: true }
  }
  if (s.conflicts > 0) return { ...plain, key: 'syncIndicator.conflicts', params: { n: s.conflicts }, tone: 'warning', badge: badgeOf(s.conflicts) }
  if (s.quarantined > 0) return { ...plain, key: 'syncIndicator.quarantined', params: { n: s.quarantined }, tone: 'warning', badge: badgeOf(s.quarantined) }
  if (!s.online) return { ...plain, key: 'syncIndicator.offline', tone: 'muted' }
  if (s.status === 'syncing') return { ...plain, key: 'syncIndicator.syncing', tone: 'accent', spin: true }
  if (s.lastSync) return { ...plain, key: 'syncIndicator.syncedAt', params: { time: formatTime(s.lastSync) }, tone: 'success' }
  return { ...plain, key: 'syncIndicator.on', tone: 'success' }
}

/** Local time with two-digit hour, minute, day and month. */
export function shortSyncTime(iso: string, locale?: string): string {
  return formatDate(iso, 'recent', locale)
}
