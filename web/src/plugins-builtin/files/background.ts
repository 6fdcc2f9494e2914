// The library's background work for the run: folder watching, plugged into
// the store through its hooks at the plugin's setup and stopped at its
// teardown.
import { filesBackground, filesContext, filesService, libraryHooks, setLibraryHooks, useFilesStore } from './store'
import { createFolderWatch, type FolderWatch } from './folderWatch'

let watch: FolderWatch | null = null

/** Plugs folder watching into the library (after `initFilesStore`). */
export function installFolderWatch(): void {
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
}

/** Stops watching for the run (the plugin's teardown); the next setup watches again. */
export async function stopFilesWatch(): Promise<void> {
  const w = watch
  watch = null
  await w?.stop()
}
