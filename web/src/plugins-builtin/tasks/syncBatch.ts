// The tasks' batch road for pulled records: one read of a chunk's tasks,
// then one transaction that writes every task of the chunk as
// `upsertFromRemote` and `softDeleteFromRemote` would one at a time, each
// only while the task still holds the change columns read, so that an edit
// made here meanwhile is never overwritten (the engine brings the record
// again at its next run). Rows that must push back fields the record lacked
// are queued after the transaction.
import { enqueueSync, queuedIds } from '@/services/sync/queue'
import { executeGroups, holdsValue, parseSyncTime, readStampedRows, stampGuard, toSyncRecord, type LocalRow, type SyncBatchHandler } from '@/services/sync/records'
import { plainText } from '@/services/text'
import type { PluginContext } from '@/plugins/context'
import { later, nowIso, str, type Row } from '../rows'
import { payloadOf, REMOTE_TASK_COLUMNS, remoteTaskRow } from './taskService'

/** The change columns of a task: an edit, a completion and a move to the trash each change them. */
const STAMP = "coalesce(updated_at, '') || '|' || coalesce(deleted_at, '') || '|' || coalesce(status, '')"
const GUARD = stampGuard('tasks', STAMP)
const COLUMNS = REMOTE_TASK_COLUMNS.split(', ')

const textOrNull = (v: unknown) => (v === null || v === undefined ? null : plainText(v))

/** The batch road of the "tasks" records. */
export function tasksSyncBatch(db: Pick<PluginContext['db'], 'query' | 'executeBatch'>): SyncBatchHandler {
  return {
    async readLocal(ids, sinceMs) {
      const rows = await readStampedRows(db, 'tasks', STAMP, ids)
      const queued = sinceMs === null || rows.size === 0 ? new Set<string>() : new Set(await queuedIds('tasks'))
      const out = new Map<string, LocalRow>()
      for (const [id, row] of rows) {
        // As the tasks source gathers: changed or deleted after the time, or queued.
        const changed =
          sinceMs !== null && (parseSyncTime(str(row.updated_at)) > sinceMs || (row.deleted_at !== null && parseSyncTime(str(row.deleted_at)) > sinceMs) || queued.has(id))
        const record = changed ? toSyncRecord('tasks', id, payloadOf('tasks', row), textOrNull(row.updated_at), textOrNull(row.deleted_at)) : null
        out.set(id, { stamp: str(row.sync_stamp), record, row })
      }
      return out
    },

    async writeBatch(items, local) {
      const written = new Set<string>()
      const groups: { id: string; statement: { sql: string; params: unknown[] }; requeue: boolean }[] = []
      const now = nowIso()
      for (const it of items) {
        const l = local.get(it.id)
        const guard = [it.id, l?.stamp ?? null]
        if (it.obj === null) {
          // A task that is not here has nothing to delete.
          if (!l) {
            written.add(it.id)
            continue
          }
          const at = new Date(it.deletedAt ?? Date.now()).toISOString()
          groups.push({
            id: it.id,
            statement: { sql: `UPDATE tasks SET deleted_at = ?, status = 'deleted', updated_at = ? WHERE id = ? AND ${STAMP} IS ?`, params: [at, later(str(l.row.updated_at), at), it.id, l.stamp] },
            requeue: false,
          })
          continue
        }
        const r: Row = { ...it.obj, id: it.id }
        const row = remoteTaskRow(r, l?.row, now)
        // The row as written: a field the record lacks pushed back when it holds a value here.
        const values = new Map(COLUMNS.map((c, i) => [c, row.params[i]]))
        const requeue = row.requeueFields.some((f) => !Object.hasOwn(r, f) && holdsValue(values.get(f)))
        groups.push({
          id: it.id,
          statement: { sql: `INSERT OR REPLACE INTO tasks (${REMOTE_TASK_COLUMNS}) SELECT ${COLUMNS.map(() => '?').join(', ')} WHERE ${GUARD}`, params: [...row.params, ...guard] },
          requeue,
        })
      }
      const requeued = new Set<string>()
      if (groups.length === 0) return { written, requeued }
      const changed = await executeGroups(
        db,
        groups.map((g) => [g.statement]),
      )
      groups.forEach((g, i) => {
        if (Number(changed[i]![0] ?? 0) === 0) return
        written.add(g.id)
        if (g.requeue) requeued.add(g.id)
      })
      if (requeued.size > 0) {
        try {
          await enqueueSync('tasks', [...requeued])
        } catch (err) {
          // Not queued, so not marked: the fields go back with the row's next change.
          console.warn('[Sync] could not queue tasks to push back their missing fields:', err)
          requeued.clear()
        }
      }
      return { written, requeued }
    },
  }
}
