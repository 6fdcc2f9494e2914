// The record that carries one row to and from the cloud, what a synced
// feature's store and handlers offer the engine, and the helpers the
// features' sync sources share.
import { enqueueSync, queuedIds, QUEUE_IN_LIMIT } from './queue'
import { marks } from '@/services/batches'

export interface SyncRecord {
  id: string
  entity_type: string
  entity_id: string
  payload: string
  revision: number
  deleted_at: number | null
  updated_at: number
  ver?: number
  ver_device?: string
  base_ver?: number
}

export const PURGED_SUFFIX = '_purged'

/** What a synced feature's store offers the engine. */
export interface SyncSourceStore {
  getSyncRecords(since: number): Promise<SyncRecord[] | null>
}

export interface SyncHandler {
  /** Each may answer a promise, which is awaited. */
  upsert(obj: Record<string, unknown>): unknown
  softDelete(entityId: string, deletedAtMs: number): unknown
  reload(): unknown
}

/** Entity type → its handler; a later registration replaces an earlier one. */
export const _syncHandlerRegistry = new Map<string, SyncHandler>()

export function registerSyncHandler(entityType: string, handler: SyncHandler): void {
  _syncHandlerRegistry.set(entityType, handler)
}

/** Unix ms of a time text; SQLite's "YYYY-MM-DD HH:MM:SS" without a zone is UTC; empty or unreadable → 0. */
export function parseSyncTime(text: string | null | undefined): number {
  if (!text) return 0
  const s = /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}(\.\d+)?$/.test(text) ? `${text.replace(' ', 'T')}Z` : text
  const ms = Date.parse(s)
  return Number.isFinite(ms) ? ms : 0
}

export interface SqlCondition {
  sql: string
  params: unknown[]
}

export function changedSince(since: number, opts: { hasDeletedAt?: boolean } = {}): SqlCondition {
  if (since <= 0) return { sql: '1 = 1', params: [] }
  const t = new Date(since).toISOString()
  if (opts.hasDeletedAt) {
    return {
      sql: '(julianday(updated_at) > julianday(?) OR (deleted_at IS NOT NULL AND julianday(deleted_at) > julianday(?)))',
      params: [t, t],
    }
  }
  return { sql: 'julianday(updated_at) > julianday(?)', params: [t] }
}

/** `changedSince` widened by the ids queued for the entity type; too many ids select every row. */
export async function changedOrQueued(
  entityType: string,
  since: number,
  opts: { hasDeletedAt?: boolean; idColumn?: string } = {},
): Promise<SqlCondition> {
  const base = changedSince(since, opts)
  if (since <= 0) return base
  const ids = await queuedIds(entityType)
  if (ids.length === 0) return base
  if (ids.length > QUEUE_IN_LIMIT) return { sql: '1 = 1', params: [] }
  const col = opts.idColumn ?? 'id'
  return { sql: `(${base.sql} OR ${col} IN (${marks(ids.length)}))`, params: [...base.params, ...ids] }
}

const uuid = (): string => crypto.randomUUID()

export function toSyncRecord(
  entityType: string,
  id: string,
  row: Record<string, unknown>,
  updatedAt: string | null | undefined,
  deletedAt: string | null | undefined,
): SyncRecord {
  const parsed = parseSyncTime(updatedAt)
  const revision = parsed === 0 ? Date.now() : parsed
  let deleted: number | null = null
  if (deletedAt !== null && deletedAt !== undefined && deletedAt !== '') {
    const d = parseSyncTime(deletedAt)
    deleted = d === 0 ? revision : d
  }
  return { id: uuid(), entity_type: entityType, entity_id: id, payload: JSON.stringify(row), revision, deleted_at: deleted, updated_at: revision }
}

/** Ids queued again by `requeueIfFieldsMissing` (entity type + ":" + id). */
export const requeued = new Set<string>()

/**
 * After a pulled row was written: when the remote object lacks some fields
 * that the local row holds values in, queue the row so this device pushes
 * those fields back (an older client dropped them).
 */
export async function requeueIfFieldsMissing(
  entityType: string,
  id: string,
  remote: Record<string, unknown>,
  fields: string[],
  checker: (missing: string[]) => Promise<boolean>,
  enqueue: (entityType: string, id: string) => Promise<void> = enqueueSync,
): Promise<boolean> {
  const missing = fields.filter((f) => !Object.hasOwn(remote, f))
  if (missing.length === 0) return false
  try {
    if (!(await checker(missing))) return false
    await enqueue(entityType, id)
    requeued.add(`${entityType}:${id}`)
    return true
  } catch (err) {
    console.warn(`[Sync] không xếp được bản ${entityType}/${id} để đẩy lại:`, err)
    return false
  }
}

const IDENT = /^[A-Za-z_][A-Za-z0-9_]*$/

/** The usual checker: whether one of the named columns of the row holds a value. */
export function localRowHasValues(
  db: { query(sql: string, params?: unknown[]): Promise<Record<string, unknown>[]> },
  table: string,
  id: string,
  emptyValues: Record<string, unknown[]> = {},
): (fields: string[]) => Promise<boolean> {
  return async (fields) => {
    const cols = fields.filter((f) => IDENT.test(f))
    if (cols.length === 0 || !IDENT.test(table)) return false
    const row = (await db.query(`SELECT ${cols.join(', ')} FROM ${table} WHERE id = ?`, [id]))[0]
    if (!row) return false
    return cols.some((c) => {
      const v = row[c]
      if (v === null || v === undefined) return false
      if (typeof v === 'string' && ['', '[]', '{}', 'null'].includes(v.trim())) return false
      return !(emptyValues[c] ?? []).includes(v)
    })
  }
}
