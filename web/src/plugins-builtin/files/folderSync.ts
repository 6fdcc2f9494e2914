// Keeping linked folders in line with the disk: the plan that turns one scan
// of a linked folder into renames, moves, updates, imports and trashings, the
// roots to watch, and the throttle that spaces the syncs of one folder. The
// plan recognises renamed folders and moved files so that their items keep
// their ids, tags and links, and it trashes nothing when the scan is not
// whole or when much of the folder vanished at once (a drive gone, a parent
// renamed outside the watch). What the user trashed stays in the trash while
// its file on disk is unchanged: a trashed folder keeps its subtree out of
// the sync, a trashed file is not brought in again.
import type { DroppedEntry } from '@/native/commands'

export const TRASH_GUARD_RATIO = 0.5
export const TRASH_GUARD_MIN = 20
export const SYNC_MIN_INTERVAL_MS = 2000

/** A library item as the plan sees it. */
export interface SyncItem {
  id: string
  parentId: string | null
  name: string
  isFolder: boolean
  fsPath: string
  size: number
  mtimeMs: number | null
}

export interface FolderSyncPlan {
  renameFolders: { id: string; path: string; name: string }[]
  updatePaths: { id: string; path: string }[]
  createFolders: { path: string; name: string; parentPath: string }[]
  importFiles: { entry: DroppedEntry; parentPath: string }[]
  relocate: { id: string; entry: DroppedEntry; name: string; moveToParentPath: string | null }[]
  updateMeta: { id: string; size: number; mtimeMs: number | null }[]
  trash: string[]
  /** How many trash candidates were left alone by the guard. */
  trashSkipped: number
}

// ---- path rules ------------------------------------------------------------

/** "\" for a path with backslashes and no slash, else "/". */
export const separatorOf = (path: string): string => (path.includes('\\') && !path.includes('/') ? '\\' : '/')

/** Whether the path lies below the base (not the base itself). */
export function isUnder(path: string, base: string): boolean {
  const sep = separatorOf(base)
  const prefix = base.endsWith(sep) ? base : base + sep
  return path.length > prefix.length && path.startsWith(prefix)
}

const atOrUnder = (path: string, base: string) => path === base || isUnder(path, base)

/** The text before the last separator; the path itself when there is none or it is the first character. */
export function parentOf(path: string): string {
  const i = path.lastIndexOf(separatorOf(path))
  return i <= 0 ? path : path.slice(0, i)
}

/** The lower-cased extension of the last component ('' when none, or when its only dot leads). */
export function extensionOf(path: string): string {
  const last = path.slice(path.lastIndexOf(separatorOf(path)) + 1)
  const dot = last.lastIndexOf('.')
  return dot <= 0 ? '' : last.slice(dot + 1).toLowerCase()
}

export const depthOf = (path: string): number => path.split(separatorOf(path)).length

/** Dot files and the owner files office programs leave beside an open document. */
export const isHiddenName = (name: string): boolean => name.startsWith('.') || name.startsWith('~$')

const seconds = (ms: number | null | undefined): number | null => (typeof ms === 'number' && Number.isFinite(ms) ? Math.floor(ms / 1000) : null)

/** What identifies a moved file: size, modification second and extension. */
const moveKey = (size: number, mtimeMs: number | null, path: string) => `${size}|${seconds(mtimeMs) ?? ''}|${extensionOf(path)}`

function countBy<T>(list: readonly T[], key: (x: T) => string): Map<string, number> {
  const out = new Map<string, number>()
  for (const x of list) out.set(key(x), (out.get(key(x)) ?? 0) + 1)
  return out
}

// ---- the plan --------------------------------------------------------------

/**
 * The plan of one sync. `items` are the live items at or below the root,
 * `trashed` the trashed ones there (held in the trash, never imported again
 * while their file is unchanged).
 */
export function planFolderSync(
  root: string,
  entries: readonly DroppedEntry[],
  truncated: boolean,
  items: readonly SyncItem[],
  incomplete: readonly string[] = [],
  trashed: readonly SyncItem[] = [],
): FolderSyncPlan {
  const sep = separatorOf(root)
  const rootPrefix = root.endsWith(sep) ? root : root + sep
  const liveFolderPaths = new Set(items.filter((i) => i.isFolder && i.fsPath !== '').map((i) => i.fsPath))
  // A trashed folder (with no live one at its path) keeps what lies below it out of the plan.
  const trashedFolders = trashed.filter((i) => i.isFolder && i.fsPath !== '' && i.fsPath !== root && !liveFolderPaths.has(i.fsPath)).map((i) => i.fsPath)
  const trashedFiles = new Map<string, SyncItem[]>()
  for (const i of trashed) if (!i.isFolder && i.fsPath !== '') trashedFiles.set(i.fsPath, [...(trashedFiles.get(i.fsPath) ?? []), i])
  const skipped = (path: string): boolean => {
    if (incomplete.some((p) => atOrUnder(path, p))) return true
    if (trashedFolders.some((p) => atOrUnder(path, p))) return true
    if (!isUnder(path, root)) return false
    return path.slice(rootPrefix.length).split(sep).some(isHiddenName)
  }

  // The library side: what stands for the root and below it.
  const linked = items.filter((i) => i.fsPath !== '' && atOrUnder(i.fsPath, root))
  const libFolders = linked.filter((i) => i.isFolder)
  const libFiles = linked.filter((i) => !i.isFolder)
  const renames: { from: string; to: string }[] = []
  const mapPath = (path: string): string => {
    let p = path
    for (const r of renames) {
      if (p === r.from) p = r.to
      else if (isUnder(p, r.from)) p = r.to + p.slice(r.from.length)
    }
    return p
  }

  const diskDirs = new Map<string, DroppedEntry>()
  const diskFiles = new Map<string, DroppedEntry>()
  for (const e of entries) {
    if (e.path === root || !isUnder(e.path, root) || skipped(e.path)) continue
    ;(e.isDir ? diskDirs : diskFiles).set(e.path, e)
  }
  const entryParent = (e: DroppedEntry) => e.parent ?? root

  const plan: FolderSyncPlan = { renameFolders: [], updatePaths: [], createFolders: [], importFiles: [], relocate: [], updateMeta: [], trash: [], trashSkipped: 0 }

  // Disk folders the library does not know yet, by parent.
  const libFolderPaths = new Set(libFolders.map((f) => f.fsPath))
  const newDirs = [...diskDirs.values()].filter((d) => !libFolderPaths.has(d.path))
  const taken = new Set<string>()
  const untakenNewIn = (parent: string) => newDirs.filter((d) => !taken.has(d.path) && entryParent(d) === parent)

  // Library folders no longer on disk, shallow ones first so that a renamed
  // parent carries its sub-folders along.
  const missingFolders = libFolders
    .filter((f) => f.fsPath !== root && !diskDirs.has(f.fsPath) && !skipped(f.fsPath))
    .sort((a, b) => depthOf(a.fsPath) - depthOf(b.fsPath))
  const folderCandidates: SyncItem[] = []
  for (const f of missingFolders) {
    const mapped = mapPath(f.fsPath)
    if (mapped !== f.fsPath && diskDirs.has(mapped)) {
      plan.updatePaths.push({ id: f.id, path: mapped })
      taken.add(mapped)
      continue
    }
    const parent = parentOf(mapped)
    // Still missing after the renames found so far, under the same parent.
    const siblings = missingFolders.filter((m) => {
      const p = mapPath(m.fsPath)
      return !diskDirs.has(p) && parentOf(p) === parent
    }).length
    const fresh = untakenNewIn(parent)
    if (!truncated && siblings === 1 && fresh.length === 1) {
      const to = fresh[0]!
      plan.renameFolders.push({ id: f.id, path: to.path, name: to.name })
      taken.add(to.path)
      renames.push({ from: mapped, to: to.path })
      continue
    }
    folderCandidates.push(f)
  }

  for (const d of newDirs.filter((x) => !taken.has(x.path)).sort((a, b) => depthOf(a.path) - depthOf(b.path))) {
    plan.createFolders.push({ path: d.path, name: d.name, parentPath: entryParent(d) })
  }

  // Files: matched where they are (or where a renamed folder took them), else missing.
  const matched = new Set<string>()
  const missingFiles: SyncItem[] = []
  for (const f of libFiles) {
    const mapped = mapPath(f.fsPath)
    const disk = diskFiles.get(mapped)
    if (disk) {
      matched.add(mapped)
      if (mapped !== f.fsPath) plan.updatePaths.push({ id: f.id, path: mapped })
      const a = seconds(f.mtimeMs)
      const b = seconds(disk.mtime)
      if (disk.size !== f.size || a !== b) plan.updateMeta.push({ id: f.id, size: disk.size, mtimeMs: disk.mtime })
    } else if (!skipped(f.fsPath) && !skipped(mapped)) missingFiles.push(f)
  }

  // A disk file no live item holds, trashed with the same size and second: it stays in the trash.
  const heldInTrash = (e: DroppedEntry) => (trashedFiles.get(e.path) ?? []).some((t) => t.size === e.size && seconds(t.mtimeMs) === seconds(e.mtime))
  const newFiles = [...diskFiles.values()].filter((e) => !matched.has(e.path) && !heldInTrash(e))
  const newByKey = countBy(newFiles, (e) => moveKey(e.size, e.mtime, e.path))
  const missingByKey = countBy(missingFiles, (f) => moveKey(f.size, f.mtimeMs, f.fsPath))
  const folderById = new Map(libFolders.map((f) => [f.id, f]))
  const used = new Set<string>()
  const fileCandidates: SyncItem[] = []
  for (const f of missingFiles) {
    const key = moveKey(f.size, f.mtimeMs, f.fsPath)
    const to = f.mtimeMs !== null && !truncated && newByKey.get(key) === 1 && missingByKey.get(key) === 1
      ? newFiles.find((e) => moveKey(e.size, e.mtime, e.path) === key)
      : undefined
    if (!to) {
      fileCandidates.push(f)
      continue
    }
    used.add(to.path)
    const oldParent = parentOf(f.fsPath)
    const holder = f.parentId !== null ? folderById.get(f.parentId) : undefined
    const newParent = entryParent(to)
    const stillThere = holder !== undefined && holder.fsPath === oldParent
    plan.relocate.push({ id: f.id, entry: to, name: to.name, moveToParentPath: stillThere && mapPath(oldParent) !== newParent ? newParent : null })
  }

  for (const e of newFiles) if (!used.has(e.path)) plan.importFiles.push({ entry: e, parentPath: entryParent(e) })

  // The trash guard: nothing goes on a partial scan or a mass disappearance.
  const candidates = folderCandidates.length + fileCandidates.length
  const linkedCount = linked.filter((i) => i.fsPath !== root).length
  if (candidates > 0 && (truncated || (candidates >= TRASH_GUARD_MIN && candidates > linkedCount * TRASH_GUARD_RATIO))) {
    plan.trashSkipped = candidates
  } else {
    const gone = folderCandidates.map((f) => f.fsPath)
    for (const c of [...folderCandidates, ...fileCandidates]) if (!gone.some((g) => isUnder(c.fsPath, g))) plan.trash.push(c.id)
  }
  return plan
}

// ---- roots and throttle ----------------------------------------------------

export interface WatchRoot {
  id: string
  path: string
}

/** The linked folders to watch: shortest paths first, none at or below one already taken. */
export function watchRootsOf(items: readonly Pick<SyncItem, 'id' | 'isFolder' | 'fsPath'>[]): WatchRoot[] {
  const folders = items.filter((i) => i.isFolder && i.fsPath !== '').sort((a, b) => a.fsPath.length - b.fsPath.length)
  const out: WatchRoot[] = []
  for (const f of folders) if (!out.some((r) => atOrUnder(f.fsPath, r.path))) out.push({ id: f.id, path: f.fsPath })
  return out
}

export interface SyncThrottle {
  request(id: string): void
  started(id: string): void
  dispose(): void
  pending(): string[]
}

/** At most one pending run per folder, started no sooner than the interval after its last start. */
export function createSyncThrottle(run: (id: string) => void, opts: { minIntervalMs?: number } = {}): SyncThrottle {
  const gap = opts.minIntervalMs ?? SYNC_MIN_INTERVAL_MS
  const timers = new Map<string, ReturnType<typeof setTimeout>>()
  const lastStart = new Map<string, number>()
  return {
    request(id) {
      if (timers.has(id)) return
      const last = lastStart.get(id)
      const wait = last === undefined ? 0 : Math.max(0, last + gap - Date.now())
      timers.set(id, setTimeout(() => run(id), wait))
    },
    started(id) {
      const t = timers.get(id)
      if (t !== undefined) clearTimeout(t)
      timers.delete(id)
      lastStart.set(id, Date.now())
    },
    dispose() {
      for (const t of timers.values()) clearTimeout(t)
      timers.clear()
    },
    pending: () => [...timers.keys()],
  }
}
