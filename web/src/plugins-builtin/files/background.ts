// The library's background work for the run: folder watching and the content
// index, plugged into the store through its hooks at the plugin's setup and
// stopped at its teardown.
import type { ContentHit } from '@/native/commands'
import { str } from '../rows'
import { filesBackground, filesContext, filesService, libraryHooks, setFilesBackground, setLibraryHooks, useFilesStore } from './store'
import { createFolderWatch, type FolderWatch } from './folderWatch'
import {
  CONTENT_START_INTERVAL_MS,
  createContentIndexQueue,
  readContentLastScan,
  writeContentLastScan,
  type ContentIndexQueue,
  type ContentInvoke,
} from './contentIndex'

let watch: FolderWatch | null = null
let queue: ContentIndexQueue | null = null
let pendingStart: { timer: ReturnType<typeof setTimeout> | null; idle: number | null } | null = null
const IDLE_WAIT_MS = 30_000

/** Plugs folder watching and content indexing into the library (after `initFilesStore`). */
export function installBackground(): void {
  const ctx = filesContext()
  const svc = filesService()
  if (!ctx || !svc) return
  const store = useFilesStore()
  const w = createFolderWatch({
    library: ctx.library,
    store,
    svc,
    queueContent: (id) => void Promise.resolve().then(() => libraryHooks().queueContent(id)).catch(() => {}),
    background: filesBackground,
    desktop: () => ctx.library.isDesktop(),
  })
  watch = w
  setLibraryHooks({ refreshWatch: () => w.refreshWatch(), syncFolder: (id) => w.syncWatchedFolder(id) })

  // The content index is asked through commands both the program and the browser mock answer.
  const invoke: ContentInvoke = (cmd, args) => ctx.library.content(cmd, ...([args] as never))
  const q = createContentIndexQueue({
    invoke,
    enabled: () => filesBackground() && store.prefs.contentSearch && filesService() !== null,
    listItems: () => svc.linkedFileRefs(),
    allIds: async () => (await ctx.db.query('SELECT id FROM file_items')).map((r) => str(r.id)),
    onChange: (p) => (store.contentProgress = p),
    lastScan: () => readContentLastScan(),
    onScanned: (time) => writeContentLastScan(time),
  })
  queue = q
  setLibraryHooks({
    queueContent: async (id) => {
      const item = await store.itemById(id)
      if (item && item.fsPath !== '') q.enqueue([{ id, path: item.fsPath, vaultHash: item.vaultHash }])
    },
    scanContent: (force) => q.scanAll(force),
    removeContent: (ids) => q.remove(ids),
    stopContent: () => q.stop(),
    resetContent: () => q.reset(),
    searchContent: (query, limit) => q.search(query, limit),
  })
}

/** Stops watching for the run (the plugin's teardown); the next setup watches again. */
export async function stopFilesWatch(): Promise<void> {
  const w = watch
  watch = null
  await w?.stop()
}

function cancelStart(): void {
  if (!pendingStart) return
  if (pendingStart.timer !== null) clearTimeout(pendingStart.timer)
  if (pendingStart.idle !== null && typeof cancelIdleCallback === 'function') cancelIdleCallback(pendingStart.idle)
  pendingStart = null
}

/** After the delay, once the interface is idle: a full check unless one ran in the last 6 hours (an empty index always checks). */
export async function startContentIndex(delay = 0): Promise<void> {
  const ctx = filesContext()
  if (!ctx) return
  const on = (await ctx.settings.get('contentSearch')) !== false
  cancelStart()
  if (!on) return
  const start = { timer: null as ReturnType<typeof setTimeout> | null, idle: null as number | null }
  pendingStart = start
  const run = async () => {
    if (pendingStart !== start) return
    pendingStart = null
    const q = queue
    if (!q || !filesBackground()) return
    let force = false
    try {
      const stats = await ctx.library.content('files_content_stats')
      force = (stats?.entries ?? 1) === 0
    } catch {
      /* an unreadable index does not force a check */
    }
    await q.scanAll(force, CONTENT_START_INTERVAL_MS)
  }
  start.timer = setTimeout(() => {
    start.timer = null
    if (typeof requestIdleCallback === 'function') start.idle = requestIdleCallback(() => void run(), { timeout: IDLE_WAIT_MS })
    else void run()
  }, delay)
}

/** Background work off for the run: no indexing, no watching, nothing pending. */
export function stopContentIndex(): void {
  setFilesBackground(false)
  cancelStart()
  queue?.stop()
}

export async function searchFileContent(query: string, limit = 20): Promise<ContentHit[]> {
  return queue ? queue.search(query, limit) : []
}
