// Bringing files into the library: by the file picker (each file's details
// read first; a file that cannot be read counts as skipped) and by dropping
// files or folders on the window (granted and scanned by the program, at
// most DROP_LIMIT entries), with a notice of what was added and skipped.
// Drops, and outside drags over the window (for the view's drop hint), are
// listened for while the view is shown.
import { nextTick, ref } from 'vue'
import { t } from '@/i18n'
import { errorText, filesContext, filesNotice, type FileImport, type useFilesStore } from '../store'

export const DROP_LIMIT = 2000

export interface FileImportHooks {
  /** Shows every file again (the filter and the search cleared), so what came in is seen. */
  resetView: () => void
  focusItem: (id: string) => Promise<void> | void
  failed: (err: unknown) => void
}

export function useFileImport(store: ReturnType<typeof useFilesStore>, hooks: FileImportHooks) {
  const { resetView, focusItem, failed } = hooks
  const importing = ref(false)
  function importNotice(added: number, skipped: number, extra = '') {
    const message = [skipped > 0 ? t('files.importResultMsg') : '', extra].filter((x) => x !== '').join(' ')
    filesNotice({
      type: skipped > 0 || extra !== '' ? 'warning' : 'info',
      title: skipped > 0 ? t('files.importResult', { n: added, m: skipped }) : t('files.importedN', { n: added }),
      message: message || undefined,
    })
  }
  async function importByPicker() {
    const ctx = filesContext()
    if (!ctx || importing.value) return
    importing.value = true
    try {
      const paths = await ctx.library.pick({ multiple: true, title: t('files.importFiles') })
      if (paths.length === 0) return
      let added = 0
      let skipped = 0
      let last: string | null = null
      const picked: FileImport[] = []
      for (const path of paths) {
        try {
          const m = await ctx.library.metadata(path)
          if (m) picked.push({ name: m.name, mimeType: m.mimeType, size: m.size, path, mtimeMs: m.mtime, parent: store.currentFolder })
          else skipped += 1
        } catch (err) {
          console.warn('Failed to import', path, err)
          skipped += 1
        }
      }
      const results = await store.importFiles(picked)
      results.forEach((r, i) => {
        if (r instanceof Error) console.warn('Failed to import', picked[i]!.path, r)
        if (r instanceof Error || !r || r.duplicate) skipped += 1
        else added += 1
        if (r && !(r instanceof Error)) last = r.id
      })
      if (last) {
        resetView()
        await store.openItem(last)
      }
      importNotice(added, skipped)
    } catch (err) {
      failed(err)
    } finally {
      importing.value = false
    }
  }

  let dropGeneration = 0
  let offDrop: (() => void) | null = null
  let offDragOver: (() => void) | null = null
  /** Files from outside are being dragged over the window. */
  const dragOver = ref(false)
  async function onDropped(paths: string[]) {
    dragOver.value = false
    const ctx = filesContext()
    if (!ctx || importing.value || paths.length === 0) return
    importing.value = true
    try {
      const scan = await ctx.library.grantDropped(paths)
      if (scan.entries.length === 0) {
        filesNotice({ type: 'warning', title: t('files.dropNothing'), message: t('files.dropNothingMsg') })
        return
      }
      const r = await store.importDropped(scan.entries)
      resetView()
      if (r.firstId) {
        store.selectedId = r.firstId
        void nextTick(() => focusItem(r.firstId!))
      }
      // Only the first DROP_LIMIT dropped paths are looked at: more than that is a cut drop too.
      const cut = scan.truncated || paths.length > DROP_LIMIT
      importNotice(r.added, r.skipped + scan.rejected, cut ? t('files.dropTruncated', { n: DROP_LIMIT }) : '')
    } catch (err) {
      console.warn('[Files] drop import failed:', err)
      filesNotice({ type: 'error', title: t('files.dropNothing'), message: errorText(err) })
    } finally {
      importing.value = false
    }
  }
  function listenForDrops() {
    const ctx = filesContext()
    if (!ctx || offDrop) return
    const gen = ++dropGeneration
    ctx.library
      .onDrop((paths) => void onDropped(paths))
      .then((off) => {
        if (gen !== dropGeneration) off()
        else offDrop = off
      })
      .catch((err: unknown) => console.warn('[Files] drag-drop listener failed:', err))
    ctx.library
      .onDragOver((over) => (dragOver.value = over))
      .then((off) => {
        if (gen !== dropGeneration) off()
        else offDragOver = off
      })
      .catch((err: unknown) => console.warn('[Files] drag-over listener failed:', err))
  }
  function stopDrops() {
    dropGeneration += 1
    offDrop?.()
    offDrop = null
    offDragOver?.()
    offDragOver = null
    dragOver.value = false
  }

  return { importing, dragOver, importByPicker, listenForDrops, stopDrops }
}
