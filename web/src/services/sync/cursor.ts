// The sync engine's stored state: this device's id, the pause flag, the
// cursor (the last revision pulled) and the time of the last complete push,
// each kept in the database and (cursor and time) in the page's storage,
// the database's copy winning when it is ahead, after a restore, and when
// the database is another workspace's than the page's copy was written for.
import { errorText } from '@/services/errors'
import type { EngineCore } from './engineCore'

const REVISION_LIMIT = 1_000_000_000_000

export function createCursor(core: EngineCore) {
  const { deps, state, log } = core
  const { meta } = deps.db
  let deviceId: string | null = null
  let pauseRead = false

  async function syncDeviceId(): Promise<string> {
    if (deviceId) return deviceId
    let v: string | null = null
    try {
      v = await meta.get('device_id')
    } catch (err) {
      log.warn('reading device_id failed:', errorText(err))
    }
    if (v) return (deviceId = v)
    const id = deps.newId()
    try {
      await meta.set('device_id', id)
    } catch (err) {
      log.warn('saving device_id failed (id will change next launch):', errorText(err))
    }
    return (deviceId = id)
  }

  /** The pause flag, read once per page; only a non-empty value pauses. */
  async function readPause(): Promise<string | null> {
    if (!pauseRead) {
      try {
        const v = await meta.get('paused')
        state.pausedReason.value = v ? v : null
        pauseRead = true
      } catch (err) {
        log.warn('reading the pause flag failed:', errorText(err))
      }
    }
    return state.pausedReason.value
  }

  /** Lifts the pause (after the user's choice following a restore). */
  async function clearPause(): Promise<void> {
    await meta.set('paused', '')
    state.pausedReason.value = null
    pauseRead = true
  }

  function storeCursor(n: number): void {
    state.lastRevision.value = n
    deps.storage.write('revision', String(n))
    meta.set('last_revision', String(n)).catch((err: unknown) => log.warn('saving the cursor failed:', errorText(err)))
  }

  function storeLastSync(iso: string): void {
    state.lastSyncAt.value = iso
    deps.storage.write('lastSync', iso)
    meta.set('last_sync_at', iso).catch((err: unknown) => log.warn('saving the last sync time failed:', errorText(err)))
  }

  function storedRevision(): number {
    const n = Number(deps.storage.read('revision') ?? '0')
    if (!Number.isFinite(n) || n < 0 || n > REVISION_LIMIT) {
      deps.storage.write('revision', '0')
      return 0
    }
    return Math.floor(n)
  }

  async function initSyncState(): Promise<void> {
    let rev: string | null = null
    let at: string | null = null
    try {
      rev = await meta.get('last_revision')
      at = await meta.get('last_sync_at')
    } catch (err) {
      log.warn('reading the sync state failed:', errorText(err))
    }
    const dbRev = Number(rev ?? '0')
    const dbAt = at && Number.isFinite(Date.parse(at)) ? at : null
    // A database replaced or emptied under the page (another workspace id)
    // starts from its own cursor, so the cloud's records come back.
    const workspace = await deps.db.workspaceId().catch(() => null)
    const mirrored = deps.storage.read('workspace')
    const otherWorkspace = !!workspace && mirrored !== null && mirrored !== workspace
    if (workspace) deps.storage.write('workspace', workspace)
    if (otherWorkspace || (await readPause()) === 'restore') {
      // The database was restored or replaced: the cursor follows it.
      state.lastRevision.value = Number.isFinite(dbRev) && dbRev >= 0 && dbRev <= REVISION_LIMIT ? dbRev : 0
      state.lastSyncAt.value = dbAt
      deps.storage.write('revision', String(state.lastRevision.value))
      deps.storage.write('lastSync', dbAt ?? '')
    } else {
      const localRev = storedRevision()
      state.lastRevision.value = Number.isFinite(dbRev) && dbRev > localRev && dbRev <= REVISION_LIMIT ? dbRev : localRev
      const localAt = deps.storage.read('lastSync')
      const localMs = localAt ? Date.parse(localAt) : NaN
      state.lastSyncAt.value = dbAt && (!Number.isFinite(localMs) || Date.parse(dbAt) > localMs) ? dbAt : Number.isFinite(localMs) ? localAt : null
    }
    await core.refreshQuarantine()
    await core.refreshConflicts()
  }

  /** Starts the next sync from nothing: cursor 0 and no last sync. */
  async function forget(): Promise<void> {
    state.lastRevision.value = 0
    state.lastSyncAt.value = null
    deps.storage.write('revision', '0')
    deps.storage.write('lastSync', '')
    await meta.set('last_revision', '0').catch(() => {})
    await meta.set('last_sync_at', '').catch(() => {})
  }

  return { syncDeviceId, readPause, clearPause, storeCursor, storeLastSync, initSyncState, forget }
}

export type Cursor = ReturnType<typeof createCursor>
