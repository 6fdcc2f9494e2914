// The file library's tables and their SQL: migrations, item rows, the
// trash (one time stamp per trashed subtree), tags and their links, and the
// vault columns. Every value reaches SQL as a bound parameter; long id lists
// go in batches of 500.
import { chunks, marks, num, str, strOrNull, type Row } from '../rows'
import { FOLDER_MIME, normalizeTagName, safeTagColor, type FileItem, type FileTag } from './model'

export interface FilesDb {
  query<T = Record<string, unknown>>(sql: string, params?: unknown[]): Promise<T[]>
  execute(sql: string, params?: unknown[]): Promise<void>
  migrate(sql: string): Promise<void>
}

export const BATCH = 500

const ignoreFailure = async (run: () => Promise<void>) => {
  try {
    await run()
  } catch {
    /* the column is there already */
  }
}

/** The versioned steps of the library's tables (run by the plugin's migration routine). */
export function filesMigrations(db: FilesDb) {
  return [
    {
      version: 1,
      name: 'file_items',
      run: () =>
        db.migrate(
          `CREATE TABLE IF NOT EXISTS file_items (id TEXT PRIMARY KEY, parent_id TEXT, name TEXT NOT NULL, mime_type TEXT NOT NULL DEFAULT 'application/octet-stream', size INTEGER NOT NULL DEFAULT 0, fs_path TEXT NOT NULL DEFAULT '', starred INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL DEFAULT (datetime('now')), updated_at TEXT NOT NULL DEFAULT (datetime('now')))`,
        ),
    },
    {
      version: 2,
      name: 'trash / mtime / vault columns',
      async run() {
        for (const col of ['deleted_at TEXT', 'mtime TEXT', 'vault_hash TEXT', 'vault_size INTEGER']) await ignoreFailure(() => db.migrate(`ALTER TABLE file_items ADD COLUMN ${col}`))
      },
    },
    {
      version: 3,
      name: 'file tags',
      async run() {
        await db.migrate(
          `CREATE TABLE IF NOT EXISTS file_tags (id TEXT PRIMARY KEY, name TEXT NOT NULL, color TEXT NOT NULL DEFAULT '#94a3b8', sort_order REAL NOT NULL DEFAULT 0, created_at TEXT NOT NULL DEFAULT (datetime('now')), updated_at TEXT NOT NULL DEFAULT (datetime('now')))`,
        )
        await db.migrate('CREATE TABLE IF NOT EXISTS file_item_tags (item_id TEXT NOT NULL, tag_id TEXT NOT NULL, PRIMARY KEY (item_id, tag_id))')
        await db.migrate('CREATE INDEX IF NOT EXISTS idx_file_item_tags_tag ON file_item_tags(tag_id)')
      },
    },
  ]
}

export function mapItem(r: Row): FileItem {
  const size = num(r.vault_size, NaN)
  return {
    id: str(r.id),
    parentId: strOrNull(r.parent_id),
    name: str(r.name),
    mimeType: str(r.mime_type) || 'application/octet-stream',
    size: num(r.size),
    fsPath: str(r.fs_path),
    starred: num(r.starred) === 1,
    createdAt: str(r.created_at),
    updatedAt: str(r.updated_at),
    mtime: strOrNull(r.mtime),
    deletedAt: strOrNull(r.deleted_at),
    vaultHash: strOrNull(r.vault_hash),
    vaultSize: Number.isFinite(size) ? size : null,
  }
}

export const mapTag = (r: Row): FileTag => ({ id: str(r.id), name: str(r.name), color: safeTagColor(r.color), sortOrder: num(r.sort_order) })

const ITEM_COLUMNS = 'id, parent_id, name, mime_type, size, fs_path, starred, created_at, updated_at, deleted_at, mtime, vault_hash, vault_size'

export function createFilesService(db: FilesDb) {
  async function idsWhere(sql: string, ids: readonly string[], extra: unknown[] = []): Promise<string[]> {
    const out: string[] = []
    for (const batch of chunks([...ids], BATCH)) {
      const rows = await db.query<{ id: unknown }>(sql.replace('(?)', `(${marks(batch.length)})`), [...batch, ...extra])
      for (const r of rows) out.push(str(r.id))
    }
    return out
  }

  /** The roots and every descendant the test lets through, breadth first; a loop ends the walk. */
  async function collectSubtree(roots: readonly string[], childSql: string, extra: unknown[] = []): Promise<string[]> {
    const seen = new Set(roots)
    let level = [...roots]
    while (level.length > 0) {
      const next = (await idsWhere(childSql, level, extra)).filter((id) => !seen.has(id))
      for (const id of next) seen.add(id)
      level = next
    }
    return [...seen]
  }

  async function updateIn(sqlHead: string, head: unknown[], ids: readonly string[]): Promise<void> {
    for (const batch of chunks([...ids], BATCH)) await db.execute(`${sqlHead} WHERE id IN (${marks(batch.length)})`, [...head, ...batch])
  }

  async function get(id: string): Promise<FileItem | null> {
    const r = (await db.query(`SELECT ${ITEM_COLUMNS} FROM file_items WHERE id = ?`, [id]))[0]
    return r ? mapItem(r) : null
  }

  return {
    async listLive(): Promise<FileItem[]> {
      const rows = await db.query(`SELECT ${ITEM_COLUMNS} FROM file_items WHERE deleted_at IS NULL ORDER BY CASE WHEN mime_type = ? THEN 0 ELSE 1 END, name`, [FOLDER_MIME])
      return rows.map(mapItem)
    },

    /** The top item of each trashed subtree: its parent is missing, live, or trashed at another time. */
    async listTrashed(): Promise<FileItem[]> {
      const rows = await db.query(
        `SELECT ${ITEM_COLUMNS.split(', ').map((c) => `f.${c}`).join(', ')} FROM file_items f LEFT JOIN file_items p ON p.id = f.parent_id WHERE f.deleted_at IS NOT NULL AND (p.id IS NULL OR p.deleted_at IS NULL OR p.deleted_at != f.deleted_at) ORDER BY f.deleted_at DESC, f.name`,
      )
      return rows.map(mapItem)
    },

    get,

    async liveFileByPath(path: string): Promise<string | null> {
      const r = (await db.query<{ id: unknown }>('SELECT id FROM file_items WHERE deleted_at IS NULL AND fs_path = ? AND mime_type != ? LIMIT 1', [path, FOLDER_MIME]))[0]
      return r ? str(r.id) : null
    },

    async insert(item: FileItem): Promise<void> {
      await db.execute(
        'INSERT INTO file_items (id, parent_id, name, mime_type, size, fs_path, starred, created_at, updated_at, mtime) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)',
        [item.id, item.parentId, item.name, item.mimeType, item.size, item.fsPath, item.starred ? 1 : 0, item.createdAt, item.updatedAt, item.mtime],
      )
    },

    rename: (id: string, name: string, at: string) => db.execute('UPDATE file_items SET name = ?, updated_at = ? WHERE id = ?', [name, at, id]),
    setParent: (id: string, parentId: string | null, at: string) => db.execute('UPDATE file_items SET parent_id = ?, updated_at = ? WHERE id = ?', [parentId, at, id]),
    setStarred: (id: string, on: boolean, at: string) => db.execute('UPDATE file_items SET starred = ?, updated_at = ? WHERE id = ?', [on ? 1 : 0, at, id]),
    setPath: (id: string, path: string) => db.execute('UPDATE file_items SET fs_path = ? WHERE id = ?', [path, id]),
    /** A linked folder renamed on disk: its name and path follow. */
    renameLinked: (id: string, name: string, path: string, at: string) =>
      db.execute('UPDATE file_items SET name = ?, fs_path = ?, updated_at = ? WHERE id = ?', [name, path, at, id]),
    /** A file edited on disk: its size and modification time follow. */
    setMeta: (id: string, size: number, mtime: string | null) => db.execute('UPDATE file_items SET size = ?, mtime = ? WHERE id = ?', [size, mtime, id]),
    setMime: (id: string, mime: string) => db.execute('UPDATE file_items SET mime_type = ? WHERE id = ?', [mime, id]),
    relocate: (id: string, p: { fsPath: string; size: number; mimeType: string; mtime: string | null }, at: string) =>
      db.execute('UPDATE file_items SET fs_path = ?, size = ?, mime_type = ?, mtime = ?, updated_at = ? WHERE id = ?', [p.fsPath, p.size, p.mimeType, p.mtime, at, id]),
    setVault: (id: string, hash: string, size: number) => db.execute('UPDATE file_items SET vault_hash = ?, vault_size = ? WHERE id = ?', [hash, size, id]),
    clearVault: (ids: readonly string[]) => updateIn('UPDATE file_items SET vault_hash = NULL, vault_size = NULL', [], ids),

    /** Every vault hash a row still names, trashed rows included. */
    async referencedVaultHashes(): Promise<string[]> {
      const rows = await db.query<{ h: unknown }>('SELECT DISTINCT vault_hash AS h FROM file_items WHERE vault_hash IS NOT NULL AND vault_hash != ?', [''])
      return rows.map((r) => str(r.h))
    },

    /** Trashes each root that is still live and its live descendants under one time stamp; answers the ids trashed. */
    async trash(roots: readonly string[], at: string): Promise<string[]> {
      const live = await idsWhere('SELECT id FROM file_items WHERE deleted_at IS NULL AND id IN (?)', roots)
      if (live.length === 0) return []
      const all = await collectSubtree(live, 'SELECT id FROM file_items WHERE deleted_at IS NULL AND parent_id IN (?)')
      await updateIn('UPDATE file_items SET deleted_at = ?, updated_at = ?', [at, at], all)
      return all
    },

    /**
     * Restores the item and the descendants trashed with it (the same time
     * stamp); a child trashed at another time stays in the trash. An item
     * whose parent is gone or still trashed moves to the top level.
     */
    async restore(id: string, at: string): Promise<string[]> {
      const item = await get(id)
      if (!item || item.deletedAt === null) return []
      const all = await collectSubtree([id], 'SELECT id FROM file_items WHERE parent_id IN (?) AND deleted_at = ?', [item.deletedAt])
      await updateIn('UPDATE file_items SET deleted_at = NULL, updated_at = ?', [at], all)
      if (item.parentId !== null) {
        const parent = await get(item.parentId)
        if (!parent || parent.deletedAt !== null) await db.execute('UPDATE file_items SET parent_id = NULL WHERE id = ?', [id])
      }
      return all
    },

    /** Deletes for good the item and what was trashed with it (the item alone when it is live); answers the deleted ids. */
    async purge(id: string): Promise<string[]> {
      const item = await get(id)
      if (!item) return []
      const all = item.deletedAt === null ? [id] : await collectSubtree([id], 'SELECT id FROM file_items WHERE parent_id IN (?) AND deleted_at = ?', [item.deletedAt])
      for (const batch of chunks(all, BATCH)) {
        const m = marks(batch.length)
        await db.execute(`UPDATE file_items SET parent_id = NULL WHERE parent_id IN (${m}) AND id NOT IN (${m})`, [...batch, ...batch])
        await db.execute(`DELETE FROM file_items WHERE id IN (${m})`, batch)
        await db.execute(`DELETE FROM file_item_tags WHERE item_id IN (${m})`, batch)
      }
      return all
    },

    // ---- tags --------------------------------------------------------------

    async listTags(): Promise<FileTag[]> {
      return (await db.query('SELECT id, name, color, sort_order FROM file_tags ORDER BY sort_order, name')).map(mapTag)
    },
    async listLinks(): Promise<{ itemId: string; tagId: string }[]> {
      return (await db.query<{ item_id: unknown; tag_id: unknown }>('SELECT item_id, tag_id FROM file_item_tags')).map((r) => ({ itemId: str(r.item_id), tagId: str(r.tag_id) }))
    },
    insertTag: (tag: FileTag, at: string) =>
      db.execute('INSERT INTO file_tags (id, name, color, sort_order, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)', [tag.id, tag.name, safeTagColor(tag.color), tag.sortOrder, at, at]),
    updateTag: (id: string, name: string, color: string, at: string) =>
      db.execute('UPDATE file_tags SET name = ?, color = ?, updated_at = ? WHERE id = ?', [name, safeTagColor(color), at, id]),
    async deleteTag(id: string): Promise<void> {
      await db.execute('DELETE FROM file_item_tags WHERE tag_id = ?', [id])
      await db.execute('DELETE FROM file_tags WHERE id = ?', [id])
    },
    link: (itemId: string, tagId: string) => db.execute('INSERT OR IGNORE INTO file_item_tags (item_id, tag_id) VALUES (?, ?)', [itemId, tagId]),
    unlink: (itemId: string, tagId: string) => db.execute('DELETE FROM file_item_tags WHERE item_id = ? AND tag_id = ?', [itemId, tagId]),
  }
}

export type FilesService = ReturnType<typeof createFilesService>

export interface TagHit {
  id: string
  name: string
  mime_type: string
  size: number
  /** The name of the tag that matched. */
  tag: string
}

/** Live items carrying a tag whose folded name holds the folded query: newest first, each once, at most n. */
export async function searchItemsByTag(db: Pick<FilesDb, 'query'>, query: string, n = 10): Promise<TagHit[]> {
  const q = normalizeTagName(query)
  if (q === '' || n <= 0) return []
  const tags = (await db.query('SELECT id, name FROM file_tags')).map((r) => ({ id: str(r.id), name: str(r.name) })).filter((t) => normalizeTagName(t.name).includes(q))
  if (tags.length === 0) return []
  const names = new Map(tags.map((t) => [t.id, t.name]))
  const out: TagHit[] = []
  const seen = new Set<string>()
  for (const batch of chunks(tags.map((t) => t.id), BATCH)) {
    const rows = await db.query(
      `SELECT i.id, i.name, i.mime_type, i.size, l.tag_id FROM file_item_tags l JOIN file_items i ON i.id = l.item_id WHERE i.deleted_at IS NULL AND l.tag_id IN (${marks(batch.length)}) ORDER BY i.updated_at DESC LIMIT ?`,
      [...batch, 4 * n],
    )
    for (const r of rows) {
      const id = str(r.id)
      if (seen.has(id) || out.length >= n) continue
      seen.add(id)
      out.push({ id, name: str(r.name), mime_type: str(r.mime_type), size: num(r.size), tag: names.get(str(r.tag_id)) ?? '' })
    }
  }
  return out
}
