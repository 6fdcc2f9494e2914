// The sync engine's conflicts and quarantine as the settings page works them:
// listing, dismissing, restoring the losing version of a conflict (written
// again as a resolved edit, then synced), and retrying or dismissing the
// records that kept failing.
import { t } from '@/i18n'
import { errorText } from '@/services/errors'
import type * as Ledger from './ledger'
import type { EngineCore } from './engineCore'
import type { Apply } from './apply'
import { recordKey } from './ledger'

/** Whether a kept payload is a tombstone's: an object holding its id alone. */
function isTombstone(obj: Record<string, unknown>): boolean {
  const keys = Object.keys(obj)
  return keys.length === 1 && keys[0] === 'id'
}

export function createConflicts(core: EngineCore, apply: Apply, syncAgain: () => Promise<void>) {
  const { deps, state, log } = core
  const { ledger } = deps.db

  async function listConflicts(): Promise<Ledger.ConflictRow[]> {
    const rows = await ledger.listConflicts()
    state.conflictCount.value = await ledger.countConflicts().catch(() => rows.length)
    return rows
  }

  async function dismissConflict(id: string): Promise<void> {
    await ledger.deleteConflict(id)
    await core.refreshConflicts()
  }

  async function restoreConflict(id: string): Promise<void> {
    const row = await ledger.getConflict(id)
    if (!row) return
    const h = deps.handlers.get(row.entity_type)
    if (!h) throw new Error(t('sync.pluginOff'))
    const obj = JSON.parse(row.loser_payload) as Record<string, unknown>
    const now = deps.clock.now()
    if (isTombstone(obj)) {
      // The losing side was a deletion outright (a tombstone holds only the
      // id): restoring it deletes the record again and sends the deletion.
      await h.softDelete(row.entity_id, now)
      await deps.db.queue.recordTombstones([{ entityType: row.entity_type, entityId: row.entity_id }], now)
    } else {
      obj.updated_at = new Date(now).toISOString()
      obj.__sync_resolved = true
      await h.upsert(obj)
    }
    await ledger.deleteConflict(id)
    await core.refreshConflicts()
    await h.reload()
    void syncAgain()
  }

  async function listQuarantined(): Promise<Ledger.QuarantinedRecord[]> {
    return ledger.listQuarantined()
  }

  async function retryQuarantined(): Promise<number> {
    const rows = await ledger.listQuarantined()
    const applied = new Set<string>()
    let n = 0
    for (const r of rows) {
      const h = deps.handlers.get(r.entity_type)
      if (!h) continue
      try {
        const k = (await ledger.readKnownVersions([r])).get(recordKey(r.entity_type, r.entity_id))
        await apply.applyOne(r, h, undefined, k)
        await ledger.clearFailures(r.entity_type, r.entity_id)
        applied.add(r.entity_type)
        n++
      } catch (err) {
        log.warn(`[Sync] Retry quarantine ${r.entity_type}/${r.entity_id} failed:`, errorText(err))
      }
    }
    await apply.reloadTypes(applied)
    await core.refreshQuarantine()
    return n
  }

  async function dismissQuarantined(type: string, id: string, revision: number): Promise<void> {
    await ledger.dismissFailure(type, id, revision)
    await core.refreshQuarantine()
  }

  return { listConflicts, dismissConflict, restoreConflict, listQuarantined, retryQuarantined, dismissQuarantined }
}
