// The sync engine: each run gathers the changed rows of every sync source,
// encrypts them with the account's data key, pushes them in bounded chunks,
// applies the inbox, then pulls what the server stored since the cursor,
// decrypts each page in one call and hands each record to its feature's
// handler. Per-record versions decide which of two edits wins; the losing
// local version is kept as a conflict, records without a handler wait in the
// inbox, and records that keep failing are quarantined. Runs happen after
// local changes (debounced), when the server's generation moves, when the
// page becomes visible, and on demand.
import { computed, ref, watch } from 'vue'
import { defineStore } from 'pinia'
import { errorText, invoke } from '@/native'
import type { DecryptedItem } from '@/native/commands'
import { t, translateText } from '@/i18n'
import { createLogger } from '@/services/logger'
import { STORAGE_KEYS, readStored, writeStored } from '@/services/storage'
import { fireAutomation } from '@/services/automation'
import { snapshotIfStale } from '@/services/backups'
import { builtins } from '@/app/builtinBridges'
import { setLocalChangeListener } from '@/services/sync/changeTracking'
import { dequeueSync, enqueueSync, recordTombstones, tombstonesSince } from '@/services/sync/queue'
import { _syncHandlerRegistry, requeued, type SyncHandler, type SyncRecord, type SyncSourceStore } from '@/services/sync/records'
import {
  GATHER_CHUNK_PLAIN_CHARS,
  LARGE_PULL_RECORDS,
  MAX_PAYLOAD_CHARS,
  PUSH_CHUNK_CHARS,
  PUSH_CHUNK_RECORDS,
  REQUEUED_FP,
  SYNC_BACKUP_HOURS,
  chunkPushRecords,
  cursorAfterPage,
  isNewer,
  itemTitle,
  minCipherChars,
  payloadHash,
  planPush,
  pullNeedsBackup,
  versionFingerprint,
  type KnownVersion,
  type PushPlan,
} from '@/services/sync/plan'
import * as ledger from '@/services/sync/ledger'
import { recordKey } from '@/services/sync/ledger'
import { SYNC_PING_TIMEOUT_MS, SyncHttpError, getGen, getPull, getStatus, postPush, syncRequest, readObject, type PushResult } from '@/services/sync/transport'
import { useAuthStore, onSignOut } from './auth'
import { useNotificationStore } from './notifications'

export { GATHER_CHUNK_PLAIN_CHARS, MAX_PAYLOAD_CHARS, PUSH_CHUNK_CHARS, PUSH_CHUNK_RECORDS, chunkPushRecords, itemTitle, minCipherChars }
export { SYNC_PING_TIMEOUT_MS }
export { SYNC_REQUEST_TIMEOUT_MS } from '@/services/sync/transport'
export { LARGE_PULL_RECORDS, SYNC_BACKUP_HOURS }

export const LOCAL_CHANGE_DEBOUNCE_MS = 3000
export const GEN_POLL_MS = 12_000
export const GEN_POLL_HIDDEN_MS = 60_000
export const GEN_FORCE_MS = 300_000
export const SYNC_PLUGIN = 'com.zelk.sync'
const LINKS_PLUGIN = 'com.zelk.links'
const REVISION_LIMIT = 1_000_000_000_000
const NO_KEY_PUSH = 'E2EE master key unavailable — cannot push. Please log out and log in again.'
const NO_KEY_PULL = 'E2EE master key unavailable — please log out and log in again to sync encrypted data'

const log = createLogger('Sync')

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

interface SourceEntry {
  pluginId: string
  load: () => Promise<unknown>
}

/** A record going out: the plaintext gathered, its plan, and the ciphertext as `payload` once sealed. */
interface Outgoing {
  rec: SyncRecord
  plan: PushPlan
  known: KnownVersion | undefined
  tombstone: boolean
  payload: string
}

const asSource = (v: unknown): (SyncSourceStore & Record<string, unknown>) | null =>
  v !== null && typeof v === 'object' && typeof (v as SyncSourceStore).getSyncRecords === 'function' ? (v as SyncSourceStore & Record<string, unknown>) : null

/** The feature sources in their order, then the item links. */
function syncSources(): SourceEntry[] {
  const list: SourceEntry[] = []
  try {
    list.push(...Object.values(builtins().syncSources))
  } catch (err) {
    log.warn('no sync sources registered:', errorText(err))
  }
  list.push({ pluginId: LINKS_PLUGIN, load: async () => (await import('./links')).useLinksStore() })
  return list
}

async function metaGet(key: string): Promise<string | null> {
  const v = await invoke('app_meta_get', { scope: 'sync', key })
  return typeof v === 'string' ? v : null
}

async function metaSet(key: string, value: string): Promise<void> {
  await invoke('app_meta_set', { scope: 'sync', key, value })
}

const isKey = (s: string | null): boolean => s !== null && /^sync\.[A-Za-z]+$/.test(s)
/** The error text to show: catalogue keys are translated. */
export function syncErrorText(e: string | null): string {
  return e === null ? '' : isKey(e) ? translateText(e) : e
}

export const useSyncStore = defineStore('sync', () => {
  const auth = useAuthStore()

  const status = ref<SyncStatus>('idle')
  const isSyncing = computed(() => status.value === 'syncing')
  const statusLabel = computed(() =>
    status.value === 'syncing' ? 'sync.syncing' : status.value === 'synced' ? 'sync.synced' : status.value === 'error' ? 'sync.failed' : '',
  )
  const syncError = ref<string | null>(null)
  const lastSyncAt = ref<string | null>(null)
  const lastRevision = ref(0)
  const syncPendingOffline = ref(false)
  const emailUnverified = ref(false)
  const quotaExceeded = ref<QuotaState | null>(null)
  const tooLargeItems = ref<TooLargeItem[]>([])
  const lastPushConflicts = ref<{ entity_type: string; entity_id: string }[]>([])
  const pausedReason = ref<string | null>(null)
  const conflictCount = ref(0)
  const quarantinedCount = ref(0)

  /** Versions of records whose push was rejected this run: a pulled winner turns them into conflicts. */
  const unpushed = new Map<string, { rec: SyncRecord; plan: PushPlan }>()
  /** Too-large payload hashes already reported while the page lives. */
  const reportedTooLarge = new Set<string>()
  let remoteApplies = 0
  let running: Promise<void> | null = null
  let again = false
  let changedDuringRun = false
  let requeueAsked = false
  let debounce: ReturnType<typeof setTimeout> | null = null
  let waitingForKey = false
  let pauseRead = false
  let deviceId: string | null = null

  const notify = (type: 'warning' | 'error', title: string, message: string) =>
    useNotificationStore().push({ type, title, message, pluginId: SYNC_PLUGIN })

  // ---- stored state ----------------------------------------------------------

  async function syncDeviceId(): Promise<string> {
    if (deviceId) return deviceId
    let v: string | null = null
    try {
      v = await metaGet('device_id')
    } catch (err) {
      log.warn('reading device_id failed:', errorText(err))
    }
    if (v) return (deviceId = v)
    const id = crypto.randomUUID()
    try {
      await metaSet('device_id', id)
    } catch (err) {
      log.warn('saving device_id failed (id will change next launch):', errorText(err))
    }
    return (deviceId = id)
  }

  /** The pause flag, read once per page; only a non-empty value pauses. */
  async function readPause(): Promise<string | null> {
    if (!pauseRead) {
      try {
        const v = await metaGet('paused')
        pausedReason.value = v ? v : null
        pauseRead = true
      } catch (err) {
        log.warn('reading the pause flag failed:', errorText(err))
      }
    }
    return pausedReason.value
  }

  function storeCursor(n: number): void {
    lastRevision.value = n
    writeStored(STORAGE_KEYS.syncRevision, String(n))
    metaSet('last_revision', String(n)).catch((err: unknown) => log.warn('saving the cursor failed:', errorText(err)))
  }

  function storeLastSync(iso: string): void {
    lastSyncAt.value = iso
    writeStored(STORAGE_KEYS.lastSync, iso)
    metaSet('last_sync_at', iso).catch((err: unknown) => log.warn('saving the last sync time failed:', errorText(err)))
  }

  function storedRevision(): number {
    const n = Number(readStored(STORAGE_KEYS.syncRevision) ?? '0')
    if (!Number.isFinite(n) || n < 0 || n > REVISION_LIMIT) {
      writeStored(STORAGE_KEYS.syncRevision, '0')
      return 0
    }
    return Math.floor(n)
  }

  async function initSyncState(): Promise<void> {
    let rev: string | null = null
    let at: string | null = null
    try {
      rev = await metaGet('last_revision')
      at = await metaGet('last_sync_at')
    } catch (err) {
      log.warn('reading the sync state failed:', errorText(err))
    }
    const dbRev = Number(rev ?? '0')
    const dbAt = at && Number.isFinite(Date.parse(at)) ? at : null
    if ((await readPause()) === 'restore') {
      // The database was restored: the cursor follows it back.
      lastRevision.value = Number.isFinite(dbRev) && dbRev >= 0 && dbRev <= REVISION_LIMIT ? dbRev : 0
      lastSyncAt.value = dbAt
      writeStored(STORAGE_KEYS.syncRevision, String(lastRevision.value))
      writeStored(STORAGE_KEYS.lastSync, dbAt ?? '')
    } else {
      const localRev = storedRevision()
      lastRevision.value = Number.isFinite(dbRev) && dbRev > localRev && dbRev <= REVISION_LIMIT ? dbRev : localRev
      const localAt = readStored(STORAGE_KEYS.lastSync)
      const localMs = localAt ? Date.parse(localAt) : NaN
      lastSyncAt.value = dbAt && (!Number.isFinite(localMs) || Date.parse(dbAt) > localMs) ? dbAt : Number.isFinite(localMs) ? localAt : null
    }
    await refreshQuarantine()
    await refreshConflicts()
  }

  // ---- push ------------------------------------------------------------------

  /** Pushes records as they are (payloads already sealed); answers the conflicts. */
  async function push(records: SyncRecord[]): Promise<{ entity_type: string; entity_id: string }[]> {
    const conflicts: { entity_type: string; entity_id: string }[] = []
    for (const chunk of chunkPushRecords(records, PUSH_CHUNK_RECORDS, PUSH_CHUNK_CHARS)) {
      const { results } = await pushChunk(chunk)
      results.forEach((r, i) => {
        if (r.status === 'conflict') conflicts.push({ entity_type: chunk[i]!.entity_type, entity_id: chunk[i]!.entity_id })
      })
    }
    return conflicts
  }

  async function pushChunk(records: SyncRecord[]): Promise<{ results: PushResult[]; body: Record<string, unknown> }> {
    try {
      const a = await postPush(records)
      emailUnverified.value = false
      return a
    } catch (err) {
      if (err instanceof SyncHttpError && err.status === 403 && err.code === 'email_unverified') emailUnverified.value = true
      throw err
    }
  }

  const wireOf = (o: Outgoing): SyncRecord => ({ ...o.rec, payload: o.payload, ver: o.plan.ver, ver_device: o.plan.ver_device })

  /** Pushes in chunks; a chunk refused for its size is halved until the offending record stands alone. */
  async function pushWithHalving(
    batch: Outgoing[],
    onAnswer: (chunk: Outgoing[], results: PushResult[], body: Record<string, unknown>) => Promise<void>,
    onTooLarge: (o: Outgoing) => void,
  ): Promise<void> {
    const send = async (chunk: Outgoing[]): Promise<void> => {
      try {
        const a = await pushChunk(chunk.map(wireOf))
        await onAnswer(chunk, a.results, a.body)
      } catch (err) {
        if (!(err instanceof SyncHttpError) || (err.status !== 413 && err.status !== 422)) throw err
        if (chunk.length === 1) {
          onTooLarge(chunk[0]!)
          return
        }
        const half = Math.ceil(chunk.length / 2)
        await send(chunk.slice(0, half))
        await send(chunk.slice(half))
      }
    }
    for (const chunk of chunkPushRecords(batch, PUSH_CHUNK_RECORDS, PUSH_CHUNK_CHARS)) await send(chunk)
  }

  function reportTooLarge(items: Outgoing[]): void {
    tooLargeItems.value = items.map((o) => ({ entity_type: o.rec.entity_type, entity_id: o.rec.entity_id, title: itemTitle(o.rec.payload) }))
    const fresh = items.filter((o) => !reportedTooLarge.has(o.plan.hash))
    if (fresh.length === 0) return
    for (const o of fresh) reportedTooLarge.add(o.plan.hash)
    const names = fresh.slice(0, 3).map((o) => {
      const kindKey = `sync.kind.${o.rec.entity_type}`
      const kind = translateText(kindKey) === kindKey ? o.rec.entity_type : translateText(kindKey)
      const title = itemTitle(o.rec.payload)
      return title ? `${kind} “${title}”` : kind
    })
    if (fresh.length > 3) names.push(t('sync.tooLargeMore', { n: fresh.length - 3 }))
    log.warn('[Sync] items too large to sync:', names)
    notify('warning', t('sync.tooLargeTitle'), t('sync.tooLargeMsg', { names: names.join(', '), limit: Math.floor(MAX_PAYLOAD_CHARS / 1_048_576) }))
  }

  /** Whether a source that answered nothing belongs to a plugin the user turned off. */
  async function disabledPlugins(): Promise<Set<string>> {
    try {
      const rows = await invoke('get_plugins')
      return new Set(rows.filter((r) => !r.enabled).map((r) => r.id))
    } catch {
      return new Set()
    }
  }

  /** Gathers, plans, seals and pushes; answers whether every source answered. */
  async function gatherAndPush(): Promise<boolean> {
    unpushed.clear()
    const since = lastSyncAt.value ? Date.parse(lastSyncAt.value) || 0 : 0
    const pushStart = Date.now()
    const sources = syncSources()
    const answers = await Promise.all(
      sources.map(async (s) => {
        try {
          const store = asSource(await s.load())
          return { s, store, records: store ? await store.getSyncRecords(since) : null }
        } catch (err) {
          log.warn(`[Sync] source ${s.pluginId} failed:`, errorText(err))
          return { s, store: null, records: null }
        }
      }),
    )
    let complete = true
    if (answers.some((a) => a.records === null)) {
      const off = await disabledPlugins()
      complete = answers.every((a) => a.records !== null || off.has(a.s.pluginId))
    }
    const fromSources = answers.flatMap((a) => a.records ?? [])
    let tombs: SyncRecord[] = []
    try {
      tombs = await tombstonesSince(since)
    } catch (err) {
      log.warn('[Sync] reading tombstones failed:', errorText(err))
    }
    if (!auth.cryptoUnlocked) throw new Error(NO_KEY_PUSH)
    const tombSet = new Set(tombs)
    const gathered = [...fromSources, ...tombs]
    if (gathered.length === 0) return complete

    const device = await syncDeviceId()
    const known = await ledger.readKnownVersions(gathered)
    const outgoing: Outgoing[] = []
    for (const rec of gathered) {
      const k = known.get(recordKey(rec.entity_type, rec.entity_id))
      const plan = planPush(rec, await payloadHash(rec.payload), k, device)
      if (plan.push) outgoing.push({ rec, plan, known: k, tombstone: tombSet.has(rec), payload: '' })
    }

    const rejected = new Set<Outgoing>()
    const tooLarge: Outgoing[] = []
    let quota: { usage: number; quota: number } | null = null
    let rejectedConflicts = 0
    let recordedConflicts = 0
    const conflicts: { entity_type: string; entity_id: string }[] = []
    const reject = (o: Outgoing) => {
      rejected.add(o)
      if (o.known || since > 0) unpushed.set(recordKey(o.rec.entity_type, o.rec.entity_id), { rec: o.rec, plan: o.plan })
    }

    const onAnswer = async (chunk: Outgoing[], results: PushResult[], body: Record<string, unknown>) => {
      for (let i = 0; i < chunk.length; i++) {
        const o = chunk[i]!
        const r = results[i] ?? { status: 'ok' }
        const hasVer = typeof r.ver === 'number'
        if (r.status === 'quota_exceeded') {
          reject(o)
          quota = { usage: Number(body.usage_bytes ?? 0), quota: Number(body.quota_bytes ?? 0) }
        } else if (r.status === 'conflict') {
          if (hasVer && o.known && o.known.fp === REQUEUED_FP + o.plan.fp) continue
          conflicts.push({ entity_type: o.rec.entity_type, entity_id: o.rec.entity_id })
          if (!hasVer) {
            rejectedConflicts++
            reject(o)
          } else if (o.known || since > 0) {
            try {
              await ledger.recordConflict({
                entity_type: o.rec.entity_type,
                entity_id: o.rec.entity_id,
                loser_payload: o.rec.payload,
                loser_hash: o.plan.hash,
                loser_ver: o.plan.ver,
                loser_device: o.plan.ver_device,
                winner_ver: r.ver!,
                winner_device: typeof r.ver_device === 'string' ? r.ver_device : '',
              })
              recordedConflicts++
            } catch (err) {
              log.warn('[Sync] could not keep the conflicting version:', errorText(err))
            }
          }
        } else {
          await ledger
            .writeVersion(o.rec.entity_type, o.rec.entity_id, {
              ver: hasVer ? r.ver! : o.plan.ver,
              ver_device: typeof r.ver_device === 'string' ? r.ver_device : o.plan.ver_device,
              fp: o.plan.fp,
              hash: o.plan.hash,
            })
            .catch((err: unknown) => log.warn('[Sync] could not write the version:', errorText(err)))
        }
      }
    }

    try {
      for (const group of chunkPushRecords(
        outgoing.map((o) => Object.assign(o, { payload: o.rec.payload })),
        PUSH_CHUNK_RECORDS,
        GATHER_CHUNK_PLAIN_CHARS,
      )) {
        const fits = group.filter((o) => {
          if (minCipherChars(o.rec.payload.length) <= MAX_PAYLOAD_CHARS) return true
          tooLarge.push(o)
          return false
        })
        if (fits.length === 0) continue
        const sealed = await invoke('encrypt_payloads', { plaintexts: fits.map((o) => o.rec.payload) })
        const ready: Outgoing[] = []
        fits.forEach((o, i) => {
          const c = sealed[i]
          if (typeof c !== 'string' || c.length > MAX_PAYLOAD_CHARS) tooLarge.push(o)
          else ready.push(Object.assign(o, { payload: c }))
        })
        await pushWithHalving(ready, onAnswer, (o) => tooLarge.push(o))
      }
    } finally {
      for (const o of tooLarge) reject(o)
      lastPushConflicts.value = conflicts
      const q = quota as { usage: number; quota: number } | null
      quotaExceeded.value = q ? { ...q, rejected: [...rejected].filter((o) => !tooLarge.includes(o)).length } : null
      if (q) {
        const mb = (b: number) => Math.round(b / 1_048_576)
        notify('warning', t('sync.quotaTitle'), t('sync.quotaMsg', { n: quotaExceeded.value!.rejected, used: mb(q.usage), quota: mb(q.quota) }))
      }
      if (rejectedConflicts > 0) {
        log.warn('[Sync] Server rejected (conflict):', rejectedConflicts)
        notify('warning', t('sync.rejectTitle'), t('sync.rejectMsg', { n: rejectedConflicts }))
      }
      if (recordedConflicts > 0) {
        fireAutomation('sync:conflict', { count: String(recordedConflicts) })
        notify('warning', t('sync.conflictTitle'), t('sync.conflictMsg', { n: recordedConflicts }))
      }
      if (tooLarge.length > 0) reportTooLarge(tooLarge)
      else tooLargeItems.value = []
      await settleQueue(answers, gathered, rejected, pushStart)
    }
    return complete
  }

  /**
   * Clears the queue of what went out, and queues the rejected records again
   * so the next gather brings them back although `lastSyncAt` moved past
   * them: other records by the shared queue, notes by keeping their own
   * queue rows, tombstones by recording them anew.
   */
  async function settleQueue(
    answers: { s: SourceEntry; store: (SyncSourceStore & Record<string, unknown>) | null }[],
    gathered: SyncRecord[],
    rejected: Set<Outgoing>,
    pushStart: number,
  ): Promise<void> {
    const rejectedRecs = new Set([...rejected].map((o) => o.rec))
    const done = gathered.filter((r) => !rejectedRecs.has(r))
    const notes = answers[0]?.store ?? null
    const isNoteType = (r: SyncRecord) => r.entity_type === 'notes' || r.entity_type === 'notebooks'
    if (notes && typeof notes.dequeueAfterPush === 'function') {
      remoteApplies++
      try {
        if (typeof notes.cleanupNotebookTombstones === 'function') await (notes.cleanupNotebookTombstones as () => Promise<void>)()
        await (notes.dequeueAfterPush as (n: string[], b: string[], at: number) => Promise<void>)(
          done.filter((r) => r.entity_type === 'notes').map((r) => r.entity_id),
          done.filter((r) => r.entity_type === 'notebooks').map((r) => r.entity_id),
          pushStart,
        )
      } catch {
        /* the notes keep their queue until the next push */
      } finally {
        remoteApplies--
      }
    }
    try {
      await dequeueSync(done.filter((r) => !isNoteType(r)), pushStart)
    } catch (err) {
      log.warn('[Sync] could not clean up the queue:', errorText(err))
    }
    const again = [...rejected]
    const tombs = again.filter((o) => o.tombstone).map((o) => ({ entityType: o.rec.entity_type, entityId: o.rec.entity_id }))
    if (tombs.length > 0) await recordTombstones(tombs).catch((err: unknown) => log.warn('[Sync] could not keep the rejected tombstones:', errorText(err)))
    const byType = new Map<string, string[]>()
    for (const o of again) {
      if (o.tombstone || isNoteType(o.rec)) continue
      byType.set(o.rec.entity_type, [...(byType.get(o.rec.entity_type) ?? []), o.rec.entity_id])
    }
    for (const [type, ids] of byType) await enqueueSync(type, ids)
  }

  // ---- pull ------------------------------------------------------------------

  async function keepUnpushedAsConflict(r: SyncRecord): Promise<void> {
    const k = recordKey(r.entity_type, r.entity_id)
    const u = unpushed.get(k)
    if (!u || r.ver === undefined || r.ver === null) return
    unpushed.delete(k)
    try {
      await ledger.recordConflict({
        entity_type: r.entity_type,
        entity_id: r.entity_id,
        loser_payload: u.rec.payload,
        loser_hash: u.plan.hash,
        loser_ver: u.plan.ver,
        loser_device: u.plan.ver_device,
        winner_ver: r.ver,
        winner_device: r.ver_device ?? '',
      })
      await refreshConflicts()
    } catch (err) {
      log.warn('[Sync] could not keep the unpushed version:', errorText(err))
    }
  }

  /** Applies one record through its handler, as a remote apply; throws when it cannot. */
  async function applyOne(r: SyncRecord, h: SyncHandler, item: DecryptedItem | undefined, known: KnownVersion | undefined): Promise<void> {
    remoteApplies++
    try {
      const versioned = r.ver !== undefined && r.ver !== null
      const k = `${r.entity_type}:${r.entity_id}`
      if (r.deleted_at !== null && r.deleted_at !== undefined) {
        await keepUnpushedAsConflict(r)
        await h.softDelete(r.entity_id, r.deleted_at)
        if (versioned) {
          await writePulledVersion(r, versionFingerprint(r), '')
          await ledger.settleConflicts(r.entity_type, r.entity_id, null, null).catch(() => 0)
        }
        return
      }
      const it = item ?? (await invoke('decrypt_payloads', { ciphertexts: [r.payload] }))[0]
      if (!it || !it.ok || it.value === null) throw new Error(it?.error || 'Decryption failed')
      await keepUnpushedAsConflict(r)
      const obj = JSON.parse(it.value) as Record<string, unknown>
      if (versioned) obj.__sync_resolved = true
      requeued.delete(k)
      await h.upsert(obj)
      let fp = versionFingerprint(r)
      if (requeued.has(k)) {
        const direct = known !== undefined && (r.base_ver !== undefined && r.base_ver !== null ? r.base_ver === known.ver : r.ver === known.ver + 1)
        if (direct) {
          requeueAsked = true
          fp = REQUEUED_FP + fp
        } else {
          requeued.delete(k)
        }
      }
      if (versioned) {
        const hash = await payloadHash(it.value)
        await writePulledVersion(r, fp, hash)
        await ledger.settleConflicts(r.entity_type, r.entity_id, it.value, hash).catch(() => 0)
      }
    } finally {
      remoteApplies--
    }
  }

  async function writePulledVersion(r: SyncRecord, fp: string, hash: string): Promise<void> {
    await ledger
      .writeVersion(r.entity_type, r.entity_id, { ver: r.ver!, ver_device: r.ver_device ?? '', fp, hash })
      .catch((err: unknown) => log.warn('[Sync] could not write the version:', errorText(err)))
  }

  async function reloadTypes(types: Set<string>): Promise<void> {
    for (const type of types) {
      try {
        await _syncHandlerRegistry.get(type)?.reload()
      } catch (err) {
        log.warn(`[Sync] Reload failed for ${type}:`, errorText(err))
      }
    }
  }

  /** Applies a page; answers the cursor it reached, or null. */
  async function applyPulledRecords(records: SyncRecord[]): Promise<number | null> {
    if (records.length === 0) return null
    if (!auth.cryptoUnlocked && records.some((r) => r.deleted_at === null || r.deleted_at === undefined)) throw new Error(NO_KEY_PULL)
    const sorted = [...records].sort((a, b) => a.revision - b.revision)
    const failed = await ledger.failedKeys().catch(() => new Set<string>())
    const handled = sorted.filter((r) => _syncHandlerRegistry.has(r.entity_type))
    const known = await ledger.readKnownVersions(handled)
    const knownOf = (r: SyncRecord) => known.get(recordKey(r.entity_type, r.entity_id))
    const stale = new Set(handled.filter((r) => !isNewer(r, knownOf(r))))
    const toOpen = handled.filter((r) => (r.deleted_at === null || r.deleted_at === undefined) && !stale.has(r))
    const opened = new Map<SyncRecord, DecryptedItem>()
    if (toOpen.length > 0) {
      const items = await invoke('decrypt_payloads', { ciphertexts: toOpen.map((r) => r.payload) })
      toOpen.forEach((r, i) => {
        const it = items[i]
        if (it) opened.set(r, it)
      })
    }
    const held: number[] = []
    const applied = new Set<string>()
    let quarantined = 0
    for (const r of sorted) {
      const h = _syncHandlerRegistry.get(r.entity_type)
      if (!h) {
        try {
          await ledger.stash(r)
        } catch (err) {
          log.warn(`[Sync] Could not stash record ${r.entity_type}/${r.entity_id} in the inbox:`, errorText(err))
          held.push(r.revision)
        }
        continue
      }
      if (stale.has(r)) continue
      try {
        await applyOne(r, h, opened.get(r) ?? { ok: false, value: null, error: r.deleted_at === null ? 'Decryption failed' : null }, knownOf(r))
        applied.add(r.entity_type)
        if (failed.has(recordKey(r.entity_type, r.entity_id))) await ledger.clearFailures(r.entity_type, r.entity_id).catch(() => {})
      } catch (err) {
        log.warn(`[Sync] Failed to apply record ${r.entity_type}/${r.entity_id} (rev ${r.revision}):`, errorText(err))
        try {
          if ((await ledger.recordFailure(r, errorText(err))).quarantined) quarantined++
          else held.push(r.revision)
        } catch {
          held.push(r.revision)
        }
      }
    }
    if (quarantined > 0) {
      await refreshQuarantine()
      notify('error', t('sync.quarTitle'), t('sync.quarMsg', { n: quarantined }))
    }
    await refreshConflicts()
    await reloadTypes(applied)
    return cursorAfterPage(
      sorted.map((r) => r.revision),
      held,
    )
  }

  async function pullAndApply(): Promise<void> {
    let cursor = lastRevision.value
    let first = true
    for (;;) {
      const page = await getPull(cursor)
      if (page.records.length === 0) return
      if (first) {
        first = false
        if (pullNeedsBackup(cursor, page.has_more, page.records.length)) await snapshotIfStale('dong-bo', SYNC_BACKUP_HOURS)
      }
      const next = await applyPulledRecords(page.records)
      if (next !== null && next > lastRevision.value) storeCursor(next)
      const top = Math.max(...page.records.map((r) => r.revision))
      if (next !== top || !page.has_more) return
      cursor = top
    }
  }

  /** Every record the server holds since the cursor (of one type when given), unapplied. */
  async function pull(entityType?: string): Promise<SyncRecord[]> {
    const all: SyncRecord[] = []
    let cursor = lastRevision.value
    for (;;) {
      const page = await getPull(cursor, entityType)
      all.push(...page.records)
      if (!page.has_more || page.records.length === 0) return all
      cursor = Math.max(...page.records.map((r) => r.revision))
    }
  }

  // ---- inbox, conflicts, quarantine -------------------------------------------

  async function drainInbox(): Promise<void> {
    let rows: SyncRecord[]
    try {
      rows = await ledger.inboxFor([..._syncHandlerRegistry.keys()])
    } catch {
      return
    }
    if (rows.length === 0) return
    const known = await ledger.readKnownVersions(rows).catch(() => new Map<string, KnownVersion>())
    const applied = new Set<string>()
    for (const r of rows) {
      const k = known.get(recordKey(r.entity_type, r.entity_id))
      if (!isNewer(r, k)) {
        await ledger.removeStashed(r.entity_type, r.entity_id).catch((err: unknown) => log.warn(`removeStashed ${r.entity_type}/${r.entity_id} failed:`, errorText(err)))
        continue
      }
      try {
        await applyOne(r, _syncHandlerRegistry.get(r.entity_type)!, undefined, k)
        await ledger.removeStashed(r.entity_type, r.entity_id)
        applied.add(r.entity_type)
      } catch (err) {
        log.warn(`[Sync] Inbox: could not yet apply ${r.entity_type}/${r.entity_id}:`, errorText(err))
      }
    }
    await reloadTypes(applied)
  }

  async function refreshConflicts(): Promise<void> {
    conflictCount.value = await ledger.countConflicts().catch(() => conflictCount.value)
  }

  async function refreshQuarantine(): Promise<void> {
    quarantinedCount.value = await ledger.countQuarantined().catch(() => quarantinedCount.value)
  }

  async function listConflicts(): Promise<ledger.ConflictRow[]> {
    const rows = await ledger.listConflicts()
    conflictCount.value = await ledger.countConflicts().catch(() => rows.length)
    return rows
  }

  async function dismissConflict(id: string): Promise<void> {
    await ledger.deleteConflict(id)
    await refreshConflicts()
  }

  async function restoreConflict(id: string): Promise<void> {
    const row = await ledger.getConflict(id)
    if (!row) return
    const h = _syncHandlerRegistry.get(row.entity_type)
    if (!h) throw new Error(t('sync.pluginOff'))
    const obj = JSON.parse(row.loser_payload) as Record<string, unknown>
    obj.updated_at = new Date().toISOString()
    obj.__sync_resolved = true
    await h.upsert(obj)
    await ledger.deleteConflict(id)
    await refreshConflicts()
    await h.reload()
    void fullSync().catch(() => {})
  }

  async function listQuarantined(): Promise<ledger.QuarantinedRecord[]> {
    return ledger.listQuarantined()
  }

  async function retryQuarantined(): Promise<number> {
    const rows = await ledger.listQuarantined()
    const applied = new Set<string>()
    let n = 0
    for (const r of rows) {
      const h = _syncHandlerRegistry.get(r.entity_type)
      if (!h) continue
      try {
        const k = (await ledger.readKnownVersions([r])).get(recordKey(r.entity_type, r.entity_id))
        await applyOne(r, h, undefined, k)
        await ledger.clearFailures(r.entity_type, r.entity_id)
        applied.add(r.entity_type)
        n++
      } catch (err) {
        log.warn(`[Sync] Retry quarantine ${r.entity_type}/${r.entity_id} failed:`, errorText(err))
      }
    }
    await reloadTypes(applied)
    await refreshQuarantine()
    return n
  }

  async function dismissQuarantined(type: string, id: string, revision: number): Promise<void> {
    await ledger.dismissFailure(type, id, revision)
    await refreshQuarantine()
  }

  // ---- the run ---------------------------------------------------------------

  function waitForKey(): void {
    waitingForKey = true
  }
  watch(
    () => auth.cryptoUnlocked,
    (v) => {
      if (!v || !waitingForKey) return
      waitingForKey = false
      if (syncError.value === 'sync.noKey') syncError.value = null
      void fullSync().catch(() => {})
    },
  )

  async function runOnce(): Promise<void> {
    if (!auth.isAuthenticated) return
    if (!auth.cryptoUnlocked) {
      status.value = 'error'
      syncError.value = 'sync.noKey'
      waitForKey()
      return
    }
    if (auth.keyMismatch) {
      status.value = 'error'
      syncError.value = 'sync.keyMismatch'
      return
    }
    if ((await readPause()) !== null) {
      status.value = 'idle'
      return
    }
    if (typeof navigator !== 'undefined' && navigator.onLine === false) {
      syncPendingOffline.value = true
      status.value = 'idle'
      return
    }
    syncPendingOffline.value = false
    syncError.value = null
    status.value = 'syncing'
    const start = new Date().toISOString()
    try {
      const complete = await gatherAndPush()
      await drainInbox()
      await pullAndApply()
      status.value = 'synced'
      if (complete) storeLastSync(start)
    } catch (err) {
      status.value = 'error'
      syncError.value = errorText(err)
      throw err
    } finally {
      unpushed.clear()
    }
  }

  /** One run at a time; a call during a run asks for one more and shares its promise. */
  function fullSync(): Promise<void> {
    if (running) {
      again = true
      return running
    }
    running = (async () => {
      try {
        do {
          again = false
          await runOnce()
        } while (again)
      } finally {
        running = null
        if (requeueAsked || changedDuringRun) {
          requeueAsked = false
          changedDuringRun = false
          scheduleLocalSync()
        }
      }
    })()
    return running
  }

  function scheduleLocalSync(): void {
    if (debounce) clearTimeout(debounce)
    debounce = setTimeout(() => {
      debounce = null
      void fullSync().catch(() => {})
    }, LOCAL_CHANGE_DEBOUNCE_MS)
  }

  setLocalChangeListener(() => {
    if (!auth.isAuthenticated) return
    // During a run a write cannot be told from the run's own writes of pulled rows,
    // so any write asks for one more run after it: a user's edit made meanwhile is
    // not left waiting for the forced poll. That run finds nothing when there was none.
    if (running) changedDuringRun = true
    else if (remoteApplies === 0) scheduleLocalSync()
  })

  // ---- schedule --------------------------------------------------------------

  let poll: ReturnType<typeof setTimeout> | null = null
  let lastGen: unknown = undefined
  let lastForcedAt = Date.now()

  async function fetchGen(): Promise<unknown> {
    return getGen()
  }

  function hidden(): boolean {
    return typeof document !== 'undefined' && document.visibilityState === 'hidden'
  }

  async function pollTick(): Promise<void> {
    if (!auth.isAuthenticated) return
    let gen: unknown
    try {
      gen = await fetchGen()
    } catch {
      return
    }
    if (lastGen === undefined) {
      lastGen = gen
      return
    }
    const moved = gen !== lastGen
    lastGen = gen
    if (moved || Date.now() - lastForcedAt >= GEN_FORCE_MS) {
      lastForcedAt = Date.now()
      void fullSync().catch(() => {})
    }
  }

  function startPoll(): void {
    if (poll) return
    const next = (ms: number) => {
      poll = setTimeout(() => {
        void pollTick().finally(() => {
          if (poll !== null) next(hidden() ? GEN_POLL_HIDDEN_MS : GEN_POLL_MS)
        })
      }, ms)
    }
    next(GEN_POLL_MS)
  }

  function stopPoll(): void {
    if (poll) clearTimeout(poll)
    poll = null
    lastGen = undefined
  }

  let scheduled = false
  /** Started once by the shell when the page is idle: state, the sign-in watch, visibility. */
  async function startSchedule(): Promise<void> {
    if (scheduled) return
    scheduled = true
    await initSyncState()
    watch(
      () => auth.isAuthenticated,
      (signedIn) => {
        if (signedIn) {
          void fullSync().catch(() => {})
          startPoll()
        } else {
          stopPoll()
        }
      },
      { immediate: true },
    )
    if (typeof document !== 'undefined') {
      document.addEventListener('visibilitychange', () => {
        if (!hidden() && auth.isAuthenticated) void fullSync().catch(() => {})
      })
    }
  }

  async function fetchStatus(): Promise<Record<string, unknown> | null> {
    return getStatus()
  }

  async function resendVerificationEmail(): Promise<'sent' | 'already_verified'> {
    const res = await syncRequest('/auth/email/resend', { method: 'POST' }, SYNC_PING_TIMEOUT_MS)
    if (res.status === 429) throw new Error(t('sync.verifyWait'))
    if (!res.ok) throw new Error(`${t('sync.verifyFailed')} (HTTP ${res.status})`)
    const body = await readObject(res)
    if (body.status === 'already_verified') {
      emailUnverified.value = false
      return 'already_verified'
    }
    return 'sent'
  }

  async function resumeAfterRestore(): Promise<void> {
    await metaSet('paused', '')
    pausedReason.value = null
    pauseRead = true
    await fullSync()
  }

  /** Starts the next sync from nothing: cursor 0 and no last sync; queue, tombstones, versions and conflicts stay. */
  async function reset(): Promise<void> {
    if (debounce) clearTimeout(debounce)
    debounce = null
    waitingForKey = false
    status.value = 'idle'
    syncError.value = null
    lastRevision.value = 0
    lastSyncAt.value = null
    writeStored(STORAGE_KEYS.syncRevision, '0')
    writeStored(STORAGE_KEYS.lastSync, '')
    await metaSet('last_revision', '0').catch(() => {})
    await metaSet('last_sync_at', '').catch(() => {})
  }

  /**
   * At sign-out (also a session ended by the server): the reset, and the
   * known versions and unpushed map too, so that the next account is sent
   * every row and none of its own records is taken for stale.
   */
  async function resetForSignOut(): Promise<void> {
    stopPoll()
    await reset()
    unpushed.clear()
    quotaExceeded.value = null
    emailUnverified.value = false
    tooLargeItems.value = []
    lastPushConflicts.value = []
    await ledger.clearVersions().catch((err: unknown) => log.warn('clearing the known versions failed:', errorText(err)))
  }
  return {
    status,
    isSyncing,
    statusLabel,
    syncError,
    lastSyncAt,
    lastRevision,
    syncPendingOffline,
    emailUnverified,
    quotaExceeded,
    tooLargeItems,
    lastPushConflicts,
    pausedReason,
    conflictCount,
    quarantinedCount,
    fullSync,
    gatherAndPush,
    push,
    pull,
    pullAndApply,
    applyPulledRecords,
    drainInbox,
    fetchStatus,
    fetchGen,
    resendVerificationEmail,
    initSyncState,
    resumeAfterRestore,
    reset,
    resetForSignOut,
    startSchedule,
    stopPoll,
    refreshConflicts,
    refreshQuarantine,
    listConflicts,
    dismissConflict,
    restoreConflict,
    listQuarantined,
    retryQuarantined,
    dismissQuarantined,
  }
})

// Registered with the module, so that a sign-out before the store is first
// used (a session the server ended at start) still resets the stored state.
onSignOut(() => useSyncStore().resetForSignOut())
