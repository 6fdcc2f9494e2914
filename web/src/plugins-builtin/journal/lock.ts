// The journal lock as the journal reaches it: through the built-in bridge,
// answering locked whenever the lock cannot be reached, so journal content
// never shows by mistake.
import type { Component } from 'vue'
import { builtins } from '@/app/builtinBridges'

export interface JournalLockStore {
  locked: boolean
  active: boolean
  lockEnabled: boolean
  lockAfterMinutes: number
  appLockEnabled: boolean
  setSettings(s: { lockEnabled?: boolean; lockAfterMinutes?: number }): Promise<void>
  load(): Promise<void>
}

interface LockBridge {
  isJournalLocked?: () => boolean
  useJournalLockStore?: () => JournalLockStore
  useJournalHold?: () => void
  JournalLockPanel?: Component
}

function bridge(): LockBridge {
  try {
    return builtins() as LockBridge
  } catch {
    return {}
  }
}

export function journalLocked(): boolean {
  const f = bridge().isJournalLocked
  if (typeof f !== 'function') return true
  try {
    return f()
  } catch {
    return true
  }
}

export function journalLockStore(): JournalLockStore | null {
  const f = bridge().useJournalLockStore
  try {
    return typeof f === 'function' ? f() : null
  } catch {
    return null
  }
}

export function holdJournal(): void {
  bridge().useJournalHold?.()
}

export const journalLockPanel = (): Component | null => bridge().JournalLockPanel ?? null
