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
  /** Applies a chunk of pulled records in one transaction; without it the records go one by one through the calls above. */
  batch?: SyncBatchHandler
}

/** One local row as a batch handler read it before a chunk is written. */
export interface LocalRow {
  /** What the row's change columns held when read: a write of the chunk goes ahead only while they still hold it. */
  stamp: string
  /** The row as the feature's source gathers it, when it changed since the time asked for (or is queued); else null. */
  record: SyncRecord | null
  /** The handler's own reading of the row, handed back to its write. */
  row: Record<string, unknown>
}

/** One pulled record of a chunk: its payload object (null for a deletion) and its deletion time. */
export interface BatchItem {
  id: string
  obj: Record<string, unknown> | null
  deletedAt: number | null
}

export interface BatchWriteResult {
  /** Ids whose record was applied (or had nothing to change); the others' rows changed after they were read. */
  written: Set<string>
  /** Ids among the written ones queued again to push back fields the record lacked. */
  requeued: Set<string>
}

/** The batch road of a synced entity type: one read of a chunk's rows, one transaction for its writes. */
export interface SyncBatchHandler {
  /** The rows of the given ids that exist, with their records for those changed after `sinceMs` (none when null) or queued. */
  readLocal(ids: string[], sinceMs: number | null): Promise<Map<string, LocalRow>>
  /** Writes the items in one transaction, each only while its row still carries the stamp read (or is still absent). */
  writeBatch(items: BatchItem[], local: Map<string, LocalRow>): Promise<BatchWriteResult>
  /**
   * Work on pulled payload objects that reads nothing stored (the notes'
   * sanitising), done while the page before theirs is written, for
   * `writeBatch` to take instead of doing it again; the objects are not
   * changed. Whatever it did not get to, `writeBatch` does itself.
   */
  prepare?(objects: Record<string, unknown>[]): Promise<void>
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
    return cols.some((c) => holdsValue(row[c], emptyValues[c]))
  }
}

/** Whether a column value means something: not NULL, not a blank or empty-JSON text, not one of `empty`. */
export function holdsValue(v: unknown, empty: unknown[] = []): boolean {
  if (v === null || v === undefined) return false
  if (typeof v === 'string' && ['', '[]', '{}', 'null'].includes(v.trim())) return false
  return !empty.includes(v)
}

const STAMP_BATCH = 400

/**
 * The rows of a table with the given ids, keyed by id, each with its stamp
 * (`stampSql`, an expression of the row's change columns) as `sync_stamp`:
 * what a batch handler reads once for a chunk.
 */
export async function readStampedRows(
  db: { query(sql: string, params?: unknown[]): Promise<Record<string, unknown>[]> },
  table: string,
  stampSql: string,
  ids: string[],
): Promise<Map<string, Record<string, unknown>>> {
  const out = new Map<string, Record<string, unknown>>()
  for (let at = 0; at < ids.length; at += STAMP_BATCH) {
    const batch = ids.slice(at, at + STAMP_BATCH)
    const rows = await db.query(`SELECT *, ${stampSql} AS sync_stamp FROM ${table} WHERE id IN (${marks(batch.length)})`, batch)
    for (const r of rows) out.set(String(r.id), r)
  }
  return out
}

/**
 * The condition under which a batch handler's statement for one row runs:
 * the row's stamp is still the one read (a row read as absent is still
 * absent). Its parameters are the row's id and the stamp read (null when absent).
 */
export const stampGuard = (table: string, stampSql: string): string => `(SELECT ${stampSql} FROM ${table} WHERE id = ?) IS ?`

/** The most statements one transaction of a batch handler takes (the database commands' limit). */
export const BATCH_STATEMENTS = 1000

/**
 * Runs groups of statements (each group one row's writes) in as few
 * transactions as the statement limit allows, a group never split; answers
 * each group's changed-row counts.
 */
export async function executeGroups(
  db: { executeBatch(statements: { sql: string; params?: unknown[] }[]): Promise<number[]> },
  groups: { sql: string; params: unknown[] }[][],
): Promise<number[][]> {
  const out: number[][] = []
  let at = 0
  while (at < groups.length) {
    let end = at
    let n = 0
    while (end < groups.length && (end === at || n + groups[end]!.length <= BATCH_STATEMENTS)) n += groups[end++]!.length
    const changed = await db.executeBatch(groups.slice(at, end).flat())
    let k = 0
    for (const g of groups.slice(at, end)) {
      out.push(changed.slice(k, k + g.length))
      k += g.length
    }
    at = end
  }
  return out
}

/** Statements a group writer gathers before it sends them as one transaction. */
export const WRITE_PART_STATEMENTS = 200

/**
 * Groups of statements (each one row's writes) sent as they are added, for
 * a caller whose building of a group costs time of its own (sanitising a
 * note): once `part` statements are gathered they go out as one
 * transaction (`executeGroups`) while the caller builds the next ones. The
 * transactions go one after the other in the order added; one that fails
 * stops those after it, and `finish` answers that failure, else each group's
 * changed-row counts in the order added.
 */
export function groupWriter(db: { executeBatch(statements: { sql: string; params?: unknown[] }[]): Promise<number[]> }, part = WRITE_PART_STATEMENTS) {
  const sent: Promise<number[][]>[] = []
  let gathered: { sql: string; params: unknown[] }[][] = []
  let count = 0
  let last: Promise<unknown> = Promise.resolve()
  const send = (): void => {
    const groups = gathered
    gathered = []
    count = 0
    const p = last.then(() => executeGroups(db, groups))
    // Seen by `finish`; marked handled here so a failure met before it is not reported as unhandled.
    p.catch(() => null)
    last = p
    sent.push(p)
  }
  return {
    add(group: { sql: string; params: unknown[] }[]): void {
      gathered.push(group)
      count += group.length
      if (count >= part) send()
    },
    async finish(): Promise<number[][]> {
      if (gathered.length > 0) send()
      const out = await Promise.allSettled(sent)
      const failed = out.find((r) => r.status === 'rejected')
      if (failed) throw failed.reason
      return out.flatMap((r) => (r.status === 'fulfilled' ? r.value : []))
    },
  }
}
