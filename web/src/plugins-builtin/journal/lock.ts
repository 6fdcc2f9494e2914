// The journal lock as the journal reaches it: the shell's lock service in the
// journal's plugin context, answering locked whenever the lock cannot be
// reached, so journal content never shows by mistake.
import type { Component } from 'vue'
import type { JournalLockService, JournalLockStore } from '@/plugins/host'
import { journalRuntime } from './runtime'

export type { JournalLockStore }

const lock = (): JournalLockService | null => journalRuntime.context()?.shell?.journalLock ?? null

export function journalLocked(): boolean {
  const service = lock()
  if (!service) return true
  try {
    return service.isLocked()
  } catch {
    return true
  }
}

export function journalLockStore(): JournalLockStore | null {
  try {
    return lock()?.store() ?? null
  } catch {
    return null
  }
}

export function holdJournal(): void {
  lock()?.hold()
}

export const journalLockPanel = (): Component | null => lock()?.panel ?? null
