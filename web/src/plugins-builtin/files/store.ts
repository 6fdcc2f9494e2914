// The file library store ("files"): the loaded items and tags, the folder
// being shown, the trash, the vault copies and the preferences. Every write
// goes through the service first and then changes the loaded lists; a write
// failure reaches the caller, vault and reveal failures become notices.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { t } from '@/i18n'
import type { PluginContext } from '@/plugins/context'
import type { DroppedEntry } from '@/native/commands'
import { chunks, newId, nowIso } from '../rows'
import { errorText } from '@/services/errors'
import { filesRuntime } from './runtime'
import {
  FILES_PLUGIN_ID,
  FOLDER_MIME,
  OCTET_STREAM,
  SORT_KEYS,
  ancestorIds,
  compareItems,
  fileIcon,
  folderPaths as folderPathsOf,
  formatSize as formatBytes,
  isFolder,
  isInside as insideOf,
  modifiedAt,
  mtimeIso,
  normalizeTagName,
  planDroppedImport,
  safeTagColor,
  tagColorFor,
  topLevelIds,
  type FileItem,
  type FileTag,
  type SortKey,
} from './model'
import { BATCH, createFilesService, type FilesService } from './service'

export { FILES_PLUGIN_ID }
export const MIB = 1048576
export const DEFAULT_VAULT_CAP_MB = 1024

export interface FilesPrefs {
  defaultView: 'grid' | 'list'
  defaultSort: SortKey
  syntaxHighlight: boolean
  thumbnails: boolean
  watchFolders: boolean
  contentSearch: boolean
  vaultCapMb: number
}

export const DEFAULT_PREFS: FilesPrefs = {
  defaultView: 'grid',
  defaultSort: 'name_asc',
  syntaxHighlight: true,
  thumbnails: true,
  watchFolders: true,
  contentSearch: true,
  vaultCapMb: DEFAULT_VAULT_CAP_MB,
}

export interface Breadcrumb {
  id: string | null
  name: string
}

/**
 * Where folder watching and the content index plug in. Until they are set
 * every hook does nothing, so the library works without them.
 */
export interface LibraryHooks {
  refreshWatch: () => unknown
  syncFolder: (id: string) => unknown
  queueContent: (id: string) => unknown
  scanContent: (force: boolean) => unknown
  removeContent: (ids: string[]) => unknown
  /** Empties the indexing queue (content search turned off). */
  stopContent: () => unknown
  /** Empties the queue and forgets the last full check (the index is being cleared). */
  resetContent: () => unknown
  searchContent: (query: string, limit: number) => Promise<{ itemId: string; snippet: string }[]>
}
const NO_HOOKS: LibraryHooks = {
  refreshWatch: () => {}, syncFolder: () => {}, queueContent: () => {}, scanContent: () => {}, removeContent: () => {},
  stopContent: () => {}, resetContent: () => {}, searchContent: async () => [],
}

/** What the library's start made: its context and service, the plugged-in hooks, and the background flag. */
export interface FilesRun {
  ctx: PluginContext
  svc: FilesService
  hooks: LibraryHooks
  /** Watching and content indexing may run (off from the plugin's teardown on). */
  background: boolean
}

/** The library's start, while it has started. */
const current = (): FilesRun | null => filesRuntime.started()

/** Sets the library up with the plugin's context (the runtime's start, at plugin start). */
export function initFilesStore(ctx: PluginContext): FilesRun {
  const run: FilesRun = { ctx, svc: createFilesService(ctx.db), hooks: { ...NO_HOOKS }, background: true }
  useFilesStore().serviceReady = true
  return run
}

export const filesBackground = (): boolean => current()?.background === true
export function setFilesBackground(on: boolean): void {
  const run = current()
  if (run) run.background = on
}

/** The hooks plugged in so far (the no-op ones when the library is not set up). */
export const libraryHooks = (): LibraryHooks => current()?.hooks ?? NO_HOOKS

/** Plugs watching or content indexing into the library. */
export function setLibraryHooks(hooks: Partial<LibraryHooks>): void {
  const run = current()
  if (run) run.hooks = { ...run.hooks, ...hooks }
}

export function filesContext(): PluginContext | null {
  return current()?.ctx ?? null
}

/** The library's service, for the parts that plug in through the hooks. */
export function filesService(): FilesService | null {
  return current()?.svc ?? null
}

/** A notice of the files feature. */
export function filesNotice(n: { type: string; title: string; message?: string; action?: { label: string; handler: () => void }; native?: boolean }): void {
  current()?.ctx.notify(n)
}

export { errorText }

const NOT_FOUND = /not granted|path_not_granted|not found|os error 2|Không mở được/i
const VAULT_FULL = /^vault_full:(\d+):(\d+)/

/** The vault limit in bytes: the setting in MiB, 1024 MiB when it is not a positive number. */
export function vaultCapBytes(mb: unknown): number {
  const n = typeof mb === 'number' && Number.isFinite(mb) && mb > 0 ? mb : DEFAULT_VAULT_CAP_MB
  return n * MIB
}

export interface ContentProgressState {
  pending: number
  running: boolean
  scanned: boolean
  total: number
}

export const CONTENT_HITS_MAX = 200

/** One file of an import of several (`importFiles`). */
export interface FileImport {
  name: string
  mimeType: string
  size: number
  path: string
  mtimeMs: number | null
  parent: string | null
}

export interface ImportResult {
  id: string
  duplicate: boolean
}

export const useFilesStore = defineStore('files', () => {
  const items = ref<FileItem[]>([])
  const currentFolder = ref<string | null>(null)
  const selectedId = ref<string | null>(null)
  const view = ref<'grid' | 'list'>('grid')
  const loading = ref(false)
  const loadError = ref<string | null>(null)
  const breadcrumbs = ref<Breadcrumb[]>([{ id: null, name: t('files.myFiles') }])
  const trashedItems = ref<FileItem[]>([])
  const prefs = ref<FilesPrefs>({ ...DEFAULT_PREFS })
  const vaultBusy = ref(false)
  const tags = ref<FileTag[]>([])
  const itemTags = ref<Record<string, string[]>>({})
  const newFolderTick = ref(0)
  const serviceReady = ref(false)
  /** The linked folders being watched (set by the folder watch). */
  const watched = ref<{ id: string; path: string }[]>([])
  const contentProgress = ref<ContentProgressState>({ pending: 0, running: false, scanned: false, total: 0 })
  let prefsLoaded = false
  let redetectDone = false

  const byId = computed(() => new Map(items.value.map((i) => [i.id, i])))
  const selectedItem = computed(() => (selectedId.value ? (byId.value.get(selectedId.value) ?? null) : null))
  const currentItems = computed(() => items.value.filter((i) => i.parentId === currentFolder.value).sort(compareItems(prefs.value.defaultSort)))
  const childCounts = computed(() => {
    const out: Record<string, number> = {}
    for (const i of items.value) if (i.parentId !== null) out[i.parentId] = (out[i.parentId] ?? 0) + 1
    return out
  })
  const folderPaths = computed(() => folderPathsOf(items.value))
  const isInside = (id: string, ancestor: string) => insideOf(byId.value, id, ancestor)

  /** Per folder: the files with a path below it, and how many of them have a kept copy. */
  const folderCopyStats = computed(() => {
    const out: Record<string, { files: number; copies: number }> = {}
    for (const i of items.value) {
      if (isFolder(i) || i.fsPath === '') continue
      for (const a of ancestorIds(byId.value, i.id)) {
        const s = (out[a] ??= { files: 0, copies: 0 })
        s.files += 1
        if (i.vaultHash) s.copies += 1
      }
    }
    return out
  })
  function hasCopy(item: FileItem): boolean {
    if (!isFolder(item)) return !!item.vaultHash
    const s = folderCopyStats.value[item.id]
    return !!s && s.files > 0 && s.copies === s.files
  }

  const tagCounts = computed(() => {
    const live = byId.value
    const out: Record<string, number> = {}
    for (const [id, list] of Object.entries(itemTags.value)) if (live.has(id)) for (const tg of list) out[tg] = (out[tg] ?? 0) + 1
    return out
  })
  const tagsOf = (id: string): FileTag[] => {
    const ids = itemTags.value[id] ?? []
    return tags.value.filter((tg) => ids.includes(tg.id))
  }
  const hasTag = (id: string, tagId: string) => (itemTags.value[id] ?? []).includes(tagId)

  const formatSize = (bytes: number) => formatBytes(bytes, current()?.ctx.i18n.localeTag ?? 'vi-VN')

  // ---- loading --------------------------------------------------------------

  async function loadPrefs(): Promise<void> {
    const ctx = current()?.ctx
    if (!ctx) return
    const get = (k: string) => ctx.settings.get(k)
    const [dv, ds, sh, th, wf, cs, cap] = await Promise.all([
      get('defaultView'), get('defaultSort'), get('syntaxHighlight'), get('thumbnails'), get('watchFolders'), get('contentSearch'), get('vaultCapMb'),
    ])
    prefs.value = {
      defaultView: dv === 'list' ? 'list' : 'grid',
      defaultSort: SORT_KEYS.includes(ds as SortKey) ? (ds as SortKey) : 'name_asc',
      syntaxHighlight: sh !== false,
      thumbnails: th !== false,
      watchFolders: wf !== false,
      contentSearch: cs !== false,
      vaultCapMb: typeof cap === 'number' && Number.isFinite(cap) ? cap : DEFAULT_VAULT_CAP_MB,
    }
    if (!prefsLoaded) view.value = prefs.value.defaultView
    prefsLoaded = true
  }

  async function loadTags(): Promise<void> {
    const svc = current()?.svc
    if (!svc) return
    try {
      const [list, links] = await Promise.all([svc.listTags(), svc.listLinks()])
      const order = new Map(list.map((tg, i) => [tg.id, i]))
      const out: Record<string, string[]> = {}
      for (const l of links) if (order.has(l.tagId)) (out[l.itemId] ??= []).push(l.tagId)
      for (const ids of Object.values(out)) ids.sort((a, b) => order.get(a)! - order.get(b)!)
      tags.value = list
      itemTags.value = out
    } catch (err) {
      console.warn('[Files] load tags failed:', err)
    }
  }

  async function loadItems(): Promise<void> {
    const rt = current()
    if (!rt) return
    loading.value = true
    try {
      items.value = await rt.svc.listLive()
      loadError.value = null
    } catch (err) {
      loadError.value = errorText(err)
      return
    } finally {
      loading.value = false
    }
    // A folder trashed or gone meanwhile is no place to stay in.
    if (currentFolder.value !== null && !byId.value.has(currentFolder.value)) {
      currentFolder.value = null
      breadcrumbs.value = [{ id: null, name: t('files.myFiles') }]
    }
    await loadTags()
    if (!redetectDone) {
      redetectDone = true
      void redetectMime()
    }
    void Promise.resolve().then(() => rt.hooks.refreshWatch()).catch(() => {})
    void Promise.resolve().then(() => rt.hooks.scanContent(false)).catch(() => {})
  }

  /** Once per installation: better types for files imported as "application/octet-stream". */
  async function redetectMime(): Promise<void> {
    const rt = current()
    if (!rt) return
    try {
      if ((await rt.ctx.settings.get('mimeRedetectV1')) === true) return
      const targets = items.value.filter((i) => i.mimeType === OCTET_STREAM && i.fsPath !== '')
      for (const batch of chunks(targets, BATCH)) {
        const types = await rt.ctx.library.mimeFor(batch.map((i) => i.fsPath))
        for (const [n, item] of batch.entries()) {
          const m = types[n]
          if (typeof m !== 'string' || m === '' || m === OCTET_STREAM) continue
          await rt.svc.setMime(item.id, m)
          item.mimeType = m
        }
      }
      await rt.ctx.settings.set('mimeRedetectV1', true)
    } catch (err) {
      console.warn('[Files] redetect MIME failed:', err)
    }
  }

  // ---- adding ---------------------------------------------------------------

  /** A folder (virtual, or linked when a path is given); null for a blank name or an unknown parent. */
  async function createFolder(name: string, parent: string | null = currentFolder.value, fsPath = ''): Promise<string | null> {
    const rt = current()
    const clean = String(name ?? '').trim()
    if (!rt || clean === '') return null
    if (parent !== null && !(byId.value.get(parent) && isFolder(byId.value.get(parent)!))) return null
    const at = nowIso()
    const item: FileItem = {
      id: newId(), parentId: parent, name: clean, mimeType: FOLDER_MIME, size: 0, fsPath, starred: false,
      createdAt: at, updatedAt: at, mtime: null, deletedAt: null, vaultHash: null, vaultSize: null,
    }
    await rt.svc.insert(item)
    items.value = [...items.value, item]
    return item.id
  }

  /** A file by its granted path; the live item of the same path is answered as a duplicate. */
  function importFile(name: string, mimeType: string, size: number, path: string, mtimeMs: number | null, parent: string | null = currentFolder.value): Promise<ImportResult | null> {
    return importInto(null, name, mimeType, size, path, mtimeMs, parent)
  }

  /** One import; with `batch` the new item is collected there instead of redrawing the list for each file. */
  async function importInto(batch: FileItem[] | null, name: string, mimeType: string, size: number, path: string, mtimeMs: number | null, parent: string | null): Promise<ImportResult | null> {
    const rt = current()
    if (!rt) return null
    if (typeof path !== 'string' || path === '' || path.includes('\0')) throw new Error('invalid_path')
    const same = await rt.svc.liveFileByPath(path)
    if (same) return { id: same, duplicate: true }
    const clean = String(name ?? '').trim() || (path.split(/[/\\]/).pop() ?? '')
    if (clean === '') throw new Error('invalid_name')
    const folder = parent !== null && byId.value.get(parent) && isFolder(byId.value.get(parent)!) ? parent : null
    const at = nowIso()
    const item: FileItem = {
      id: newId(), parentId: folder, name: clean, mimeType: typeof mimeType === 'string' && mimeType !== '' && mimeType !== FOLDER_MIME ? mimeType : OCTET_STREAM,
      size: Number.isFinite(size) && size > 0 ? Math.floor(size) : 0, fsPath: path, starred: false, createdAt: at, updatedAt: at, mtime: mtimeIso(mtimeMs),
      deletedAt: null, vaultHash: null, vaultSize: null,
    }
    await rt.svc.insert(item)
    if (batch) {
      batch.push(item)
      return { id: item.id, duplicate: false }
    }
    items.value = [...items.value, item]
    void Promise.resolve().then(() => rt.hooks.queueContent(item.id)).catch(() => {})
    return { id: item.id, duplicate: false }
  }

  /**
   * Several files at once, each answered in its place by its result or by the
   * error that stopped it. They join the list in one change: sorting and
   * drawing the list once per file made an import of thousands crawl.
   */
  async function importFiles(files: readonly FileImport[]): Promise<(ImportResult | null | Error)[]> {
    const rt = current()
    if (!rt) return files.map(() => null)
    const out: (ImportResult | null | Error)[] = []
    const batch: FileItem[] = []
    try {
      for (const f of files) {
        try {
          out.push(await importInto(batch, f.name, f.mimeType, f.size, f.path, f.mtimeMs, f.parent))
        } catch (err) {
          out.push(err instanceof Error ? err : new Error(String(err)))
        }
      }
    } finally {
      if (batch.length > 0) {
        items.value = [...items.value, ...batch]
        // Their text is read once they are in the list the index queue looks them up in.
        void Promise.resolve().then(() => { for (const item of batch) rt.hooks.queueContent(item.id) }).catch(() => {})
      }
    }
    return out
  }

  /** The entries of one drop scan: folders reused by name or created linked, then the files not yet known. */
  async function importDropped(entries: readonly DroppedEntry[]): Promise<{ added: number; skipped: number; firstId: string | null }> {
    const rt = current()
    if (!rt) return { added: 0, skipped: 0, firstId: null }
    const known = new Set(items.value.filter((i) => !isFolder(i) && i.fsPath !== '').map((i) => i.fsPath))
    const plan = planDroppedImport(entries, known)
    const folderOf = new Map<string, string>()
    const base = currentFolder.value
    let firstFolder: string | null = null
    let firstFile: string | null = null
    for (const f of plan.folders) {
      const parentId = f.parent !== null ? (folderOf.get(f.parent) ?? base) : base
      const existing = items.value.find((i) => isFolder(i) && i.parentId === parentId && i.name === f.name)
      let id: string | null
      if (existing) {
        id = existing.id
        if (existing.fsPath === '') {
          await rt.svc.setPath(existing.id, f.path)
          existing.fsPath = f.path
        }
      } else id = await createFolder(f.name, parentId, f.path)
      if (id === null) continue
      folderOf.set(f.path, id)
      if (f.parent === null) firstFolder ??= id
    }
    let added = 0
    let skipped = plan.duplicates
    const results = await importFiles(plan.files.map((e) => ({
      name: e.name, mimeType: e.mimeType, size: e.size, path: e.path, mtimeMs: e.mtime,
      parent: e.parent !== null ? (folderOf.get(e.parent) ?? base) : base,
    })))
    results.forEach((r, i) => {
      const e = plan.files[i]!
      if (r instanceof Error) {
        console.warn('[Files] drop import failed', e.path, r)
        skipped += 1
      } else if (!r || r.duplicate) skipped += 1
      else {
        added += 1
        if (e.parent === null || !folderOf.has(e.parent)) firstFile ??= r.id
      }
    })
    void Promise.resolve().then(() => rt.hooks.refreshWatch()).catch(() => {})
    return { added, skipped, firstId: firstFolder ?? firstFile }
  }

  async function relocateItem(id: string, path: string, size: number, mimeType: string, mtimeMs: number | null): Promise<void> {
    const rt = current()
    const item = byId.value.get(id)
    if (!rt || !item) return
    if (typeof path !== 'string' || path === '') throw new Error('invalid_path')
    const patch = { fsPath: path, size: Number.isFinite(size) && size > 0 ? Math.floor(size) : 0, mimeType: mimeType || OCTET_STREAM, mtime: mtimeIso(mtimeMs) }
    const at = nowIso()
    await rt.svc.relocate(id, patch, at)
    Object.assign(item, patch, { updatedAt: at })
    void Promise.resolve().then(() => rt.hooks.queueContent(id)).catch(() => {})
  }

  // ---- organising -----------------------------------------------------------

  /** False for a blank name; an unchanged name writes nothing. */
  async function renameItem(id: string, name: string): Promise<boolean> {
    const rt = current()
    const item = byId.value.get(id)
    const clean = String(name ?? '').trim()
    if (!rt || !item || clean === '') return false
    if (clean === item.name) return true
    const at = nowIso()
    await rt.svc.rename(id, clean, at)
    item.name = clean
    item.updatedAt = at
    for (const c of breadcrumbs.value) if (c.id === id) c.name = clean
    void rt.ctx.links.updateHint('file', id, clean).catch(() => {})
    return true
  }

  /** Moves an item into a folder (null = top level); never into itself or its own subtree. */
  async function moveItem(id: string, target: string | null): Promise<boolean> {
    const rt = current()
    const item = byId.value.get(id)
    if (!rt || !item || item.parentId === target) return false
    if (target !== null) {
      const folder = byId.value.get(target)
      if (!folder || !isFolder(folder) || target === id || isInside(target, id)) return false
    }
    const at = nowIso()
    await rt.svc.setParent(id, target, at)
    item.parentId = target
    item.updatedAt = at
    return true
  }

  async function moveItems(ids: readonly string[], target: string | null): Promise<number> {
    let moved = 0
    for (const id of topLevelIds(ids, byId.value)) if (await moveItem(id, target)) moved += 1
    return moved
  }

  async function toggleStar(id: string): Promise<void> {
    const rt = current()
    const item = byId.value.get(id)
    if (!rt || !item) return
    const at = nowIso()
    await rt.svc.setStarred(id, !item.starred, at)
    item.starred = !item.starred
    item.updatedAt = at
  }

  /** Trashes the items with their subtrees under one time stamp; answers the top-level ids trashed (for an undo). */
  async function deleteItems(ids: readonly string[]): Promise<string[]> {
    const rt = current()
    if (!rt) return []
    const tops = topLevelIds(ids, byId.value)
    if (tops.length === 0) return []
    const trashed = new Set(await rt.svc.trash(tops, nowIso()))
    items.value = items.value.filter((i) => !trashed.has(i.id))
    if (selectedId.value !== null && trashed.has(selectedId.value)) selectedId.value = null
    await loadTrashed()
    return tops.filter((id) => trashed.has(id))
  }
  const deleteItem = (id: string) => deleteItems([id])

  async function loadTrashed(): Promise<void> {
    const rt = current()
    if (!rt) return
    try {
      trashedItems.value = await rt.svc.listTrashed()
    } catch (err) {
      console.warn('[Files] load trash failed:', err)
    }
  }

  async function restoreItems(ids: readonly string[]): Promise<void> {
    const rt = current()
    if (!rt) return
    const at = nowIso()
    for (const id of ids) await rt.svc.restore(id, at)
    await loadItems()
    await loadTrashed()
  }
  const restoreItem = (id: string) => restoreItems([id])

  async function permanentDeleteItem(id: string): Promise<void> {
    const rt = current()
    if (!rt) return
    const gone = await rt.svc.purge(id)
    if (gone.length > 0) {
      const set = new Set(gone)
      itemTags.value = Object.fromEntries(Object.entries(itemTags.value).filter(([k]) => !set.has(k)))
      items.value = items.value.filter((i) => !set.has(i.id))
      void Promise.resolve().then(() => rt.hooks.removeContent(gone)).catch(() => {})
    }
    await loadTrashed()
  }

  // ---- navigation -----------------------------------------------------------

  async function openItem(id: string): Promise<void> {
    if (items.value.length === 0) await loadItems()
    const item = byId.value.get(id)
    if (!item) return
    const chain = ancestorIds(byId.value, id)
      .map((a) => byId.value.get(a))
      .filter((x): x is FileItem => x !== undefined)
      .reverse()
    currentFolder.value = item.parentId !== null && byId.value.has(item.parentId) ? item.parentId : null
    breadcrumbs.value = [{ id: null, name: t('files.myFiles') }, ...(currentFolder.value === null ? [] : chain.map((c) => ({ id: c.id, name: c.name })))]
    selectedId.value = id
  }

  function navigate(folderId: string | null, name = ''): void {
    if (folderId === null) {
      currentFolder.value = null
      breadcrumbs.value = [{ id: null, name: t('files.myFiles') }]
    } else {
      currentFolder.value = folderId
      breadcrumbs.value = [...breadcrumbs.value, { id: folderId, name }]
    }
    selectedId.value = null
  }

  function navigateToBreadcrumb(index: number): void {
    const i = Math.max(0, Math.min(breadcrumbs.value.length - 1, Math.floor(index)))
    breadcrumbs.value = breadcrumbs.value.slice(0, i + 1)
    currentFolder.value = breadcrumbs.value[i]!.id
    selectedId.value = null
  }

  /** Shows the file in the system's file manager; a failure becomes a notice. */
  async function revealItem(item: FileItem): Promise<boolean> {
    const rt = current()
    if (!rt || item.fsPath === '') return false
    try {
      await rt.ctx.library.reveal(item.fsPath)
      return true
    } catch (err) {
      const text = errorText(err)
      rt.ctx.notify({ type: 'error', title: t('files.revealFailed'), message: NOT_FOUND.test(text) ? t('files.theOriginalFile') : text })
      return false
    }
  }

  // ---- tags -----------------------------------------------------------------

  /** A new tag, or the existing one that folds alike; null for a blank name. */
  async function createTag(name: string, color?: string): Promise<FileTag | null> {
    const rt = current()
    const clean = String(name ?? '').trim()
    if (!rt || clean === '') return null
    const key = normalizeTagName(clean)
    const same = tags.value.find((tg) => normalizeTagName(tg.name) === key)
    if (same) return same
    const tag: FileTag = {
      id: newId(),
      name: clean,
      color: safeTagColor(color ?? tagColorFor(tags.value.length)),
      sortOrder: tags.value.reduce((m, tg) => Math.max(m, tg.sortOrder), 0) + 1,
    }
    await rt.svc.insertTag(tag, nowIso())
    tags.value = [...tags.value, tag]
    return tag
  }

  /** False for an unknown tag, a blank name or one that folds like another tag's. */
  async function updateTag(id: string, patch: { name?: string; color?: string }): Promise<boolean> {
    const rt = current()
    const tag = tags.value.find((tg) => tg.id === id)
    if (!rt || !tag) return false
    const name = patch.name === undefined ? tag.name : String(patch.name).trim()
    if (name === '') return false
    const key = normalizeTagName(name)
    if (tags.value.some((tg) => tg.id !== id && normalizeTagName(tg.name) === key)) return false
    const color = patch.color === undefined ? tag.color : safeTagColor(patch.color)
    if (name === tag.name && color === tag.color) return true
    await rt.svc.updateTag(id, name, color, nowIso())
    tag.name = name
    tag.color = color
    return true
  }

  async function deleteTag(id: string): Promise<void> {
    const rt = current()
    if (!rt) return
    await rt.svc.deleteTag(id)
    tags.value = tags.value.filter((tg) => tg.id !== id)
    itemTags.value = Object.fromEntries(Object.entries(itemTags.value).map(([k, v]) => [k, v.filter((x) => x !== id)]))
  }

  /** Puts the tag on (or takes it off) the items; without `on`, the opposite of the first item's state. */
  async function setItemsTag(ids: readonly string[], tagId: string, on?: boolean): Promise<void> {
    const rt = current()
    if (!rt || ids.length === 0 || !tags.value.some((tg) => tg.id === tagId)) return
    const want = on ?? !hasTag(ids[0]!, tagId)
    const order = new Map(tags.value.map((tg, i) => [tg.id, i]))
    for (const id of ids) {
      if (hasTag(id, tagId) === want) continue
      if (want) await rt.svc.link(id, tagId)
      else await rt.svc.unlink(id, tagId)
      const now = itemTags.value[id] ?? []
      const next = want ? [...now, tagId].sort((a, b) => (order.get(a) ?? 0) - (order.get(b) ?? 0)) : now.filter((x) => x !== tagId)
      itemTags.value = { ...itemTags.value, [id]: next }
    }
  }
  const toggleItemTag = (id: string, tagId: string) => setItemsTag([id], tagId)

  // ---- vault copies ---------------------------------------------------------

  /** The live files with a path at or below the item. */
  function filesAtOrBelow(id: string): FileItem[] {
    const item = byId.value.get(id)
    if (!item) return []
    if (!isFolder(item)) return item.fsPath !== '' ? [item] : []
    return items.value.filter((i) => !isFolder(i) && i.fsPath !== '' && isInside(i.id, id))
  }

  /** Stores a copy of each file at or below the item in the vault, within the limit; a notice tells the outcome. */
  async function keepCopy(id: string): Promise<{ kept: number; skipped: number }> {
    const rt = current()
    if (!rt || vaultBusy.value) return { kept: 0, skipped: 0 }
    vaultBusy.value = true
    let kept = 0
    let full = 0
    let tooLarge = 0
    let unreadable = 0
    let used = 0
    let cap = vaultCapBytes(prefs.value.vaultCapMb)
    try {
      const limit = cap
      for (const f of filesAtOrBelow(id)) {
        try {
          const r = await rt.ctx.library.vaultStore(f.fsPath, limit)
          await rt.svc.setVault(f.id, r.hash, r.size)
          f.vaultHash = r.hash
          f.vaultSize = r.size
          kept += 1
        } catch (err) {
          const text = errorText(err)
          const m = VAULT_FULL.exec(text)
          if (m) {
            full += 1
            used = Number(m[1])
            cap = Number(m[2])
          } else if (text.includes('file_too_large')) tooLarge += 1
          else unreadable += 1
        }
      }
    } finally {
      vaultBusy.value = false
    }
    const skipped = full + tooLarge + unreadable
    const reasons = [
      full > 0 ? t('files.skipVaultFull', { n: full, used: formatSize(used), cap: formatSize(cap) }) : '',
      tooLarge > 0 ? t('files.skipTooLarge') : '',
      unreadable > 0 ? t('files.skipUnreadable') : '',
    ].filter((x) => x !== '')
    rt.ctx.notify({
      type: skipped > 0 ? 'warning' : 'info',
      title: skipped > 0 ? t('files.keepCopyResult', { n: kept, m: skipped }) : kept > 0 ? t('files.keepCopyDone') : t('files.keepCopyNone'),
      message: reasons.length > 0 ? reasons.join(' · ') : undefined,
    })
    return { kept, skipped }
  }

  /** The files at or below the item forget their copies; the stored copies go at the next clean-up. */
  async function dropCopy(id: string): Promise<void> {
    const rt = current()
    if (!rt) return
    const withCopy = filesAtOrBelow(id).filter((f) => f.vaultHash)
    if (withCopy.length === 0) return
    await rt.svc.clearVault(withCopy.map((f) => f.id))
    for (const f of withCopy) {
      f.vaultHash = null
      f.vaultSize = null
    }
    rt.ctx.notify({ type: 'info', title: t('files.copyDropped'), message: t('files.copyDroppedMsg') })
  }

  const referencedVaultHashes = async (): Promise<string[]> => (await current()?.svc.referencedVaultHashes()) ?? []

  /**
   * Removes the stored copies no row names any more. It never runs beside a
   * copy being stored (that copy is not recorded yet and would be lost), and a
   * failed read of the kept hashes ends it before the vault is touched.
   */
  async function gcVault(): Promise<{ removed: number; freed: number }> {
    const rt = current()
    if (!rt) throw new Error('files_not_ready')
    if (vaultBusy.value) throw new Error('vault_busy')
    vaultBusy.value = true
    try {
      const keep = await rt.svc.referencedVaultHashes()
      return await rt.ctx.library.vaultGc(keep)
    } finally {
      vaultBusy.value = false
    }
  }

  // ---- content search -------------------------------------------------------

  async function setContentSearch(on: boolean): Promise<void> {
    const rt = current()
    prefs.value = { ...prefs.value, contentSearch: on }
    if (!rt) return
    await rt.ctx.settings.set('contentSearch', on)
    if (on) await rt.hooks.scanContent(true)
    else await rt.hooks.stopContent()
  }

  async function clearContentIndex(): Promise<void> {
    const rt = current()
    if (!rt) return
    await rt.hooks.resetContent()
    await rt.ctx.library.content('files_content_clear')
  }

  /** Empties the index and, with content search on, reads every document again. */
  async function rebuildContentIndex(): Promise<void> {
    await clearContentIndex()
    if (prefs.value.contentSearch) await current()?.hooks.scanContent(true)
  }

  /** Item id → snippet of the content hits of the query (at most 200). */
  async function searchContent(query: string): Promise<Map<string, string>> {
    const rt = current()
    if (!rt) return new Map()
    const hits = await rt.hooks.searchContent(query, CONTENT_HITS_MAX)
    return new Map(hits.map((h) => [h.itemId, h.snippet]))
  }

  return {
    contentProgress, setContentSearch, clearContentIndex, rebuildContentIndex, searchContent,
    items, currentFolder, selectedId, selectedItem, view, loading, loadError, breadcrumbs, trashedItems, prefs, vaultBusy, tags, itemTags,
    newFolderTick, serviceReady, currentItems, childCounts, folderPaths, folderCopyStats, tagCounts,
    watched,
    refreshWatch: async () => void (await current()?.hooks.refreshWatch()),
    syncWatchedFolder: async (id: string) => void (await current()?.hooks.syncFolder(id)),
    requestNewFolder: () => void (newFolderTick.value += 1),
    isInside, modifiedAt, formatSize, fileIcon, hasCopy, tagsOf, hasTag,
    loadPrefs, loadTags, loadItems, redetectMime, loadTrashed,
    createFolder, importFile, importFiles, importDropped, relocateItem, renameItem, moveItem, moveItems, toggleStar,
    deleteItem, deleteItems, restoreItem, restoreItems, permanentDeleteItem,
    openItem, navigate, navigateToBreadcrumb, revealItem,
    createTag, updateTag, deleteTag, setItemsTag, toggleItemTag,
    keepCopy, dropCopy, referencedVaultHashes, gcVault,
  }
})

// The plugin's set-up starts the library through the runtime.
filesRuntime.storeLoaded({ initFilesStore })
