// The file library's service and store on the browser mock's real SQLite:
// adding (picker, drop), moving, the trash with its per-subtree time stamps,
// tags unique by their folded name, and the vault copies' bookkeeping with
// the clean-up that must never race a copy being stored.
import { describe, it, expect, beforeEach } from 'vitest'
import { watch } from 'vue'
import { createPluginContext } from '@/plugins/context'
import { FILES_PLUGIN_ID } from '@/plugins-builtin/files/model'
import { filesMigrations, searchItemsByTag } from '@/plugins-builtin/files/service'
import { useFilesStore, type ImportResult } from '@/plugins-builtin/files/store'
import { filesRuntime } from '@/plugins-builtin/files/runtime'
import { useNotificationStore } from '@/stores/notifications'
import { mockDisk, type MockFile } from '@/native/mock/files'
import type { DroppedEntry } from '@/native/commands'
import { freshBackend, type Recorded } from '../plugins/support'

let rec: Recorded
let ctx: ReturnType<typeof createPluginContext>

beforeEach(async () => {
  rec = await freshBackend()
  mockDisk.reset()
  ctx = createPluginContext(FILES_PLUGIN_ID, '1.0.0')
  const r = await ctx.db.runMigrations(filesMigrations(ctx.db))
  expect(r.failed).toBeUndefined()
  filesRuntime.setUp(ctx)
  await useFilesStore().loadItems()
})

/** Grants the files through the (scripted) picker and imports each into the current folder. */
async function pickAndImport(files: MockFile[]): Promise<string[]> {
  const store = useFilesStore()
  mockDisk.queuePick(files)
  const ids: string[] = []
  for (const p of await ctx.library.pick({ multiple: true })) {
    const m = (await ctx.library.metadata(p))!
    ids.push((await store.importFile(m.name, m.mimeType, m.size, m.path, m.mtime))!.id)
  }
  return ids
}
const file = (path: string, size = 10): MockFile => ({ path, size, mtime: 1700000000000 })
const notices = () => useNotificationStore().notifications.map((n) => [n.type, n.title, n.message ?? ''])
const rows = (sql: string, params: unknown[] = []) => ctx.db.query(sql, params)
/** Every live item as stored (the store holds only the listing's window). */
const live = async () => (await rows('SELECT id, name, parent_id, fs_path FROM file_items WHERE deleted_at IS NULL')).map((r) => ({ id: String(r.id), name: String(r.name), parentId: r.parent_id as string | null, fsPath: String(r.fs_path) }))

describe('schema', () => {
  it('runs again over its own tables without failing and records version 6', async () => {
    await ctx.db.execute("DELETE FROM schema_meta")
    const r = await ctx.db.runMigrations(filesMigrations(ctx.db))
    expect(r).toMatchObject({ from: 0, to: 6 })
    expect(r.failed).toBeUndefined()
    const cols = (await rows('PRAGMA table_info(file_items)')).map((c) => c.name)
    expect(cols).toEqual(expect.arrayContaining(['deleted_at', 'mtime', 'vault_hash', 'vault_size']))
  })
})

describe('adding items', () => {
  it('imports picked files, answers a second import of the same path as the duplicate, and refuses bad input', async () => {
    const store = useFilesStore()
    const [a] = await pickAndImport([file('/home/u/a.txt'), file('/home/u/b.png')])
    expect(store.items.map((i) => [i.name, i.mimeType, i.mtime])).toEqual([
      ['a.txt', 'text/plain', '2023-11-14T22:13:20.000Z'],
      ['b.png', 'image/png', '2023-11-14T22:13:20.000Z'],
    ])
    expect(await store.importFile('again', 'text/plain', 1, '/home/u/a.txt', null)).toEqual({ id: a, duplicate: true })
    await expect(store.importFile('x', 'text/plain', 1, '', null)).rejects.toThrow('invalid_path')
    expect(await store.createFolder('   ')).toBeNull()
    expect(await store.createFolder('Sub', 'no-such-folder')).toBeNull()
    expect(await store.createFolder('Sub', a)).toBeNull()
    expect(await store.renameItem(a!, '  ')).toBe(false)
    expect((await rows('SELECT COUNT(*) AS n FROM file_items'))[0]!.n).toBe(2)
  })

  it('imports several files in one change to the list, each answered in its place: new, a duplicate within the batch, a refused path', async () => {
    const store = useFilesStore()
    let changes = 0
    const stop = watch(() => store.items, () => void (changes += 1), { flush: 'sync' })
    const one = (name: string, path: string) => ({ name, mimeType: 'text/plain', size: 1, path, mtimeMs: null, parent: null })
    const results = await store.importFiles([one('a.txt', '/home/u/a.txt'), one('again.txt', '/home/u/a.txt'), one('x', ''), one('b.txt', '/home/u/b.txt')])
    stop()
    const [a, again, bad, b] = results as [ImportResult, ImportResult, Error, ImportResult]
    expect([a.duplicate, again, bad.message, b.duplicate]).toEqual([false, { id: a.id, duplicate: true }, 'invalid_path', false])
    expect(changes).toBe(1)
    expect(store.items.map((i) => i.name)).toEqual(['a.txt', 'b.txt'])
    expect((await rows('SELECT COUNT(*) AS n FROM file_items'))[0]!.n).toBe(2)
  })

  it('drops a folder with a sub-folder and three files as two linked folders and three files; the same drop again adds nothing', async () => {
    const store = useFilesStore()
    const entries: DroppedEntry[] = [
      { path: '/d/Work', name: 'Work', isDir: true, parent: null, size: 0, mimeType: 'folder', mtime: null },
      { path: '/d/Work/a.txt', name: 'a.txt', isDir: false, parent: '/d/Work', size: 1, mimeType: 'text/plain', mtime: 1 },
      { path: '/d/Work/Sub', name: 'Sub', isDir: true, parent: '/d/Work', size: 0, mimeType: 'folder', mtime: null },
      { path: '/d/Work/Sub/b.txt', name: 'b.txt', isDir: false, parent: '/d/Work/Sub', size: 1, mimeType: 'text/plain', mtime: 1 },
      { path: '/d/Work/Sub/c.txt', name: 'c.txt', isDir: false, parent: '/d/Work/Sub', size: 1, mimeType: 'text/plain', mtime: 1 },
    ]
    const first = await store.importDropped(entries)
    const work = (await live()).find((i) => i.name === 'Work')!
    const sub = (await live()).find((i) => i.name === 'Sub')!
    expect(first).toEqual({ added: 3, skipped: 0, firstId: work.id })
    expect([work.fsPath, sub.parentId, sub.fsPath]).toEqual(['/d/Work', work.id, '/d/Work/Sub'])
    expect((await live()).filter((i) => i.parentId === sub.id).map((i) => i.name).sort()).toEqual(['b.txt', 'c.txt'])
    expect(await store.importDropped(entries)).toEqual({ added: 0, skipped: 3, firstId: work.id })
    expect(await live()).toHaveLength(5)
  })
})

describe('moving', () => {
  it('never moves a folder into itself or its own subtree, and moves only the top of a selection', async () => {
    const store = useFilesStore()
    const a = (await store.createFolder('A', null))!
    const b = (await store.createFolder('B', a))!
    const [f] = await pickAndImport([file('/x/f.txt')])
    expect(await store.moveItem(a, b)).toBe(false)
    expect(await store.moveItem(a, a)).toBe(false)
    expect(await store.moveItem(f!, f!)).toBe(false)
    expect(await store.moveItems([b, a, f!], null)).toBe(0)
    expect(await store.moveItems([f!, b], a)).toBe(1)
    expect((await rows('SELECT parent_id FROM file_items WHERE id = ?', [f]))[0]!.parent_id).toBe(a)
  })
})

describe('trash', () => {
  it('restoring a folder brings back what was trashed with it, not a child trashed earlier on its own', async () => {
    const store = useFilesStore()
    const dir = (await store.createFolder('Dir', null))!
    store.navigate(dir, 'Dir')
    const [early, late] = await pickAndImport([file('/t/early.txt'), file('/t/late.txt')])
    await store.deleteItem(early!)
    await new Promise((r) => setTimeout(r, 5))
    expect(await store.deleteItems([late!, dir])).toEqual([dir])
    const stamps = await rows('SELECT id, deleted_at FROM file_items ORDER BY name')
    expect(new Set(stamps.filter((s) => s.id !== early).map((s) => s.deleted_at)).size).toBe(1)
    expect(store.trashedItems.map((i) => i.name)).toEqual(['Dir', 'early.txt'])
    expect(store.windowItems).toEqual([])

    await store.restoreItem(dir)
    expect(store.items.map((i) => i.name).sort()).toEqual(['Dir', 'late.txt'])
    expect(store.trashedItems.map((i) => i.name)).toEqual(['early.txt'])
    expect(store.trashedItems[0]!.parentId).toBe(dir)
  })

  it('moves a restored item to "My files" when its folder was deleted for good, and a purge detaches children trashed apart', async () => {
    const store = useFilesStore()
    const dir = (await store.createFolder('Dir', null))!
    store.navigate(dir, 'Dir')
    const [child] = await pickAndImport([file('/t/child.txt')])
    const tag = (await store.createTag('Keep'))!
    await store.setItemsTag([dir], tag.id, true)
    await store.deleteItem(child!)
    await new Promise((r) => setTimeout(r, 5))
    await store.deleteItem(dir)
    await store.permanentDeleteItem(dir)
    expect(await rows('SELECT id, parent_id FROM file_items')).toEqual([{ id: child, parent_id: null }])
    expect(await rows('SELECT * FROM file_item_tags')).toEqual([])
    await store.restoreItem(child!)
    expect(store.items.map((i) => [i.name, i.parentId])).toEqual([['child.txt', null]])
    expect(store.trashedItems).toEqual([])
  })

  it('restoring a file whose path a live item holds again leaves one item, with the tags of both', async () => {
    const store = useFilesStore()
    const [old] = await pickAndImport([file('/t/twice.txt')])
    const kept = (await store.createTag('Kept'))!
    await store.setItemsTag([old!], kept.id, true)
    await store.deleteItem(old!)
    const [again] = await pickAndImport([file('/t/twice.txt')])
    expect(again).not.toBe(old)
    await store.restoreItem(old!)
    expect((await live()).filter((i) => i.fsPath === '/t/twice.txt').map((i) => i.id)).toEqual([again])
    expect(await rows('SELECT item_id FROM file_item_tags')).toEqual([{ item_id: again }])
    expect(store.trashedItems).toEqual([])
    expect(await rows('SELECT id FROM file_items WHERE id = ?', [old])).toEqual([])
  })

  it('works through more ids than one batch holds', async () => {
    const store = useFilesStore()
    const dir = (await store.createFolder('Big', null))!
    const at = new Date().toISOString()
    for (let from = 0; from < 620; from += 124) {
      const ids = Array.from({ length: 124 }, (_, k) => from + k)
      await ctx.db.execute(
        `INSERT INTO file_items (id, parent_id, name, mime_type, fs_path, created_at, updated_at) VALUES ${ids.map(() => '(?, ?, ?, ?, ?, ?, ?)').join(', ')}`,
        ids.flatMap((i) => [`c${i}`, dir, `f${i}`, 'text/plain', `/b/${i}`, at, at]),
      )
    }
    await store.loadItems()
    await store.deleteItem(dir)
    expect((await rows('SELECT COUNT(*) AS n FROM file_items WHERE deleted_at IS NULL'))[0]!.n).toBe(0)
    await store.restoreItem(dir)
    expect(await live()).toHaveLength(621)
    await store.deleteItem(dir)
    await store.permanentDeleteItem(dir)
    expect((await rows('SELECT COUNT(*) AS n FROM file_items'))[0]!.n).toBe(0)
  }, 30000)
})

describe('tags', () => {
  it('answers the existing tag for "  Work " when "work" exists, and refuses a rename onto another tag or a blank one', async () => {
    const store = useFilesStore()
    const work = (await store.createTag('work'))!
    expect(await store.createTag('  Work ')).toEqual(work)
    expect(await store.createTag('   ')).toBeNull()
    const home = (await store.createTag('Nhà', 'javascript:alert(1)'))!
    expect(home.color).toBe('#94a3b8')
    expect(await store.updateTag(home.id, { name: ' WORK' })).toBe(false)
    expect(await store.updateTag(home.id, { name: '' })).toBe(false)
    expect(await store.updateTag(home.id, { color: 'url(x)' })).toBe(true)
    expect((await rows('SELECT name, color FROM file_tags ORDER BY sort_order'))).toEqual([
      { name: 'work', color: '#f59e0b' },
      { name: 'Nhà', color: '#94a3b8' },
    ])
  })

  it('sets a tag on the items that lack it, toggles by the first item, drops it everywhere on delete, and is found by its folded name', async () => {
    const store = useFilesStore()
    const [a, b] = await pickAndImport([file('/g/a.txt'), file('/g/b.txt')])
    const tag = (await store.createTag('Dự án'))!
    await store.toggleItemTag(a!, tag.id)
    await store.setItemsTag([a!, b!], tag.id, true)
    expect(store.tagCounts[tag.id]).toBe(2)
    expect((await searchItemsByTag(ctx.db, 'du an')).map((h) => [h.name, h.tag]).sort()).toEqual([['a.txt', 'Dự án'], ['b.txt', 'Dự án']])
    await store.setItemsTag([a!, b!], tag.id)
    expect(store.tagCounts[tag.id]).toBeUndefined()
    await store.setItemsTag([a!], tag.id, true)
    await store.loadTags()
    expect(store.tagsOf(a!).map((x) => x.name)).toEqual(['Dự án'])
    await store.deleteTag(tag.id)
    expect([store.tagsOf(a!), await rows('SELECT * FROM file_item_tags')]).toEqual([[], []])
  })
})

describe('vault copies', () => {
  it('keeps copies of a folder\'s files, marks the folder, and the clean-up keeps every referenced copy, trashed rows included', async () => {
    const store = useFilesStore()
    const dir = (await store.createFolder('Docs', null))!
    store.navigate(dir, 'Docs')
    const [a, b] = await pickAndImport([file('/v/a.txt', 100), file('/v/b.txt', 200)])
    expect(await store.keepCopy(dir)).toEqual({ kept: 2, skipped: 0 })
    expect(store.hasCopy(store.items.find((i) => i.id === dir)!)).toBe(true)
    expect(notices()[0]).toEqual(['info', 'A copy is now kept in Zelk', ''])
    await store.deleteItem(b!)
    await store.dropCopy(a!)
    expect(store.hasCopy(store.items.find((i) => i.id === dir)!)).toBe(false)
    expect(await store.gcVault()).toEqual({ removed: 1, freed: 100 })
    expect(mockDisk.vaultHashes()).toHaveLength(1)
  })

  it('reports the vault as full with its usage and limit as sizes', async () => {
    const store = useFilesStore()
    store.prefs.vaultCapMb = 0
    await pickAndImport([file('/v/small.txt', 5), file('/v/big.bin', 1024 * 1048576)])
    const dir = (await store.createFolder('All', null))!
    await store.moveItems((await live()).filter((i) => i.id !== dir).map((i) => i.id), dir)
    expect(await store.keepCopy(dir)).toEqual({ kept: 1, skipped: 1 })
    expect(notices()[0]).toEqual(['warning', 'Kept a copy of 1 file, skipped 1', '1 skipped: the vault is full (5 B / 1.0 GB)'])
  })

  it('refuses a clean-up while a copy is being stored, and never cleans up with an unread list of kept copies', async () => {
    const store = useFilesStore()
    const [a] = await pickAndImport([file('/v/a.txt')])
    const copying = store.keepCopy(a!)
    expect(store.vaultBusy).toBe(true)
    await expect(store.gcVault()).rejects.toThrow('vault_busy')
    await copying
    rec.failWith.set('db_query', 'disk I/O error')
    await expect(store.gcVault()).rejects.toThrow('disk I/O error')
    rec.failWith.clear()
    expect(rec.calls.filter(([c]) => c === 'vault_gc')).toEqual([])
    expect(mockDisk.vaultHashes()).toHaveLength(1)
    expect(store.vaultBusy).toBe(false)
  })
})

describe('reveal', () => {
  it.each([
    ['path_not_granted:/gone/a.txt', 'The original file was not found — it may have been moved, renamed or deleted on disk.'],
    ['Permission denied (os error 13)', 'Permission denied (os error 13)'],
  ])('a failure %j becomes the notice %j', async (failure, message) => {
    const store = useFilesStore()
    const [a] = await pickAndImport([file('/r/a.txt')])
    rec.failWith.set('reveal_granted_file', failure)
    expect(await store.revealItem(store.items.find((i) => i.id === a)!)).toBe(false)
    expect(notices()[0]).toEqual(['error', 'Could not show the file', message])
  })
})

describe('library group', () => {
  it('is refused to an installed plugin before any native call', async () => {
    const other = createPluginContext('com.example.x', '1.0.0', null, ['database:read', 'fs:read'])
    // The library's own start-up work (the one-time type check) ends first.
    await new Promise((r) => setTimeout(r, 20))
    const before = rec.calls.length
    await expect(other.library.vaultGc([])).rejects.toThrow('reserved for the built-in features')
    await expect(other.library.pick()).rejects.toThrow('reserved for the built-in features')
    expect(rec.calls.length).toBe(before)
  })
})
