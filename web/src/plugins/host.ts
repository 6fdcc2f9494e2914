// What the plugin contexts need from the running interface beyond the stores:
// the router, the connected-accounts source, blocking a plugin and the
// shell's services for the built-in features (the account, the journal
// lock). Installed once at start-up; tests install their own.
import type { Component } from 'vue'

export interface OAuthAccount {
  id: string
  provider: string
  [field: string]: unknown
}

export interface OAuthSource {
  getToken(provider: string, accountId: string): Promise<string>
  listAccounts(provider: string): OAuthAccount[]
}

/** The journal lock's store as the journal reads and sets it. */
export interface JournalLockStore {
  locked: boolean
  active: boolean
  lockEnabled: boolean
  lockAfterMinutes: number
  appLockEnabled: boolean
  setSettings(s: { lockEnabled?: boolean; lockAfterMinutes?: number }): Promise<void>
  load(): Promise<void>
}

/** The journal lock of the shell. */
export interface JournalLockService {
  isLocked(): boolean
  store(): JournalLockStore
  /** Keeps the journal open while the calling component is shown (call in a component's set-up). */
  hold(): void
  /** The panel that unlocks the journal and sets its lock. */
  panel: Component
}

/** The shell's services that only the built-in features' contexts carry. */
export interface ShellServices {
  isSignedIn(): boolean
  /** The signed-in account's id, null while nobody is signed in (what per-user preferences are kept under). */
  userId?(): string | null
  journalLock: JournalLockService
}

export interface PluginHost {
  navigate(path: string): unknown
  oauth: OAuthSource
  shell?: ShellServices
  /** Blocks an installed plugin (the trust centre's "block"), as its dialog offers. */
  blockPlugin(id: string): Promise<void>
}

/** Without connected accounts: no provider has any account. */
export const noAccounts: OAuthSource = {
  getToken: async (provider) => {
    throw new Error(`No connected ${provider} account`)
  },
  listAccounts: () => [],
}

let host: PluginHost = {
  navigate: (path) => {
    location.hash = `#${path}`
  },
  oauth: noAccounts,
  blockPlugin: async (id) => {
    throw new Error(`Cannot block ${id} here`)
  },
}

export function installPluginHost(h: Partial<PluginHost>): void {
  host = { ...host, ...h }
}

export function pluginHost(): PluginHost {
  return host
}
