// The notes' side of sync: which notes and notebooks a push carries and in
// which record form, and the handlers that apply records of other devices.
// Tags travel by name inside the note record; word counts and excerpts never
// leave the device.
import { localRowHasValues, registerSyncHandler, requeueIfFieldsMissing, toSyncRecord, type SyncRecord } from '@/services/sync/records'
import { NOTES_PURGED_ENTITY, type NoteService } from './service'
import { str } from './db'
import { notesSyncBatch } from './syncBatch'

type Row = Record<string, unknown>
const orNull = (v: unknown) => (v === null || v === undefined || v === '' ? null : v)

export function noteRecord(row: Row, tags: string[]): SyncRecord {
  const deleted = Number(row.is_deleted) === 1
  const payload = {
    id: str(row.id),
    notebook_id: orNull(row.notebook_id),
    title: str(row.title),
    content: str(row.content),
    is_pinned: Number(row.is_pinned) === 1 ? 1 : 0,
    is_deleted: deleted ? 1 : 0,
    deleted_at: orNull(row.deleted_at),
    created_at: str(row.created_at),
    updated_at: str(row.updated_at),
    color: orNull(row.color),
    tags,
  }
  return toSyncRecord('notes', payload.id, payload, payload.updated_at, deleted ? str(row.deleted_at) : null)
}

/** A notebook's change time for sync: updated_at, else created_at, else now (only texts beginning with "20" count). */
export function notebookUpdatedAt(row: Row): string {
  const u = str(row.updated_at)
  if (u.startsWith('20')) return u
  const c = str(row.created_at)
  return c.startsWith('20') ? c : new Date().toISOString()
}

export function notebookRecord(row: Row): SyncRecord {
  const updated = notebookUpdatedAt(row)
  const payload = {
    id: str(row.id),
    name: str(row.name),
    parent_id: orNull(row.parent_id),
    sort_order: Number(row.sort_order ?? 0) || 0,
    created_at: str(row.created_at),
    updated_at: updated,
    deleted_at: orNull(row.deleted_at),
  }
  return toSyncRecord('notebooks', payload.id, payload, updated, str(row.deleted_at) || null)
}

/** The queued notes and notebooks, the notes changed since `sinceMs` and every notebook, as records (notes first). */
export async function collectSyncRecords(service: NoteService, sinceMs = 0): Promise<SyncRecord[]> {
  const [queuedNotes, queuedNotebooks, changedNotes, notebooks] = await Promise.all([
    service.getQueuedNotesForSync(),
    service.getQueuedNotebooksForSync(),
    service.getNotesForSync(sinceMs),
    service.getNotebooksForSync(),
  ])
  const notes = new Map<string, Row>()
  for (const r of [...changedNotes, ...queuedNotes]) notes.set(str(r.id), r)
  const books = new Map<string, Row>()
  for (const r of [...notebooks, ...queuedNotebooks]) books.set(str(r.id), r)
  const tagNames = await service.getTagNamesForNotes([...notes.keys()])
  return [...[...notes.values()].map((r) => noteRecord(r, tagNames.get(str(r.id)) ?? [])), ...[...books.values()].map(notebookRecord)]
}

/** Registers the handlers of notes, purged notes and notebooks with the sync engine. */
export function registerNotesSyncHandlers(service: NoteService, reload: { list: () => void; trash: () => void }): void {
  const db = service.ctx.db
  const requeue = async (id: string, record: Row): Promise<void> => {
    await requeueIfFieldsMissing('notebooks', id, record, ['parent_id'], localRowHasValues(db, 'notebooks', id), async (type, rowId) =>
      db.execute('INSERT OR REPLACE INTO sync_queue (entity_type, entity_id, queued_at) VALUES (?, ?, ?)', [type, rowId, new Date().toISOString()]),
    )
  }
  registerSyncHandler('notes', {
    upsert: (obj) => service.upsertFromRemote(obj),
    softDelete: (id, ms) => service.softDeleteFromRemote(id, ms),
    reload: () => reload.list(),
    batch: notesSyncBatch(service, noteRecord),
  })
  registerSyncHandler(NOTES_PURGED_ENTITY, {
    upsert: () => undefined,
    softDelete: (id) => service.purgeFromRemote(id),
    reload: () => {
      reload.list()
      reload.trash()
    },
  })
  registerSyncHandler('notebooks', {
    upsert: (obj) => service.upsertNotebookFromRemote(obj, requeue),
    softDelete: (id, ms) => service.upsertNotebookFromRemote({ id, deleted_at: new Date(ms).toISOString() }, requeue),
    reload: () => reload.list(),
  })
}
