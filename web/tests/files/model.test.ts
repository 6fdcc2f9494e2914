// The file library's pure rules: sizes, tag colours and names, type icons,
// listing order, ancestry with loops, and the plan of a drop import.
import { describe, it, expect } from 'vitest'
import {
  compareItems,
  fileIcon,
  fileIconColor,
  folderPaths,
  formatSize,
  isInside,
  mtimeIso,
  normalizeTagName,
  planDroppedImport,
  safeTagColor,
  tagColorFor,
  topLevelIds,
  type FileItem,
} from '@/plugins-builtin/files/model'
import type { DroppedEntry } from '@/native/commands'

const item = (id: string, parentId: string | null, over: Partial<FileItem> = {}): FileItem => ({
  id, parentId, name: id, mimeType: 'text/plain', size: 0, fsPath: `/d/${id}`, starred: false, createdAt: '', updatedAt: '2026-01-01T00:00:00.000Z',
  mtime: null, deletedAt: null, vaultHash: null, vaultSize: null, ...over,
})
const folder = (id: string, parentId: string | null, name = id) => item(id, parentId, { mimeType: 'folder', fsPath: '', name })
const mapOf = (list: FileItem[]) => new Map(list.map((i) => [i.id, i]))

describe('formatSize', () => {
  it.each([
    [0, 'en-US', '0 B'],
    [-5, 'en-US', '0 B'],
    [Number.NaN, 'en-US', '0 B'],
    [1023, 'en-US', '1023 B'],
    [1024, 'en-US', '1.0 KB'],
    [1536, 'vi-VN', '1,5 KB'],
    [268435456, 'en-US', '256.0 MB'],
    [5 * 1024 ** 4, 'en-US', '5.0 TB'],
    [3 * 1024 ** 5, 'en-US', '3,072.0 TB'],
  ])('%s bytes in %s → %s', (bytes, locale, want) => {
    expect(formatSize(bytes, locale).replace(/\u00a0/g, ' ')).toBe(want)
  })
})

describe('tag colours and names', () => {
  it.each([
    ['#abc', '#abc'],
    ['#AABBCCDD', '#AABBCCDD'],
    ['#ab', '#94a3b8'],
    ['#abcdefabc', '#94a3b8'],
    ['red', '#94a3b8'],
    ['#fff;background:url(x)', '#94a3b8'],
    [null, '#94a3b8'],
  ])('safeTagColor(%j) → %s', (given, want) => {
    expect(safeTagColor(given)).toBe(want)
  })

  it('hands new tags the palette without its grey, in turn', () => {
    expect([0, 1, 5, 6, 7].map(tagColorFor)).toEqual(['#f59e0b', '#22c55e', '#ef4444', '#f59e0b', '#22c55e'])
  })

  it.each([
    ['  Work ', 'work'],
    ['Công   việc', 'cong viec'],
    ['ĐỒ ÁN\t2026', 'do an 2026'],
  ])('normalizeTagName(%j) → %j', (given, want) => {
    expect(normalizeTagName(given)).toBe(want)
  })
})

describe('values and icons', () => {
  it.each([
    [0, null],
    [-1, null],
    [Number.POSITIVE_INFINITY, null],
    [8.64e16, null],
    [Date.UTC(2026, 0, 2), '2026-01-02T00:00:00.000Z'],
  ])('mtimeIso(%s) → %s', (ms, want) => {
    expect(mtimeIso(ms)).toBe(want)
  })

  it.each([
    ['folder', 'Folder', '#f59e0b'],
    ['image/png', 'Image', '#10b981'],
    ['video/mp4', 'Film', '#8b5cf6'],
    ['audio/mpeg', 'Music', '#ec4899'],
    ['application/pdf', 'FileText', '#ef4444'],
    ['application/zip', 'FileArchive', '#f97316'],
    ['application/x-rar-compressed', 'File', '#f97316'],
    ['application/x-archive', 'FileArchive', '#6366f1'],
    ['text/plain', 'File', '#3b82f6'],
    ['application/octet-stream', 'File', '#6366f1'],
  ])('%s → icon %s, colour %s', (mime, icon, color) => {
    expect([fileIcon(mime), fileIconColor(mime)]).toEqual([icon, color])
  })
})

describe('listing and ancestry', () => {
  it('puts folders first, names by the Vietnamese collator with numbers in order, ties by name', () => {
    const list = [item('b', null, { name: 'tệp 10' }), folder('f2', null, 'Ảnh'), item('c', null, { name: 'tệp 9' }), folder('f1', null, 'an'), item('d', null, { name: 'Tệp 9', size: 5 })]
    expect([...list].sort(compareItems('name_asc')).map((i) => i.name)).toEqual(['an', 'Ảnh', 'tệp 9', 'Tệp 9', 'tệp 10'])
    expect([...list].sort(compareItems('size_desc')).map((i) => i.name)).toEqual(['an', 'Ảnh', 'Tệp 9', 'tệp 9', 'tệp 10'])
  })

  it('sorts by the file time when known, else the row time', () => {
    const list = [item('a', null, { mtime: '2020-01-01T00:00:00.000Z' }), item('b', null, { updatedAt: '2019-01-01T00:00:00.000Z' }), item('c', null)]
    expect([...list].sort(compareItems('date_desc')).map((i) => i.id)).toEqual(['c', 'a', 'b'])
  })

  it('stops walking a parent chain that loops', () => {
    const byId = mapOf([folder('x', 'y'), folder('y', 'x'), item('f', 'x')])
    expect(isInside(byId, 'f', 'y')).toBe(true)
    expect(isInside(byId, 'f', 'z')).toBe(false)
    expect(folderPaths([...byId.values()]).map((p) => p.path)).toEqual(['x / y', 'y / x'])
  })

  it('keeps only the ids none of whose ancestors is listed, once each', () => {
    const byId = mapOf([folder('a', null), folder('b', 'a'), item('c', 'b'), item('d', null)])
    expect(topLevelIds(['c', 'b', 'd', 'a', 'd'], byId)).toEqual(['d', 'a'])
  })
})

describe('planDroppedImport', () => {
  const dir = (path: string, parent: string | null): DroppedEntry => ({ path, name: path.split('/').pop()!, isDir: true, parent, size: 0, mimeType: 'folder', mtime: null })
  const file = (path: string, parent: string | null): DroppedEntry => ({ path, name: path.split('/').pop()!, isDir: false, parent, size: 1, mimeType: 'text/plain', mtime: 1 })

  it.each([
    {
      name: 'a nested folder comes after its parent, whatever the input order',
      entries: [dir('/d/top/sub', '/d/top'), file('/d/top/sub/x.txt', '/d/top/sub'), dir('/d/top', null), file('/d/top/a.txt', '/d/top')],
      known: [],
      folders: [['/d/top', null], ['/d/top/sub', '/d/top']],
      files: ['/d/top/sub/x.txt', '/d/top/a.txt'],
      duplicates: 0,
    },
    {
      name: 'a folder whose parent was not dropped becomes top level',
      entries: [dir('/d/top/sub', '/elsewhere')],
      known: [],
      folders: [['/d/top/sub', null]],
      files: [],
      duplicates: 0,
    },
    {
      name: 'files already in the library and repeats within the drop are duplicates',
      entries: [file('/d/a.txt', null), file('/d/b.txt', null), file('/d/a.txt', null), file('/d/c.txt', null)],
      known: ['/d/b.txt'],
      folders: [],
      files: ['/d/a.txt', '/d/c.txt'],
      duplicates: 2,
    },
  ])('$name', ({ entries, known, folders, files, duplicates }) => {
    const plan = planDroppedImport(entries, new Set(known))
    expect(plan.folders.map((f) => [f.path, f.parent])).toEqual(folders)
    expect(plan.files.map((f) => f.path)).toEqual(files)
    expect(plan.duplicates).toBe(duplicates)
  })
})
