// What the sync engine's parts share: the seams it is given (the transport,
// the database with its ledger and queue, the clock, the account, the
// sources and handlers, the page), the state a status store shows, and the
// bookkeeping of the run in progress.
import { ref, type Ref } from 'vue'
import type { DecryptedItem } from '@/native/commands'
import { createLogger } from '@/services/logger'
import type * as Ledger from './ledger'
import type * as Queue from './queue'
import type { PushPlan } from './plan'
import type { SyncHandler, SyncRecord, SyncSourceStore } from './records'
import type { SyncTransport } from './transport'

export type SyncStatus = 'idle' | 'syncing' | 'synced' | 'error'

export interface QuotaState {
  usage: number
  quota: number
  rejected: number
}

export interface TooLargeItem {
  entity_type: string
  entity_id: string
  title: string
}

/** One source of changed rows: a feature's store (loaded on first need), or the item links. */
export interface SyncSourceEntry {
  pluginId: string
  load(): Promise<unknown>
  /** Entity types whose queue the source keeps itself: it is told what went out instead. */
  ownQueue?: readonly string[]
  afterPush?(done: SyncRecord[], pushStart: number): Promise<void>
}

/** The local side: the engine's own stored state, ledger and queue, the sealing of payloads, the plugin list and backups. */
export interface SyncDatabase {
  meta: { get(key: string): Promise<string | null>; set(key: string, value: string): Promise<void> }
  ledger: typeof Ledger
  queue: Pick<typeof Queue, 'dequeueSync' | 'enqueueSync' | 'recordTombstones' | 'tombstonesSince'>
  seal(plaintexts: string[]): Promise<unknown[]>
  open(ciphertexts: string[]): Promise<DecryptedItem[]>
  /** Whether each listed plugin is on (nothing listed when the list cannot be read). */
  pluginStates(): Promise<Map<string, boolean>>
  snapshotIfStale(label: string, hours: number): Promise<unknown>
  /** The id of the workspace the database belongs to (none when it cannot be read). */
  workspaceId(): Promise<string | null>
}

export interface SyncClock {
  now(): number
  setTimeout(run: () => void, ms: number): unknown
  clearTimeout(timer: unknown): void
}

/** The signed-in account as the engine follows it (reactive reads). */
export interface SyncAccount {
  signedIn(): boolean
  cryptoUnlocked(): boolean
  keyMismatch(): boolean
  /** The signed-in account's id (null while none is known): whose merge base the known versions are. */
  accountId(): string | null
}

type StoredKey = 'revision' | 'lastSync' | 'workspace'

export interface SyncDeps {
  transport: SyncTransport
  db: SyncDatabase
  clock: SyncClock
  account: SyncAccount
  /** The sources in their order. */
  sources(): SyncSourceEntry[]
  /** The plugins that sync, whether or not their source is registered yet. */
  syncingPlugins(): string[]
  handlers: ReadonlyMap<string, SyncHandler>
  /** Tells the engine about local writes (one listener). */
  onLocalChange(listener: () => void): void
  notify(type: 'warning' | 'error', title: string, message: string): void
  fireAutomation(trigger: string, variables: Record<string, string>): void
  /** The page: whether it reports a network and is hidden, and its visibility and network-back signals. */
  page: { online(): boolean; hidden(): boolean; onVisible(run: () => void): void; onOnline(run: () => void): void }
  /** The page's own copy of the cursor and the last sync time, and the workspace id they belong to. */
  storage: { read(key: StoredKey): string | null; write(key: StoredKey, value: string): void }
  /** A fresh id for a record going out and for this device. */
  newId(): string
}

export interface SyncState {
  status: Ref<SyncStatus>
  syncError: Ref<string | null>
  /** The HTTP status of the last run's failure when the server answered it. */
  syncErrorStatus: Ref<number | null>
  lastSyncAt: Ref<string | null>
  lastRevision: Ref<number>
  syncPendingOffline: Ref<boolean>
  /** The last run failed on the network (no answer from the cloud); cleared by the next run that gets through. */
  networkDown: Ref<boolean>
  emailUnverified: Ref<boolean>
  quotaExceeded: Ref<QuotaState | null>
  tooLargeItems: Ref<TooLargeItem[]>
  lastPushConflicts: Ref<{ entity_type: string; entity_id: string }[]>
  pausedReason: Ref<string | null>
  conflictCount: Ref<number>
  quarantinedCount: Ref<number>
}

export function syncState(): SyncState {
  return {
    status: ref<SyncStatus>('idle'),
    syncError: ref<string | null>(null),
    syncErrorStatus: ref<number | null>(null),
    lastSyncAt: ref<string | null>(null),
    lastRevision: ref(0),
    syncPendingOffline: ref(false),
    networkDown: ref(false),
    emailUnverified: ref(false),
    quotaExceeded: ref<QuotaState | null>(null),
    tooLargeItems: ref<TooLargeItem[]>([]),
    lastPushConflicts: ref<{ entity_type: string; entity_id: string }[]>([]),
    pausedReason: ref<string | null>(null),
    conflictCount: ref(0),
    quarantinedCount: ref(0),
  }
}

/** The bookkeeping of the run in progress, shared by the engine's parts. */
export interface RunState {
  /** Versions of records whose push was rejected this run: a pulled winner turns them into conflicts. */
  unpushed: Map<string, { rec: SyncRecord; plan: PushPlan }>
  /** Writes of pulled rows under way: a local change meanwhile is the engine's own. */
  remoteApplies: number
  /** A pulled row asked to be pushed back: one more run follows. */
  requeueAsked: boolean
  /** When this run's gather started reading the sources (ms); null before the first gather. */
  gatheredAt: number | null
  /** Bumped by every reset (a sign-out): a run begun before it stores no cursor and no sync time. */
  session: number
}

export interface EngineCore {
  deps: SyncDeps
  state: SyncState
  run: RunState
  log: ReturnType<typeof createLogger>
  /** Counts the conflicts and quarantined records again. */
  refreshConflicts: () => Promise<void>
  refreshQuarantine: () => Promise<void>
}

export const asSource = (v: unknown): (SyncSourceStore & Record<string, unknown>) | null =>
  v !== null && typeof v === 'object' && typeof (v as SyncSourceStore).getSyncRecords === 'function' ? (v as SyncSourceStore & Record<string, unknown>) : null
