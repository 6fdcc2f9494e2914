// The queue of rows that must be pushed although their updated_at did not
// move past the last sync, and the tombstones of rows deleted outright.
import { chunks, marks } from '@/services/batches'
import { syncDb } from './syncDb'
import type { SyncRecord } from './records'

export const QUEUE_IN_LIMIT = 900
export const TOMBSTONE_KEEP_MS = 180 * 86_400_000
const ENQUEUE_BATCH = 300
const DEQUEUE_BATCH = 400

export async function enqueueSync(entityType: string, ids: string | string[]): Promise<void> {
  const list = (Array.isArray(ids) ? ids : [ids]).filter((id) => typeof id === 'string' && id !== '')
  if (list.length === 0) return
  try {
    const now = Date.now()
    for (const batch of chunks(list, ENQUEUE_BATCH)) {
      await syncDb.execute(
        `INSERT OR REPLACE INTO sync_queue (entity_type, entity_id, queued_at) VALUES ${batch.map(() => '(?, ?, ?)').join(', ')}`,
        batch.flatMap((id) => [entityType, id, now]),
      )
    }
  } catch (err) {
    console.warn(`[SyncQueue] không ghi được hàng đợi ${entityType}:`, err)
  }
}

export async function queuedIds(entityType: string): Promise<string[]> {
  try {
    const rows = await syncDb.query('SELECT entity_id FROM sync_queue WHERE entity_type = ?', [entityType])
    return rows.map((r) => String(r.entity_id))
  } catch (err) {
    console.warn(`[SyncQueue] không đọc được hàng đợi ${entityType}:`, err)
    return []
  }
}

/** Drops the pushed records' queue rows queued at or before the push start (a change queued during the push stays). */
export async function dequeueSync(records: Pick<SyncRecord, 'entity_type' | 'entity_id'>[], pushStart: number): Promise<void> {
  const byType = new Map<string, string[]>()
  for (const r of records) byType.set(r.entity_type, [...(byType.get(r.entity_type) ?? []), r.entity_id])
  for (const [type, ids] of byType) {
    for (const batch of chunks(ids, DEQUEUE_BATCH)) {
      await syncDb.execute(
        `DELETE FROM sync_queue WHERE entity_type = ? AND queued_at <= ? AND entity_id IN (${marks(batch.length)})`,
        [type, pushStart, ...batch],
      )
    }
  }
}

export async function recordTombstones(items: { entityType: string; entityId: string }[], time = Date.now()): Promise<void> {
  for (const it of items) {
    await syncDb.execute('INSERT OR REPLACE INTO sync_tombstones (entity_type, entity_id, deleted_at) VALUES (?, ?, ?)', [
      it.entityType,
      it.entityId,
      time,
    ])
  }
}

export async function recordPurged(entityType: string, ids: string[]): Promise<void> {
  try {
    await recordTombstones(ids.map((entityId) => ({ entityType: `${entityType}_purged`, entityId })))
  } catch (err) {
    console.warn(`[Sync] không ghi được bia mộ xoá vĩnh viễn ${entityType}:`, err)
  }
}

/** Tombstones newer than `since`, oldest first, as records; those older than 180 days are deleted first. */
export async function tombstonesSince(since: number, now = Date.now()): Promise<SyncRecord[]> {
  await syncDb.execute('DELETE FROM sync_tombstones WHERE deleted_at < ?', [now - TOMBSTONE_KEEP_MS])
  const rows = await syncDb.query(
    'SELECT entity_type, entity_id, deleted_at FROM sync_tombstones WHERE deleted_at > ? ORDER BY deleted_at ASC',
    [Math.max(since, 0)],
  )
  return rows.map((r) => {
    const at = Number(r.deleted_at)
    const entityId = String(r.entity_id)
    return {
      id: crypto.randomUUID(),
      entity_type: String(r.entity_type),
      entity_id: entityId,
      payload: JSON.stringify({ id: entityId }),
      revision: at,
      deleted_at: at,
      updated_at: at,
    }
  })
}
