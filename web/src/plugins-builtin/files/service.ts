// The file library's tables and their SQL: migrations, item rows, the
// trash (one time stamp per trashed subtree), tags and their links, and the
// vault columns. Every value reaches SQL as a bound parameter; long id lists
// go in batches of 500.
import { chunks, fillKeys, marks, num, str, strOrNull, unkeyedIndexSql, type Row } from '../rows'
import { FOLDER_MIME, OCTET_STREAM, nameSortKey, normalizeTagName, safeTagColor, type FileItem, type FileTag } from './model'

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
    {
      version: 4,
      name: 'name sort keys and listing indexes',
      // The name's sort key (folded, numbers padded: see nameSortKey), kept
      // beside the name; '' until it is filled. One index per order of a
      // listing, live rows only: a folder's items (folders first) and the
      // library-wide lists (categories, tags), each ending in the id that
      // breaks ties; the kinds for the category counts.
      run: async () => {
        await ignoreFailure(() => db.migrate("ALTER TABLE file_items ADD COLUMN name_key TEXT NOT NULL DEFAULT ''"))
        await db.migrate(
          [
            ...Object.entries(ORDER_KEYS).flatMap(([k, col]) => [
              `CREATE INDEX IF NOT EXISTS idx_file_items_in_${k} ON file_items (parent_id, ${FOLDER_FLAG}, ${col}, id) WHERE deleted_at IS NULL`,
              `CREATE INDEX IF NOT EXISTS idx_file_items_all_${k} ON file_items (${FOLDER_FLAG}, ${col}, id) WHERE deleted_at IS NULL`,
            ]),
            'CREATE INDEX IF NOT EXISTS idx_file_items_kind ON file_items (mime_type, starred) WHERE deleted_at IS NULL',
            'CREATE INDEX IF NOT EXISTS idx_file_items_path ON file_items (fs_path) WHERE deleted_at IS NULL',
          ].join(';\n'),
        )
      },
    },
    {
      version: 5,
      name: 'count indexes',
      // The counts (a folder's rows and folders, the rows per type and star)
      // read from these indexes alone: an index on an expression covers no
      // count, and deleted_at is a column of each so that the count reads
      // no row to test it.
      run: () =>
        db.migrate(
          [
            'CREATE INDEX IF NOT EXISTS idx_file_items_parent_kind ON file_items (parent_id, mime_type, deleted_at) WHERE deleted_at IS NULL',
            'CREATE INDEX IF NOT EXISTS idx_file_items_kinds ON file_items (mime_type, starred, deleted_at) WHERE deleted_at IS NULL',
            'DROP INDEX IF EXISTS idx_file_items_kind',
          ].join(';\n'),
        ),
    },
    {
      version: 6,
      name: 'rows without a name key',
      // Each start looks for rows without a sort key (fillNameKeys): this
      // index holds only those, so the look reads them and not the table.
      run: () => db.migrate(unkeyedIndexSql('idx_file_items_no_name_key', 'file_items', 'name_key', 'name')),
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

// ---- listings ----------------------------------------------------------------

/** The sort expression of each listing order; the listing indexes are made on the same text. */
export const ORDER_KEYS = { name: 'name_key', date: 'COALESCE(mtime, updated_at)', size: 'size' } as const
export type OrderKey = keyof typeof ORDER_KEYS
/** 1 for a folder, 0 for a file: folders list first. The same text as in the indexes. */
const FOLDER_FLAG = "(mime_type = 'folder')"

/**
 * What a listing holds: a folder's items, every item below a folder (the
 * whole library below the top: what a search looks through), the files of
 * some types, the starred files, or the items with a tag.
 */
export type ListScope =
  | { kind: 'folder'; parentId: string | null }
  | { kind: 'below'; rootId: string | null }
  | { kind: 'types'; mimeTypes: readonly string[] }
  | { kind: 'starred' }
  | { kind: 'tag'; tagId: string }

export interface ListOrder {
  key: OrderKey
  desc: boolean
}

/** A listed row with its place in the listing's order. */
export interface ListedItem {
  item: FileItem
  folder: boolean
  value: string | number
}

function scopeWhere(scope: ListScope): { sql: string; params: unknown[]; folders: boolean } {
  switch (scope.kind) {
    case 'folder':
      return scope.parentId === null ? { sql: 'parent_id IS NULL', params: [], folders: true } : { sql: 'parent_id = ?', params: [scope.parentId], folders: true }
    case 'below':
      return scope.rootId === null
        ? { sql: '1', params: [], folders: true }
        : {
            sql: `id IN (WITH RECURSIVE sub(id) AS (SELECT id FROM file_items WHERE parent_id = ? AND deleted_at IS NULL
                   UNION SELECT f.id FROM file_items f JOIN sub ON f.parent_id = sub.id WHERE f.deleted_at IS NULL) SELECT id FROM sub)`,
            params: [scope.rootId],
            folders: true,
          }
    case 'types':
      return scope.mimeTypes.length === 0
        ? { sql: '0', params: [], folders: false }
        : { sql: `mime_type IN (${marks(scope.mimeTypes.length)})`, params: [...scope.mimeTypes], folders: false }
    case 'starred':
      return { sql: 'starred = 1', params: [], folders: false }
    case 'tag':
      return { sql: 'id IN (SELECT item_id FROM file_item_tags WHERE tag_id = ?)', params: [scope.tagId], folders: true }
  }
}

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

  const listed = (order: ListOrder) => (r: Row): ListedItem => ({ item: mapItem(r), folder: num(r.lf) === 1, value: order.key === 'size' ? num(r.lv) : str(r.lv) })

  /**
   * One group of a listing (folders or files) in the order, from a row's
   * place on (keyset: `after` is the row the read continues from) or from a
   * position within the group.
   */
  async function groupRows(scope: ListScope, order: ListOrder, folder: boolean, limit: number, from: { after: ListedItem; backward: boolean } | { offset: number }): Promise<ListedItem[]> {
    if (limit <= 0) return []
    const w = scopeWhere(scope)
    const col = ORDER_KEYS[order.key]
    const backward = 'after' in from && from.backward
    // Reading backward runs against the order; the rows are turned round after.
    const desc = order.desc !== backward
    const dir = desc ? 'DESC' : 'ASC'
    let cond = `deleted_at IS NULL AND ${w.sql} AND ${FOLDER_FLAG} = ${folder ? 1 : 0}`
    const params = [...w.params]
    let tail = 'LIMIT ?'
    const tailParams: unknown[] = [limit]
    if ('after' in from) {
      if (from.after.folder === folder) {
        cond += ` AND (${col}, id) ${desc ? '<' : '>'} (?, ?)`
        params.push(from.after.value, from.after.item.id)
      }
    } else {
      tail = 'LIMIT ? OFFSET ?'
      tailParams.push(from.offset)
    }
    const rows = await db.query(`SELECT ${ITEM_COLUMNS}, ${FOLDER_FLAG} AS lf, ${col} AS lv FROM file_items WHERE ${cond} ORDER BY ${col} ${dir}, id ${dir} ${tail}`, [...params, ...tailParams])
    const out = rows.map(listed(order))
    return backward ? out.reverse() : out
  }

  /** How many folders and files the listing holds. */
  async function countListing(scope: ListScope): Promise<{ folders: number; files: number }> {
    const w = scopeWhere(scope)
    // Each count is answered from an index alone, never from the rows.
    const count = async (cond: string) =>
      num((await db.query<{ n: unknown }>(`SELECT COUNT(*) AS n FROM file_items WHERE deleted_at IS NULL AND ${w.sql}${cond}`, w.params))[0]?.n)
    if (!w.folders) return { folders: 0, files: await count(` AND mime_type != '${FOLDER_MIME}'`) }
    const [all, folders] = await Promise.all([count(''), count(` AND mime_type = '${FOLDER_MIME}'`)])
    return { folders, files: all - folders }
  }

  return {
    countListing,

    /** At most `limit` rows from a position of the listing (folders first, then files). */
    async listingAt(scope: ListScope, order: ListOrder, offset: number, limit: number): Promise<ListedItem[]> {
      // Only the folders are counted here (few, and first in the index), to know where the files start.
      const w = scopeWhere(scope)
      const folders = w.folders
        ? num((await db.query<{ n: unknown }>(`SELECT COUNT(*) AS n FROM file_items WHERE deleted_at IS NULL AND ${w.sql} AND mime_type = '${FOLDER_MIME}'`, w.params))[0]?.n)
        : 0
      const out: ListedItem[] = []
      if (offset < folders) out.push(...(await groupRows(scope, order, true, Math.min(limit, folders - offset), { offset })))
      out.push(...(await groupRows(scope, order, false, limit - out.length, { offset: Math.max(0, offset - folders) })))
      return out
    },

    /** At most `limit` rows right after (or before) a listed row, crossing from the folders to the files as the order does. */
    async listingNext(scope: ListScope, order: ListOrder, after: ListedItem, limit: number, backward: boolean): Promise<ListedItem[]> {
      const groups = backward ? (after.folder ? [true] : [false, true]) : after.folder ? [true, false] : [false]
      const out: ListedItem[] = []
      for (const folder of groups) {
        const rows = await groupRows(scope, order, folder, limit - out.length, { after, backward })
        if (backward) out.unshift(...rows)
        else out.push(...rows)
      }
      return out
    },

    /** The position of a live item in the listing, or -1 when the listing does not hold it. */
    async listingPosition(scope: ListScope, order: ListOrder, id: string): Promise<number> {
      const w = scopeWhere(scope)
      const col = ORDER_KEYS[order.key]
      const me = (await db.query<{ lv: unknown; lf: unknown }>(`SELECT ${col} AS lv, ${FOLDER_FLAG} AS lf FROM file_items WHERE deleted_at IS NULL AND id = ? AND ${w.sql}`, [id, ...w.params]))[0]
      if (!me) return -1
      const folder = num(me.lf) === 1
      if (folder && !w.folders) return -1
      const count = async (cond: string, params: unknown[]) =>
        num((await db.query<{ n: unknown }>(`SELECT COUNT(*) AS n FROM file_items WHERE deleted_at IS NULL AND ${w.sql} AND ${cond}`, [...w.params, ...params]))[0]?.n)
      const before = await count(`${FOLDER_FLAG} = ${folder ? 1 : 0} AND (${col}, id) ${order.desc ? '>' : '<'} (?, ?)`, [me.lv, id])
      return folder || !w.folders ? before : before + (await count(`${FOLDER_FLAG} = 1`, []))
    },

    /** Every id of the listing in its order (selecting all of it). */
    async listingIds(scope: ListScope, order: ListOrder): Promise<string[]> {
      const w = scopeWhere(scope)
      const dir = order.desc ? 'DESC' : 'ASC'
      const col = ORDER_KEYS[order.key]
      const rows = await db.query<{ id: unknown }>(
        `SELECT id FROM file_items WHERE deleted_at IS NULL AND ${w.sql} ${w.folders ? '' : `AND ${FOLDER_FLAG} = 0`} ORDER BY ${FOLDER_FLAG} DESC, ${col} ${dir}, id ${dir}`,
        w.params,
      )
      return rows.map((r) => str(r.id))
    },

    /**
     * Fills the sort key of rows written without one (by an older version, or
     * straight into the table), a batch at a time in stored order; answers
     * how many it filled.
     */
    async fillNameKeys(): Promise<number> {
      return fillKeys(db, { table: 'file_items', keys: [['name_key', 'name']], make: nameSortKey, batch: BATCH })
    },

    /** The id and name of every row of the listing in its order (a search filters them by folded name). */
    async listingNames(scope: ListScope, order: ListOrder): Promise<{ id: string; name: string }[]> {
      const w = scopeWhere(scope)
      const dir = order.desc ? 'DESC' : 'ASC'
      const col = ORDER_KEYS[order.key]
      const rows = await db.query<{ id: unknown; name: unknown }>(
        `SELECT id, name FROM file_items WHERE deleted_at IS NULL AND ${w.sql} ${w.folders ? '' : `AND ${FOLDER_FLAG} = 0`} ORDER BY ${FOLDER_FLAG} DESC, ${col} ${dir}, id ${dir}`,
        w.params,
      )
      return rows.map((r) => ({ id: str(r.id), name: str(r.name) }))
    },

    /** The ids of the items carrying any of the tags. */
    async itemsWithTags(tagIds: readonly string[]): Promise<string[]> {
      const out: string[] = []
      for (const batch of chunks([...tagIds], BATCH)) {
        const rows = await db.query<{ id: unknown }>(`SELECT DISTINCT item_id AS id FROM file_item_tags WHERE tag_id IN (${marks(batch.length)})`, batch)
        for (const r of rows) out.push(str(r.id))
      }
      return out
    },

    /** Every live folder (the folder tree, the move dialog, the breadcrumbs). */
    async listFolders(): Promise<FileItem[]> {
      return (await db.query(`SELECT ${ITEM_COLUMNS} FROM file_items WHERE deleted_at IS NULL AND ${FOLDER_FLAG} = 1 ORDER BY name_key, id`)).map(mapItem)
    },

    /** The live files per type and star, for the category counts. */
    async kindCounts(): Promise<{ mimeType: string; starred: boolean; n: number }[]> {
      const rows = await db.query<{ m: unknown; s: unknown; n: unknown }>(
        `SELECT mime_type AS m, starred AS s, COUNT(*) AS n FROM file_items WHERE deleted_at IS NULL AND mime_type != '${FOLDER_MIME}' GROUP BY mime_type, starred`,
      )
      return rows.map((r) => ({ mimeType: str(r.m), starred: num(r.s) === 1, n: num(r.n) }))
    },

    /** The live items each tag is on. */
    async tagCounts(): Promise<Record<string, number>> {
      const rows = await db.query<{ t: unknown; n: unknown }>(
        'SELECT l.tag_id AS t, COUNT(*) AS n FROM file_item_tags l JOIN file_items i ON i.id = l.item_id WHERE i.deleted_at IS NULL GROUP BY l.tag_id',
      )
      return Object.fromEntries(rows.map((r) => [str(r.t), num(r.n)]))
    },

    /** The live items directly in each of the folders. */
    async childCounts(ids: readonly string[]): Promise<Record<string, number>> {
      const out: Record<string, number> = {}
      for (const batch of chunks([...ids], BATCH)) {
        const rows = await db.query<{ p: unknown; n: unknown }>(
          `SELECT parent_id AS p, COUNT(*) AS n FROM file_items WHERE deleted_at IS NULL AND parent_id IN (${marks(batch.length)}) GROUP BY parent_id`,
          batch,
        )
        for (const r of rows) out[str(r.p)] = num(r.n)
      }
      return out
    },

    /** The live files with a path at or below each folder, and how many of them have a kept copy. */
    async copyStats(folderIds: readonly string[]): Promise<Record<string, { files: number; copies: number }>> {
      const out: Record<string, { files: number; copies: number }> = {}
      for (const batch of chunks([...folderIds], BATCH)) {
        const rows = await db.query<{ r: unknown; f: unknown; c: unknown }>(
          `WITH RECURSIVE sub(root, id) AS (SELECT id, id FROM file_items WHERE id IN (${marks(batch.length)}) AND deleted_at IS NULL
             UNION SELECT sub.root, f.id FROM file_items f JOIN sub ON f.parent_id = sub.id WHERE f.deleted_at IS NULL)
           SELECT sub.root AS r, COUNT(*) AS f, SUM(i.vault_hash IS NOT NULL AND i.vault_hash != '') AS c FROM sub JOIN file_items i ON i.id = sub.id
           WHERE i.mime_type != '${FOLDER_MIME}' AND i.fs_path != '' GROUP BY sub.root`,
          batch,
        )
        for (const r of rows) out[str(r.r)] = { files: num(r.f), copies: num(r.c) }
      }
      return out
    },

    /** The live files with a path at or below the item (the item itself when it is a file). */
    async filesAtOrBelow(id: string): Promise<FileItem[]> {
      const rows = await db.query(
        `WITH RECURSIVE sub(id) AS (SELECT ? UNION SELECT f.id FROM file_items f JOIN sub ON f.parent_id = sub.id WHERE f.deleted_at IS NULL)
         SELECT ${ITEM_COLUMNS} FROM file_items WHERE id IN (SELECT id FROM sub) AND deleted_at IS NULL AND mime_type != '${FOLDER_MIME}' AND fs_path != '' ORDER BY rowid`,
        [id],
      )
      return rows.map(mapItem)
    },

    /**
     * The items whose path is the given one or lies below it (a linked
     * folder's sync): the live ones, or with `trashed` the trashed ones.
     */
    async itemsAtOrUnderPath(root: string, sep: string, trashed = false): Promise<FileItem[]> {
      const prefix = root.endsWith(sep) ? root : root + sep
      // The paths from the root up to the prefix with its separator's next
      // character are a range of the path index; the test in it keeps the
      // root and what starts with the prefix.
      const above = prefix.slice(0, -1) + String.fromCharCode(prefix.charCodeAt(prefix.length - 1) + 1)
      const rows = await db.query(
        `SELECT ${ITEM_COLUMNS} FROM file_items WHERE deleted_at IS ${trashed ? 'NOT NULL' : 'NULL'} AND fs_path >= ? AND fs_path < ? AND (fs_path = ? OR substr(fs_path, 1, ?) = ?)`,
        [root < prefix ? root : prefix, above, root, prefix.length, prefix],
      )
      return rows.map(mapItem)
    },

    /** The live files with a path on disk, for the content index's check: `fs_path > ''` seeks the path index (`!= ''` read every row). */
    async linkedFileRefs(): Promise<{ id: string; path: string; vaultHash: string | null }[]> {
      const rows = await db.query(`SELECT id, fs_path, vault_hash FROM file_items WHERE deleted_at IS NULL AND mime_type != '${FOLDER_MIME}' AND fs_path > ''`)
      return rows.map((r) => ({ id: str(r.id), path: str(r.fs_path), vaultHash: r.vault_hash ? str(r.vault_hash) : null }))
    },

    /** The live linked folders and linked files (what folder watching starts from). */
    async linkedFolders(): Promise<FileItem[]> {
      return (await db.query(`SELECT ${ITEM_COLUMNS} FROM file_items WHERE deleted_at IS NULL AND ${FOLDER_FLAG} = 1 AND fs_path != ''`)).map(mapItem)
    },

    /** Live files with a path still typed "application/octet-stream". */
    async untypedFiles(): Promise<FileItem[]> {
      return (await db.query(`SELECT ${ITEM_COLUMNS} FROM file_items WHERE deleted_at IS NULL AND mime_type = ? AND fs_path != ''`, [OCTET_STREAM])).map(mapItem)
    },

    /** The live items among the ids. */
    async getMany(ids: readonly string[]): Promise<FileItem[]> {
      const out: FileItem[] = []
      for (const batch of chunks([...new Set(ids)], BATCH)) out.push(...(await db.query(`SELECT ${ITEM_COLUMNS} FROM file_items WHERE deleted_at IS NULL AND id IN (${marks(batch.length)})`, batch)).map(mapItem))
      return out
    },

    /** The tag links of the items. */
    async linksOf(ids: readonly string[]): Promise<{ itemId: string; tagId: string }[]> {
      const out: { itemId: string; tagId: string }[] = []
      for (const batch of chunks([...new Set(ids)], BATCH)) {
        const rows = await db.query<{ item_id: unknown; tag_id: unknown }>(`SELECT item_id, tag_id FROM file_item_tags WHERE item_id IN (${marks(batch.length)})`, batch)
        for (const r of rows) out.push({ itemId: str(r.item_id), tagId: str(r.tag_id) })
      }
      return out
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
        'INSERT INTO file_items (id, parent_id, name, name_key, mime_type, size, fs_path, starred, created_at, updated_at, mtime) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)',
        [item.id, item.parentId, item.name, nameSortKey(item.name), item.mimeType, item.size, item.fsPath, item.starred ? 1 : 0, item.createdAt, item.updatedAt, item.mtime],
      )
    },

    rename: (id: string, name: string, at: string) => db.execute('UPDATE file_items SET name = ?, name_key = ?, updated_at = ? WHERE id = ?', [name, nameSortKey(name), at, id]),
    setParent: (id: string, parentId: string | null, at: string) => db.execute('UPDATE file_items SET parent_id = ?, updated_at = ? WHERE id = ?', [parentId, at, id]),
    setStarred: (id: string, on: boolean, at: string) => db.execute('UPDATE file_items SET starred = ?, updated_at = ? WHERE id = ?', [on ? 1 : 0, at, id]),
    setPath: (id: string, path: string) => db.execute('UPDATE file_items SET fs_path = ? WHERE id = ?', [path, id]),
    /** A linked folder renamed on disk: its name and path follow. */
    renameLinked: (id: string, name: string, path: string, at: string) =>
      db.execute('UPDATE file_items SET name = ?, name_key = ?, fs_path = ?, updated_at = ? WHERE id = ?', [name, nameSortKey(name), path, at, id]),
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
     * whose parent is gone or still trashed moves to the top level. A trashed
     * file whose path a live file already holds is not restored beside it:
     * its tags join the live item and the trashed row goes (`folded`), so one
     * file is never listed twice.
     */
    async restore(id: string, at: string): Promise<{ restored: string[]; folded: string[] }> {
      const item = await get(id)
      if (!item || item.deletedAt === null) return { restored: [], folded: [] }
      const all = await collectSubtree([id], 'SELECT id FROM file_items WHERE parent_id IN (?) AND deleted_at = ?', [item.deletedAt])
      const twins = new Map<string, string>()
      for (const batch of chunks(all, BATCH)) {
        const rows = await db.query<{ t: unknown; l: unknown }>(
          `SELECT t.id AS t, (SELECT l.id FROM file_items l WHERE l.fs_path = t.fs_path AND l.deleted_at IS NULL AND l.mime_type != ? ORDER BY l.rowid LIMIT 1) AS l
           FROM file_items t WHERE t.id IN (${marks(batch.length)}) AND t.fs_path != '' AND t.mime_type != ?`,
          [FOLDER_MIME, ...batch, FOLDER_MIME],
        )
        for (const r of rows) if (r.l !== null && r.l !== undefined) twins.set(str(r.t), str(r.l))
      }
      for (const [trashedId, liveId] of twins) {
        await db.execute('INSERT OR IGNORE INTO file_item_tags (item_id, tag_id) SELECT ?, tag_id FROM file_item_tags WHERE item_id = ?', [liveId, trashedId])
        await db.execute('DELETE FROM file_item_tags WHERE item_id = ?', [trashedId])
        await db.execute('DELETE FROM file_items WHERE id = ?', [trashedId])
      }
      const restored = all.filter((x) => !twins.has(x))
      await updateIn('UPDATE file_items SET deleted_at = NULL, updated_at = ?', [at], restored)
      if (item.parentId !== null && !twins.has(id)) {
        const parent = await get(item.parentId)
        if (!parent || parent.deletedAt !== null) await db.execute('UPDATE file_items SET parent_id = NULL WHERE id = ?', [id])
      }
      return { restored, folded: [...twins.keys()] }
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
