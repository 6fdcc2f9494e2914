// Applying folder syncs to the library on the browser mock's real SQLite,
// with a scripted disk standing in for the native watch and scan: renames
// and moves keep ids and tags, a mass deletion trashes nothing, the first
// watch list syncs every root, one listener serves every change, and
// turning watching off sends an empty list.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPluginContext } from '@/plugins/context'
import { FILES_PLUGIN_ID } from '@/plugins-builtin/files/model'
import { filesMigrations } from '@/plugins-builtin/files/service'
import { filesService, useFilesStore } from '@/plugins-builtin/files/store'
import { filesRuntime } from '@/plugins-builtin/files/runtime'
import { createFolderWatch, skippedTrashWarning, type FolderWatch } from '@/plugins-builtin/files/folderWatch'
import type { DropScan, DroppedEntry } from '@/native/commands'
import { freshBackend } from '../plugins/support'

const T = 1_700_000_000_000
const ROOT = '/d/W'

/** The scripted disk: path → size (a file) or null (a folder). */
let disk: Record<string, number | null>
let sets: string[][]
let scans: string[]
let listeners: ((root: string) => void)[]
let queued: string[]
let watch: FolderWatch
let background = true

const entry = (path: string, v: number | null): DroppedEntry => ({
  path, name: path.slice(path.lastIndexOf('/') + 1), isDir: v === null, parent: path === ROOT ? null : path.slice(0, path.lastIndexOf('/')),
  size: v ?? 0, mimeType: v === null ? 'folder' : 'text/plain', mtime: v === null ? null : T,
})
const scan = (): DropScan => ({ entries: [entry(ROOT, null), ...Object.entries(disk).map(([p, v]) => entry(p, v))], rejected: 0, truncated: false, incomplete: [] })

beforeEach(async () => {
  await freshBackend()
  const ctx = createPluginContext(FILES_PLUGIN_ID, '1.0.0')
  expect((await ctx.db.runMigrations(filesMigrations(ctx.db))).failed).toBeUndefined()
  filesRuntime.setUp(ctx)
  const store = useFilesStore()
  await store.loadItems()
  disk = { '/d/W/A': null, '/d/W/A/a1.txt': 11, '/d/W/A/a2.txt': 12, '/d/W/B': null, '/d/W/B/b1.txt': 21 }
  sets = []
  scans = []
  listeners = []
  queued = []
  background = true
  watch = createFolderWatch({
    library: {
      watchSet: async (paths) => (sets.push(paths), paths),
      // The listing two entries a page, so that every sync reads several pages.
      watchScan: async (p, after) => {
        if (after === null || after === undefined) scans.push(p)
        const whole = scan()
        const from = after ? Number(after) : 0
        return { ...whole, entries: whole.entries.slice(from, from + 2), next: from + 2 < whole.entries.length ? String(from + 2) : null }
      },
      onWatchChanged: async (h) => {
        listeners.push(h)
        return () => (listeners = listeners.filter((x) => x !== h))
      },
    },
    store,
    svc: filesService()!,
    queueContent: (id) => queued.push(id),
    background: () => background,
    desktop: () => true,
    minIntervalMs: 0,
  })
  await store.importDropped(scan().entries)
})
afterEach(() => vi.restoreAllMocks())

const store = () => useFilesStore()
const db = () => createPluginContext(FILES_PLUGIN_ID, '1.0.0').db
/** Every live item as stored (the store holds only the listing's window). */
const live = async () => (await db().query('SELECT id, name, parent_id FROM file_items WHERE deleted_at IS NULL')).map((r) => ({ id: String(r.id), name: String(r.name), parentId: r.parent_id as string | null }))
const idOf = async (name: string) => (await live()).find((i) => i.name === name)!.id
const tagNamesOf = async (id: string) => (await db().query('SELECT t.name FROM file_item_tags l JOIN file_tags t ON t.id = l.tag_id WHERE l.item_id = ?', [id])).map((r) => r.name)
const rowsOf = async () =>
  (await createPluginContext(FILES_PLUGIN_ID, '1.0.0').db.query('SELECT id, name, parent_id, fs_path FROM file_items WHERE deleted_at IS NULL')).map((r) => [r.name, r.fs_path]).sort((x, y) => String(x[1]).localeCompare(String(y[1])))
const settle = () => new Promise((r) => setTimeout(r, 5))

describe('folder sync applied to the library', () => {
  it('follows a renamed sub-folder and a moved file with the same ids and tags, in the database too', async () => {
    const [a, a1, b1] = [await idOf('A'), await idOf('a1.txt'), await idOf('b1.txt')]
    const tag = (await store().createTag('Keep'))!
    await store().setItemsTag([a1, b1], tag.id, true)
    disk = { '/d/W/A2': null, '/d/W/A2/a1.txt': 11, '/d/W/A2/a2.txt': 12, '/d/W/A2/b1.txt': 21, '/d/W/B': null }
    await watch.syncWatchedFolder(await idOf('W'))
    expect([await idOf('A2'), await idOf('a1.txt'), await idOf('b1.txt')]).toEqual([a, a1, b1])
    expect((await live()).find((i) => i.id === b1)!.parentId).toBe(a)
    expect(await tagNamesOf(b1)).toEqual(['Keep'])
    expect(await rowsOf()).toEqual([
      ['W', ROOT], ['A2', '/d/W/A2'], ['a1.txt', '/d/W/A2/a1.txt'], ['a2.txt', '/d/W/A2/a2.txt'], ['b1.txt', '/d/W/A2/b1.txt'], ['B', '/d/W/B'],
    ])
    // Path changes are queued here; the relocated file is queued by the store itself.
    expect(new Set(queued)).toEqual(new Set([a1, await idOf('a2.txt')]))
    expect(store().trashedItems).toEqual([])
  })

  it('applies a sync of several steps with the listing read again once, after the last of them', async () => {
    const count = vi.spyOn(filesService()!, 'countListing')
    // A folder renamed, two files moved into it, one file edited and one new: five steps of the plan.
    disk = { '/d/W/A2': null, '/d/W/A2/a1.txt': 11, '/d/W/A2/a2.txt': 12, '/d/W/A2/b1.txt': 21, '/d/W/B': null, '/d/W/B/new.txt': 3 }
    await watch.syncWatchedFolder(await idOf('W'))
    expect((await rowsOf()).map((r) => r[1])).toContain('/d/W/B/new.txt')
    expect(count).toHaveBeenCalledTimes(1)
  })

  it('trashes one deleted file, but leaves a mass deletion alone with the warning', async () => {
    disk = Object.fromEntries(Object.entries(disk).filter(([p]) => p !== '/d/W/B/b1.txt'))
    await watch.syncWatchedFolder(await idOf('W'))
    expect(store().trashedItems.map((i) => i.name)).toEqual(['b1.txt'])

    const many = Object.fromEntries(Array.from({ length: 30 }, (_, i) => [`/d/W/B/f${i}.txt`, 100 + i]))
    disk = { ...disk, ...many }
    await watch.syncWatchedFolder(await idOf('W'))
    expect((await live()).filter((i) => i.name.startsWith('f'))).toHaveLength(30)
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    disk = Object.fromEntries(Object.entries(disk).filter(([p]) => !/\/f([0-9]|1[0-9]|2[0-4])\.txt$/.test(p)))
    await watch.syncWatchedFolder(await idOf('W'))
    expect(warn).toHaveBeenCalledWith(skippedTrashWarning(25))
    expect((await live()).filter((i) => i.name.startsWith('f'))).toHaveLength(30)
    expect(store().trashedItems.map((i) => i.name)).toEqual(['b1.txt'])
  })

  it('syncs every root on the first list, keeps one listener, and follows a change through it', async () => {
    await Promise.all([watch.refreshWatch(), watch.refreshWatch()])
    await settle()
    expect(sets).toEqual([[ROOT]])
    expect(store().watched).toEqual([{ id: await idOf('W'), path: ROOT }])
    expect(listeners).toHaveLength(1)
    expect(scans).toEqual([ROOT])
    disk = { ...disk, '/d/W/new.txt': 5 }
    listeners[0]!('/d/W/elsewhere')
    listeners[0]!(ROOT)
    await settle()
    await watch.syncWatchedFolder('none')
    expect(scans).toEqual([ROOT, ROOT])
    expect((await live()).some((i) => i.name === 'new.txt')).toBe(true)
  })

  it('turning watching off sends an empty list; on again re-syncs every root once', async () => {
    await watch.refreshWatch()
    await settle()
    store().prefs.watchFolders = false
    await watch.refreshWatch()
    expect(sets).toEqual([[ROOT], []])
    expect(store().watched).toEqual([])
    store().prefs.watchFolders = true
    await watch.refreshWatch()
    await settle()
    await watch.syncWatchedFolder('none')
    expect(sets).toEqual([[ROOT], [], [ROOT]])
    expect(scans).toEqual([ROOT, ROOT])
  })

  it('stops for the run: an empty list, no listener, and no more syncs from changes', async () => {
    await watch.refreshWatch()
    await settle()
    await watch.stop()
    expect(sets.at(-1)).toEqual([])
    expect(listeners).toHaveLength(0)
    await watch.refreshWatch()
    expect(sets).toHaveLength(2)
  })

  it('a failing scan changes nothing', async () => {
    const before = await rowsOf()
    const w = createFolderWatch({
      library: { watchSet: async (p) => p, watchScan: async () => Promise.reject(new Error('boom')), onWatchChanged: async () => () => {} },
      store: store(), svc: filesService()!, queueContent: () => {}, background: () => true, desktop: () => true,
    })
    await w.syncWatchedFolder(await idOf('W'))
    expect(await rowsOf()).toEqual(before)
  })
})
