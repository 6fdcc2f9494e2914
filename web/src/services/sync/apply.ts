// The sync engine's pull: the server's pages since the cursor, each opened
// in one call (the next page fetched, opened and prepared by its batch
// handlers while one is applied) and applied in revision order through the
// features' handlers (a record older than the version known is skipped, one
// without a handler waits in the inbox, one that keeps failing is
// quarantined, a local version that lost is kept as a conflict), the cursor
// moved past what was applied, and the inbox applied once its handler is
// there.
import { t } from '@/i18n'
import type { DecryptedItem } from '@/native/commands'
import { errorText } from '@/services/errors'
import { asSource, type EngineCore } from './engineCore'
import type { Cursor } from './cursor'
import { recordKey } from './ledger'
import { REQUEUED_FP, SYNC_BACKUP_HOURS, canonicalHashes, canonicalValue, cursorAfterPage, isNewer, payloadHash, planPush, pullNeedsBackup, versionFingerprint, type KnownVersion, type PushPlan } from './plan'
import type { PullPage } from './transport'
import { requeued, type BatchItem, type LocalRow, type SyncBatchHandler, type SyncHandler, type SyncRecord } from './records'
import type { ConflictInput, PulledEntry } from './ledger'

/** The conflict a pulled record makes of the local version it replaces (one the cloud does not have). */
function conflictOf(r: SyncRecord, u: { rec: SyncRecord; plan: PushPlan }): ConflictInput {
  return {
    entity_type: r.entity_type,
    entity_id: r.entity_id,
    loser_payload: u.rec.payload,
    loser_hash: u.plan.hash,
    loser_ver: u.plan.ver,
    loser_device: u.plan.ver_device,
    winner_ver: r.ver as number,
    winner_device: r.ver_device ?? '',
  }
}

/** A payload text parsed, when it is a JSON object or array; else null. */
function parseObject(text: string): Record<string, unknown> | null {
  try {
    const v: unknown = JSON.parse(text)
    return v !== null && typeof v === 'object' ? (v as Record<string, unknown>) : null
  } catch {
    return null
  }
}

/** A chunk applied in one transaction holds at most this many records and plaintext characters. */
export const APPLY_CHUNK_RECORDS = 200
export const APPLY_CHUNK_CHARS = 4_194_304

/** While a pull goes on page after page, the views of what it applied are reloaded at most this often (ms). */
export const PULL_RELOAD_MS = 2000

const NO_KEY_PULL = 'E2EE master key unavailable — please log out and log in again to sync encrypted data'

export function createApply(core: EngineCore, stored: Cursor) {
  const { deps, state, run, log } = core
  const { ledger } = deps.db

  /** Local versions of the page being applied that the cloud does not have: rows changed since this run gathered. */
  let localEdits = new Map<string, { rec: SyncRecord; plan: PushPlan }>()

  /**
   * The rows of the given records that changed on this device since the run
   * gathered (an edit made while the run was under way, also in the very
   * millisecond the gather began) and differ from what the cloud was last
   * known to hold: applying a pulled record over one of them keeps it as a
   * conflict first.
   */
  async function readLocalEdits(records: SyncRecord[]): Promise<Map<string, { rec: SyncRecord; plan: PushPlan }>> {
    const out = new Map<string, { rec: SyncRecord; plan: PushPlan }>()
    if (run.gatheredAt === null || records.length === 0) return out
    const wanted = new Set(records.map((r) => recordKey(r.entity_type, r.entity_id)))
    const since = run.gatheredAt - 1
    const local: SyncRecord[] = []
    for (const s of deps.sources()) {
      try {
        const store = asSource(await s.load())
        for (const rec of (store ? await store.getSyncRecords(since) : null) ?? []) if (wanted.has(recordKey(rec.entity_type, rec.entity_id))) local.push(rec)
      } catch (err) {
        log.warn(`[Sync] source ${s.pluginId} could not be read before applying:`, errorText(err))
      }
    }
    if (local.length === 0) return out
    const known = await ledger.readKnownVersions(local)
    const device = await stored.syncDeviceId()
    for (const rec of local) {
      const k = recordKey(rec.entity_type, rec.entity_id)
      const plan = planPush(rec, await payloadHash(rec.payload), known.get(k), device)
      if (plan.push) out.set(k, { rec, plan })
    }
    return out
  }

  async function keepUnpushedAsConflict(r: SyncRecord): Promise<void> {
    const k = recordKey(r.entity_type, r.entity_id)
    const u = run.unpushed.get(k) ?? localEdits.get(k)
    if (!u || r.ver === undefined || r.ver === null) return
    run.unpushed.delete(k)
    localEdits.delete(k)
    try {
      await ledger.recordConflict(conflictOf(r, u))
      await core.refreshConflicts()
    } catch (err) {
      log.warn('[Sync] could not keep the unpushed version:', errorText(err))
    }
  }

  /** Applies one record through its handler, as a remote apply; throws when it cannot. */
  async function applyOne(r: SyncRecord, h: SyncHandler, item: DecryptedItem | undefined, known: KnownVersion | undefined): Promise<void> {
    run.remoteApplies++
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
      const it = item ?? (await deps.db.open([r.payload]))[0]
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
          run.requeueAsked = true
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
      run.remoteApplies--
    }
  }

  async function writePulledVersion(r: SyncRecord, fp: string, hash: string): Promise<void> {
    await ledger
      .writeVersion(r.entity_type, r.entity_id, { ver: r.ver!, ver_device: r.ver_device ?? '', fp, hash })
      .catch((err: unknown) => log.warn('[Sync] could not write the version:', errorText(err)))
  }

  /**
   * Applies a chunk of records of one type through its batch handler: one
   * read of the chunk's local rows, from which the rows changed on this device
   * since the run gathered (and not what the cloud was last known to hold)
   * are kept as conflicts first, then one transaction of the feature's writes,
   * each made only while its row still holds what was read, then one of the
   * ledger (versions, conflicts settled, failures cleared). A record whose row
   * changed in between (the user's edit while the run was under way) is not
   * applied and holds the cursor, so the next run pushes the edit and pulls
   * the record again. When the read or the write fails, the records go one by
   * one instead.
   */
  async function applyChunk(
    rs: SyncRecord[],
    b: SyncBatchHandler,
    itemOf: (r: SyncRecord) => DecryptedItem,
    parsed: Map<SyncRecord, Record<string, unknown>>,
    known: Map<string, KnownVersion>,
    failed: Set<string>,
    fail: (r: SyncRecord, err: unknown) => Promise<void>,
    singly: (r: SyncRecord) => Promise<void>,
  ): Promise<{ held: number[]; applied: boolean }> {
    const type = rs[0]!.entity_type
    /** Each record's item, its plaintext and that plaintext's key-sorted form (what its hash is taken of); null for a deletion. */
    const items: { r: SyncRecord; item: BatchItem; value: string | null; canonical: string | null }[] = []
    for (const r of rs) {
      const versioned = r.ver !== undefined && r.ver !== null
      if (r.deleted_at !== null && r.deleted_at !== undefined) {
        items.push({ r, item: { id: r.entity_id, obj: null, deletedAt: r.deleted_at }, value: null, canonical: null })
        continue
      }
      const it = itemOf(r)
      try {
        if (!it.ok || it.value === null) throw new Error(it.error || 'Decryption failed')
        const obj = parsed.get(r) ?? (JSON.parse(it.value) as Record<string, unknown>)
        const canonical = canonicalValue(obj)
        if (versioned) obj.__sync_resolved = true
        items.push({ r, item: { id: r.entity_id, obj, deletedAt: null }, value: it.value, canonical })
      } catch (err) {
        await fail(r, err)
      }
    }
    if (items.length === 0) return { held: [], applied: false }
    run.remoteApplies++
    try {
      let local: Map<string, LocalRow>
      try {
        local = await b.readLocal(
          items.map((x) => x.item.id),
          run.gatheredAt === null ? null : run.gatheredAt - 1,
        )
      } catch (err) {
        log.warn(`[Sync] could not read the local rows of ${type}; applying one by one:`, errorText(err))
        for (const x of items) await singly(x.r)
        return { held: [], applied: true }
      }
      await keepLosers(items.map((x) => x.r), local, known)
      // The hashes and the records with conflict rows (those kept just now among them) are read while the feature writes.
      const withValue = items.filter((x) => x.value !== null)
      const hashing = canonicalHashes(withValue.map((x) => x.canonical!))
      const withConflicting = ledger.conflictIds(type, withValue.map((x) => x.item.id)).catch(() => new Set<string>())
      hashing.catch(() => null)
      let res: Awaited<ReturnType<SyncBatchHandler['writeBatch']>>
      try {
        res = await b.writeBatch(
          items.map((x) => x.item),
          local,
        )
      } catch (err) {
        await hashing.catch(() => null)
        await withConflicting
        log.warn(`[Sync] could not apply a chunk of ${type} at once; applying one by one:`, errorText(err))
        for (const x of items) await singly(x.r)
        return { held: [], applied: true }
      }
      const held: number[] = []
      const done = items.filter((x) => {
        if (res.written.has(x.item.id)) return true
        held.push(x.r.revision)
        return false
      })
      if (held.length > 0) log.info(`[Sync] ${held.length} ${type} changed here while they were applied; they come again at the next run`)
      const withConflicts = await withConflicting
      const hashOf = new Map((await hashing).map((h, i) => [withValue[i]!, h]))
      const entries: PulledEntry[] = []
      for (const x of done) {
        const { r, item, value } = x
        const k = recordKey(type, r.entity_id)
        let fp = versionFingerprint(r)
        if (res.requeued.has(item.id)) {
          const kv = known.get(k)
          const direct = kv !== undefined && (r.base_ver !== undefined && r.base_ver !== null ? r.base_ver === kv.ver : r.ver === kv.ver + 1)
          if (direct) {
            run.requeueAsked = true
            fp = REQUEUED_FP + fp
          }
        }
        if (r.ver === undefined || r.ver === null) {
          if (failed.has(k)) await ledger.clearFailures(type, r.entity_id).catch(() => {})
          continue
        }
        entries.push({
          type,
          id: r.entity_id,
          v: { ver: r.ver, ver_device: r.ver_device ?? '', fp, hash: value === null ? '' : hashOf.get(x)! },
          winner: value !== null && withConflicts.has(r.entity_id) ? value : null,
          clearFailures: failed.has(k),
        })
      }
      await ledger.writePulled(entries).catch((err: unknown) => log.warn('[Sync] could not write the versions:', errorText(err)))
      return { held, applied: done.length > 0 }
    } finally {
      run.remoteApplies--
    }
  }

  /**
   * Before a chunk is written: the local version of each record that is
   * about to be replaced and that the cloud does not have (its push was
   * refused this run, or its row changed since the run gathered) is kept as
   * a conflict, all in one transaction.
   */
  async function keepLosers(rs: SyncRecord[], local: Map<string, LocalRow>, known: Map<string, KnownVersion>): Promise<void> {
    const device = await stored.syncDeviceId()
    const losers: Parameters<typeof ledger.recordConflicts>[0] = []
    for (const r of rs) {
      if (r.ver === undefined || r.ver === null) continue
      const k = recordKey(r.entity_type, r.entity_id)
      let u = run.unpushed.get(k)
      const rec = local.get(r.entity_id)?.record
      if (!u && rec) {
        const plan = planPush(rec, await payloadHash(rec.payload), known.get(k), device)
        if (plan.push) u = { rec, plan }
      }
      if (!u) continue
      run.unpushed.delete(k)
      losers.push(conflictOf(r, u))
    }
    if (losers.length === 0) return
    try {
      await ledger.recordConflicts(losers)
    } catch (err) {
      log.warn('[Sync] could not keep the unpushed version:', errorText(err))
    }
  }

  async function reloadTypes(types: Set<string>): Promise<void> {
    for (const type of types) {
      try {
        await deps.handlers.get(type)?.reload()
      } catch (err) {
        log.warn(`[Sync] Reload failed for ${type}:`, errorText(err))
      }
    }
  }

  /** Applies a page; answers the cursor it reached, or null. */
  async function applyPulledRecords(records: SyncRecord[]): Promise<number | null> {
    const applied = new Set<string>()
    const next = await applyPage(records, applied)
    await reloadTypes(applied)
    return next
  }

  /**
   * Applies a page, adding the entity types applied to `applied` (their views
   * are reloaded by the caller). `opened` holds payloads of the page already
   * opened (while the page before was applied); the others it needs are
   * opened here, and `parsed` the objects of those given to their batch
   * handler's `prepare`.
   */
  async function applyPage(
    records: SyncRecord[],
    applied: Set<string>,
    ahead: { opened?: Map<SyncRecord, DecryptedItem>; parsed?: Map<SyncRecord, Record<string, unknown>> } = {},
  ): Promise<number | null> {
    const opened = ahead.opened ?? new Map<SyncRecord, DecryptedItem>()
    const parsed = ahead.parsed ?? new Map<SyncRecord, Record<string, unknown>>()
    if (records.length === 0) return null
    if (!deps.account.cryptoUnlocked() && records.some((r) => r.deleted_at === null || r.deleted_at === undefined)) throw new Error(NO_KEY_PULL)
    const sorted = [...records].sort((a, b) => a.revision - b.revision)
    const handled = sorted.filter((r) => deps.handlers.has(r.entity_type))
    const [failed, known] = await Promise.all([ledger.failedKeys().catch(() => new Set<string>()), ledger.readKnownVersions(handled)])
    const knownOf = (r: SyncRecord) => known.get(recordKey(r.entity_type, r.entity_id))
    const stale = new Set(handled.filter((r) => !isNewer(r, knownOf(r))))
    const toOpen = handled.filter((r) => (r.deleted_at === null || r.deleted_at === undefined) && !stale.has(r) && !opened.has(r))
    if (toOpen.length > 0) {
      const items = await deps.db.open(toOpen.map((r) => r.payload))
      toOpen.forEach((r, i) => {
        const it = items[i]
        if (it) opened.set(r, it)
      })
    }
    const batchOf = (r: SyncRecord) => deps.handlers.get(r.entity_type)?.batch
    localEdits = await readLocalEdits(handled.filter((r) => !stale.has(r) && !batchOf(r)))
    const held: number[] = []
    let quarantined = 0
    const itemOf = (r: SyncRecord) => opened.get(r) ?? { ok: false, value: null, error: r.deleted_at === null ? 'Decryption failed' : null }
    const fail = async (r: SyncRecord, err: unknown): Promise<void> => {
      log.warn(`[Sync] Failed to apply record ${r.entity_type}/${r.entity_id} (rev ${r.revision}):`, errorText(err))
      try {
        if ((await ledger.recordFailure(r, errorText(err))).quarantined) quarantined++
        else held.push(r.revision)
      } catch {
        held.push(r.revision)
      }
    }
    const applySingly = async (r: SyncRecord, h: SyncHandler): Promise<void> => {
      try {
        await applyOne(r, h, itemOf(r), knownOf(r))
        applied.add(r.entity_type)
        if (failed.has(recordKey(r.entity_type, r.entity_id))) await ledger.clearFailures(r.entity_type, r.entity_id).catch(() => {})
      } catch (err) {
        await fail(r, err)
      }
    }
    // Consecutive records of one type whose handler writes in batches go as
    // one chunk; any other record ends the chunk first, so records apply in
    // revision order as one by one.
    let chunk: SyncRecord[] = []
    let chunkChars = 0
    const flush = async (): Promise<void> => {
      if (chunk.length === 0) return
      const rs = chunk
      chunk = []
      chunkChars = 0
      const h = deps.handlers.get(rs[0]!.entity_type)!
      const out = await applyChunk(rs, h.batch!, itemOf, parsed, known, failed, fail, (r) => applySingly(r, h))
      held.push(...out.held)
      if (out.applied) applied.add(rs[0]!.entity_type)
    }
    for (const r of sorted) {
      const h = deps.handlers.get(r.entity_type)
      if (h && stale.has(r)) continue
      if (h?.batch) {
        const chars = itemOf(r).value?.length ?? 0
        const first = chunk[0]
        if (
          first &&
          (first.entity_type !== r.entity_type ||
            chunk.length >= APPLY_CHUNK_RECORDS ||
            chunkChars + chars > APPLY_CHUNK_CHARS ||
            chunk.some((c) => c.entity_id === r.entity_id))
        ) {
          await flush()
        }
        chunk.push(r)
        chunkChars += chars
        continue
      }
      await flush()
      if (!h) {
        try {
          await ledger.stash(r)
        } catch (err) {
          log.warn(`[Sync] Could not stash record ${r.entity_type}/${r.entity_id} in the inbox:`, errorText(err))
          held.push(r.revision)
        }
        continue
      }
      await applySingly(r, h)
    }
    await flush()
    localEdits = new Map()
    if (quarantined > 0) {
      await core.refreshQuarantine()
      deps.notify('error', t('sync.quarTitle'), t('sync.quarMsg', { n: quarantined }))
    }
    await core.refreshConflicts()
    return cursorAfterPage(
      sorted.map((r) => r.revision),
      held,
    )
  }

  /**
   * Pulls page after page. The views of the types applied are reloaded
   * after the first page, then at most every `PULL_RELOAD_MS` while pages
   * keep coming, and once at the end: a long first pull shows its progress
   * without reading every list again for each page.
   */
  /**
   * One page of the pull with the payloads it will need opened: those of
   * records with a handler, not deleted, and newer than the version known
   * when it was read (the page's apply reads the versions again and opens
   * any other it needs), and the objects of those whose batch handler
   * prepares given to it. When the opening fails the apply opens them
   * itself, so its failure is the apply's, as without this step.
   */
  async function fetchPage(since: number): Promise<{ page: PullPage; opened: Map<SyncRecord, DecryptedItem>; parsed: Map<SyncRecord, Record<string, unknown>> }> {
    const page = await deps.transport.pull(since)
    const opened = new Map<SyncRecord, DecryptedItem>()
    const parsed = new Map<SyncRecord, Record<string, unknown>>()
    if (!deps.account.cryptoUnlocked()) return { page, opened, parsed }
    try {
      const live = page.records.filter((r) => deps.handlers.has(r.entity_type) && (r.deleted_at === null || r.deleted_at === undefined))
      const known = await ledger.readKnownVersions(live)
      const toOpen = live.filter((r) => isNewer(r, known.get(recordKey(r.entity_type, r.entity_id))))
      if (toOpen.length > 0) {
        const items = await deps.db.open(toOpen.map((r) => r.payload))
        toOpen.forEach((r, i) => {
          const it = items[i]
          if (it) opened.set(r, it)
        })
      }
      // The batch handlers' own work on the objects, while the page before is written.
      const byType = new Map<string, Record<string, unknown>[]>()
      for (const [r, it] of opened) {
        if (!it.ok || it.value === null || !deps.handlers.get(r.entity_type)?.batch?.prepare) continue
        const obj = parseObject(it.value)
        if (obj === null) continue
        parsed.set(r, obj)
        const list = byType.get(r.entity_type)
        if (list) list.push(obj)
        else byType.set(r.entity_type, [obj])
      }
      for (const [type, objects] of byType) await deps.handlers.get(type)!.batch!.prepare!(objects)
    } catch (err) {
      log.warn('[Sync] could not open a pulled page ahead of applying it:', errorText(err))
    }
    return { page, opened, parsed }
  }

  async function pullAndApply(): Promise<void> {
    const session = run.session
    const cursor = state.lastRevision.value
    let first = true
    const applied = new Set<string>()
    let reloadedAt: number | null = null
    const reload = async (): Promise<void> => {
      const types = new Set(applied)
      applied.clear()
      reloadedAt = deps.clock.now()
      await reloadTypes(types)
    }
    // The next page is fetched and opened while the current one is applied;
    // pages are still applied one after the other, in order, and one that
    // follows a page that could not be applied whole is never applied.
    let ahead: ReturnType<typeof fetchPage> | null = fetchPage(cursor)
    ahead.catch(() => null)
    try {
      while (ahead !== null) {
        const taken: ReturnType<typeof fetchPage> = ahead
        ahead = null
        const { page, opened, parsed } = await taken
        // Signed out meanwhile: the reset's cursor stands.
        if (run.session !== session) return
        if (page.records.length === 0) return
        if (first) {
          first = false
          if (pullNeedsBackup(cursor, page.has_more, page.records.length)) await deps.db.snapshotIfStale('dong-bo', SYNC_BACKUP_HOURS)
        }
        const top = Math.max(...page.records.map((r) => r.revision))
        // Taken only when the page before was applied whole (its failure is then that run's); else waited for and dropped.
        if (page.has_more) {
          ahead = fetchPage(top)
          ahead.catch(() => null)
        }
        const next = await applyPage(page.records, applied, { opened, parsed })
        if (run.session !== session) return
        if (next !== null && next > state.lastRevision.value) stored.storeCursor(next)
        if (next !== top || !page.has_more) return
        if (reloadedAt === null || deps.clock.now() - reloadedAt >= PULL_RELOAD_MS) await reload()
      }
    } finally {
      if (ahead !== null) await ahead.catch(() => null)
      if (applied.size > 0) await reload()
    }
  }

  /** Every record the server holds since the cursor (of one type when given), unapplied. */
  async function pull(entityType?: string): Promise<SyncRecord[]> {
    const all: SyncRecord[] = []
    let cursor = state.lastRevision.value
    for (;;) {
      const page = await deps.transport.pull(cursor, entityType)
      all.push(...page.records)
      if (!page.has_more || page.records.length === 0) return all
      cursor = Math.max(...page.records.map((r) => r.revision))
    }
  }

  // ---- inbox, conflicts, quarantine -------------------------------------------
  async function drainInbox(): Promise<void> {
    let rows: SyncRecord[]
    try {
      rows = await ledger.inboxFor([...deps.handlers.keys()])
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
        await applyOne(r, deps.handlers.get(r.entity_type)!, undefined, k)
        await ledger.removeStashed(r.entity_type, r.entity_id)
        applied.add(r.entity_type)
      } catch (err) {
        log.warn(`[Sync] Inbox: could not yet apply ${r.entity_type}/${r.entity_id}:`, errorText(err))
      }
    }
    await reloadTypes(applied)
  }

  return { applyOne, applyPulledRecords, pullAndApply, pull, drainInbox, reloadTypes }
}

export type Apply = ReturnType<typeof createApply>
