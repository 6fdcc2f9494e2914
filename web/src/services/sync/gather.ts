// The sync engine's push: the changed rows of every source and the
// tombstones gathered, planned against the versions already known, sealed
// with the account's data key in bounded groups, pushed in chunks (a chunk
// refused for its size halved until the record that does not fit stands
// alone), each answer recorded (versions, conflicts, quota, refusals), and
// the queue settled: what went out leaves it, what was refused comes back.
import { t, translateText } from '@/i18n'
import { errorText } from '@/services/errors'
import type { EngineCore, SyncSourceEntry } from './engineCore'
import type { Cursor } from './cursor'
import { recordKey } from './ledger'
import {
  GATHER_CHUNK_PLAIN_CHARS,
  MAX_PAYLOAD_CHARS,
  PUSH_CHUNK_CHARS,
  PUSH_CHUNK_RECORDS,
  PUSHED_FP,
  REQUEUED_FP,
  chunkPushRecords,
  itemTitle,
  minCipherChars,
  payloadHashes,
  planPush,
  type KnownVersion,
  type PushPlan,
} from './plan'
import type { SyncRecord, SyncSourceStore } from './records'
import { SyncHttpError, type PushResult } from './transport'
import { asSource } from './engineCore'

const NO_KEY_PUSH = 'E2EE master key unavailable — cannot push. Please log out and log in again.'

/** A record going out: the plaintext gathered, its plan, and the ciphertext as `payload` once sealed. */
interface Outgoing {
  rec: SyncRecord
  plan: PushPlan
  known: KnownVersion | undefined
  tombstone: boolean
  payload: string
}

export function createGather(core: EngineCore, cursor: Cursor) {
  const { deps, state, run, log } = core
  const { ledger, queue } = deps.db
  /** Too-large payload hashes already reported while the page lives. */
  const reportedTooLarge = new Set<string>()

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
      const a = await deps.transport.push(records)
      state.emailUnverified.value = false
      return a
    } catch (err) {
      if (err instanceof SyncHttpError && err.status === 403 && err.code === 'email_unverified') state.emailUnverified.value = true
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
    state.tooLargeItems.value = items.map((o) => ({ entity_type: o.rec.entity_type, entity_id: o.rec.entity_id, title: itemTitle(o.rec.payload) }))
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
    deps.notify('warning', t('sync.tooLargeTitle'), t('sync.tooLargeMsg', { names: names.join(', '), limit: Math.floor(MAX_PAYLOAD_CHARS / 1_048_576) }))
  }

  /** Gathers, plans, seals and pushes; answers whether every source answered. */
  async function gatherAndPush(): Promise<boolean> {
    run.unpushed.clear()
    const since = state.lastSyncAt.value ? Date.parse(state.lastSyncAt.value) || 0 : 0
    const pushStart = deps.clock.now()
    run.gatheredAt = pushStart
    const sources = deps.sources()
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
    // A feature that syncs but has not registered its source yet (it is still
    // starting) leaves the run incomplete, as one whose store had no answer.
    const registered = new Set(sources.map((s) => s.pluginId))
    const toCome = deps.syncingPlugins().filter((id) => !registered.has(id))
    let complete = true
    if (toCome.length > 0 || answers.some((a) => a.records === null)) {
      const on = await deps.db.pluginStates()
      complete = answers.every((a) => a.records !== null || on.get(a.s.pluginId) === false) && toCome.every((id) => on.get(id) !== true)
    }
    const fromSources = answers.flatMap((a) => a.records ?? [])
    let tombs: SyncRecord[] = []
    try {
      tombs = await queue.tombstonesSince(since)
    } catch (err) {
      log.warn('[Sync] reading tombstones failed:', errorText(err))
    }
    if (!deps.account.cryptoUnlocked()) throw new Error(NO_KEY_PUSH)
    const tombSet = new Set(tombs)
    const gathered = [...fromSources, ...tombs]
    if (gathered.length === 0) return complete

    const device = await cursor.syncDeviceId()
    const known = await ledger.readKnownVersions(gathered)
    const outgoing: Outgoing[] = []
    const hashes = await payloadHashes(gathered.map((rec) => rec.payload))
    gathered.forEach((rec, i) => {
      const k = known.get(recordKey(rec.entity_type, rec.entity_id))
      const plan = planPush(rec, hashes[i]!, k, device)
      if (plan.push) outgoing.push({ rec, plan, known: k, tombstone: tombSet.has(rec), payload: '' })
    })

    const rejected = new Set<Outgoing>()
    /** Records the server answered for (taken, or a conflict kept): only these leave the queue. */
    const answered = new Set<Outgoing>()
    const tooLarge: Outgoing[] = []
    let quota: { usage: number; quota: number } | null = null
    let rejectedConflicts = 0
    let recordedConflicts = 0
    const conflicts: { entity_type: string; entity_id: string }[] = []
    const reject = (o: Outgoing) => {
      rejected.add(o)
      run.unpushed.set(recordKey(o.rec.entity_type, o.rec.entity_id), { rec: o.rec, plan: o.plan })
    }

    /** The version writes of the chunks answered, each made while the next chunk goes out. */
    const versionWrites: Promise<void>[] = []
    const onAnswer = async (chunk: Outgoing[], results: PushResult[], body: Record<string, unknown>) => {
      // The versions the cloud took, written for the whole chunk at once.
      const taken: { type: string; id: string; v: KnownVersion }[] = []
      for (let i = 0; i < chunk.length; i++) {
        const o = chunk[i]!
        const r = results[i] ?? { status: 'missing' }
        const hasVer = typeof r.ver === 'number'
        if (r.status !== 'ok' && r.status !== 'conflict' && r.status !== 'quota_exceeded') {
          // No answer for this record: it stays queued and goes out again.
          reject(o)
        } else if (r.status === 'quota_exceeded') {
          reject(o)
          quota = { usage: Number(body.usage_bytes ?? 0), quota: Number(body.quota_bytes ?? 0) }
        } else if (r.status === 'conflict') {
          if (hasVer) answered.add(o)
          if (hasVer && o.known && o.known.fp === REQUEUED_FP + o.plan.fp) continue
          conflicts.push({ entity_type: o.rec.entity_type, entity_id: o.rec.entity_id })
          if (!hasVer) {
            rejectedConflicts++
            reject(o)
          } else {
            // The local version lost: kept whether or not this device knew a
            // version (a copy equal to the winner is dropped once it arrives).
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
          answered.add(o)
          taken.push({
            type: o.rec.entity_type,
            id: o.rec.entity_id,
            v: { ver: hasVer ? r.ver! : o.plan.ver, ver_device: typeof r.ver_device === 'string' ? r.ver_device : o.plan.ver_device, fp: PUSHED_FP + o.plan.fp, hash: o.plan.hash },
          })
        }
      }
      versionWrites.push(ledger.writeVersions(taken).catch((err: unknown) => log.warn('[Sync] could not write the versions:', errorText(err))))
    }

    // Each group is sealed while the group before it is pushed; what a group
    // sets aside as too large counts once the push reaches the group.
    const groups = chunkPushRecords(
      outgoing.map((o) => Object.assign(o, { payload: o.rec.payload })),
      PUSH_CHUNK_RECORDS,
      GATHER_CHUNK_PLAIN_CHARS,
    ).map((group) => ({
      fits: group.filter((o) => minCipherChars(o.rec.payload.length) <= MAX_PAYLOAD_CHARS),
      big: group.filter((o) => minCipherChars(o.rec.payload.length) > MAX_PAYLOAD_CHARS),
    }))
    const seal = (fits: Outgoing[]): Promise<unknown[]> => {
      if (fits.length === 0) return Promise.resolve([])
      const sealing = deps.db.seal(fits.map((o) => o.rec.payload))
      sealing.catch(() => null)
      return sealing
    }
    let sealing: Promise<unknown[]> | null = groups.length > 0 ? seal(groups[0]!.fits) : null
    try {
      for (const [g, { fits, big }] of groups.entries()) {
        tooLarge.push(...big)
        const sealed = await sealing!
        sealing = g + 1 < groups.length ? seal(groups[g + 1]!.fits) : null
        if (fits.length === 0) continue
        const ready: Outgoing[] = []
        fits.forEach((o, i) => {
          const c = sealed[i]
          if (typeof c !== 'string' || c.length > MAX_PAYLOAD_CHARS) tooLarge.push(o)
          else ready.push(Object.assign(o, { payload: c }))
        })
        await pushWithHalving(ready, onAnswer, (o) => tooLarge.push(o))
      }
    } finally {
      if (sealing !== null) await sealing.catch(() => null)
      await Promise.all(versionWrites)
      for (const o of tooLarge) reject(o)
      state.lastPushConflicts.value = conflicts
      const q = quota as { usage: number; quota: number } | null
      state.quotaExceeded.value = q ? { ...q, rejected: [...rejected].filter((o) => !tooLarge.includes(o)).length } : null
      if (q) {
        const mb = (b: number) => Math.round(b / 1_048_576)
        deps.notify('warning', t('sync.quotaTitle'), t('sync.quotaMsg', { n: state.quotaExceeded.value!.rejected, used: mb(q.usage), quota: mb(q.quota) }))
      }
      if (rejectedConflicts > 0) {
        log.warn('[Sync] Server rejected (conflict):', rejectedConflicts)
        deps.notify('warning', t('sync.rejectTitle'), t('sync.rejectMsg', { n: rejectedConflicts }))
      }
      if (recordedConflicts > 0) {
        deps.fireAutomation('sync:conflict', { count: String(recordedConflicts) })
        deps.notify('warning', t('sync.conflictTitle'), t('sync.conflictMsg', { n: recordedConflicts }))
      }
      if (tooLarge.length > 0) reportTooLarge(tooLarge)
      else state.tooLargeItems.value = []
      // A record that went out without an answer (the push failed on its way)
      // stays queued as a refused one does: the queue is the only thing that
      // brings it back once the last sync time moved past its change.
      for (const o of outgoing) if (!answered.has(o)) rejected.add(o)
      await settleQueue(answers, gathered, rejected, pushStart)
    }
    return complete
  }

  /**
   * Clears the queue of what went out, and queues the rejected records again
   * so the next gather brings them back although `lastSyncAt` moved past
   * them: most records by the shared queue, those of a source that keeps its
   * own queue by that source (told what went out), tombstones by recording
   * them anew.
   */
  async function settleQueue(
    answers: { s: SyncSourceEntry; store: (SyncSourceStore & Record<string, unknown>) | null }[],
    gathered: SyncRecord[],
    rejected: Set<Outgoing>,
    pushStart: number,
  ): Promise<void> {
    // Queue rows written in the millisecond the gather began may be of a
    // change it did not see: only those queued before it leave the queue.
    const queuedBefore = pushStart - 1
    const rejectedRecs = new Set([...rejected].map((o) => o.rec))
    const done = gathered.filter((r) => !rejectedRecs.has(r))
    const ownQueue = new Set(answers.flatMap((a) => a.s.ownQueue ?? []))
    const isOwnQueued = (r: SyncRecord) => ownQueue.has(r.entity_type)
    for (const a of answers) {
      const types = a.s.ownQueue ?? []
      if (!a.store || !a.s.afterPush || types.length === 0) continue
      run.remoteApplies++
      try {
        await a.s.afterPush(done.filter((r) => types.includes(r.entity_type)), queuedBefore)
      } catch {
        /* the source keeps its queue until the next push */
      } finally {
        run.remoteApplies--
      }
    }
    try {
      await queue.dequeueSync(done.filter((r) => !isOwnQueued(r)), queuedBefore)
    } catch (err) {
      log.warn('[Sync] could not clean up the queue:', errorText(err))
    }
    const again = [...rejected]
    const tombs = again.filter((o) => o.tombstone).map((o) => ({ entityType: o.rec.entity_type, entityId: o.rec.entity_id }))
    if (tombs.length > 0) await queue.recordTombstones(tombs).catch((err: unknown) => log.warn('[Sync] could not keep the rejected tombstones:', errorText(err)))
    const byType = new Map<string, string[]>()
    for (const o of again) {
      if (o.tombstone || isOwnQueued(o.rec)) continue
      byType.set(o.rec.entity_type, [...(byType.get(o.rec.entity_type) ?? []), o.rec.entity_id])
    }
    for (const [type, ids] of byType) await queue.enqueueSync(type, ids)
  }

  // ---- pull ------------------------------------------------------------------

  return { push, gatherAndPush }
}

export type Gather = ReturnType<typeof createGather>
