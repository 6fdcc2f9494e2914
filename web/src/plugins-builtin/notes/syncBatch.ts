// The notes' batch road for pulled records: one read of a chunk's notes
// (their change columns, tags and queue entries), then one transaction that
// writes every note of the chunk as `upsertFromRemote` and
// `softDeleteFromRemote` would one at a time, each statement of a note made
// only while the note still holds the change columns read, so that an edit
// made here meanwhile is never overwritten (the engine brings the record
// again at its next run).
import { groupWriter, readStampedRows, stampGuard, type BatchItem, type LocalRow, type SyncBatchHandler, type SyncRecord } from '@/services/sync/records'
import { chunks, marks } from '../rows'
import { str } from './db'
import { REMOTE_NOTE_COLUMNS, remoteNoteRow, type NoteService } from './service'
import { MAX_TAGS_PER_NOTE, normalizeTagName, sanitizeHtml } from './text'

type Row = Record<string, unknown>
interface Statement {
  sql: string
  params: unknown[]
}

/** The change columns of a note: an edit, a move to the trash and a restore each change them. */
const STAMP = "coalesce(updated_at, '') || '|' || coalesce(deleted_at, '') || '|' || coalesce(is_deleted, '')"
const GUARD = stampGuard('notes', STAMP)
const QUEUE_BATCH = 400


async function queuedNotes(service: NoteService, ids: string[]): Promise<Set<string>> {
  const out = new Set<string>()
  for (const batch of chunks(ids, QUEUE_BATCH)) {
    const rows = await service.ctx.db.query(`SELECT entity_id FROM sync_queue WHERE entity_type = 'notes' AND entity_id IN (${marks(batch.length)})`, batch)
    for (const r of rows) out.add(str(r.entity_id))
  }
  return out
}

/** Contents sanitised ahead (by `prepare`) that this many notes may hold before they are dropped: about two pages of a pull. */
const AHEAD_LIMIT = 500
/** Time the sanitising ahead works before it lets the page's other work run (ms). */
const AHEAD_SLICE_MS = 8

/**
 * Contents sanitised ahead, by their text before: each taken once by the
 * write of its note. What is not there is sanitised at the write; the
 * output is the sanitiser's own in either case.
 */
type Sanitised = Map<string, string>

/** Resolves in a task of its own (after the answers already waiting), through a message port rather than a timer. */
function nextTask(): Promise<void> {
  return new Promise((resolve) => {
    const ch = new MessageChannel()
    ch.port1.onmessage = () => {
      ch.port1.close()
      resolve()
    }
    ch.port2.postMessage(null)
  })
}

/** The statements of one pulled note, its row written last; null when the note needs no write. */
async function upsertStatements(
  service: NoteService,
  obj: Row,
  local: LocalRow | undefined,
  now: string,
  atMs: number,
  ahead: Sanitised,
): Promise<Statement[] | null> {
  const id = str(obj.id)
  const resolved = obj.__sync_resolved === true
  // A newer local row wins over a record the engine did not resolve (one without a version).
  if (obj.updated_at && !resolved && local && str(local.row.updated_at) > str(obj.updated_at)) return null
  const guard = [id, local?.stamp ?? null]
  const raw = str(obj.content)
  const done = ahead.get(raw)
  if (done !== undefined) ahead.delete(raw)
  const content = done ?? (await sanitizeHtml(raw))
  const title = str(obj.title)
  // A note not here yet has no version to take (and should one appear meanwhile, the guard stops its write).
  const out: Statement[] = local ? [service.versions.beforeRemoteStatement(id, title, content, atMs, ` AND ${GUARD}`, guard)] : []
  if (Array.isArray(obj.tags)) {
    const incoming = obj.tags.map((n) => normalizeTagName(str(n))).filter((n) => n !== '')
    const had = resolved ? [] : ((local?.row.sync_tags as string[] | undefined) ?? [])
    const names = [...new Set([...had, ...incoming])].slice(0, MAX_TAGS_PER_NOTE)
    for (const name of names) out.push({ sql: `INSERT OR IGNORE INTO tags (id, name) SELECT ?, ? WHERE ${GUARD}`, params: [crypto.randomUUID(), name, ...guard] })
    out.push({ sql: `DELETE FROM note_tags WHERE note_id = ? AND ${GUARD}`, params: [id, ...guard] })
    for (const name of names) {
      out.push({ sql: `INSERT OR IGNORE INTO note_tags (note_id, tag_id) SELECT ?, id FROM tags WHERE name = ? AND ${GUARD}`, params: [id, name, ...guard] })
    }
  }
  out.push({
    sql: `INSERT OR REPLACE INTO notes (${REMOTE_NOTE_COLUMNS}) SELECT ${marks(REMOTE_NOTE_COLUMNS.split(',').length)} WHERE ${GUARD}`,
    params: [...remoteNoteRow(id, obj, title, content, now), ...guard],
  })
  return out
}

/** The batch road of the "notes" records; `recordOf` is the notes source's record form of a row. */
export function notesSyncBatch(service: NoteService, recordOf: (row: Row, tags: string[]) => SyncRecord): SyncBatchHandler {
  const db = service.ctx.db
  const ahead: Sanitised = new Map()
  return {
    async prepare(objects) {
      if (ahead.size > AHEAD_LIMIT) ahead.clear()
      let since = performance.now()
      for (const obj of objects) {
        const raw = str(obj.content)
        if (!ahead.has(raw)) ahead.set(raw, await sanitizeHtml(raw))
        // The sanitising goes in slices, so the answers of the page being written are taken up meanwhile.
        if (performance.now() - since >= AHEAD_SLICE_MS) {
          await nextTask()
          since = performance.now()
        }
      }
    },

    async readLocal(ids, sinceMs) {
      const rows = await readStampedRows(db, 'notes', STAMP, ids)
      const present = [...rows.keys()]
      const [tags, queued] = await Promise.all([service.getTagNamesForNotes(present), queuedNotes(service, present)])
      const since = sinceMs === null ? null : new Date(sinceMs).toISOString()
      const out = new Map<string, LocalRow>()
      for (const [id, row] of rows) {
        const names = tags.get(id) ?? []
        // As the notes source gathers: changed after the time, put in the trash after it, or queued.
        const changed =
          since !== null && (str(row.updated_at) > since || (Number(row.is_deleted) === 1 && str(row.deleted_at) > since) || queued.has(id))
        out.set(id, { stamp: str(row.sync_stamp), record: changed ? recordOf(row, names) : null, row: { ...row, sync_tags: names } })
      }
      return out
    },

    async writeBatch(items: BatchItem[], local) {
      const written = new Set<string>()
      /** The notes whose statements were handed to the writer, in its order; each note's row is written last (what tells whether it was). */
      const sent: string[] = []
      // Each part goes out while the notes after it are sanitised.
      const writer = groupWriter(db)
      const add = (id: string, statements: Statement[]): void => {
        sent.push(id)
        writer.add(statements)
      }
      const now = new Date().toISOString()
      const atMs = Date.now()
      try {
        for (const it of items) {
          const l = local.get(it.id)
          if (it.obj === null) {
            // A note that is not here has nothing to move to the trash.
            if (!l) written.add(it.id)
            else add(it.id, [{ sql: `UPDATE notes SET is_deleted = 1, deleted_at = ? WHERE id = ? AND ${STAMP} IS ?`, params: [new Date(it.deletedAt ?? atMs).toISOString(), it.id, l.stamp] }])
            continue
          }
          const own = await upsertStatements(service, { ...it.obj, id: it.id }, l, now, atMs, ahead)
          if (own === null) written.add(it.id)
          else add(it.id, own)
        }
      } catch (err) {
        // The parts already sent end before the failure is answered (the engine then writes the notes one by one).
        await writer.finish().catch(() => null)
        throw err
      }
      const changed = await writer.finish()
      if (sent.length === 0) return { written, requeued: new Set<string>() }
      service.versions.schedulePrune()
      sent.forEach((id, i) => {
        if (Number(changed[i]!.at(-1) ?? 0) > 0) written.add(id)
      })
      return { written, requeued: new Set<string>() }
    },
  }
}
