// The statements that write imported notes a chunk at a time: each note's row,
// its tags and its place in the sync queue, sent as one transaction per chunk
// (one bridge call, all or none) instead of several awaited calls per note.
import { str } from '../db'
import type { NoteService } from '../service'
import { countWords, noteExcerpt, normalizeTagName } from '../text'
import { newId, nowIso } from '../../rows'
import { errorText } from '@/services/errors'
import { timedAsync, type ImportProfile } from './importProfile'

export interface Statement {
  sql: string
  params: unknown[]
}

/** A note as the import writes it; `html` has passed the note HTML policy already. */
export interface NoteRowInput {
  id: string
  notebookId: string | null
  title: string
  html: string
  pinned: boolean
  createdAt: string
  updatedAt: string
}

/** The files or batch entries a chunk holds: small enough for one quick transaction, large enough to spare the bridge. */
export const IMPORT_CHUNK = 200

export function insertNoteStatements(n: NoteRowInput, tagIds: readonly string[]): Statement[] {
  const out: Statement[] = [
    {
      sql: `INSERT INTO notes (id, notebook_id, title, content, is_pinned, is_deleted, created_at, updated_at, word_count, excerpt)
            VALUES (?, ?, ?, ?, ?, 0, ?, ?, ?, ?)`,
      params: [n.id, n.notebookId, n.title, n.html, n.pinned ? 1 : 0, n.createdAt, n.updatedAt, countWords(n.html), noteExcerpt(n.html)],
    },
  ]
  for (const tagId of tagIds) out.push({ sql: 'INSERT OR IGNORE INTO note_tags (note_id, tag_id) VALUES (?, ?)', params: [n.id, tagId] })
  out.push(queueStatement(n.id))
  return out
}

export const queueStatement = (noteId: string): Statement => ({
  sql: 'INSERT OR REPLACE INTO sync_queue (entity_type, entity_id, queued_at) VALUES (?, ?, ?)',
  params: ['notes', noteId, nowIso()],
})

/**
 * Tag ids by stored name, read once per import: a name not stored yet gets a
 * new id at once, and its row joins every chunk whose notes carry it,
 * inserted "or ignored". A chunk written after the one that stored it
 * changes nothing; a chunk that could not be written (and one prepared while
 * it was being written) leaves nothing pointing at a tag that is not there.
 */
export interface TagIds {
  /** The ids of the names (blank ones dropped, repeats once), adding to `out` the rows of names this import made that the chunk's `has` does not hold yet. */
  idsFor(names: readonly string[], has: Set<string>, out: Statement[]): string[]
}

export async function loadTagIds(service: NoteService): Promise<TagIds> {
  const byName = new Map<string, string>()
  const made = new Map<string, Statement>()
  for (const r of await service.ctx.db.query('SELECT id, name FROM tags')) byName.set(str(r.name), str(r.id))
  return {
    idsFor(names, has, out) {
      const ids: string[] = []
      for (const raw of names) {
        const name = normalizeTagName(raw)
        if (name === '') continue
        let id = byName.get(name)
        if (id === undefined) {
          id = newId()
          byName.set(name, id)
          made.set(id, { sql: 'INSERT OR IGNORE INTO tags (id, name) VALUES (?, ?)', params: [id, name] })
        }
        const row = made.get(id)
        if (row && !has.has(id)) {
          has.add(id)
          out.push(row)
        }
        if (!ids.includes(id)) ids.push(id)
      }
      return ids
    },
  }
}

/** A stored notebook as the import finds it. */
export interface StoredNotebook {
  id: string
  name: string
  parentId: string | null
}

/**
 * The notebooks of an import by their paths, from those stored: a path
 * segment not stored yet is given its id at once, and its row (placed after
 * its live siblings, as a notebook made in the app is) with its place in the
 * sync queue joins every chunk whose notes are filed in it or below it. The
 * rows are inserted "or ignored", so a chunk after the one that stored them
 * changes nothing, and a chunk that could not be written leaves them to the
 * next one that needs them.
 */
export interface ImportNotebooks {
  /** The notebook a "/"-separated path names (null for none), missing ones made. */
  idFor(path: string): string | null
  /** Adds to `out` the rows of the notebook `id` and of its parents made by this import, unless the chunk's `has` holds them already. */
  statementsFor(id: string | null, has: Set<string>, out: Statement[]): void
  /** How many notebooks the import made. */
  readonly made: number
}

export function importNotebooks(stored: readonly StoredNotebook[]): ImportNotebooks {
  const key = (parentId: string | null, name: string) => `${parentId ?? ''}|${name.trim().toLowerCase()}`
  const byKey = new Map<string, string>()
  for (const nb of stored) byKey.set(key(nb.parentId, nb.name), nb.id)
  const made = new Map<string, { parentId: string | null; rows: Statement[] }>()
  return {
    idFor(path) {
      let parent: string | null = null
      for (const seg of path.split('/').map((s) => s.trim()).filter((s) => s !== '')) {
        const k = key(parent, seg)
        let id = byKey.get(k)
        if (id === undefined) {
          id = newId()
          byKey.set(k, id)
          const now = nowIso()
          made.set(id, {
            parentId: parent,
            rows: [
              {
                sql: `INSERT OR IGNORE INTO notebooks (id, name, sort_order, created_at, updated_at, parent_id)
                      SELECT ?, ?, COALESCE((SELECT MAX(sort_order) FROM notebooks WHERE deleted_at IS NULL AND parent_id IS ?) + 1, 0), ?, ?, ?`,
                params: [id, seg, parent, now, now, parent],
              },
              { sql: 'INSERT OR IGNORE INTO sync_queue (entity_type, entity_id, queued_at) VALUES (?, ?, ?)', params: ['notebooks', id, now] },
            ],
          })
        }
        parent = id
      }
      return parent
    },
    statementsFor(id, has, out) {
      const book = id === null ? undefined : made.get(id)
      if (book === undefined || has.has(id!)) return
      this.statementsFor(book.parentId, has, out)
      has.add(id!)
      out.push(...book.rows)
    },
    get made() {
      return made.size
    },
  }
}

/**
 * Writes a chunk: the shared statements (the new tags and notebooks its notes
 * use) and every note's group in one transaction. When the database refuses
 * it, each note is written again on its own (with the shared statements,
 * which repeat harmlessly), so that one bad note fails alone. Answers per
 * group null when written, else the error text. The calls are counted in
 * `profile` when one is given.
 */
export async function writeChunk(service: NoteService, shared: Statement[], groups: Statement[][], profile?: ImportProfile): Promise<(string | null)[]> {
  if (groups.length === 0) return []
  const db = service.ctx.db
  const write = (statements: Statement[]): Promise<unknown> => {
    if (!profile) return db.executeBatch(statements)
    profile.writeCalls++
    profile.statements += statements.length
    return timedAsync(profile, 'writeMs', () => db.executeBatch(statements))
  }
  try {
    await write([...shared, ...groups.flat()])
    return groups.map(() => null)
  } catch {
    const out: (string | null)[] = []
    for (const group of groups) {
      try {
        await write([...shared, ...group])
        out.push(null)
      } catch (err) {
        out.push(errorText(err))
      }
    }
    return out
  }
}
