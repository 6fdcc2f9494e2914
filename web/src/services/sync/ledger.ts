// The engine's bookkeeping tables: the last version known of each record,
// the local versions that lost a conflict, records waiting for a handler
// (the inbox) and records that keep failing to apply (retrying, then
// quarantined so that they no longer hold the pull cursor back).
import type { KnownVersion } from './plan'
import type { SyncRecord } from './records'
import { syncDb } from './syncDb'
import { chunks, marks } from '@/services/batches'

const VERSION_BATCH = 400
export const QUARANTINE_ATTEMPTS = 5
const ERROR_CHARS = 500

export const recordKey = (type: string, id: string): string => `${type}\u0000${id}`

const num = (v: unknown): number => (typeof v === 'number' ? v : Number(v))
/** A column value as text ('' for null). */
const str = (v: unknown): string => (typeof v === 'string' ? v : typeof v === 'number' || typeof v === 'bigint' ? String(v) : v === null || v === undefined ? '' : JSON.stringify(v))
const numOrNull = (v: unknown): number | null => (v === null || v === undefined ? null : num(v))

// ---- versions ----------------------------------------------------------------

/** The known versions of the given records, keyed by `recordKey`, read per type in batches of 400 ids. */
export async function readKnownVersions(records: Pick<SyncRecord, 'entity_type' | 'entity_id'>[]): Promise<Map<string, KnownVersion>> {
  const byType = new Map<string, Set<string>>()
  for (const r of records) {
    let ids = byType.get(r.entity_type)
    if (!ids) byType.set(r.entity_type, (ids = new Set()))
    ids.add(r.entity_id)
  }
  const out = new Map<string, KnownVersion>()
  for (const [type, idSet] of byType) {
    const ids = [...idSet]
    for (const batch of chunks(ids, VERSION_BATCH)) {
      const rows = await syncDb.query(
        `SELECT entity_id, ver, ver_device, fp, hash FROM sync_versions WHERE entity_type = ? AND entity_id IN (${marks(batch.length)})`,
        [type, ...batch],
      )
      for (const row of rows) {
        out.set(recordKey(type, str(row.entity_id)), {
          ver: num(row.ver),
          ver_device: str(row.ver_device),
          fp: str(row.fp),
          hash: str(row.hash),
        })
      }
    }
  }
  return out
}

const WRITE_VERSION = 'INSERT OR REPLACE INTO sync_versions (entity_type, entity_id, ver, ver_device, fp, hash) VALUES (?, ?, ?, ?, ?, ?)'

export async function writeVersion(type: string, id: string, v: KnownVersion): Promise<void> {
  await syncDb.execute(WRITE_VERSION, [type, id, v.ver, v.ver_device, v.fp, v.hash])
}

/** Writes the versions of one pushed chunk in one transaction. */
export async function writeVersions(versions: { type: string; id: string; v: KnownVersion }[]): Promise<void> {
  for (const batch of chunks(versions, VERSION_BATCH)) {
    await syncDb.executeBatch(batch.map(({ type, id, v }) => ({ sql: WRITE_VERSION, params: [type, id, v.ver, v.ver_device, v.fp, v.hash] })))
  }
}

/** Forgets every known version (the next account must receive everything it has). */
export async function clearVersions(): Promise<void> {
  await syncDb.execute('DELETE FROM sync_versions')
}

/** The account the known versions were synced with (null when none was written yet). */
export async function versionsAccount(): Promise<string | null> {
  const rows = await syncDb.query('SELECT account FROM sync_versions_owner WHERE id = 1')
  return rows[0] ? str(rows[0].account) : null
}

export async function setVersionsAccount(account: string): Promise<void> {
  await syncDb.execute('INSERT OR REPLACE INTO sync_versions_owner (id, account) VALUES (1, ?)', [account])
}

// ---- conflicts ---------------------------------------------------------------

export interface ConflictInput {
  entity_type: string
  entity_id: string
  loser_payload: string
  loser_hash: string
  loser_ver: number
  loser_device: string
  winner_ver: number
  winner_device: string
}

export interface ConflictRow extends ConflictInput {
  id: string
  winner_payload: string | null
  created_at: string
}

const conflictOf = (r: Record<string, unknown>): ConflictRow => ({
  id: str(r.id),
  entity_type: str(r.entity_type),
  entity_id: str(r.entity_id),
  loser_payload: str(r.loser_payload),
  loser_hash: str(r.loser_hash),
  loser_ver: num(r.loser_ver),
  loser_device: str(r.loser_device),
  winner_payload: r.winner_payload === null || r.winner_payload === undefined ? null : str(r.winner_payload),
  winner_ver: num(r.winner_ver ?? 0),
  winner_device: str(r.winner_device),
  created_at: str(r.created_at),
})

/** Keeps a losing local version; the same content rejected again replaces its older row. */
export async function recordConflict(c: ConflictInput, now = new Date()): Promise<void> {
  await recordConflicts([c], now)
}

/** Keeps losing local versions in one transaction, each replacing an older row of the same content. */
export async function recordConflicts(list: ConflictInput[], now = new Date()): Promise<void> {
  await syncDb.executeBatch(
    list.flatMap((c) => [
      { sql: 'DELETE FROM sync_conflicts WHERE entity_type = ? AND entity_id = ? AND loser_hash = ?', params: [c.entity_type, c.entity_id, c.loser_hash] },
      {
        sql: `INSERT INTO sync_conflicts (id, entity_type, entity_id, loser_payload, loser_hash, loser_ver, loser_device, winner_payload, winner_ver, winner_device, created_at)
     VALUES (?, ?, ?, ?, ?, ?, ?, NULL, ?, ?, ?)`,
        params: [crypto.randomUUID(), c.entity_type, c.entity_id, c.loser_payload, c.loser_hash, c.loser_ver, c.loser_device, c.winner_ver, c.winner_device, now.toISOString()],
      },
    ]),
  )
}

/**
 * After the winner of a record was applied: a loser of the same content is
 * no conflict at all; the others get the winner's plaintext (null for a
 * deletion) where they have none yet. Answers the rows left.
 */
export async function settleConflicts(type: string, id: string, winner: string | null, winnerHash: string | null): Promise<number> {
  if (winnerHash) await syncDb.execute('DELETE FROM sync_conflicts WHERE entity_type = ? AND entity_id = ? AND loser_hash = ?', [type, id, winnerHash])
  if (winner !== null) {
    await syncDb.execute('UPDATE sync_conflicts SET winner_payload = ? WHERE entity_type = ? AND entity_id = ? AND winner_payload IS NULL', [winner, type, id])
  }
  const rows = await syncDb.query('SELECT COUNT(*) AS n FROM sync_conflicts WHERE entity_type = ? AND entity_id = ?', [type, id])
  return num(rows[0]?.n ?? 0)
}

/** The ids of one entity type, among the given ones, that have conflict rows. */
export async function conflictIds(type: string, ids: string[]): Promise<Set<string>> {
  const out = new Set<string>()
  for (const batch of chunks(ids, VERSION_BATCH)) {
    const rows = await syncDb.query(`SELECT DISTINCT entity_id FROM sync_conflicts WHERE entity_type = ? AND entity_id IN (${marks(batch.length)})`, [type, ...batch])
    for (const r of rows) out.add(str(r.entity_id))
  }
  return out
}

/** What applying one pulled record leaves in the ledger: its version, its conflicts settled, its failures cleared. */
export interface PulledEntry {
  type: string
  id: string
  v: KnownVersion
  /** The winner's plaintext for the record's conflict rows (null: none to give, or a deletion). */
  winner: string | null
  /** Failure rows of the record to clear. */
  clearFailures: boolean
}

/**
 * Writes what one applied chunk leaves in the ledger in one transaction: the
 * versions, a loser of the winner's content dropped (no conflict at all), the
 * winner's plaintext given to the other losers that have none yet, and the
 * failure rows of records that now applied.
 */
export async function writePulled(entries: PulledEntry[]): Promise<void> {
  await syncDb.executeBatch(
    entries.flatMap((e) => [
      { sql: WRITE_VERSION, params: [e.type, e.id, e.v.ver, e.v.ver_device, e.v.fp, e.v.hash] },
      ...(e.v.hash ? [{ sql: 'DELETE FROM sync_conflicts WHERE entity_type = ? AND entity_id = ? AND loser_hash = ?', params: [e.type, e.id, e.v.hash] }] : []),
      ...(e.winner !== null
        ? [{ sql: 'UPDATE sync_conflicts SET winner_payload = ? WHERE entity_type = ? AND entity_id = ? AND winner_payload IS NULL', params: [e.winner, e.type, e.id] }]
        : []),
      ...(e.clearFailures ? [{ sql: 'DELETE FROM sync_failures WHERE entity_type = ? AND entity_id = ?', params: [e.type, e.id] }] : []),
    ]),
  )
}

export async function listConflicts(): Promise<ConflictRow[]> {
  const rows = await syncDb.query('SELECT * FROM sync_conflicts ORDER BY created_at DESC LIMIT 200')
  return rows.map(conflictOf)
}

export async function getConflict(id: string): Promise<ConflictRow | null> {
  const rows = await syncDb.query('SELECT * FROM sync_conflicts WHERE id = ?', [id])
  return rows[0] ? conflictOf(rows[0]) : null
}

export async function deleteConflict(id: string): Promise<void> {
  await syncDb.execute('DELETE FROM sync_conflicts WHERE id = ?', [id])
}

export async function countConflicts(): Promise<number> {
  return num((await syncDb.query('SELECT COUNT(*) AS n FROM sync_conflicts'))[0]?.n ?? 0)
}

// ---- inbox -------------------------------------------------------------------

const recordOf = (r: Record<string, unknown>): SyncRecord => {
  const ver = numOrNull(r.ver)
  return {
    id: str(r.record_id),
    entity_type: str(r.entity_type),
    entity_id: str(r.entity_id),
    payload: str(r.payload),
    revision: num(r.revision),
    deleted_at: numOrNull(r.deleted_at),
    updated_at: num(r.updated_at),
    ...(ver === null ? {} : { ver, ver_device: str(r.ver_device) }),
  }
}

/** Keeps a record for a type without a handler; an older revision never replaces a newer one. */
export async function stash(r: SyncRecord, now = new Date()): Promise<void> {
  const have = await syncDb.query('SELECT revision FROM sync_inbox WHERE entity_type = ? AND entity_id = ?', [r.entity_type, r.entity_id])
  if (have[0] && num(have[0].revision) > r.revision) return
  await syncDb.execute(
    `INSERT OR REPLACE INTO sync_inbox (entity_type, entity_id, record_id, payload, revision, deleted_at, updated_at, stashed_at, ver, ver_device)
     VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`,
    [r.entity_type, r.entity_id, r.id, r.payload, r.revision, r.deleted_at, r.updated_at, now.toISOString(), r.ver ?? null, r.ver_device ?? ''],
  )
}

export async function inboxFor(types: string[]): Promise<SyncRecord[]> {
  if (types.length === 0) return []
  const rows = await syncDb.query(`SELECT * FROM sync_inbox WHERE entity_type IN (${marks(types.length)}) ORDER BY revision ASC`, types)
  return rows.map(recordOf)
}

export async function removeStashed(type: string, id: string): Promise<void> {
  await syncDb.execute('DELETE FROM sync_inbox WHERE entity_type = ? AND entity_id = ?', [type, id])
}

// ---- failures and quarantine -------------------------------------------------

export interface QuarantinedRecord extends SyncRecord {
  attempts: number
  last_error: string
  status: string
}

/** Counts one more failure of a record at its revision; the fifth quarantines it. */
export async function recordFailure(r: SyncRecord, error: string, now = new Date()): Promise<{ attempts: number; quarantined: boolean }> {
  const have = await syncDb.query('SELECT attempts FROM sync_failures WHERE entity_type = ? AND entity_id = ? AND revision = ?', [
    r.entity_type,
    r.entity_id,
    r.revision,
  ])
  const attempts = num(have[0]?.attempts ?? 0) + 1
  const quarantined = attempts >= QUARANTINE_ATTEMPTS
  await syncDb.execute(
    `INSERT OR REPLACE INTO sync_failures (entity_type, entity_id, revision, record_id, payload, deleted_at, updated_at, attempts, last_error, status, failed_at, ver, ver_device)
     VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`,
    [
      r.entity_type,
      r.entity_id,
      r.revision,
      r.id,
      r.payload,
      r.deleted_at,
      r.updated_at,
      attempts,
      error.slice(0, ERROR_CHARS),
      quarantined ? 'quarantined' : 'retrying',
      now.toISOString(),
      r.ver ?? null,
      r.ver_device ?? '',
    ],
  )
  return { attempts, quarantined }
}

/** The records that have failure rows, by `recordKey`. */
export async function failedKeys(): Promise<Set<string>> {
  const rows = await syncDb.query('SELECT DISTINCT entity_type, entity_id FROM sync_failures')
  return new Set(rows.map((r) => recordKey(str(r.entity_type), str(r.entity_id))))
}

export async function clearFailures(type: string, id: string): Promise<void> {
  await syncDb.execute('DELETE FROM sync_failures WHERE entity_type = ? AND entity_id = ?', [type, id])
}

export async function countQuarantined(): Promise<number> {
  return num((await syncDb.query("SELECT COUNT(*) AS n FROM sync_failures WHERE status = 'quarantined'"))[0]?.n ?? 0)
}

export async function listQuarantined(): Promise<QuarantinedRecord[]> {
  const rows = await syncDb.query("SELECT * FROM sync_failures WHERE status = 'quarantined' ORDER BY failed_at DESC")
  return rows.map((r) => ({ ...recordOf(r), attempts: num(r.attempts), last_error: str(r.last_error), status: str(r.status) }))
}

export async function dismissFailure(type: string, id: string, revision: number): Promise<void> {
  await syncDb.execute('DELETE FROM sync_failures WHERE entity_type = ? AND entity_id = ? AND revision = ?', [type, id, revision])
}
