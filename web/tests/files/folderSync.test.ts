// Linked folders against the disk: the plan over one small tree (renames,
// moves, edits, deletions, the trash guard, partial scans, hidden names,
// ambiguous moves), the roots to watch and the throttle between syncs.
import { afterEach, describe, expect, it, vi } from 'vitest'
import type { DroppedEntry } from '@/native/commands'
import { createSyncThrottle, extensionOf, isUnder, parentOf, planFolderSync, watchRootsOf, type FolderSyncPlan, type SyncItem } from '@/plugins-builtin/files/folderSync'

const T = 1_700_000_000_000
const ROOT = '/d/W'

/** Disk: path → size for a file, null for a folder; every file has the same time unless given. */
type Disk = Record<string, number | null | { size: number; mtime: number | null }>

function scanOf(disk: Disk): DroppedEntry[] {
  const out: DroppedEntry[] = [{ path: ROOT, name: 'W', isDir: true, parent: null, size: 0, mimeType: 'folder', mtime: null }]
  for (const [path, v] of Object.entries(disk)) {
    const isDir = v === null
    const size = v === null ? 0 : typeof v === 'number' ? v : v.size
    const mtime = v === null ? null : typeof v === 'number' ? T : v.mtime
    out.push({ path, name: path.slice(path.lastIndexOf('/') + 1), isDir, parent: parentOf(path), size, mimeType: isDir ? 'folder' : 'text/plain', mtime })
  }
  return out
}

/** The library as it was imported from the starting disk: ids are the paths' last parts. */
const BASE: Disk = {
  '/d/W/A': null,
  '/d/W/A/a1.txt': 11,
  '/d/W/A/a2.txt': 12,
  '/d/W/B': null,
  '/d/W/B/b1.txt': 21,
  '/d/W/top.md': 31,
  '/d/W/keep.txt': 41,
}

function libraryOf(disk: Disk): SyncItem[] {
  const idOf = (p: string) => (p === ROOT ? 'root' : p.slice(p.lastIndexOf('/') + 1))
  const items: SyncItem[] = [{ id: 'root', parentId: null, name: 'W', isFolder: true, fsPath: ROOT, size: 0, mtimeMs: null }]
  for (const [path, v] of Object.entries(disk)) {
    const size = v === null ? 0 : typeof v === 'number' ? v : v.size
    items.push({ id: idOf(path), parentId: idOf(parentOf(path)), name: idOf(path), isFolder: v === null, fsPath: path, size, mtimeMs: v === null ? null : T })
  }
  return items
}

const without = (disk: Disk, ...paths: string[]): Disk => Object.fromEntries(Object.entries(disk).filter(([p]) => !paths.includes(p)))
const EMPTY: FolderSyncPlan = { renameFolders: [], updatePaths: [], createFolders: [], importFiles: [], relocate: [], updateMeta: [], trash: [], trashSkipped: 0 }

/** The plan with entries cut to their paths, for short expectations. */
function brief(p: FolderSyncPlan) {
  return {
    ...p,
    importFiles: p.importFiles.map((f) => [f.entry.path, f.parentPath]),
    relocate: p.relocate.map((r) => [r.id, r.entry.path, r.name, r.moveToParentPath]),
  }
}

const MANY: Disk = Object.fromEntries(Array.from({ length: 40 }, (_, i) => [`/d/W/f${i}.txt`, 100 + i]))

describe('planFolderSync', () => {
  const cases: { name: string; library?: Disk; trashed?: Disk; disk: Disk; truncated?: boolean; incomplete?: string[]; want: Partial<ReturnType<typeof brief>> }[] = [
    { name: 'nothing changed', disk: BASE, want: {} },
    {
      name: 'a folder renamed keeps its item and carries its files along',
      disk: { ...without(BASE, '/d/W/A', '/d/W/A/a1.txt', '/d/W/A/a2.txt'), '/d/W/A2': null, '/d/W/A2/a1.txt': 11, '/d/W/A2/a2.txt': 12 },
      want: { renameFolders: [{ id: 'A', path: '/d/W/A2', name: 'A2' }], updatePaths: [{ id: 'a1.txt', path: '/d/W/A2/a1.txt' }, { id: 'a2.txt', path: '/d/W/A2/a2.txt' }] },
    },
    {
      name: 'a file moved to another sub-folder is relocated and moved there',
      disk: { ...without(BASE, '/d/W/A/a1.txt'), '/d/W/B/a1.txt': 11 },
      want: { relocate: [['a1.txt', '/d/W/B/a1.txt', 'a1.txt', '/d/W/B']] },
    },
    {
      name: 'a file renamed in place is relocated without a move',
      disk: { ...without(BASE, '/d/W/top.md'), '/d/W/notes.md': 31 },
      want: { relocate: [['top.md', '/d/W/notes.md', 'notes.md', null]] },
    },
    {
      name: 'an edited file updates its size and time',
      disk: { ...BASE, '/d/W/keep.txt': { size: 99, mtime: T + 5000 } },
      want: { updateMeta: [{ id: 'keep.txt', size: 99, mtimeMs: T + 5000 }] },
    },
    {
      name: 'a time that differs below the second is no edit',
      disk: { ...BASE, '/d/W/keep.txt': { size: 41, mtime: T + 400 } },
      want: {},
    },
    { name: 'one file deleted is trashed', disk: without(BASE, '/d/W/B/b1.txt'), want: { trash: ['b1.txt'] } },
    {
      name: 'a deleted folder is trashed alone, its files go with it',
      disk: without(BASE, '/d/W/B', '/d/W/B/b1.txt'),
      want: { trash: ['B'] },
    },
    {
      name: 'new folders and files are created parents first and imported',
      disk: { ...BASE, '/d/W/N': null, '/d/W/N/M': null, '/d/W/N/M/x.txt': 5 },
      // Two new folders beside no missing one: nothing to mistake for a rename.
      want: { createFolders: [{ path: '/d/W/N', name: 'N', parentPath: ROOT }, { path: '/d/W/N/M', name: 'M', parentPath: '/d/W/N' }], importFiles: [['/d/W/N/M/x.txt', '/d/W/N/M']] },
    },
    {
      name: '30 of 40 files deleted at once: nothing trashed',
      library: MANY,
      disk: without(MANY, ...Object.keys(MANY).slice(0, 30)),
      want: { trashSkipped: 30 },
    },
    {
      name: 'a truncated scan trashes nothing and recognises no rename',
      disk: { ...without(BASE, '/d/W/B', '/d/W/B/b1.txt'), '/d/W/B2': null, '/d/W/B2/b1.txt': 21 },
      truncated: true,
      // B (and b1 below it) are missing; the guard holds both.
      want: { createFolders: [{ path: '/d/W/B2', name: 'B2', parentPath: ROOT }], importFiles: [['/d/W/B2/b1.txt', '/d/W/B2']], trashSkipped: 2 },
    },
    {
      name: 'what lies under an unreadable folder is kept',
      disk: without(BASE, '/d/W/B/b1.txt'),
      incomplete: ['/d/W/B'],
      want: {},
    },
    {
      name: 'items under hidden names are never trashed, and office lock files are not imported',
      library: { ...BASE, '/d/W/.cache': null, '/d/W/.cache/x.txt': 1, '/d/W/~$report.docx': 2 },
      disk: { ...BASE, '/d/W/~$other.docx': 3 },
      want: {},
    },
    {
      name: 'two missing files with one key are not guessed: trashed, the new ones imported',
      library: { ...BASE, '/d/W/A/p.txt': 7, '/d/W/A/q.txt': 7 },
      disk: { ...BASE, '/d/W/B/p2.txt': 7, '/d/W/B/q2.txt': 7 },
      want: { importFiles: [['/d/W/B/p2.txt', '/d/W/B'], ['/d/W/B/q2.txt', '/d/W/B']], trash: ['p.txt', 'q.txt'] },
    },
    {
      name: 'a renamed folder inside a renamed folder is followed too',
      library: { ...BASE, '/d/W/A/S': null, '/d/W/A/S/s.txt': 3 },
      disk: { ...without(BASE, '/d/W/A', '/d/W/A/a1.txt', '/d/W/A/a2.txt'), '/d/W/A2': null, '/d/W/A2/a1.txt': 11, '/d/W/A2/a2.txt': 12, '/d/W/A2/S2': null, '/d/W/A2/S2/s.txt': 3 },
      want: {
        renameFolders: [{ id: 'A', path: '/d/W/A2', name: 'A2' }, { id: 'S', path: '/d/W/A2/S2', name: 'S2' }],
        updatePaths: [{ id: 'a1.txt', path: '/d/W/A2/a1.txt' }, { id: 'a2.txt', path: '/d/W/A2/a2.txt' }, { id: 's.txt', path: '/d/W/A2/S2/s.txt' }],
      },
    },
    {
      name: 'a trashed file unchanged on disk stays in the trash',
      library: without(BASE, '/d/W/keep.txt'),
      trashed: { '/d/W/keep.txt': 41 },
      disk: BASE,
      want: {},
    },
    {
      name: 'a trashed file edited on disk comes in as a new item',
      library: without(BASE, '/d/W/keep.txt'),
      trashed: { '/d/W/keep.txt': 41 },
      disk: { ...BASE, '/d/W/keep.txt': { size: 99, mtime: T + 5000 } },
      want: { importFiles: [['/d/W/keep.txt', ROOT]] },
    },
    {
      name: 'a trashed folder keeps what is below it out, new files too',
      library: without(BASE, '/d/W/B', '/d/W/B/b1.txt'),
      trashed: { '/d/W/B': null, '/d/W/B/b1.txt': 21 },
      disk: { ...BASE, '/d/W/B/later.txt': 5 },
      want: {},
    },
    {
      name: 'a trashed folder with a live one at its path is no bar',
      trashed: { '/d/W/B': null },
      disk: { ...BASE, '/d/W/B/later.txt': 5 },
      want: { importFiles: [['/d/W/B/later.txt', '/d/W/B']] },
    },
  ]
  it.each(cases)('$name', ({ library, trashed, disk, truncated, incomplete, want }) => {
    const inTrash = trashed ? libraryOf(trashed).filter((i) => i.id !== 'root') : []
    const plan = planFolderSync(ROOT, scanOf(disk), truncated ?? false, libraryOf(library ?? BASE), incomplete, inTrash)
    expect(brief(plan)).toEqual({ ...brief(EMPTY), ...want })
  })

  it('a file without a known time is never taken for a moved one', () => {
    const lib = libraryOf(BASE).map((i) => (i.id === 'top.md' ? { ...i, mtimeMs: null } : i))
    const plan = planFolderSync(ROOT, scanOf({ ...without(BASE, '/d/W/top.md'), '/d/W/notes.md': { size: 31, mtime: null } }), false, lib)
    expect(brief(plan)).toMatchObject({ relocate: [], trash: ['top.md'], importFiles: [['/d/W/notes.md', ROOT]] })
  })

  it('reads Windows paths with their own separator', () => {
    const root = 'C:\\Users\\u\\W'
    const lib: SyncItem[] = [
      { id: 'root', parentId: null, name: 'W', isFolder: true, fsPath: root, size: 0, mtimeMs: null },
      { id: 'f', parentId: 'root', name: 'a.txt', isFolder: false, fsPath: `${root}\\a.txt`, size: 5, mtimeMs: T },
    ]
    const entries: DroppedEntry[] = [{ path: `${root}\\b.txt`, name: 'b.txt', isDir: false, parent: root, size: 5, mimeType: 'text/plain', mtime: T }]
    expect(brief(planFolderSync(root, entries, false, lib)).relocate).toEqual([['f', `${root}\\b.txt`, 'b.txt', null]])
  })
})

describe('path rules', () => {
  it.each([
    ['/a/b', '/a', true],
    ['/a', '/a', false],
    ['/ab', '/a', false],
    ['/a/b', '/a/', true],
    ['C:\\x\\y', 'C:\\x', true],
  ])('%s under %s: %s', (p, base, want) => expect(isUnder(p, base)).toBe(want))
  it.each([
    ['/a/b.TXT', 'txt'],
    ['/a/.env', ''],
    ['/a.b/c', ''],
    ['/a/x.tar.gz', 'gz'],
  ])('extension of %s is "%s"', (p, want) => expect(extensionOf(p)).toBe(want))
  it.each([
    ['/a/b', '/a'],
    ['/a', '/a'],
    ['name', 'name'],
  ])('parent of %s is %s', (p, want) => expect(parentOf(p)).toBe(want))
})

describe('watchRootsOf', () => {
  it('takes the shortest linked folders and leaves out what lies at or below them', () => {
    const f = (id: string, fsPath: string, isFolder = true) => ({ id, isFolder, fsPath })
    expect(watchRootsOf([f('deep', '/d/W/A'), f('file', '/d/x.txt', false), f('virtual', ''), f('w', '/d/W'), f('twin', '/d/W'), f('other', '/d/Wx')])).toEqual([
      { id: 'w', path: '/d/W' },
      { id: 'other', path: '/d/Wx' },
    ])
  })
})

describe('createSyncThrottle', () => {
  afterEach(() => vi.useRealTimers())

  it('runs once per pending request, keeps 2 s between starts of one folder, and not across folders', () => {
    vi.useFakeTimers()
    const runs: [string, number][] = []
    const t0 = Date.now()
    const th = createSyncThrottle((id) => {
      runs.push([id, Date.now() - t0])
      th.started(id)
    })
    th.request('a')
    th.request('a')
    th.request('b')
    vi.advanceTimersByTime(0)
    expect(runs).toEqual([['a', 0], ['b', 0]])
    vi.advanceTimersByTime(500)
    th.request('a')
    th.request('a')
    expect(th.pending()).toEqual(['a'])
    vi.advanceTimersByTime(1499)
    expect(runs).toHaveLength(2)
    vi.advanceTimersByTime(1)
    expect(runs).toEqual([['a', 0], ['b', 0], ['a', 2000]])
    expect(th.pending()).toEqual([])
  })

  it('keeps the mark until the run starts, and dispose cancels what is waiting', () => {
    vi.useFakeTimers()
    const started: string[] = []
    const th = createSyncThrottle((id) => started.push(id))
    th.request('a')
    vi.advanceTimersByTime(10)
    // The run was handed over but has not started (it waits in the sync chain).
    th.request('a')
    expect(started).toEqual(['a'])
    th.started('a')
    th.request('a')
    th.dispose()
    vi.advanceTimersByTime(5000)
    expect(started).toEqual(['a'])
  })
})
