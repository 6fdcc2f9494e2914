// The system tab's sync badge: a run that left items out because the cloud
// refused them (storage full, too large) does not read as synced.
import { describe, it, expect } from 'vitest'
import { syncBadge, type SyncBadgeInput } from '@/app/views/settings/sync/syncBadge'

const base: SyncBadgeInput = { paused: false, status: 'synced', quotaRejected: 0, tooLarge: 0 }

describe('the sync badge', () => {
  it.each([
    ['a clean run', {}, 'systemStatus.synced'],
    ['a run with items refused for the quota', { quotaRejected: 2 }, 'systemStatus.partlySynced'],
    ['a run with an item too large', { tooLarge: 1 }, 'systemStatus.partlySynced'],
    ['a failed run with refusals still reads as failed', { status: 'error', quotaRejected: 2 }, 'systemStatus.error'],
    ['paused before anything else', { paused: true, quotaRejected: 2 }, 'systemStatus.paused'],
  ] as [string, Partial<SyncBadgeInput>, string][])('%s', (_name, s, key) => {
    expect(syncBadge({ ...base, ...s }).key).toBe(key)
  })
})
