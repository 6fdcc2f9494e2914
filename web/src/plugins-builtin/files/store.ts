// The file library store ("files"): the loaded items and tags, the folder
// being shown, the trash, the vault copies and the preferences. Every write
// goes through the service first and then changes the loaded lists; a write
// failure reaches the caller, vault and reveal failures become notices.
import { defineStore } from 'pinia'
import { computed, ref, shallowRef, watch } from 'vue'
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
import { BATCH, createFilesService, type FilesService, type ListOrder, type ListScope, type ListedItem } from './service'
import { CATEGORIES, TAG_FILTER, TRASH_FILTER, categoryCounts, type CategoryId } from './categories'
import { createPagedWindow, type WindowSource, type WindowView } from './pagedWindow'
import { foldForSearch } from '@/services/fold'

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
/** Rows read at a time as the listing scrolls, and the most the store holds. */
export const LIST_PAGE = 100
export const LIST_WINDOW_MAX = 6 * LIST_PAGE
/** How long the window rests before the tags and counts of its new rows are read (not on every page while scrolling). */
const DETAILS_DELAY_MS = 80
const SEARCH_DELAY_MS = 150

/** The listing order of a sort setting. */
export function listOrderOf(sort: SortKey): ListOrder {
  const key = sort.slice(0, sort.indexOf('_')) as ListOrder['key']
  return { key, desc: sort.endsWith('_desc') }
}

/** The listing a filter stands for (null for the trash, which lists on its own); categories answer by the types counted. */
export function listScopeOf(filter: string, folder: string | null, kinds: readonly { mimeType: string; starred: boolean }[]): ListScope | null {
  if (filter === TRASH_FILTER) return null
  if (filter === 'all') return { kind: 'folder', parentId: folder }
  if (filter.startsWith(TAG_FILTER)) return { kind: 'tag', tagId: filter.slice(TAG_FILTER.length) }
  if (filter === 'starred') return { kind: 'starred' }
  const c = CATEGORIES.find((x) => x.id === filter)
  if (!c) return { kind: 'types', mimeTypes: [] }
  const probe = (mimeType: string) => ({ mimeType, starred: false }) as FileItem
  return { kind: 'types', mimeTypes: [...new Set(kinds.map((k) => k.mimeType))].filter((m) => c.member(probe(m))) }
}

/** What a search looks through: below the open folder for its listing (the whole library at the top), else the listing itself. */
export const searchScopeOf = (scope: ListScope): ListScope => (scope.kind === 'folder' ? { kind: 'below', rootId: scope.parentId } : scope)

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
  /** Every live folder (the tree, the move dialog, the breadcrumbs and where an item lies). */
  const folders = ref<FileItem[]>([])
  /** The window of the listing shown: its count and the rows around the place in view. */
  const listing = shallowRef<WindowView<ListedItem>>({ count: 0, start: 0, rows: [], ready: false })
  /** Items read on their own (the selected one when it is outside the window). */
  const loose = ref<Record<string, FileItem>>({})
  /** What the screen lists: 'all' (the open folder), a category, a tag or the trash; and the search typed. */
  const listFilter = ref<string>('all')
  const listSearch = ref('')
  /** The live files per type and star (the category counts and the category listings). */
  const kinds = ref<{ mimeType: string; starred: boolean; n: number }[]>([])
  const tagCounts = ref<Record<string, number>>({})
  /** Per folder listed: its direct items, and its files with a path and how many have a kept copy. */
  const childCounts = ref<Record<string, number>>({})
  const folderCopyStats = ref<Record<string, { files: number; copies: number }>>({})
  /** Item id → content snippet of the search (set by the screen's content search). */
  const contentHits = ref<Map<string, string>>(new Map())
  /** An item opened from elsewhere (search, a link, an import) that the screen brings into view. */
  const revealId = ref<string | null>(null)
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

  /** The items held: the folders, the listing's window and the loose ones. */
  const items = computed<FileItem[]>(() => {
    const out = new Map<string, FileItem>()
    for (const f of folders.value) out.set(f.id, f)
    for (const r of listing.value.rows) out.set(r.item.id, r.item)
    for (const i of Object.values(loose.value)) if (!out.has(i.id)) out.set(i.id, i)
    return [...out.values()]
  })
  const byId = computed(() => new Map(items.value.map((i) => [i.id, i])))
  const folderById = computed(() => new Map(folders.value.map((f) => [f.id, f])))
  const selectedItem = computed(() => (selectedId.value ? (byId.value.get(selectedId.value) ?? null) : null))
  /** The listing's rows held now, in order, and the position of the first. */
  const windowItems = computed(() => listing.value.rows.map((r) => r.item))
  const folderPaths = computed(() => folderPathsOf(folders.value))
  const folderPathById = computed(() => new Map(folderPaths.value.map((p) => [p.id, p.path])))
  /** Where an item lies, as its folders' names from "My files" down (a search result shows it). */
  function placeOf(item: Pick<FileItem, 'parentId'>): string {
    const path = item.parentId === null ? undefined : folderPathById.value.get(item.parentId)
    return path === undefined ? t('files.myFiles') : `${t('files.myFiles')} / ${path}`
  }
  const isInside = (id: string, ancestor: string) => insideOf(byId.value, id, ancestor)
  const categoryCountsNow = computed(() => {
    const out = Object.fromEntries(CATEGORIES.map((c) => [c.id, 0])) as Record<CategoryId, number>
    for (const k of kinds.value) {
      const one = categoryCounts([{ mimeType: k.mimeType, starred: k.starred } as FileItem])
      for (const c of CATEGORIES) out[c.id] += one[c.id] * k.n
    }
    return out
  })

  /** A live item by id: the one held, else read. */
  async function itemById(id: string): Promise<FileItem | null> {
    const held = byId.value.get(id)
    if (held) return held
    const got = await current()?.svc.get(id)
    return got && got.deletedAt === null ? got : null
  }
  /** The items with their parent chains known (held, or read), for the checks on where items lie. */
  async function withAncestry(ids: readonly string[]): Promise<Map<string, FileItem>> {
    const out = new Map(folderById.value)
    const missing: string[] = []
    for (const id of ids) {
      const held = byId.value.get(id)
      if (held) out.set(id, held)
      else missing.push(id)
    }
    if (missing.length > 0) for (const i of (await current()?.svc.getMany(missing)) ?? []) out.set(i.id, i)
    return out
  }
  /** The live items of the ids in their order: the held ones as they are, the others read. */
  async function itemsByIds(ids: readonly string[]): Promise<FileItem[]> {
    const known = await withAncestry(ids)
    return ids.flatMap((id) => (known.has(id) ? [known.get(id)!] : []))
  }
  function hasCopy(item: FileItem): boolean {
    if (!isFolder(item)) return !!item.vaultHash
    const s = folderCopyStats.value[item.id]
    return !!s && s.files > 0 && s.copies === s.files
  }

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

  /** The tags, their counts, and the links of the items held. */
  async function loadTags(): Promise<void> {
    const svc = current()?.svc
    if (!svc) return
    try {
      const [list, counts] = await Promise.all([svc.listTags(), svc.tagCounts()])
      tags.value = list
      tagCounts.value = counts
      await loadLinks(items.value.map((i) => i.id), true)
    } catch (err) {
      console.warn('[Files] load tags failed:', err)
    }
  }

  /** The tag links of the items (all the held ones replace what was held when `replace`). */
  async function loadLinks(ids: readonly string[], replace = false): Promise<void> {
    const svc = current()?.svc
    if (!svc) return
    const order = new Map(tags.value.map((tg, i) => [tg.id, i]))
    const out: Record<string, string[]> = replace ? {} : { ...itemTags.value }
    for (const id of ids) out[id] = []
    for (const l of await svc.linksOf(ids)) if (order.has(l.tagId)) out[l.itemId]!.push(l.tagId)
    for (const id of ids) out[id]!.sort((a, b) => order.get(a)! - order.get(b)!)
    itemTags.value = out
  }

  // ---- the listing ------------------------------------------------------------

  let searchIds: { key: string; ids: Promise<string[]> } | null = null
  const scopeNow = () => listScopeOf(listFilter.value, currentFolder.value, kinds.value)
  const orderNow = () => listOrderOf(prefs.value.defaultSort)
  // The search lists after a short rest in the typing (each listing reads the names of its whole scope), at once when cleared.
  const query = ref('')
  let queryTimer: ReturnType<typeof setTimeout> | null = null
  watch(listSearch, (text) => {
    const q = foldForSearch(text.trim())
    if (queryTimer !== null) clearTimeout(queryTimer)
    queryTimer = null
    if (q === '') query.value = ''
    else queryTimer = setTimeout(() => ((queryTimer = null), (query.value = q)), SEARCH_DELAY_MS)
  })

  /** The ids a search lists, in the listing's order: names and tag names holding the query, and the content hits, through every folder below the listing's. */
  function searchedIds(listed: ListScope, order: ListOrder, q: string): Promise<string[]> {
    const rt = current()!
    const scope = searchScopeOf(listed)
    const key = JSON.stringify([scope, order, q, [...contentHits.value.keys()]])
    if (searchIds?.key === key) return searchIds.ids
    const ids = (async () => {
      const all = await rt.svc.listingNames(scope, order)
      const tagged = new Set<string>()
      const hitTags = tags.value.filter((tg) => foldForSearch(tg.name).includes(q)).map((tg) => tg.id)
      if (hitTags.length > 0) for (const id of await rt.svc.itemsWithTags(hitTags)) tagged.add(id)
      const hits = contentHits.value
      return all.filter((r) => foldForSearch(r.name).includes(q) || tagged.has(r.id) || hits.has(r.id)).map((r) => r.id)
    })()
    searchIds = { key, ids }
    return ids
  }

  /** Where the window reads from: the listing's pages, or the rows a search found. */
  function listingSource(): WindowSource<ListedItem> | null {
    const rt = current()
    const scope = scopeNow()
    if (!rt || !scope) return null
    const order = orderNow()
    const q = query.value
    if (q !== '') {
      const asListed = (item: FileItem): ListedItem => ({ item, folder: isFolder(item), value: '' })
      return {
        count: async () => (await searchedIds(scope, order, q)).length,
        at: async (offset, limit) => {
          const ids = (await searchedIds(scope, order, q)).slice(offset, offset + limit)
          const got = new Map((await rt.svc.getMany(ids)).map((i) => [i.id, i]))
          return ids.flatMap((id) => (got.has(id) ? [asListed(got.get(id)!)] : []))
        },
      }
    }
    return {
      count: async () => {
        const c = await rt.svc.countListing(scope)
        return c.folders + c.files
      },
      at: (offset, limit) => rt.svc.listingAt(scope, order, offset, limit),
      next: (row, limit, backward) => rt.svc.listingNext(scope, order, row, limit, backward),
    }
  }

  const win = createPagedWindow<ListedItem>({
    source: listingSource,
    page: LIST_PAGE,
    max: LIST_WINDOW_MAX,
    onChange: (view) => {
      listing.value = view
      scheduleDetails()
    },
    onError: (err) => (loadError.value = errorText(err)),
  })

  let details: Promise<void> = Promise.resolve()
  let detailsTimer: ReturnType<typeof setTimeout> | null = null
  function scheduleDetails(): void {
    if (detailsTimer !== null) clearTimeout(detailsTimer)
    detailsTimer = setTimeout(() => void flushDetails(), DETAILS_DELAY_MS)
  }
  /** Reads the details of the window now (a write waits for them, so what it changed shows). */
  function flushDetails(): Promise<void> {
    if (detailsTimer !== null) {
      clearTimeout(detailsTimer)
      detailsTimer = null
      details = details.then(() => loadWindowDetails(listing.value))
    }
    return details
  }
  /** After a write: the tags and counts of every row are read again with the window. */
  function forgetDetails() {
    detailsRevision += 1
    detailed.clear()
  }
  /** The ids whose tags and counts are held, and the revision they were read under (a write starts a new one). */
  const detailed = new Set<string>()
  let detailsRevision = 0
  /**
   * For the rows new to the window: their tags, and for the folders among
   * them (and the open one) their item counts and kept copies. What the rows
   * that left the window had is dropped. Each is changed in place, so only
   * the items concerned draw again.
   */
  async function loadWindowDetails(view: WindowView<ListedItem>): Promise<void> {
    const svc = current()?.svc
    if (!svc) return
    const rev = detailsRevision
    const open = currentFolder.value
    const inView = new Set(view.rows.map((r) => r.item.id))
    if (open !== null) inView.add(open)
    for (const id of [...detailed]) {
      if (inView.has(id)) continue
      detailed.delete(id)
      delete itemTags.value[id]
      delete childCounts.value[id]
      delete folderCopyStats.value[id]
    }
    const fresh = view.rows.filter((r) => !detailed.has(r.item.id))
    const ids = fresh.map((r) => r.item.id)
    const folderIds = fresh.filter((r) => r.folder).map((r) => r.item.id)
    if (open !== null && !detailed.has(open)) folderIds.push(open)
    if (ids.length === 0 && folderIds.length === 0) return
    try {
      const [counts, stats, links] = await Promise.all([svc.childCounts(folderIds), svc.copyStats(folderIds), svc.linksOf(ids)])
      if (rev !== detailsRevision) return
      const order = new Map(tags.value.map((tg, i) => [tg.id, i]))
      const byItem = new Map<string, string[]>()
      for (const l of links) if (order.has(l.tagId)) (byItem.get(l.itemId) ?? byItem.set(l.itemId, []).get(l.itemId)!).push(l.tagId)
      const still = new Set(listing.value.rows.map((r) => r.item.id))
      if (currentFolder.value !== null) still.add(currentFolder.value)
      for (const id of ids) {
        if (!still.has(id)) continue
        itemTags.value[id] = (byItem.get(id) ?? []).sort((a, b) => order.get(a)! - order.get(b)!)
        detailed.add(id)
      }
      for (const id of folderIds) {
        if (!still.has(id)) continue
        childCounts.value[id] = counts[id] ?? 0
        if (stats[id]) folderCopyStats.value[id] = stats[id]
        else delete folderCopyStats.value[id]
        detailed.add(id)
      }
    } catch (err) {
      console.warn('[Files] load listing details failed:', err)
    }
  }

  /** Asks for the listing's rows from `start` to `end` (what is rendered), and two pages either side so that scrolling finds them read. */
  const showListing = (start: number, end: number) => win.show({ start: start - 2 * LIST_PAGE, end: end + 2 * LIST_PAGE })

  /** The listed item at a position, reading it when the window does not hold it. */
  async function listedAt(pos: number): Promise<FileItem | null> {
    const at = (v: WindowView<ListedItem>) => v.rows[pos - v.start]?.item ?? null
    if (at(listing.value)) return at(listing.value)
    const rows = (await listingSource()?.at(pos, 1)) ?? []
    return rows[0]?.item ?? null
  }
  /** The position of a listed item in the window, or -1. */
  const listedIndex = (id: string): number => {
    const i = listing.value.rows.findIndex((r) => r.item.id === id)
    return i < 0 ? -1 : listing.value.start + i
  }
  /** The position of an item in the listing (-1 when it is not listed), read when the window does not hold it. */
  async function listedPosition(id: string): Promise<number> {
    const held = listedIndex(id)
    if (held >= 0) return held
    const rt = current()
    const scope = scopeNow()
    if (!rt || !scope) return -1
    const q = query.value
    return q !== '' ? (await searchedIds(scope, orderNow(), q)).indexOf(id) : rt.svc.listingPosition(scope, orderNow(), id)
  }

  /** Every id of the listing in order (selecting all of it, or a range reaching past the window). */
  async function listedIds(): Promise<string[]> {
    const v = listing.value
    if (v.start === 0 && v.rows.length >= v.count) return v.rows.map((r) => r.item.id)
    const rt = current()
    const scope = scopeNow()
    if (!rt || !scope) return []
    const q = query.value
    return q !== '' ? [...(await searchedIds(scope, orderNow(), q))] : rt.svc.listingIds(scope, orderNow())
  }

  /** The counts of the sidebar: per category and per tag. */
  async function loadCounts(): Promise<void> {
    const svc = current()?.svc
    if (!svc) return
    try {
      const [k, tc] = await Promise.all([svc.kindCounts(), svc.tagCounts()])
      kinds.value = k
      tagCounts.value = tc
    } catch (err) {
      console.warn('[Files] load counts failed:', err)
    }
  }

  /**
   * After a write: the listing (count and window) and the counts are read
   * again, and the folders too when a folder changed. A page being read when
   * the write happened is read again.
   */
  async function refresh(opts: { folders?: boolean } = {}): Promise<void> {
    const svc = current()?.svc
    if (!svc) return
    if (holding > 0) {
      heldRefresh = { folders: (heldRefresh?.folders ?? false) || opts.folders === true }
      return
    }
    searchIds = null
    forgetDetails()
    const reading = win.reload()
    if (opts.folders) folders.value = await svc.listFolders()
    await Promise.all([reading, loadCounts()])
    await flushDetails()
  }

  let holding = 0
  let heldRefresh: { folders: boolean } | null = null
  /**
   * Runs several writes (a folder sync) with the listing read again once at
   * the end instead of after each, so their steps follow one another closely.
   */
  async function batched<T>(run: () => Promise<T>): Promise<T> {
    holding += 1
    try {
      return await run()
    } finally {
      holding -= 1
      const pending = holding === 0 ? heldRefresh : null
      if (pending) {
        heldRefresh = null
        await refresh(pending)
      }
    }
  }

  // The selected item stays known when its row leaves the window (the preview shows it).
  watch(selectedId, async (id) => {
    if (id === null) {
      loose.value = {}
      return
    }
    const item = await itemById(id)
    if (selectedId.value === id) loose.value = item ? { [id]: item } : {}
  })

  // Another listing: its window is read from the top.
  watch([listFilter, currentFolder, () => prefs.value.defaultSort, query, () => (query.value === '' ? null : contentHits.value)], () => {
    if (!current()) return
    searchIds = null
    win.clear()
    void win.reload()
  })

  let filling: Promise<void> | null = null
  /** Gives the rows written without a name sort key their key (once, in the background), then lists them in place. */
  function fillNameKeys(): Promise<void> {
    const svc = current()?.svc
    if (!svc) return Promise.resolve()
    filling ??= svc
      .fillNameKeys()
      .then(async (n) => {
        if (n > 0 && listing.value.ready) await refresh({ folders: true })
      })
      .catch((err: unknown) => console.warn('[Files] sort keys failed:', err))
      .finally(() => (filling = null))
    return filling
  }

  /** Shows a change made to a held row at once (its row object is new, so the listing redraws it). */
  function touchRow(item: FileItem): void {
    const v = listing.value
    const i = v.rows.findIndex((r) => r.item.id === item.id)
    if (i < 0) return
    const rows = [...v.rows]
    rows[i] = { ...rows[i]!, item: { ...item } }
    listing.value = { ...v, rows }
  }

  async function loadItems(): Promise<void> {
    const rt = current()
    if (!rt) return
    loading.value = true
    try {
      const [list, k] = await Promise.all([rt.svc.listFolders(), rt.svc.kindCounts()])
      folders.value = list
      kinds.value = k
      // A folder trashed or gone meanwhile is no place to stay in.
      if (currentFolder.value !== null && !folderById.value.has(currentFolder.value)) {
        currentFolder.value = null
        breadcrumbs.value = [{ id: null, name: t('files.myFiles') }]
      }
      searchIds = null
      loadError.value = null
      forgetDetails()
      await win.reload()
      await flushDetails()
    } catch (err) {
      loadError.value = errorText(err)
      return
    } finally {
      loading.value = false
    }
    await loadTags()
    void fillNameKeys()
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
      const targets = await rt.svc.untypedFiles()
      for (const batch of chunks(targets, BATCH)) {
        const types = await rt.ctx.library.mimeFor(batch.map((i) => i.fsPath))
        for (const [n, item] of batch.entries()) {
          const m = types[n]
          if (typeof m !== 'string' || m === '' || m === OCTET_STREAM) continue
          await rt.svc.setMime(item.id, m)
          const held = byId.value.get(item.id)
          if (held) held.mimeType = m
        }
      }
      if (targets.length > 0) void refresh()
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
    if (parent !== null && !folderById.value.has(parent)) return null
    const at = nowIso()
    const item: FileItem = {
      id: newId(), parentId: parent, name: clean, mimeType: FOLDER_MIME, size: 0, fsPath, starred: false,
      createdAt: at, updatedAt: at, mtime: null, deletedAt: null, vaultHash: null, vaultSize: null,
    }
    await rt.svc.insert(item)
    folders.value = [...folders.value, item]
    await refresh()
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
    const folder = parent !== null && folderById.value.has(parent) ? parent : null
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
    await refresh()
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
        await refresh()
        // Their text is read once they are stored, where the index queue looks them up.
        void Promise.resolve().then(() => { for (const item of batch) rt.hooks.queueContent(item.id) }).catch(() => {})
      }
    }
    return out
  }

  /** The entries of one drop scan: folders reused by name or created linked, then the files not yet known. */
  async function importDropped(entries: readonly DroppedEntry[]): Promise<{ added: number; skipped: number; firstId: string | null }> {
    const rt = current()
    if (!rt) return { added: 0, skipped: 0, firstId: null }
    const known = new Set<string>()
    for (const e of entries) if (!e.isDir && (await rt.svc.liveFileByPath(e.path)) !== null) known.add(e.path)
    const plan = planDroppedImport(entries, known)
    const folderOf = new Map<string, string>()
    const base = currentFolder.value
    let firstFolder: string | null = null
    let firstFile: string | null = null
    for (const f of plan.folders) {
      const parentId = f.parent !== null ? (folderOf.get(f.parent) ?? base) : base
      const existing = folders.value.find((i) => i.parentId === parentId && i.name === f.name)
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
    const item = await itemById(id)
    if (!rt || !item) return
    if (typeof path !== 'string' || path === '') throw new Error('invalid_path')
    const patch = { fsPath: path, size: Number.isFinite(size) && size > 0 ? Math.floor(size) : 0, mimeType: mimeType || OCTET_STREAM, mtime: mtimeIso(mtimeMs) }
    const at = nowIso()
    await rt.svc.relocate(id, patch, at)
    Object.assign(item, patch, { updatedAt: at })
    await refresh()
    void Promise.resolve().then(() => rt.hooks.queueContent(id)).catch(() => {})
  }

  /**
   * Reads a file's size and modification time from the disk (it is being
   * opened or previewed); when either changed since the record was written,
   * the record follows and the file is indexed again at once, instead of at
   * the next periodic check. Answers whether it changed.
   */
  async function refreshFromDisk(id: string): Promise<boolean> {
    const rt = current()
    const item = await itemById(id)
    if (!rt || !item || isFolder(item) || item.fsPath === '') return false
    const m = await rt.ctx.library.metadata(item.fsPath).catch(() => null)
    if (!m || !Number.isFinite(m.size)) return false
    const mtime = mtimeIso(m.mtime)
    const second = (iso: string | null) => (iso === null ? null : Math.floor(Date.parse(iso) / 1000))
    if (m.size === item.size && second(mtime) === second(item.mtime)) return false
    await rt.svc.setMeta(id, m.size, mtime)
    Object.assign(item, { size: m.size, mtime })
    await refresh()
    void Promise.resolve().then(() => rt.hooks.queueContent(id)).catch(() => {})
    return true
  }

  // ---- organising -----------------------------------------------------------

  /** False for a blank name; an unchanged name writes nothing. */
  async function renameItem(id: string, name: string): Promise<boolean> {
    const rt = current()
    const clean = String(name ?? '').trim()
    const item = clean === '' ? null : await itemById(id)
    if (!rt || !item || clean === '') return false
    if (clean === item.name) return true
    const at = nowIso()
    await rt.svc.rename(id, clean, at)
    item.name = clean
    item.updatedAt = at
    touchRow(item)
    for (const c of breadcrumbs.value) if (c.id === id) c.name = clean
    void rt.ctx.links.updateHint('file', id, clean).catch(() => {})
    await refresh({ folders: isFolder(item) })
    return true
  }

  /** Moves an item into a folder (null = top level); never into itself or its own subtree. */
  async function moveItem(id: string, target: string | null): Promise<boolean> {
    const moved = await moveOne(id, target)
    if (moved) await refresh({ folders: true })
    return moved
  }

  async function moveOne(id: string, target: string | null): Promise<boolean> {
    const rt = current()
    const item = await itemById(id)
    if (!rt || !item || item.parentId === target) return false
    if (target !== null) {
      const folder = folderById.value.get(target)
      if (!folder || target === id || insideOf(folderById.value, target, id)) return false
    }
    const at = nowIso()
    await rt.svc.setParent(id, target, at)
    item.parentId = target
    item.updatedAt = at
    return true
  }

  async function moveItems(ids: readonly string[], target: string | null): Promise<number> {
    let moved = 0
    for (const id of topLevelIds(ids, await withAncestry(ids))) if (await moveOne(id, target)) moved += 1
    if (moved > 0) await refresh({ folders: true })
    return moved
  }

  async function toggleStar(id: string): Promise<void> {
    const rt = current()
    const item = await itemById(id)
    if (!rt || !item) return
    const at = nowIso()
    await rt.svc.setStarred(id, !item.starred, at)
    item.starred = !item.starred
    item.updatedAt = at
    touchRow(item)
    await refresh()
  }

  /** Trashes the items with their subtrees under one time stamp; answers the top-level ids trashed (for an undo). */
  async function deleteItems(ids: readonly string[]): Promise<string[]> {
    const rt = current()
    if (!rt) return []
    const tops = topLevelIds(ids, await withAncestry(ids))
    if (tops.length === 0) return []
    const trashed = new Set(await rt.svc.trash(tops, nowIso()))
    if (selectedId.value !== null && trashed.has(selectedId.value)) selectedId.value = null
    loose.value = Object.fromEntries(Object.entries(loose.value).filter(([k]) => !trashed.has(k)))
    await refresh({ folders: true })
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
    const folded: string[] = []
    for (const id of ids) folded.push(...(await rt.svc.restore(id, at)).folded)
    if (folded.length > 0) void Promise.resolve().then(() => rt.hooks.removeContent(folded)).catch(() => {})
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
      loose.value = Object.fromEntries(Object.entries(loose.value).filter(([k]) => !set.has(k)))
      await refresh({ folders: true })
      void Promise.resolve().then(() => rt.hooks.removeContent(gone)).catch(() => {})
    }
    await loadTrashed()
  }

  // ---- navigation -----------------------------------------------------------

  async function openItem(id: string): Promise<void> {
    if (!listing.value.ready) await loadItems()
    const item = await itemById(id)
    if (!item) return
    if (!byId.value.has(id)) loose.value = { ...loose.value, [id]: item }
    const known = new Map(folderById.value).set(id, item)
    const chain = ancestorIds(known, id)
      .map((a) => folderById.value.get(a))
      .filter((x): x is FileItem => x !== undefined)
      .reverse()
    listFilter.value = 'all'
    listSearch.value = ''
    currentFolder.value = item.parentId !== null && folderById.value.has(item.parentId) ? item.parentId : null
    breadcrumbs.value = [{ id: null, name: t('files.myFiles') }, ...(currentFolder.value === null ? [] : chain.map((c) => ({ id: c.id, name: c.name })))]
    selectedId.value = id
    revealId.value = id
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
    await refresh()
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
    await refresh()
  }
  const toggleItemTag = (id: string, tagId: string) => setItemsTag([id], tagId)

  // ---- vault copies ---------------------------------------------------------

  /** The live files with a path at or below the item. */
  async function filesAtOrBelow(id: string): Promise<FileItem[]> {
    const found = (await current()?.svc.filesAtOrBelow(id)) ?? []
    // The rows held stand for themselves, so what changes on them shows.
    return found.map((f) => byId.value.get(f.id) ?? f)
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
      for (const f of await filesAtOrBelow(id)) {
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
    if (kept > 0) await refresh()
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
    const withCopy = (await filesAtOrBelow(id)).filter((f) => f.vaultHash)
    if (withCopy.length === 0) return
    await rt.svc.clearVault(withCopy.map((f) => f.id))
    for (const f of withCopy) {
      f.vaultHash = null
      f.vaultSize = null
    }
    await refresh()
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
    items, folders, listing, windowItems, listFilter, listSearch, contentHits, currentFolder, selectedId, selectedItem, view, loading, loadError, breadcrumbs,
    trashedItems, prefs, vaultBusy, tags, itemTags, newFolderTick, serviceReady, childCounts, folderPaths, placeOf, folderCopyStats, tagCounts,
    categoryCounts: categoryCountsNow, batched, fillNameKeys, itemById, listedPosition, revealId, itemsByIds, showListing, listedAt, listedIndex, listedIds, refresh,
    watched,
    refreshWatch: async () => void (await current()?.hooks.refreshWatch()),
    syncWatchedFolder: async (id: string) => void (await current()?.hooks.syncFolder(id)),
    requestNewFolder: () => void (newFolderTick.value += 1),
    isInside, modifiedAt, formatSize, fileIcon, hasCopy, tagsOf, hasTag,
    loadPrefs, loadTags, loadItems, redetectMime, loadTrashed,
    createFolder, importFile, importFiles, importDropped, relocateItem, renameItem, moveItem, moveItems, toggleStar,
    deleteItem, deleteItems, restoreItem, restoreItems, permanentDeleteItem, refreshFromDisk,
    openItem, navigate, navigateToBreadcrumb, revealItem,
    createTag, updateTag, deleteTag, setItemsTag, toggleItemTag,
    keepCopy, dropCopy, referencedVaultHashes, gcVault,
  }
})

// The plugin's set-up starts the library through the runtime.
filesRuntime.storeLoaded({ initFilesStore })
