// The one gateway to the notes tables: every read, write, sync application
// and import of notes, notebooks and tags goes through a NoteService on a
// plugin context of the notes plugin (tables named bare, kept in the plugin's
// own namespace by the native side).
import { t } from '@/i18n'
import { recordTombstones } from '@/services/sync/queue'
import { nullableStr, str, type NotesDb } from './db'
import { NoteVersions } from './versions'
import { NoteDrafts } from './drafts'
import { countWords, MAX_TAGS_PER_NOTE, noteExcerpt, normalizeTagName, sanitizeHtml, LIST_HEAD_CHARS } from './text'
import { errorText } from '@/services/errors'
import { chunks, given, marks, newId, nowIso, updateSets } from '../rows'

export { MAX_TAGS_PER_NOTE, MAX_TAG_LENGTH, NOTE_EXCERPT_CHARS, LIST_HEAD_CHARS, sanitizeHtml, filterStyle, noteExcerpt, normalizeTagName } from './text'

export { notesMigrations } from './migrations'

export const NOTES_PLUGIN_ID = 'com.zelk.notes'
export const NOTES_PURGED_ENTITY = 'notes_purged'
export const UNFILED_NOTEBOOK_ID = '__unfiled__'
export const FTS_MAX_HITS = 500
const BACKFILL_BATCH = 200
const DELETE_BATCH = 400

export type NoteSort = 'updated' | 'created' | 'title' | 'words'

export interface Note {
  id: string
  notebookId: string | null
  title: string
  content: string
  excerpt: string
  isPinned: boolean
  isDeleted: boolean
  deletedAt: string | null
  createdAt: string
  updatedAt: string
  color: string | null
  wordCount: number
  contentLoaded: boolean
}

export interface Notebook {
  id: string
  name: string
  parentId: string | null
  sortOrder: number
  createdAt: string
  updatedAt: string
  deletedAt: string | null
  noteCount: number
}

export interface Tag {
  id: string
  name: string
}

export interface ImportedNote {
  id: string
  title: string
  html: string
  notebookId?: string | null
  createdAt?: string | number | null
  updatedAt?: string | number | null
  pinned?: boolean
  tags?: string[]
}

export type DuplicateMode = 'skip' | 'overwrite' | 'keep_both'

/** The share links' side that permanent deletion needs; the links themselves come with the account. */
export interface NoteShareManager {
  revokeForNotes(noteIds: string[]): Promise<void>
}

const noShares: NoteShareManager = { revokeForNotes: async () => {} }

type Row = Record<string, unknown>

/** The columns of the notes row a pulled note writes, one by one or in a chunk. */
export const REMOTE_NOTE_COLUMNS = 'id, notebook_id, title, content, is_pinned, is_deleted, deleted_at, created_at, updated_at, color, word_count, excerpt'

/** The values of that row, in the columns' order, from a pulled record and its sanitised content. */
export function remoteNoteRow(id: string, record: Row, title: string, content: string, now: string): unknown[] {
  return [
    id,
    nullableStr(record.notebook_id),
    title,
    content,
    record.is_pinned ? 1 : 0,
    record.is_deleted ? 1 : 0,
    nullableStr(record.deleted_at),
    str(record.created_at) || now,
    str(record.updated_at) || now,
    nullableStr(record.color),
    countWords(content),
    noteExcerpt(content),
  ]
}

const LIST_COLS = 'id, notebook_id, title, is_pinned, is_deleted, deleted_at, created_at, updated_at, color, word_count, excerpt'
const SORT_KEYS: Record<NoteSort, string> = {
  updated: 'updated_at DESC',
  created: 'created_at DESC',
  title: 'title COLLATE NOCASE ASC',
  words: 'word_count DESC',
}
/** The sort column of each order (as the list index and ORDER BY name it) and whether it runs newest or largest first. */
const KEYSET: Record<NoteSort, { col: string; desc: boolean; of: (n: Note) => string | number }> = {
  updated: { col: 'updated_at', desc: true, of: (n) => n.updatedAt },
  created: { col: 'created_at', desc: true, of: (n) => n.createdAt },
  title: { col: 'title COLLATE NOCASE', desc: false, of: (n) => n.title },
  words: { col: 'COALESCE(word_count, 0)', desc: true, of: (n) => n.wordCount },
}

/** A row's place in the list: its pinned group, its value of the sort column and its id. */
export interface NoteKey {
  pinned: boolean
  value: string | number
  id: string
}

/** The place of a listed note in a sort, to read the rows after or before it. */
export function noteKey(n: Note, sort: NoteSort): NoteKey {
  return { pinned: n.isPinned, value: (KEYSET[sort] ?? KEYSET.updated).of(n), id: n.id }
}

const UNFILED_SQL = "(notebook_id IS NULL OR notebook_id = '' OR notebook_id NOT IN (SELECT id FROM notebooks WHERE deleted_at IS NULL))"


/** An ISO text of a time given as text or Unix ms, or null when it does not parse. */
function isoOf(v: unknown): string | null {
  if (v === null || v === undefined || v === '') return null
  const ms = typeof v === 'number' ? v : Date.parse(str(v))
  return Number.isFinite(ms) ? new Date(ms).toISOString() : null
}

export function mapNotebook(r: Row, withCount = true): Notebook {
  const parent = str(r.parent_id)
  return {
    id: str(r.id),
    name: str(r.name),
    parentId: parent === '' ? null : parent,
    sortOrder: Number(r.sort_order ?? 0),
    createdAt: str(r.created_at),
    updatedAt: str(r.updated_at) || str(r.created_at),
    deletedAt: nullableStr(r.deleted_at),
    noteCount: withCount ? Number(r.note_count ?? 0) : 0,
  }
}

export class NoteService {
  readonly versions: NoteVersions
  readonly drafts: NoteDrafts
  shares: NoteShareManager

  constructor(
    readonly ctx: NotesDb,
    shares: NoteShareManager = noShares,
  ) {
    this.versions = new NoteVersions(ctx)
    this.drafts = new NoteDrafts(ctx)
    this.shares = shares
  }

  private get db() {
    return this.ctx.db
  }

  private async queue(entityType: 'notes' | 'notebooks', ids: string | string[]): Promise<void> {
    const list = Array.isArray(ids) ? ids : [ids]
    const now = nowIso()
    for (const batch of chunks(list, DELETE_BATCH)) {
      await this.db.execute(
        `INSERT OR REPLACE INTO sync_queue (entity_type, entity_id, queued_at) VALUES ${batch.map(() => '(?, ?, ?)').join(', ')}`,
        batch.flatMap((id) => [entityType, id, now]),
      )
    }
  }

  // ---- notes ----------------------------------------------------------------

  mapNote(r: Row): Note {
    const loaded = typeof r.content === 'string'
    const content = loaded ? (r.content as string) : ''
    return {
      id: str(r.id),
      notebookId: nullableStr(r.notebook_id),
      title: str(r.title),
      content,
      excerpt: loaded ? noteExcerpt(content) : str(r.excerpt),
      isPinned: Number(r.is_pinned) === 1 || r.is_pinned === true,
      isDeleted: Number(r.is_deleted) === 1 || r.is_deleted === true,
      deletedAt: nullableStr(r.deleted_at),
      createdAt: str(r.created_at),
      updatedAt: str(r.updated_at),
      color: nullableStr(r.color),
      wordCount: Number(r.word_count ?? 0) || 0,
      contentLoaded: loaded,
    }
  }

  listCols(): string {
    return LIST_COLS
  }

  async getTotalNotesCount(notebookId?: string | null): Promise<number> {
    const rows = notebookId
      ? await this.db.query<{ n: number }>('SELECT COUNT(*) AS n FROM notes WHERE is_deleted = 0 AND notebook_id = ?', [notebookId])
      : await this.db.query<{ n: number }>('SELECT COUNT(*) AS n FROM notes WHERE is_deleted = 0')
    return Number(rows[0]?.n ?? 0)
  }

  /** List rows fill in a missing excerpt once, from the head of their content, without counting as a change. */
  private async withExcerpts(rows: Row[]): Promise<Note[]> {
    const missing = rows.filter((r) => r.excerpt === null || r.excerpt === undefined)
    if (missing.length > 0) {
      try {
        for (const batch of chunks(missing.map((r) => str(r.id)), BACKFILL_BATCH)) {
          const heads = await this.db.query<{ id: string; head: string }>(
            `SELECT id, substr(content, 1, ${LIST_HEAD_CHARS}) AS head FROM notes WHERE id IN (${marks(batch.length)})`,
            batch,
          )
          const byId = new Map(heads.map((h) => [h.id, noteExcerpt(str(h.head), true)]))
          // One transaction for the batch: a bridge call (and a change notice) per row made each page of
          // rows written without excerpts cost a hundred round trips while the list scrolled.
          const updates: { sql: string; params: unknown[] }[] = []
          for (const r of missing) {
            const ex = byId.get(str(r.id))
            if (ex === undefined) continue
            updates.push({ sql: 'UPDATE notes SET excerpt = ? WHERE id = ?', params: [ex, r.id] })
            r.excerpt = ex
          }
          if (updates.length > 0) await this.db.executeBatch(updates)
        }
      } catch (err) {
        this.ctx.logger.warn(`Could not fill note excerpts: ${errorText(err)}`)
      }
    }
    return rows.map((r) => this.mapNote(r))
  }

  /** The live notes of a scope: all (null), the unfiled ones, or the given notebooks. */
  private scopeWhere(scope?: string | string[] | null): { where: string; params: unknown[] } {
    if (scope === UNFILED_NOTEBOOK_ID) return { where: `is_deleted = 0 AND ${UNFILED_SQL}`, params: [] }
    const ids = scope === null || scope === undefined ? [] : Array.isArray(scope) ? scope : [scope]
    if (ids.length === 0) return { where: 'is_deleted = 0', params: [] }
    return { where: `is_deleted = 0 AND notebook_id IN (${marks(ids.length)})`, params: [...ids] }
  }

  async getAllNotes(scope?: string | string[] | null, limit = 100, offset = 0, sort: string = 'updated'): Promise<Note[]> {
    const key = SORT_KEYS[sort as NoteSort] ?? SORT_KEYS.updated
    const { where, params } = this.scopeWhere(scope)
    const rows = await this.db.query(`SELECT ${LIST_COLS} FROM notes WHERE ${where} ORDER BY is_pinned DESC, ${key}, id ASC LIMIT ? OFFSET ?`, [
      ...params,
      limit,
      offset,
    ])
    return this.withExcerpts(rows)
  }

  /**
   * A page of the list in its order (pinned first, then the sort, then id),
   * read from a row's place rather than by counting rows: the `limit` rows
   * after `from` (the first page when null), or with `backward` the rows just
   * before it, still in list order. Each pinned group is read on its own so
   * that the sort column's range is a seek on the list index, not a scan.
   */
  async getNotesPage(scope: string | string[] | null, sort: NoteSort, from: NoteKey | null, limit: number, backward = false): Promise<Note[]> {
    const order = KEYSET[sort] ?? KEYSET.updated
    const { where, params } = this.scopeWhere(scope)
    // The pinned groups in the direction of travel: forward from the cursor's group down to the unpinned.
    const groups = from === null ? [1, 0] : backward ? (from.pinned ? [1] : [0, 1]) : from.pinned ? [1, 0] : [0]
    const out: Row[] = []
    for (const pinned of groups) {
      const left = limit - out.length
      if (left <= 0) break
      const sameGroup = from !== null && (from.pinned ? 1 : 0) === pinned
      // Forward runs with the order; backward against it. `op` steps past the cursor's sort value.
      const ahead = order.desc !== backward
      const op = ahead ? '<' : '>'
      const dir = (desc: boolean) => (desc ? 'DESC' : 'ASC')
      let cond = `${where} AND is_pinned = ?`
      const args: unknown[] = [...params, pinned]
      if (sameGroup) {
        cond += ` AND (${order.col} ${op} ? OR (${order.col} = ? AND id ${backward ? '<' : '>'} ?))`
        args.push(from.value, from.value, from.id)
      }
      const rows = await this.db.query(
        `SELECT ${LIST_COLS} FROM notes WHERE ${cond} ORDER BY ${order.col} ${dir(order.desc !== backward)}, id ${dir(backward)} LIMIT ?`,
        [...args, left],
      )
      out.push(...rows)
    }
    if (backward) out.reverse()
    return this.withExcerpts(out)
  }

  async getNotesByTag(tagId: string): Promise<Note[]> {
    const rows = await this.db.query(
      `SELECT ${LIST_COLS} FROM notes WHERE is_deleted = 0 AND id IN (SELECT note_id FROM note_tags WHERE tag_id = ?)
       ORDER BY is_pinned DESC, updated_at DESC, id ASC`,
      [tagId],
    )
    return this.withExcerpts(rows)
  }

  async getNoteById(id: string): Promise<Note | null> {
    const rows = await this.db.query('SELECT * FROM notes WHERE id = ?', [id])
    return rows[0] ? this.mapNote(rows[0]) : null
  }

  async searchNotes(query: string): Promise<Note[]> {
    try {
      const hits = await this.db.ftsSearch<{ id: string }>('notes', ['title', 'content'], ['id'], query, {
        filter: { is_deleted: 0 },
        limit: FTS_MAX_HITS,
      })
      if (hits.length === 0) return []
      const ids = hits.map((h) => str(h.id))
      const rows: Row[] = []
      for (const batch of chunks(ids, DELETE_BATCH)) rows.push(...(await this.db.query(`SELECT ${LIST_COLS} FROM notes WHERE id IN (${marks(batch.length)})`, batch)))
      const byId = new Map(rows.map((r) => [str(r.id), r]))
      return this.withExcerpts(ids.map((id) => byId.get(id)).filter((r): r is Row => r !== undefined))
    } catch {
      return this.searchNotesLike(query)
    }
  }

  async searchNotesLike(query: string): Promise<Note[]> {
    const like = `%${query.toLowerCase()}%`
    const rows = await this.db.query(
      `SELECT ${LIST_COLS} FROM notes WHERE is_deleted = 0 AND (lower(title) LIKE ? OR lower(content) LIKE ?) ORDER BY updated_at DESC`,
      [like, like],
    )
    return this.withExcerpts(rows)
  }

  async createNote(input: { title: string; content?: string; notebookId?: string | null }): Promise<Note> {
    const note = await this.newNote(input)
    await this.insertNote(note)
    return note
  }

  /** A new note as it will be stored (its content through the note HTML policy), not yet written. */
  async newNote(input: { title: string; content?: string; notebookId?: string | null }): Promise<Note> {
    const now = nowIso()
    const content = await sanitizeHtml(input.content ?? '')
    return {
      id: newId(),
      notebookId: input.notebookId ?? null,
      title: input.title,
      content,
      excerpt: noteExcerpt(content),
      isPinned: false,
      isDeleted: false,
      deletedAt: null,
      createdAt: now,
      updatedAt: now,
      color: null,
      wordCount: 0,
      contentLoaded: true,
    }
  }

  /** Writes a note made by `newNote`. */
  async insertNote(note: Note): Promise<void> {
    await this.db.execute(
      'INSERT INTO notes (id, notebook_id, title, content, is_pinned, is_deleted, created_at, updated_at, excerpt) VALUES (?, ?, ?, ?, 0, 0, ?, ?, ?)',
      [note.id, note.notebookId, note.title, note.content, note.createdAt, note.updatedAt, note.excerpt],
    )
    await this.queue('notes', note.id)
  }

  /** Writes the given fields; content passes the note HTML policy first, whoever wrote it. */
  async updateNote(id: string, fields: { title?: string; content?: string; notebookId?: string | null; isPinned?: boolean }): Promise<void> {
    const now = nowIso()
    const content = fields.content === undefined ? undefined : await sanitizeHtml(fields.content)
    const s = updateSets(now, [
      ['title', fields.title],
      ['content', content],
      ['word_count', given(content, countWords)],
      ['excerpt', given(content, noteExcerpt)],
      ['notebook_id', fields.notebookId],
      ['is_pinned', given(fields.isPinned, (p) => (p ? 1 : 0))],
    ])
    await this.db.execute(`UPDATE notes SET ${s.sql} WHERE id = ?`, [...s.params, id])
    await this.queue('notes', id)
  }

  async setNoteColor(id: string, color: string | null): Promise<void> {
    await this.db.execute('UPDATE notes SET color = ?, updated_at = ? WHERE id = ?', [color, nowIso(), id])
    await this.queue('notes', id)
  }

  async deleteNote(id: string): Promise<void> {
    const now = nowIso()
    await this.db.execute('UPDATE notes SET is_deleted = 1, deleted_at = ?, updated_at = ? WHERE id = ?', [now, now, id])
    await this.queue('notes', id)
  }

  async restoreNote(id: string): Promise<void> {
    await this.db.execute('UPDATE notes SET is_deleted = 0, deleted_at = NULL, updated_at = ? WHERE id = ?', [nowIso(), id])
    await this.queue('notes', id)
  }

  async listTrashed(): Promise<Note[]> {
    const rows = await this.db.query('SELECT * FROM notes WHERE is_deleted = 1 ORDER BY deleted_at DESC')
    return rows.map((r) => this.mapNote(r))
  }

  private async revokeShares(ids: string[]): Promise<void> {
    try {
      await this.shares.revokeForNotes(ids)
    } catch (err) {
      this.ctx.logger.warn(`Could not revoke note shares: ${errorText(err)}`)
    }
  }

  private async writePurgeTombstones(ids: string[]): Promise<void> {
    try {
      const at = Date.now()
      await recordTombstones(
        ids.map((entityId) => ({ entityType: NOTES_PURGED_ENTITY, entityId })),
        at,
      )
    } catch (err) {
      this.ctx.logger.warn(`Could not write the permanent-delete tombstone: ${errorText(err)}`)
    }
  }

  async permanentDeleteNote(id: string): Promise<void> {
    await this.versions.deleteForNotes([id])
    await this.drafts.drop(id)
    await this.revokeShares([id])
    await this.db.execute('DELETE FROM note_tags WHERE note_id = ?', [id])
    await this.db.execute('DELETE FROM notes WHERE id = ?', [id])
    await this.db.execute("DELETE FROM sync_queue WHERE entity_type = 'notes' AND entity_id = ?", [id])
    await this.writePurgeTombstones([id])
  }

  async permanentDeleteAllTrashed(): Promise<void> {
    const ids = (await this.db.query<{ id: string }>('SELECT id FROM notes WHERE is_deleted = 1')).map((r) => str(r.id))
    if (ids.length === 0) return
    await this.versions.deleteForNotes(ids)
    await this.revokeShares(ids)
    await this.db.execute('DELETE FROM note_tags WHERE note_id IN (SELECT id FROM notes WHERE is_deleted = 1)')
    await this.db.execute('DELETE FROM notes WHERE is_deleted = 1')
    await this.drafts.dropOrphans()
    await this.db.execute("DELETE FROM sync_queue WHERE entity_type = 'notes' AND entity_id NOT IN (SELECT id FROM notes)")
    await this.writePurgeTombstones(ids)
  }

  async getDeletedNoteIds(ids: string[]): Promise<Set<string>> {
    const out = new Set<string>()
    for (const batch of chunks(ids, DELETE_BATCH)) {
      const rows = await this.db.query<{ id: string }>(`SELECT id FROM notes WHERE is_deleted = 1 AND id IN (${marks(batch.length)})`, batch)
      for (const r of rows) out.add(str(r.id))
    }
    return out
  }

  // ---- import ---------------------------------------------------------------

  private async nextSortOrder(parentId: string | null): Promise<number> {
    const rows = await this.db.query<{ m: number | null }>('SELECT MAX(sort_order) AS m FROM notebooks WHERE deleted_at IS NULL AND parent_id IS ?', [parentId])
    const m = rows[0]?.m
    return m === null || m === undefined ? 0 : Number(m) + 1
  }

  async importNotebook(id: string, name: string, parentId: string | null): Promise<string> {
    const parent = parentId && parentId !== id ? parentId : null
    const now = nowIso()
    const existing = (await this.db.query('SELECT id, parent_id, deleted_at FROM notebooks WHERE id = ?', [id]))[0]
    if (existing) {
      if (existing.deleted_at !== null && existing.deleted_at !== undefined) {
        await this.db.execute('UPDATE notebooks SET deleted_at = NULL, name = ?, updated_at = ? WHERE id = ?', [name, now, id])
        await this.queue('notebooks', id)
      } else if (!str(existing.parent_id) && parent) {
        await this.db.execute('UPDATE notebooks SET parent_id = ?, updated_at = ? WHERE id = ?', [parent, now, id])
        await this.queue('notebooks', id)
      }
      return id
    }
    const order = await this.nextSortOrder(parent)
    await this.db.execute('INSERT INTO notebooks (id, name, sort_order, created_at, updated_at, parent_id) VALUES (?, ?, ?, ?, ?, ?)', [
      id,
      name,
      order,
      now,
      now,
      parent,
    ])
    await this.queue('notebooks', id)
    return id
  }

  async importNote(note: ImportedNote, duplicate: DuplicateMode): Promise<{ status: 'skipped' | 'updated' | 'added'; id: string }> {
    const nowMs = Date.now()
    const given = isoOf(note.updatedAt)
    const updated = given !== null && Date.parse(given) < nowMs ? given : new Date(nowMs).toISOString()
    const html = await sanitizeHtml(note.html ?? '')
    const words = countWords(html)
    const excerpt = noteExcerpt(html)
    const exists = (await this.db.query('SELECT id FROM notes WHERE id = ?', [note.id])).length > 0
    if (exists && duplicate === 'skip') return { status: 'skipped', id: note.id }
    let id = note.id
    let status: 'updated' | 'added'
    if (exists && duplicate === 'overwrite') {
      await this.versions.snapshot(id, 'before_remote')
      await this.db.execute(
        'UPDATE notes SET title = ?, content = ?, notebook_id = ?, is_deleted = 0, deleted_at = NULL, updated_at = ?, word_count = ?, excerpt = ? WHERE id = ?',
        [note.title ?? '', html, note.notebookId ?? null, updated, words, excerpt, id],
      )
      status = 'updated'
    } else {
      if (exists) id = newId()
      await this.db.execute(
        `INSERT INTO notes (id, notebook_id, title, content, is_pinned, is_deleted, created_at, updated_at, word_count, excerpt)
         VALUES (?, ?, ?, ?, ?, 0, ?, ?, ?, ?)`,
        [id, note.notebookId ?? null, note.title ?? '', html, note.pinned ? 1 : 0, isoOf(note.createdAt) ?? new Date(nowMs).toISOString(), updated, words, excerpt],
      )
      status = 'added'
    }
    for (const name of (note.tags ?? []).slice(0, MAX_TAGS_PER_NOTE)) {
      if (normalizeTagName(name) === '') continue
      const tag = await this.upsertTag(name)
      await this.db.execute('INSERT OR IGNORE INTO note_tags (note_id, tag_id) VALUES (?, ?)', [id, tag.id])
    }
    await this.queue('notes', id)
    return { status, id }
  }

  // ---- notebooks ------------------------------------------------------------

  async getAllNotebooks(): Promise<Notebook[]> {
    const rows = await this.db.query(
      `SELECT nb.*, (SELECT COUNT(*) FROM notes n WHERE n.notebook_id = nb.id AND n.is_deleted = 0) AS note_count
       FROM notebooks nb WHERE nb.deleted_at IS NULL ORDER BY nb.sort_order ASC, nb.name ASC`,
    )
    return rows.map((r) => mapNotebook(r))
  }

  async createNotebook(name: string, parentId: string | null = null): Promise<Notebook> {
    const id = newId()
    const now = nowIso()
    const order = await this.nextSortOrder(parentId)
    await this.db.execute('INSERT INTO notebooks (id, name, sort_order, created_at, updated_at, parent_id) VALUES (?, ?, ?, ?, ?, ?)', [
      id,
      name,
      order,
      now,
      now,
      parentId,
    ])
    await this.queue('notebooks', id)
    return { id, name, parentId, sortOrder: order, createdAt: now, updatedAt: now, deletedAt: null, noteCount: 0 }
  }

  async setNotebookParent(id: string, parentId: string | null): Promise<boolean> {
    if (parentId === id) return false
    if (parentId) {
      const live = await this.db.query<{ id: string; parent_id: string | null }>('SELECT id, parent_id FROM notebooks WHERE deleted_at IS NULL')
      const parents = new Map(live.map((r) => [str(r.id), str(r.parent_id) || null]))
      if (!parents.has(parentId)) return false
      let cur: string | null = parentId
      for (let steps = 0; cur !== null && steps < 1000; steps++) {
        if (cur === id) return false
        cur = parents.get(cur) ?? null
      }
    }
    await this.db.execute('UPDATE notebooks SET parent_id = ?, updated_at = ? WHERE id = ?', [parentId, nowIso(), id])
    await this.queue('notebooks', id)
    return true
  }

  async renameNotebook(id: string, name: string): Promise<void> {
    await this.db.execute('UPDATE notebooks SET name = ?, updated_at = ? WHERE id = ?', [name, nowIso(), id])
    await this.queue('notebooks', id)
  }

  async updateSortOrders(list: { id: string; sortOrder: number }[]): Promise<void> {
    if (list.length === 0) return
    const cases = list.map(() => 'WHEN ? THEN ?').join(' ')
    await this.db.execute(`UPDATE notebooks SET sort_order = CASE id ${cases} ELSE sort_order END, updated_at = ? WHERE id IN (${marks(list.length)})`, [
      ...list.flatMap((x) => [x.id, x.sortOrder]),
      nowIso(),
      ...list.map((x) => x.id),
    ])
    await this.queue(
      'notebooks',
      list.map((x) => x.id),
    )
  }

  /** Nothing goes to the trash: the notebook's notes and sub-notebooks move up to its parent, the row becomes a tombstone. */
  async deleteNotebook(id: string): Promise<void> {
    const row = (await this.db.query('SELECT parent_id FROM notebooks WHERE id = ?', [id]))[0]
    const parent = row ? str(row.parent_id) || null : null
    const now = nowIso()
    const notes = (await this.db.query<{ id: string }>('SELECT id FROM notes WHERE notebook_id = ?', [id])).map((r) => str(r.id))
    if (notes.length > 0) {
      await this.db.execute('UPDATE notes SET notebook_id = ?, updated_at = ? WHERE notebook_id = ?', [parent, now, id])
      await this.queue('notes', notes)
    }
    const children = (await this.db.query<{ id: string }>('SELECT id FROM notebooks WHERE parent_id = ? AND deleted_at IS NULL', [id])).map((r) => str(r.id))
    if (children.length > 0) {
      await this.db.execute('UPDATE notebooks SET parent_id = ?, updated_at = ? WHERE parent_id = ? AND deleted_at IS NULL', [parent, now, id])
      await this.queue('notebooks', children)
    }
    await this.db.execute('UPDATE notebooks SET updated_at = ?, deleted_at = ? WHERE id = ?', [now, now, id])
    await this.queue('notebooks', id)
  }

  async cleanupNotebookTombstones(): Promise<void> {
    await this.db.execute('DELETE FROM notebooks WHERE deleted_at IS NOT NULL')
  }

  // ---- tags -----------------------------------------------------------------

  async getAllTags(): Promise<Tag[]> {
    return (await this.db.query('SELECT id, name FROM tags ORDER BY name')).map((r) => ({ id: str(r.id), name: str(r.name) }))
  }

  async getTagsForNote(noteId: string): Promise<Tag[]> {
    const rows = await this.db.query('SELECT t.id, t.name FROM tags t JOIN note_tags nt ON nt.tag_id = t.id WHERE nt.note_id = ? ORDER BY t.name', [noteId])
    return rows.map((r) => ({ id: str(r.id), name: str(r.name) }))
  }

  async getTagsForNotes(ids: string[]): Promise<Map<string, Tag[]>> {
    const out = new Map<string, Tag[]>()
    for (const batch of chunks(ids, DELETE_BATCH)) {
      const rows = await this.db.query(
        `SELECT nt.note_id, t.id, t.name FROM note_tags nt JOIN tags t ON t.id = nt.tag_id WHERE nt.note_id IN (${marks(batch.length)}) ORDER BY t.name`,
        batch,
      )
      for (const r of rows) {
        const key = str(r.note_id)
        const list = out.get(key) ?? []
        list.push({ id: str(r.id), name: str(r.name) })
        out.set(key, list)
      }
    }
    return out
  }

  async getTagNamesForNotes(ids: string[]): Promise<Map<string, string[]>> {
    const tags = await this.getTagsForNotes(ids)
    return new Map([...tags].map(([id, list]) => [id, list.map((x) => x.name)]))
  }

  async upsertTag(name: string): Promise<Tag> {
    const clean = normalizeTagName(name)
    if (clean === '') throw new Error(t('notes.theTagName'))
    const found = (await this.db.query('SELECT id, name FROM tags WHERE name = ?', [clean]))[0]
    if (found) return { id: str(found.id), name: str(found.name) }
    const id = newId()
    await this.db.execute('INSERT OR IGNORE INTO tags (id, name) VALUES (?, ?)', [id, clean])
    const row = (await this.db.query('SELECT id, name FROM tags WHERE name = ?', [clean]))[0]
    return row ? { id: str(row.id), name: str(row.name) } : { id, name: clean }
  }

  private async touch(noteId: string): Promise<void> {
    await this.db.execute('UPDATE notes SET updated_at = ? WHERE id = ?', [nowIso(), noteId])
    await this.queue('notes', noteId)
  }

  async addTagToNote(noteId: string, tagId: string): Promise<void> {
    await this.db.execute('INSERT OR IGNORE INTO note_tags (note_id, tag_id) VALUES (?, ?)', [noteId, tagId])
    await this.touch(noteId)
  }

  async removeTagFromNote(noteId: string, tagId: string): Promise<void> {
    await this.db.execute('DELETE FROM note_tags WHERE note_id = ? AND tag_id = ?', [noteId, tagId])
    await this.touch(noteId)
  }

  async setTagsForNote(noteId: string, tagIds: string[]): Promise<void> {
    await this.db.execute('DELETE FROM note_tags WHERE note_id = ?', [noteId])
    for (const tagId of tagIds) await this.db.execute('INSERT OR IGNORE INTO note_tags (note_id, tag_id) VALUES (?, ?)', [noteId, tagId])
    await this.touch(noteId)
  }

  async isTagUsedByAnyNote(tagId: string): Promise<boolean> {
    return (await this.db.query('SELECT 1 AS x FROM note_tags WHERE tag_id = ? LIMIT 1', [tagId])).length > 0
  }

  async deleteTag(tagId: string): Promise<void> {
    await this.db.execute('DELETE FROM tags WHERE id = ?', [tagId])
  }

  /** Every note that carries the tag changes, so the new tag names travel with the notes. */
  private async touchNotesOfTag(tagId: string): Promise<string[]> {
    const ids = (await this.db.query<{ note_id: string }>('SELECT note_id FROM note_tags WHERE tag_id = ?', [tagId])).map((r) => str(r.note_id))
    if (ids.length > 0) {
      await this.db.execute('UPDATE notes SET updated_at = ? WHERE id IN (SELECT note_id FROM note_tags WHERE tag_id = ?)', [nowIso(), tagId])
      await this.queue('notes', ids)
    }
    return ids
  }

  async deleteTagGlobally(tagId: string): Promise<void> {
    await this.touchNotesOfTag(tagId)
    await this.db.execute('DELETE FROM note_tags WHERE tag_id = ?', [tagId])
    await this.db.execute('DELETE FROM tags WHERE id = ?', [tagId])
  }

  /** Renames a tag; a name another tag already has merges the two and answers the surviving id. */
  async renameTag(tagId: string, name: string): Promise<string> {
    const clean = normalizeTagName(name)
    if (clean === '') return tagId
    const noteIds = await this.touchNotesOfTag(tagId)
    const other = (await this.db.query<{ id: string }>('SELECT id FROM tags WHERE name = ? AND id <> ?', [clean, tagId]))[0]
    if (other) {
      const otherId = str(other.id)
      for (const noteId of noteIds) await this.db.execute('INSERT OR IGNORE INTO note_tags (note_id, tag_id) VALUES (?, ?)', [noteId, otherId])
      await this.db.execute('DELETE FROM note_tags WHERE tag_id = ?', [tagId])
      await this.db.execute('DELETE FROM tags WHERE id = ?', [tagId])
      return otherId
    }
    await this.db.execute('UPDATE tags SET name = ? WHERE id = ?', [clean, tagId])
    return tagId
  }

  // ---- sync -----------------------------------------------------------------

  async getQueuedNotesForSync(): Promise<Row[]> {
    return this.db.query("SELECT * FROM notes WHERE id IN (SELECT entity_id FROM sync_queue WHERE entity_type = 'notes')")
  }

  async getQueuedNotebooksForSync(): Promise<Row[]> {
    return this.db.query("SELECT * FROM notebooks WHERE id IN (SELECT entity_id FROM sync_queue WHERE entity_type = 'notebooks')")
  }

  async getNotesForSync(sinceMs = 0): Promise<Row[]> {
    if (sinceMs > 0) {
      const since = new Date(sinceMs).toISOString()
      return this.db.query('SELECT * FROM notes WHERE updated_at > ? OR (is_deleted = 1 AND deleted_at > ?)', [since, since])
    }
    return this.db.query('SELECT * FROM notes')
  }

  async getNotebooksForSync(): Promise<Row[]> {
    return this.db.query('SELECT * FROM notebooks ORDER BY sort_order ASC')
  }

  async getUnpushedCount(): Promise<number> {
    return Number((await this.db.query<{ n: number }>('SELECT COUNT(*) AS n FROM sync_queue'))[0]?.n ?? 0)
  }

  /** Clears the queue entries of pushed rows; with a push start, only those queued before it, so a change made meanwhile stays queued. */
  async dequeueAfterPush(noteIds: string[], notebookIds: string[], pushStartMs?: number): Promise<void> {
    const bound = pushStartMs === undefined ? null : new Date(pushStartMs).toISOString()
    for (const [type, ids] of [['notes', noteIds], ['notebooks', notebookIds]] as const) {
      for (const batch of chunks(ids, DELETE_BATCH)) {
        await this.db.execute(
          `DELETE FROM sync_queue WHERE entity_type = ? AND entity_id IN (${marks(batch.length)})${bound === null ? '' : ' AND queued_at <= ?'}`,
          [type, ...batch, ...(bound === null ? [] : [bound])],
        )
      }
    }
  }

  /** Applies a note from another device; a newer local row wins unless the engine resolved the record. */
  async upsertFromRemote(record: Row): Promise<void> {
    const id = str(record.id)
    if (id === '') return
    const resolved = record.__sync_resolved === true
    if (record.updated_at && !resolved) {
      const local = (await this.db.query<{ updated_at: string }>('SELECT updated_at FROM notes WHERE id = ?', [id]))[0]
      if (local && str(local.updated_at) > str(record.updated_at)) return
    }
    const content = await sanitizeHtml(str(record.content))
    const title = str(record.title)
    await this.versions.snapshotBeforeRemote(id, title, content)
    const now = nowIso()
    await this.db.execute(
      `INSERT OR REPLACE INTO notes (${REMOTE_NOTE_COLUMNS}) VALUES (${marks(REMOTE_NOTE_COLUMNS.split(',').length)})`,
      remoteNoteRow(id, record, title, content, now),
    )
    if (Array.isArray(record.tags)) {
      const incoming = record.tags.map((n) => normalizeTagName(str(n))).filter((n) => n !== '')
      const local = resolved ? [] : (await this.getTagsForNote(id)).map((x) => x.name)
      const names = [...new Set([...local, ...incoming])].slice(0, MAX_TAGS_PER_NOTE)
      const tagIds: string[] = []
      for (const name of names) tagIds.push((await this.upsertTag(name)).id)
      await this.db.execute('DELETE FROM note_tags WHERE note_id = ?', [id])
      for (const tagId of tagIds) await this.db.execute('INSERT OR IGNORE INTO note_tags (note_id, tag_id) VALUES (?, ?)', [id, tagId])
    }
  }

  async softDeleteFromRemote(id: string, deletedAtMs: number): Promise<void> {
    await this.db.execute('UPDATE notes SET is_deleted = 1, deleted_at = ? WHERE id = ?', [new Date(deletedAtMs).toISOString(), id])
  }

  /** A purge from another device removes the note only when it is in the trash here too. */
  async purgeFromRemote(id: string): Promise<void> {
    const row = (await this.db.query<{ is_deleted: number }>('SELECT is_deleted FROM notes WHERE id = ?', [id]))[0]
    if (!row || Number(row.is_deleted) !== 1) return
    await this.versions.deleteForNotes([id])
    await this.drafts.drop(id)
    await this.revokeShares([id])
    await this.db.execute('DELETE FROM note_tags WHERE note_id = ?', [id])
    await this.db.execute('DELETE FROM notes WHERE id = ?', [id])
    await this.db.execute("DELETE FROM sync_queue WHERE entity_type = 'notes' AND entity_id = ?", [id])
  }

  async upsertNotebookFromRemote(record: Row, requeue?: (id: string, record: Row) => Promise<void>): Promise<void> {
    const id = str(record.id)
    if (id === '') return
    const local = (await this.db.query('SELECT * FROM notebooks WHERE id = ?', [id]))[0]
    if (record.deleted_at) {
      const name = local ? str(local.name) : typeof record.name === 'string' ? record.name : ''
      const parent = local ? str(local.parent_id) || null : null
      const sibling =
        name === ''
          ? undefined
          : (
              await this.db.query<{ id: string }>(
                'SELECT id FROM notebooks WHERE id <> ? AND name = ? AND parent_id IS ? AND deleted_at IS NULL ORDER BY created_at ASC LIMIT 1',
                [id, name, parent],
              )
            )[0]
      if (sibling) {
        const notes = (await this.db.query<{ id: string }>('SELECT id FROM notes WHERE notebook_id = ?', [id])).map((r) => str(r.id))
        if (notes.length > 0) {
          await this.db.execute('UPDATE notes SET notebook_id = ?, updated_at = ? WHERE notebook_id = ?', [str(sibling.id), nowIso(), id])
          await this.queue('notes', notes)
        }
      } else {
        await this.db.execute('UPDATE notes SET notebook_id = NULL WHERE notebook_id = ?', [id])
      }
      await this.db.execute('UPDATE notebooks SET parent_id = ? WHERE parent_id = ?', [parent, id])
      await this.db.execute('DELETE FROM notebooks WHERE id = ?', [id])
      return
    }
    const now = nowIso()
    let updated = str(record.updated_at)
    if (!updated.startsWith('20')) {
      updated = str(record.created_at) || now
      if (!updated.startsWith('20')) updated = now
    }
    const resolved = record.__sync_resolved === true
    if (!resolved && local && str(local.updated_at) >= updated) return
    const hasParentKey = Object.hasOwn(record, 'parent_id')
    let parent: string | null = hasParentKey ? str(record.parent_id) || null : local ? str(local.parent_id) || null : null
    if (parent === id) parent = null
    await this.db.execute(
      'INSERT OR REPLACE INTO notebooks (id, name, parent_id, sort_order, created_at, updated_at, deleted_at) VALUES (?, ?, ?, ?, ?, ?, NULL)',
      [id, str(record.name), parent, Number(record.sort_order ?? 0) || 0, str(record.created_at) || now, updated],
    )
    if (!hasParentKey && requeue) await requeue(id, record)
  }
}
