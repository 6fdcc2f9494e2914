// Watching the linked folders: the native side is told which roots to watch,
// a change below a root asks (through the throttle) for a sync of it, and a
// sync scans the folder, plans against the library and applies the plan in
// a fixed order, one sync after another. Ids, tags and links survive renames
// and moves because items are updated in place, never trashed and re-added.
import type { LibraryGroup } from '@/plugins/fileLibrary'
import type { DropScan } from '@/native/commands'
import { chunks, nowIso } from '../rows'
import { isFolder, mtimeIso, type FileItem } from './model'
import type { FilesService } from './service'
import { createSyncThrottle, isUnder, planFolderSync, separatorOf, watchRootsOf, type SyncItem, type SyncThrottle, type WatchRoot } from './folderSync'
import type { useFilesStore } from './store'

type Store = ReturnType<typeof useFilesStore>

export interface FolderWatchDeps {
  library: Pick<LibraryGroup, 'watchSet' | 'watchScan' | 'onWatchChanged'>
  store: Store
  svc: Pick<FilesService, 'renameLinked' | 'setPath' | 'setMeta' | 'itemsAtOrUnderPath'>
  /** Queues a file for the content index. */
  queueContent: (id: string) => void
  /** Background work (watching, indexing) is on for this run. */
  background: () => boolean
  /** Inside the desktop program (the browser has no disk to watch). */
  desktop: () => boolean
  minIntervalMs?: number
}

export interface FolderWatch {
  refreshWatch(): Promise<void>
  syncWatchedFolder(id: string): Promise<void>
  stop(): Promise<void>
}

/** The most entries one sync of a linked folder reads; past them the listing counts as cut (nothing is trashed). */
export const WATCH_SCAN_MAX_ENTRIES = 200_000

/** The whole listing of a linked folder, read page after page. */
async function scanWhole(library: FolderWatchDeps['library'], root: string): Promise<DropScan> {
  const whole: DropScan = { entries: [], rejected: 0, truncated: false, incomplete: [] }
  let after: string | null = null
  do {
    const page: DropScan & { next?: string | null } = await library.watchScan(root, after)
    whole.entries.push(...page.entries)
    whole.rejected += page.rejected
    whole.incomplete.push(...page.incomplete)
    whole.truncated ||= page.truncated
    after = page.next ?? null
    if (whole.entries.length >= WATCH_SCAN_MAX_ENTRIES && after !== null) {
      whole.truncated = true
      after = null
    }
  } while (after !== null)
  return whole
}

export const skippedTrashWarning = (n: number) => `[Files] ${n} mục không thấy trên đĩa — bỏ qua bước xoá (liệt kê chưa hết hoặc mất hàng loạt)`

const mtimeMsOf = (item: FileItem): number | null => {
  if (item.mtime === null) return null
  const t = Date.parse(item.mtime)
  return Number.isFinite(t) ? t : null
}

export const syncItemOf = (i: FileItem): SyncItem => ({
  id: i.id, parentId: i.parentId, name: i.name, isFolder: isFolder(i), fsPath: i.fsPath, size: i.size, mtimeMs: mtimeMsOf(i),
})

export function createFolderWatch(deps: FolderWatchDeps): FolderWatch {
  const { library, store, svc } = deps
  const desktop = deps.desktop
  let on = true
  let lastSent = ''
  let unlisten: (() => void) | null = null
  let listening = false
  let chain: Promise<void> = Promise.resolve()
  const throttle: SyncThrottle = createSyncThrottle((id) => void syncWatchedFolder(id), { minIntervalMs: deps.minIntervalMs })
  const active = () => on && deps.background()

  function syncWatchedFolder(id: string): Promise<void> {
    chain = chain.then(() => runSync(id)).catch((err: unknown) => console.error('[Files] watch sync failed:', err))
    return chain
  }

  async function runSync(id: string): Promise<void> {
    throttle.started(id)
    // The listing (and the folders) are read again once, after the whole sync; then the watched roots.
    if (await store.batched(() => applySync(id))) await refreshWatch()
  }

  /** Applies one sync; answers whether the folders changed (so the watched roots may have). */
  async function applySync(id: string): Promise<boolean> {
    const folder = await store.itemById(id)
    if (!folder || !isFolder(folder) || folder.fsPath === '') return false
    const root = folder.fsPath
    let scan
    try {
      scan = await scanWhole(library, root)
    } catch {
      return false // ignored until the next change
    }
    // The plan looks only at the items whose path is the root or below it.
    const under = await svc.itemsAtOrUnderPath(root, separatorOf(root))
    const inTrash = await svc.itemsAtOrUnderPath(root, separatorOf(root), true)
    const plan = planFolderSync(root, scan.entries, scan.truncated, under.map(syncItemOf), scan.incomplete, inTrash.map(syncItemOf))
    const byId = new Map(under.map((i) => [i.id, i]))
    const folderOf = new Map<string, string>()
    for (const i of under) if (isFolder(i) && (i.fsPath === root || isUnder(i.fsPath, root))) folderOf.set(i.fsPath, i.id)
    const folderFor = (path: string) => folderOf.get(path) ?? id

    for (const r of plan.renameFolders) {
      const item = byId.get(r.id)
      if (!item) continue
      const at = nowIso()
      await svc.renameLinked(r.id, r.name, r.path, at)
      folderOf.delete(item.fsPath)
      folderOf.set(r.path, r.id)
      Object.assign(item, { name: r.name, fsPath: r.path, updatedAt: at })
    }
    for (const u of plan.updatePaths) {
      const item = byId.get(u.id)
      if (!item) continue
      await svc.setPath(u.id, u.path)
      if (isFolder(item)) {
        folderOf.delete(item.fsPath)
        folderOf.set(u.path, u.id)
      }
      item.fsPath = u.path
      if (!isFolder(item)) deps.queueContent(u.id)
    }
    for (const c of plan.createFolders) {
      const created = await store.createFolder(c.name, folderFor(c.parentPath), c.path)
      if (created !== null) folderOf.set(c.path, created)
    }
    for (const r of plan.relocate) {
      await store.relocateItem(r.id, r.entry.path, r.entry.size, r.entry.mimeType, r.entry.mtime)
      await store.renameItem(r.id, r.name)
      if (r.moveToParentPath !== null) await store.moveItem(r.id, folderFor(r.moveToParentPath))
    }
    for (const m of plan.updateMeta) {
      const item = byId.get(m.id)
      if (!item) continue
      const mtime = mtimeIso(m.mtimeMs)
      await svc.setMeta(m.id, m.size, mtime)
      Object.assign(item, { size: m.size, mtime })
      deps.queueContent(m.id)
    }
    const imported = await store.importFiles(plan.importFiles.map((f) => ({
      name: f.entry.name, mimeType: f.entry.mimeType, size: f.entry.size, path: f.entry.path, mtimeMs: f.entry.mtime, parent: folderFor(f.parentPath),
    })))
    imported.forEach((r, i) => {
      if (r instanceof Error) console.warn('[Files] watch import failed', plan.importFiles[i]!.entry.path, r)
    })
    for (const batch of chunks(plan.trash, 500)) await store.deleteItems(batch)
    if (plan.trashSkipped > 0) console.warn(skippedTrashWarning(plan.trashSkipped))
    if (plan.renameFolders.length > 0 || plan.updatePaths.length > 0 || plan.updateMeta.length > 0) await store.refresh({ folders: true })
    return plan.createFolders.length > 0 || plan.renameFolders.length > 0 || plan.trash.length > 0
  }

  async function listenOnce(): Promise<void> {
    if (unlisten || listening) return
    listening = true
    try {
      const off = await library.onWatchChanged((path) => {
        const root = store.watched.find((r) => r.path === path)
        if (root && active()) throttle.request(root.id)
      })
      if (unlisten || !active()) off()
      else unlisten = off
    } catch (err) {
      console.error('[Files] watch listener failed:', err)
    } finally {
      listening = false
    }
  }

  async function refreshWatch(): Promise<void> {
    if (!desktop() || !store.serviceReady || !active()) return
    const roots: WatchRoot[] = store.prefs.watchFolders ? watchRootsOf(store.folders.map(syncItemOf)) : []
    const joined = roots.map((r) => r.path).join('\n')
    if (joined === lastSent) return
    const first = lastSent === '' && roots.length > 0
    lastSent = joined
    try {
      const accepted = new Set(await library.watchSet(roots.map((r) => r.path)))
      store.watched = roots.filter((r) => accepted.has(r.path))
    } catch (err) {
      console.error('[Files] watch failed:', err)
      store.watched = []
    }
    if (!active()) {
      await library.watchSet([]).catch(() => {})
      return
    }
    if (store.watched.length > 0) await listenOnce()
    if (first) for (const r of store.watched) void syncWatchedFolder(r.id)
  }

  async function stop(): Promise<void> {
    on = false
    throttle.dispose()
    lastSent = ''
    unlisten?.()
    unlisten = null
    store.watched = []
    if (desktop()) await library.watchSet([]).catch(() => {})
  }

  return { refreshWatch, syncWatchedFolder, stop }
}
