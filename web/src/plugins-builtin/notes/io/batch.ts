// Batches of notes and notebooks handed in by plugins ("notes:import") and by
// the Apple Notes import: checked as a whole before anything is written, then
// applied through a notes service a chunk of notes per transaction.
import { _syncHandlerRegistry } from '@/services/sync/records'
import { plainText } from '@/services/text'
import type { DuplicateMode, ImportedNote, NoteService } from '../service'
import { errorText } from '@/services/errors'
import { countWords, MAX_TAGS_PER_NOTE, noteExcerpt, sanitizeHtml } from '../text'
import { chunks, marks, newId } from '../../rows'
import { IMPORT_CHUNK, insertNoteStatements, loadTagIds, queueStatement, writeChunk, type Statement } from './noteRows'

export const MAX_IMPORT_NOTES = 5000
export const MAX_IMPORT_NOTEBOOKS = 2000
export const MAX_NOTE_HTML = 5242880
export const MAX_IMPORT_TITLE = 500
export const MAX_NOTEBOOK_NAME = 200
export const MAX_IMPORT_TAGS = 20
export const MAX_IMPORT_TAG = 100

const ID = /^[A-Za-z0-9-]{8,64}$/

export interface BatchNotebook {
  id: string
  name: string
  parentId: string | null
}

export interface Batch {
  notes: ImportedNote[]
  notebooks: BatchNotebook[]
  duplicate: DuplicateMode
}

export interface BatchResult {
  results: { id: string; title: string; status: 'added' | 'updated' | 'skipped' | 'error'; error?: string }[]
  notebookIds: string[]
}

export type Checked<T> = { ok: true; value: T } | { ok: false; error: string }

const isId = (v: unknown): v is string => typeof v === 'string' && ID.test(v)
const cut = (s: string, n: number) => Array.from(s).slice(0, n).join('')
const obj = (v: unknown): Record<string, unknown> => (typeof v === 'object' && v !== null ? (v as Record<string, unknown>) : {})

/** The batch normalised, or the message of the first failed check: one bad entry refuses the whole batch. */
export function validateBatch(input: unknown): Checked<Batch> {
  const b = obj(input)
  if (!Array.isArray(b.notes)) return { ok: false, error: 'importBatch: thiếu danh sách notes' }
  if (b.notes.length > MAX_IMPORT_NOTES) return { ok: false, error: `importBatch: tối đa ${MAX_IMPORT_NOTES} ghi chú mỗi lần` }
  const notebooks: BatchNotebook[] = []
  for (const raw of (Array.isArray(b.notebooks) ? b.notebooks : []).slice(0, MAX_IMPORT_NOTEBOOKS)) {
    const nb = obj(raw)
    if (!isId(nb.id)) return { ok: false, error: 'importBatch: id sổ không hợp lệ' }
    const name = cut(typeof nb.name === 'string' ? nb.name.trim() : '', MAX_NOTEBOOK_NAME)
    notebooks.push({ id: nb.id, name: name === '' ? 'Untitled' : name, parentId: isId(nb.parentId) ? nb.parentId : null })
  }
  const notes: ImportedNote[] = []
  for (const raw of b.notes) {
    const n = obj(raw)
    if (!isId(n.id)) return { ok: false, error: 'importBatch: id ghi chú không hợp lệ' }
    const html = typeof n.html === 'string' ? n.html : plainText(n.html)
    if (html.length > MAX_NOTE_HTML) return { ok: false, error: 'importBatch: ghi chú quá lớn (tối đa 5 MB)' }
    const note: ImportedNote = {
      id: n.id,
      title: cut(typeof n.title === 'string' ? n.title : '', MAX_IMPORT_TITLE),
      html,
      notebookId: isId(n.notebookId) ? n.notebookId : null,
      pinned: n.pinned === true,
      tags: (Array.isArray(n.tags) ? n.tags : []).slice(0, MAX_IMPORT_TAGS).map((x) => cut(String(x), MAX_IMPORT_TAG)),
    }
    if (typeof n.createdAt === 'string') note.createdAt = n.createdAt
    if (typeof n.updatedAt === 'string') note.updatedAt = n.updatedAt
    notes.push(note)
  }
  const duplicate: DuplicateMode = b.duplicate === 'overwrite' || b.duplicate === 'keep_both' ? b.duplicate : 'skip'
  return { ok: true, value: { notes, notebooks, duplicate } }
}

function isoOf(v: unknown): string | null {
  if (v === null || v === undefined || v === '') return null
  const ms = typeof v === 'number' ? v : Date.parse(plainText(v))
  return Number.isFinite(ms) ? new Date(ms).toISOString() : null
}

/**
 * Writes a checked batch: the notebooks in order, then the notes a chunk at a
 * time, each chunk in one transaction. A note that fails before it is written
 * is reported and the others go on; a chunk the database refuses reports
 * each of its notes with that error.
 */
export async function applyImportBatch(service: NoteService, batch: Batch, opts: { onProgress?: (done: number, total: number) => void } = {}): Promise<BatchResult> {
  const notebookIds: string[] = []
  for (const nb of batch.notebooks) notebookIds.push(await service.importNotebook(nb.id, nb.name, nb.parentId))
  const results: BatchResult['results'] = []
  const tags = await loadTagIds(service)
  const written = new Set<string>()
  let done = 0
  for (const part of chunks(batch.notes, IMPORT_CHUNK)) {
    const ids = [...new Set(part.map((n) => n.id))]
    const stored = new Set((await service.ctx.db.query(`SELECT id FROM notes WHERE id IN (${marks(ids.length)})`, ids)).map((r) => String(r.id)))
    const shared: Statement[] = []
    const made = new Set<string>()
    const groups: Statement[][] = []
    const slots: BatchResult['results'] = []
    const inChunk: number[] = []
    for (const note of part) {
      const title = note.title ?? ''
      try {
        const nowMs = Date.now()
        const now = new Date(nowMs).toISOString()
        const givenAt = isoOf(note.updatedAt)
        const updated = givenAt !== null && Date.parse(givenAt) < nowMs ? givenAt : now
        const html = await sanitizeHtml(note.html ?? '')
        const exists = stored.has(note.id) || written.has(note.id)
        if (exists && batch.duplicate === 'skip') {
          slots.push({ id: note.id, title, status: 'skipped' })
          continue
        }
        const noteTags = tags.idsFor((note.tags ?? []).slice(0, MAX_TAGS_PER_NOTE), made, shared)
        const statements: Statement[] = []
        if (exists && batch.duplicate === 'overwrite') {
          if (stored.has(note.id)) await service.versions.snapshot(note.id, 'before_remote')
          statements.push({
            sql: 'UPDATE notes SET title = ?, content = ?, notebook_id = ?, is_deleted = 0, deleted_at = NULL, updated_at = ?, word_count = ?, excerpt = ? WHERE id = ?',
            params: [title, html, note.notebookId ?? null, updated, countWords(html), noteExcerpt(html), note.id],
          })
          for (const tagId of noteTags) statements.push({ sql: 'INSERT OR IGNORE INTO note_tags (note_id, tag_id) VALUES (?, ?)', params: [note.id, tagId] })
          statements.push(queueStatement(note.id))
          slots.push({ id: note.id, title, status: 'updated' })
        } else {
          const id = exists ? newId() : note.id
          statements.push(
            ...insertNoteStatements(
              { id, notebookId: note.notebookId ?? null, title, html, pinned: note.pinned === true, createdAt: isoOf(note.createdAt) ?? now, updatedAt: updated },
              noteTags,
            ),
          )
          written.add(id)
          slots.push({ id, title, status: 'added' })
        }
        groups.push(statements)
        inChunk.push(slots.length - 1)
      } catch (err) {
        slots.push({ id: note.id, title, status: 'error', error: errorText(err) })
      }
    }
    const errors = await writeChunk(service, shared, groups)
    errors.forEach((error, k) => {
      const i = inChunk[k]!
      if (error !== null) slots[i] = { id: slots[i]!.id, title: slots[i]!.title, status: 'error', error }
    })
    results.push(...slots)
    done += part.length
    opts.onProgress?.(done, batch.notes.length)
  }
  return { results, notebookIds }
}

/** Asks the notes views to reload, as a sync pull of notes and notebooks would; their errors are ignored. */
export async function reloadNotesViews(): Promise<void> {
  for (const type of ['notes', 'notebooks']) {
    try {
      await _syncHandlerRegistry.get(type)?.reload()
    } catch {
      /* a view that cannot reload now reloads on its next visit */
    }
  }
}

/** Checks and writes a batch of another plugin or of the Apple Notes import; a refused batch throws its message. */
export async function importNotesBatch(
  service: NoteService,
  input: unknown,
  opts: { reload?: boolean; onProgress?: (done: number, total: number) => void } = {},
): Promise<BatchResult> {
  const checked = validateBatch(input)
  if (!checked.ok) throw new Error(checked.error)
  const result = await applyImportBatch(service, checked.value, { onProgress: opts.onProgress })
  if (opts.reload !== false) await reloadNotesViews()
  return result
}
