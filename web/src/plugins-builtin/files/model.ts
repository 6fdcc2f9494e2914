// The file library's records and its pure rules: tag colours and names,
// sizes, type icons, the order of a listing, folder paths and ancestry, and
// the plan of a drop import. Nothing here touches the database or the
// native side.
import { foldForSearch } from '@/services/fold'
import type { DroppedEntry } from '@/native/commands'

export const FILES_PLUGIN_ID = 'com.zelk.files'
export const FOLDER_MIME = 'folder'
export const OCTET_STREAM = 'application/octet-stream'

export interface FileItem {
  id: string
  parentId: string | null
  name: string
  mimeType: string
  size: number
  /** The file or linked folder on disk (canonical form); '' for a virtual folder. */
  fsPath: string
  starred: boolean
  createdAt: string
  updatedAt: string
  /** The file's modification time as ISO text, or null. */
  mtime: string | null
  deletedAt: string | null
  vaultHash: string | null
  vaultSize: number | null
}

export interface FileTag {
  id: string
  name: string
  color: string
  sortOrder: number
}

export const isFolder = (item: Pick<FileItem, 'mimeType'>): boolean => item.mimeType === FOLDER_MIME

// ---- tags ------------------------------------------------------------------

export const TAG_COLORS = ['#94a3b8', '#f59e0b', '#22c55e', '#3b82f6', '#8b5cf6', '#ec4899', '#ef4444'] as const
export const DEFAULT_TAG_COLOR = TAG_COLORS[0]

/** The colour of the n-th new tag: the palette without its grey, in turn. */
export function tagColorFor(n: number): string {
  const rest = TAG_COLORS.slice(1)
  const i = Number.isFinite(n) ? Math.abs(Math.trunc(n)) % rest.length : 0
  return rest[i]!
}

/** The only road from a stored colour to a style: "#" and 3 to 8 hex digits, else the grey. */
export function safeTagColor(text: unknown): string {
  return typeof text === 'string' && /^#[0-9a-fA-F]{3,8}$/.test(text) ? text : DEFAULT_TAG_COLOR
}

/** Two tag names are the same tag when they fold alike (accents, case and spacing ignored). */
export function normalizeTagName(name: string): string {
  return foldForSearch(String(name)).replace(/\s+/g, ' ').trim()
}

// ---- values ----------------------------------------------------------------

/** A modification time in ms as ISO text, or null when it is not a finite time after the epoch. */
export function mtimeIso(ms: unknown): string | null {
  if (typeof ms !== 'number' || !Number.isFinite(ms) || ms <= 0) return null
  const d = new Date(ms)
  return Number.isNaN(d.getTime()) ? null : d.toISOString()
}

const SIZE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB'] as const

// One number format per locale: making one is slow, and a scrolled grid formats a size per item drawn.
const sizeFormats = new Map<string, Intl.NumberFormat>()
function sizeFormat(localeTag: string): Intl.NumberFormat {
  let f = sizeFormats.get(localeTag)
  if (!f) sizeFormats.set(localeTag, (f = new Intl.NumberFormat(localeTag, { minimumFractionDigits: 1, maximumFractionDigits: 1 })))
  return f
}

/** Bytes as whole bytes, or one decimal of the largest unit below 1024, in the given locale. */
export function formatSize(bytes: number, localeTag = 'vi-VN'): string {
  let v = Number.isFinite(bytes) && bytes > 0 ? bytes : 0
  let u = 0
  while (v >= 1024 && u < SIZE_UNITS.length - 1) {
    v /= 1024
    u += 1
  }
  const text = u === 0 ? String(Math.round(v)) : sizeFormat(localeTag).format(v)
  return `${text} ${SIZE_UNITS[u]}`
}

type Kind = 'folder' | 'image' | 'video' | 'audio' | 'pdf' | 'archive' | 'text' | 'other'

// The archive icon goes with "zip" or "archive" in the type, its colour with "zip" or "rar".
const KIND_TESTS: [Kind, (m: string, forIcon: boolean) => boolean][] = [
  ['folder', (m) => m === FOLDER_MIME],
  ['image', (m) => m.startsWith('image/')],
  ['video', (m) => m.startsWith('video/')],
  ['audio', (m) => m.startsWith('audio/')],
  ['pdf', (m) => m.includes('pdf')],
  ['archive', (m, forIcon) => m.includes('zip') || m.includes(forIcon ? 'archive' : 'rar')],
  ['text', (m) => m.startsWith('text/')],
]

const KIND_ICON: Record<Kind, string> = {
  folder: 'Folder', image: 'Image', video: 'Film', audio: 'Music', pdf: 'FileText', archive: 'FileArchive', text: 'File', other: 'File',
}
const KIND_COLOR: Record<Kind, string> = {
  folder: '#f59e0b', image: '#10b981', video: '#8b5cf6', audio: '#ec4899', pdf: '#ef4444', archive: '#f97316', text: '#3b82f6', other: '#6366f1',
}

function kindOf(mime: string, forIcon: boolean): Kind {
  const m = String(mime).toLowerCase()
  return KIND_TESTS.find(([, test]) => test(m, forIcon))?.[0] ?? 'other'
}

/** The lucide icon name of a type. */
export const fileIcon = (mime: string): string => KIND_ICON[kindOf(mime, true)]
export const fileIconColor = (mime: string): string => KIND_COLOR[kindOf(mime, false)]

// ---- listing ---------------------------------------------------------------

export type SortKey = 'name_asc' | 'name_desc' | 'date_desc' | 'date_asc' | 'size_desc' | 'size_asc'
export const SORT_KEYS: readonly SortKey[] = ['name_asc', 'name_desc', 'date_desc', 'date_asc', 'size_desc', 'size_asc']

export const nameCollator = new Intl.Collator('vi', { sensitivity: 'base', numeric: true })

/**
 * The text a name sorts by in the database: folded as a search folds it
 * (accents, "đ" and case ignored) with each run of digits padded to 12 places,
 * so that "file 2" comes before "file 10" as the name collator orders them.
 */
export function nameSortKey(name: string): string {
  return foldForSearch(String(name)).replace(/\d+/g, (d) => {
    const n = d.replace(/^0+(?=\d)/, '')
    return n.length >= 12 ? n : n.padStart(12, '0')
  })
}

/** The time a listing sorts by: the file's own modification time, else the row's. */
export const modifiedAt = (item: FileItem): string => item.mtime ?? item.updatedAt

/** Folders first, then by the sort key in its direction, ties by name ascending. */
export function compareItems(sort: SortKey): (a: FileItem, b: FileItem) => number {
  const dir = sort.endsWith('_desc') ? -1 : 1
  const key = sort.slice(0, sort.indexOf('_'))
  return (a, b) => {
    const fa = isFolder(a) ? 0 : 1
    const fb = isFolder(b) ? 0 : 1
    if (fa !== fb) return fa - fb
    let c = 0
    if (key === 'name') c = nameCollator.compare(a.name, b.name)
    else if (key === 'date') c = modifiedAt(a) < modifiedAt(b) ? -1 : modifiedAt(a) > modifiedAt(b) ? 1 : 0
    else c = a.size - b.size
    return c * dir || nameCollator.compare(a.name, b.name)
  }
}

/** The chain of parent ids above an item, nearest first; a loop ends the walk. */
export function ancestorIds(byId: ReadonlyMap<string, FileItem>, id: string): string[] {
  const out: string[] = []
  const seen = new Set<string>([id])
  let p = byId.get(id)?.parentId ?? null
  while (p !== null && !seen.has(p)) {
    seen.add(p)
    out.push(p)
    p = byId.get(p)?.parentId ?? null
  }
  return out
}

/** Whether the ancestor lies on the item's parent chain. */
export const isInside = (byId: ReadonlyMap<string, FileItem>, id: string, ancestor: string): boolean => ancestorIds(byId, id).includes(ancestor)

/** The ids of the list none of whose ancestors is also in the list, each once, in list order. */
export function topLevelIds(ids: readonly string[], byId: ReadonlyMap<string, FileItem>): string[] {
  const set = new Set(ids)
  const out: string[] = []
  for (const id of new Set(ids)) if (!ancestorIds(byId, id).some((a) => set.has(a))) out.push(id)
  return out
}

export interface FolderPath {
  id: string
  path: string
  depth: number
}

/** Every folder with the names from the top joined by " / ", sorted by that path. */
export function folderPaths(items: readonly FileItem[]): FolderPath[] {
  const byId = new Map(items.map((i) => [i.id, i]))
  const out: FolderPath[] = []
  for (const f of items) {
    if (!isFolder(f)) continue
    const chain = ancestorIds(byId, f.id)
      .map((id) => byId.get(id))
      .filter((x): x is FileItem => x !== undefined)
      .reverse()
    out.push({ id: f.id, path: [...chain.map((c) => c.name), f.name].join(' / '), depth: chain.length })
  }
  return out.sort((a, b) => nameCollator.compare(a.path, b.path))
}

// ---- drop import -----------------------------------------------------------

export interface DropPlan {
  /** Dropped folders, parents before children; `parent` kept only when it is itself a dropped folder. */
  folders: DroppedEntry[]
  /** Files not in the library and not met earlier in the same drop. */
  files: DroppedEntry[]
  duplicates: number
}

export function planDroppedImport(entries: readonly DroppedEntry[], knownPaths: ReadonlySet<string>): DropPlan {
  const dirs = entries.filter((e) => e.isDir)
  const dirPaths = new Set(dirs.map((d) => d.path))
  const parentOf = new Map(dirs.map((d) => [d.path, d.parent !== null && dirPaths.has(d.parent) ? d.parent : null]))
  const depth = (path: string): number => {
    let n = 0
    const seen = new Set<string>([path])
    let p = parentOf.get(path) ?? null
    while (p !== null && !seen.has(p)) {
      seen.add(p)
      n += 1
      p = parentOf.get(p) ?? null
    }
    return n
  }
  const seenDirs = new Set<string>()
  const folders = dirs
    .filter((d) => (seenDirs.has(d.path) ? false : (seenDirs.add(d.path), true)))
    .map((d, i) => ({ d: { ...d, parent: parentOf.get(d.path) ?? null }, depth: depth(d.path), i }))
    .sort((a, b) => a.depth - b.depth || a.i - b.i)
    .map((x) => x.d)
  const seen = new Set(knownPaths)
  const files: DroppedEntry[] = []
  let duplicates = 0
  for (const e of entries) {
    if (e.isDir) continue
    if (seen.has(e.path)) {
      duplicates += 1
      continue
    }
    seen.add(e.path)
    files.push(e)
  }
  return { folders, files, duplicates }
}
