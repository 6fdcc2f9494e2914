// The sync engine: each run gathers the changed rows of every sync source,
// encrypts them with the account's data key, pushes them in bounded chunks,
// applies the inbox, then pulls what the server stored since the cursor,
// decrypts each page in one call and hands each record to its feature's
// handler. Per-record versions decide which of two edits wins; the losing
// local version is kept as a conflict, records without a handler wait in the
// inbox, and records that keep failing are quarantined. Runs happen after
// local changes (debounced), when the server's generation moves, when the
// page becomes visible, and on demand.
//
// Everything outside comes in as seams (engineCore.ts): the transport (the
// cloud's endpoints), the database (the engine's stored state, ledger and
// queue, the sealing of payloads), the clock, the account, the sources and
// handlers, the page. A status store shows `state` and calls the rest.
import { computed, watch } from 'vue'
import { t } from '@/i18n'
import { createLogger } from '@/services/logger'
import { errorText } from '@/services/errors'
import { createApply } from './apply'
import { createConflicts } from './conflicts'
import { createCursor } from './cursor'
import { createGather } from './gather'
import { syncState, type EngineCore, type SyncDeps } from './engineCore'
import { nextRetryWait } from './plan'
import { readObject, SYNC_PING_TIMEOUT_MS } from './transport'

export type { QuotaState, SyncDeps, SyncStatus, TooLargeItem } from './engineCore'

/** The HTTP status a failed request carries (the transport's errors have one), else null. */
function statusOf(err: unknown): number | null {
  const s = err !== null && typeof err === 'object' ? (err as { status?: unknown }).status : undefined
  return typeof s === 'number' && Number.isInteger(s) ? s : null
}

export const LOCAL_CHANGE_DEBOUNCE_MS = 3000
export const GEN_POLL_MS = 12_000
export const GEN_POLL_HIDDEN_MS = 60_000
export const GEN_FORCE_MS = 300_000
export { RETRY_FIRST_MS } from './plan'

/** Runs tried again after an incomplete one before the engine waits for the next change or poll. */
const INCOMPLETE_RETRIES = 5

export function createSyncEngine(deps: SyncDeps) {
  const state = syncState()
  const core: EngineCore = {
    deps,
    state,
    run: { unpushed: new Map(), remoteApplies: 0, requeueAsked: false, gatheredAt: null, session: 0 },
    log: createLogger('Sync'),
    refreshConflicts: async () => {
      state.conflictCount.value = await deps.db.ledger.countConflicts().catch(() => state.conflictCount.value)
    },
    refreshQuarantine: async () => {
      state.quarantinedCount.value = await deps.db.ledger.countQuarantined().catch(() => state.quarantinedCount.value)
    },
  }
  const { run } = core
  const cursor = createCursor(core)
  const gather = createGather(core, cursor)
  const apply = createApply(core, cursor)
  const conflicts = createConflicts(core, apply, () => fullSync().catch(() => {}))

  const isSyncing = computed(() => state.status.value === 'syncing')
  const statusLabel = computed(() =>
    state.status.value === 'syncing' ? 'sync.syncing' : state.status.value === 'synced' ? 'sync.synced' : state.status.value === 'error' ? 'sync.failed' : '',
  )

  // ---- retry after a failed run -------------------------------------------------
  // A run that failed on its way (no network, a lost answer, a server error)
  // is tried again after a wait that doubles up to the poll interval; the
  // failure on the network is also the signal that the next answer of the
  // cloud (the generation poll) or the page's own network-back event means
  // the network is back, and a run starts at once.
  //
  // A run that went through but was incomplete (a feature that syncs was
  // still starting, or its store had no answer) keeps no last sync time; it
  // is tried again the same way a few times, so the time is kept once the
  // feature has started, without waiting for the next change or the user.
  let retryWait = 0
  let retryTimer: unknown = null
  let failedOnNetwork = false
  let incompleteRetries = 0

  function clearRetry(): void {
    if (retryTimer !== null) deps.clock.clearTimeout(retryTimer)
    retryTimer = null
    retryWait = 0
    failedOnNetwork = false
    incompleteRetries = 0
    state.networkDown.value = false
  }

  function scheduleRetry(): void {
    retryWait = nextRetryWait(retryWait, GEN_POLL_MS)
    if (retryTimer !== null) deps.clock.clearTimeout(retryTimer)
    retryTimer = deps.clock.setTimeout(() => {
      retryTimer = null
      void fullSync().catch(() => {})
    }, retryWait)
  }

  function retryAfter(err: unknown): void {
    const s = statusOf(err)
    // A refused session or account waits for the user, not for time.
    if (s === 401 || s === 403) return
    failedOnNetwork = s === null
    state.networkDown.value = failedOnNetwork
    scheduleRetry()
  }

  function retryIncomplete(): void {
    failedOnNetwork = false
    state.networkDown.value = false
    if (incompleteRetries >= INCOMPLETE_RETRIES) return
    incompleteRetries++
    scheduleRetry()
  }

  let running: Promise<void> | null = null
  let again = false
  let changedDuringRun = false
  let debounce: unknown = null
  let waitingForKey = false

  function waitForKey(): void {
    waitingForKey = true
  }
  watch(
    () => deps.account.cryptoUnlocked(),
    (v) => {
      if (!v || !waitingForKey) return
      waitingForKey = false
      if (state.syncError.value === 'sync.noKey') state.syncError.value = null
      void fullSync().catch(() => {})
    },
  )

  /**
   * The known versions are the merge base of the account they were synced
   * with: kept across a sign-out and in again, forgotten (with the cursor)
   * when another account signs in.
   */
  async function followAccount(): Promise<void> {
    const id = deps.account.accountId()
    if (id === null) return
    const had = await deps.db.ledger.versionsAccount()
    if (had === id) return
    if (had !== null) {
      await deps.db.ledger.clearVersions()
      await cursor.forget()
    }
    await deps.db.ledger.setVersionsAccount(id)
  }

  async function runOnce(): Promise<void> {
    if (!deps.account.signedIn()) return
    if (!deps.account.cryptoUnlocked()) {
      state.status.value = 'error'
      state.syncError.value = 'sync.noKey'
      waitForKey()
      return
    }
    if (deps.account.keyMismatch()) {
      state.status.value = 'error'
      state.syncError.value = 'sync.keyMismatch'
      return
    }
    if ((await cursor.readPause()) !== null) {
      state.status.value = 'idle'
      return
    }
    if (!deps.page.online()) {
      state.syncPendingOffline.value = true
      state.status.value = 'idle'
      return
    }
    state.syncPendingOffline.value = false
    state.syncError.value = null
    state.syncErrorStatus.value = null
    state.status.value = 'syncing'
    // The change filter is strict (changed after the last sync), and a row may
    // change after the gather read it within the very millisecond the run
    // began: the time kept is the millisecond before, so such a row comes
    // back (a row the cloud already has is not pushed again).
    const start = new Date(deps.clock.now() - 1).toISOString()
    try {
      await followAccount()
      const session = run.session
      const complete = await gather.gatherAndPush()
      await apply.drainInbox()
      await apply.pullAndApply()
      state.status.value = 'synced'
      if (run.session !== session) clearRetry()
      else if (complete) {
        cursor.storeLastSync(start)
        clearRetry()
      } else retryIncomplete()
    } catch (err) {
      state.status.value = 'error'
      state.syncError.value = errorText(err)
      state.syncErrorStatus.value = statusOf(err)
      if (deps.account.signedIn()) retryAfter(err)
      throw err
    } finally {
      run.unpushed.clear()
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
        if (run.requeueAsked || changedDuringRun) {
          run.requeueAsked = false
          changedDuringRun = false
          scheduleLocalSync()
        }
      }
    })()
    return running
  }

  function scheduleLocalSync(): void {
    if (debounce !== null) deps.clock.clearTimeout(debounce)
    debounce = deps.clock.setTimeout(() => {
      debounce = null
      void fullSync().catch(() => {})
    }, LOCAL_CHANGE_DEBOUNCE_MS)
  }

  deps.onLocalChange(() => {
    if (!deps.account.signedIn()) return
    // During a run a write cannot be told from the run's own writes of pulled rows,
    // so any write asks for one more run after it: a user's edit made meanwhile is
    // not left waiting for the forced poll. That run finds nothing when there was none.
    if (running) changedDuringRun = true
    else if (run.remoteApplies === 0) scheduleLocalSync()
  })

  // ---- schedule --------------------------------------------------------------

  let poll: unknown = null
  let lastGen: unknown = undefined
  let lastForcedAt = deps.clock.now()

  async function fetchGen(): Promise<unknown> {
    return deps.transport.gen()
  }

  async function pollTick(): Promise<void> {
    if (!deps.account.signedIn()) return
    let gen: unknown
    try {
      gen = await fetchGen()
    } catch {
      return
    }
    if (failedOnNetwork) {
      // The cloud answers again: the run that failed goes now.
      lastGen = gen
      failedOnNetwork = false
      void fullSync().catch(() => {})
      return
    }
    if (lastGen === undefined) {
      lastGen = gen
      return
    }
    const moved = gen !== lastGen
    lastGen = gen
    if (moved || deps.clock.now() - lastForcedAt >= GEN_FORCE_MS) {
      lastForcedAt = deps.clock.now()
      void fullSync().catch(() => {})
    }
  }

  function startPoll(): void {
    if (poll !== null) return
    const next = (ms: number) => {
      poll = deps.clock.setTimeout(() => {
        void pollTick().finally(() => {
          if (poll !== null) next(deps.page.hidden() ? GEN_POLL_HIDDEN_MS : GEN_POLL_MS)
        })
      }, ms)
    }
    next(GEN_POLL_MS)
  }

  function stopPoll(): void {
    if (poll !== null) deps.clock.clearTimeout(poll)
    poll = null
    lastGen = undefined
  }

  let scheduled = false
  /** Started once by the shell when the page is idle: state, the sign-in watch, visibility. */
  async function startSchedule(): Promise<void> {
    if (scheduled) return
    scheduled = true
    await cursor.initSyncState()
    watch(
      () => deps.account.signedIn(),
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
    deps.page.onVisible(() => {
      if (deps.account.signedIn()) void fullSync().catch(() => {})
    })
    deps.page.onOnline(() => {
      if (deps.account.signedIn() && (failedOnNetwork || state.syncPendingOffline.value)) void fullSync().catch(() => {})
    })
  }

  async function fetchStatus(): Promise<Record<string, unknown> | null> {
    return deps.transport.status()
  }

  async function resendVerificationEmail(): Promise<'sent' | 'already_verified'> {
    const res = await deps.transport.request('/auth/email/resend', { method: 'POST' }, SYNC_PING_TIMEOUT_MS)
    if (res.status === 429) throw new Error(t('sync.verifyWait'))
    if (!res.ok) throw new Error(`${t('sync.verifyFailed')} (HTTP ${res.status})`)
    const body = await readObject(res)
    if (body.status === 'already_verified') {
      state.emailUnverified.value = false
      return 'already_verified'
    }
    return 'sent'
  }

  async function resumeAfterRestore(): Promise<void> {
    await cursor.clearPause()
    await fullSync()
  }

  /** Starts the next sync from nothing: cursor 0 and no last sync; queue, tombstones, versions and conflicts stay. */
  async function reset(): Promise<void> {
    run.session++
    clearRetry()
    if (debounce !== null) deps.clock.clearTimeout(debounce)
    debounce = null
    waitingForKey = false
    state.status.value = 'idle'
    state.syncError.value = null
    state.syncErrorStatus.value = null
    await cursor.forget()
  }

  /**
   * At sign-out (also a session ended by the server): the reset and the
   * unpushed map. The known versions stay: they are what this device last
   * knew of the account's records, and a sign-in to the same account goes on
   * from them (another account's sign-in forgets them, see followAccount).
   */
  async function resetForSignOut(): Promise<void> {
    stopPoll()
    await reset()
    run.unpushed.clear()
    state.quotaExceeded.value = null
    state.emailUnverified.value = false
    state.tooLargeItems.value = []
    state.lastPushConflicts.value = []
  }

  return {
    state,
    isSyncing,
    statusLabel,
    fullSync,
    gatherAndPush: gather.gatherAndPush,
    push: gather.push,
    pull: apply.pull,
    pullAndApply: apply.pullAndApply,
    applyPulledRecords: apply.applyPulledRecords,
    drainInbox: apply.drainInbox,
    fetchStatus,
    fetchGen,
    resendVerificationEmail,
    initSyncState: cursor.initSyncState,
    resumeAfterRestore,
    reset,
    resetForSignOut,
    startSchedule,
    stopPoll,
    refreshConflicts: core.refreshConflicts,
    refreshQuarantine: core.refreshQuarantine,
    ...conflicts,
  }
}

export type SyncEngine = ReturnType<typeof createSyncEngine>
