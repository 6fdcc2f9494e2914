// The sync status the screens show (the indicator, the settings' sync and
// conflict pages) and the actions they call, over the sync engine
// (services/sync/engine.ts) with its real seams: the cloud's endpoints, the
// database through the native commands, the system clock, the account, the
// sources and handlers the features registered, and this page.
import { watch } from 'vue'
import { defineStore } from 'pinia'
import { invoke } from '@/native'
import { translateText } from '@/i18n'
import { failureOf, reportFailure, type FailureView } from '@/services/failures'
import { STORAGE_KEYS, readStored, writeStored } from '@/services/storage'
import { fireAutomation } from '@/services/automation'
import { snapshotIfStale } from '@/services/backups'
import { setLocalChangeListener } from '@/services/sync/changeTracking'
import { dequeueSync, enqueueSync, recordTombstones, tombstonesSince } from '@/services/sync/queue'
import { _syncHandlerRegistry } from '@/services/sync/records'
import * as ledger from '@/services/sync/ledger'
import { cloudTransport } from '@/services/sync/transport'
import { createSyncEngine, type SyncDeps } from '@/services/sync/engine'
import { syncSources, syncingFeatures } from '@/plugins/extensions/syncSources'
import { useAuthStore, onSignOut } from './auth'
import { useNotificationStore } from './notifications'

export { GATHER_CHUNK_PLAIN_CHARS, LARGE_PULL_RECORDS, MAX_PAYLOAD_CHARS, PUSH_CHUNK_CHARS, PUSH_CHUNK_RECORDS, SYNC_BACKUP_HOURS, chunkPushRecords, itemTitle, minCipherChars } from '@/services/sync/plan'
export { SYNC_PING_TIMEOUT_MS, SYNC_REQUEST_TIMEOUT_MS } from '@/services/sync/transport'
export { GEN_FORCE_MS, GEN_POLL_HIDDEN_MS, GEN_POLL_MS, LOCAL_CHANGE_DEBOUNCE_MS, type QuotaState, type SyncStatus, type TooLargeItem } from '@/services/sync/engine'

export const SYNC_PLUGIN = 'com.zelk.sync'
const LINKS_PLUGIN = 'com.zelk.links'

const isKey = (s: string | null): boolean => s !== null && /^sync\.[A-Za-z]+$/.test(s)

/**
 * The last run's failure as the user reads it: the engine's own notices (keys
 * of the catalogue) as they are, a failure of the transport or the server as
 * the short text of its kind with the raw text as its detail.
 */
export function syncFailure(e: string | null, status: number | null = null): FailureView | null {
  if (e === null) return null
  if (!isKey(e)) return failureOf(e, status)
  const text = translateText(e)
  return { kind: 'unknown', text, detail: text, status: null }
}

/** The error text to show: the short text of `syncFailure`. */
export function syncErrorText(e: string | null, status: number | null = null): string {
  return syncFailure(e, status)?.text ?? ''
}

const STORED = { revision: STORAGE_KEYS.syncRevision, lastSync: STORAGE_KEYS.lastSync, workspace: STORAGE_KEYS.syncWorkspace } as const

/** The engine's seams in this program. */
function programDeps(): SyncDeps {
  const auth = useAuthStore()
  return {
    transport: cloudTransport,
    db: {
      meta: {
        async get(key) {
          const v = await invoke('app_meta_get', { scope: 'sync', key })
          return typeof v === 'string' ? v : null
        },
        async set(key, value) {
          await invoke('app_meta_set', { scope: 'sync', key, value })
        },
      },
      ledger,
      queue: { dequeueSync, enqueueSync, recordTombstones, tombstonesSince },
      seal: (plaintexts) => invoke('encrypt_payloads', { plaintexts }),
      open: (ciphertexts) => invoke('decrypt_payloads', { ciphertexts }),
      async pluginStates() {
        try {
          return new Map((await invoke('get_plugins')).map((r) => [r.id, r.enabled]))
        } catch {
          return new Map()
        }
      },
      snapshotIfStale: (label, hours) => snapshotIfStale(label, hours),
      async workspaceId() {
        const v = await invoke('app_meta_get', { scope: 'workspace', key: 'id' })
        return typeof v === 'string' && v !== '' ? v : null
      },
    },
    clock: { now: () => Date.now(), setTimeout: (run, ms) => setTimeout(run, ms), clearTimeout: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>) },
    account: {
      signedIn: () => auth.isAuthenticated,
      cryptoUnlocked: () => auth.cryptoUnlocked,
      keyMismatch: () => auth.keyMismatch,
      accountId: () => (auth.user ? String(auth.user.id) : null),
    },
    // The features' sources in their order, then the item links.
    sources: () => [...syncSources.list(), { pluginId: LINKS_PLUGIN, load: async () => (await import('./links')).useLinksStore() }],
    syncingPlugins: syncingFeatures,
    handlers: _syncHandlerRegistry,
    onLocalChange: setLocalChangeListener,
    notify: (type, title, message) => useNotificationStore().push({ type, title, message, pluginId: SYNC_PLUGIN }),
    fireAutomation: (trigger, variables) => fireAutomation(trigger, variables),
    page: {
      online: () => typeof navigator === 'undefined' || navigator.onLine !== false,
      hidden: () => typeof document !== 'undefined' && document.visibilityState === 'hidden',
      onVisible(run) {
        if (typeof document === 'undefined') return
        document.addEventListener('visibilitychange', () => {
          if (document.visibilityState !== 'hidden') run()
        })
      },
      onOnline(run) {
        if (typeof window !== 'undefined') window.addEventListener('online', run)
      },
    },
    storage: { read: (key) => readStored(STORED[key]), write: (key, value) => writeStored(STORED[key], value) },
    newId: () => crypto.randomUUID(),
  }
}

export const useSyncStore = defineStore('sync', () => {
  const { state, ...engine } = createSyncEngine(programDeps())
  // A run's failure goes to the log with its raw text (once while it repeats).
  watch(state.syncError, (e) => {
    if (e !== null && !isKey(e)) reportFailure('Sync', e)
  })
  return { ...state, ...engine }
})

// Registered with the module, so that a sign-out before the store is first
// used (a session the server ended at start) still resets the stored state.
onSignOut(() => useSyncStore().resetForSignOut())
