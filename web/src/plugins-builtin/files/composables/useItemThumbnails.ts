// Thumbnails in the grid: each eligible item's element is observed while it
// is rendered, the ones near the scroller's view are drawn first (three at a
// time, by the program, THUMB_EDGE pixels), and a picture that fails to show
// falls back to the item's icon. Off in the list and when the setting is off.
import { computed, onBeforeUnmount, reactive, ref, watch, type Ref } from 'vue'
import { filesContext, type useFilesStore } from '../store'
import type { FileItem } from '../model'
import { createThumbnailLoader, thumbnailEligible, thumbnailKey, type ThumbnailLoader } from '../thumbnails'

const THUMB_EDGE = 160

export function useItemThumbnails(store: ReturnType<typeof useFilesStore>, scroller: Ref<HTMLElement | null>) {
  const thumbUrls = reactive(new Map<string, string>())
  let loader: ThumbnailLoader | null = null
  const boundEls = new Map<string, Element>()
  /** The grid's element; a new grid starts a new loader. */
  const gridEl = ref<HTMLElement | null>(null)
  watch(gridEl, (el) => {
    loader?.dispose()
    thumbUrls.clear()
    boundEls.clear()
    loader = el
      ? createThumbnailLoader({
          root: scroller.value,
          concurrency: 3,
          nearMargin: '200px',
          farMargin: '1200px',
          onChange: (key, url) => (url ? thumbUrls.set(key, url) : thumbUrls.delete(key)),
          revoke: (url) => URL.revokeObjectURL(url),
        })
      : null
  })
  onBeforeUnmount(() => loader?.dispose())
  const thumbsOn = computed(() => store.view === 'grid' && store.prefs.thumbnails)
  function loadThumb(path: string) {
    return async (): Promise<string | null> => {
      const bytes = await filesContext()?.library.thumbnail(path, THUMB_EDGE)
      return bytes && bytes.byteLength > 0 ? URL.createObjectURL(new Blob([bytes], { type: 'image/png' })) : null
    }
  }
  /** Called with the item's element as it is rendered (and null as it goes). */
  function bindThumb(el: unknown, item: FileItem) {
    const old = boundEls.get(item.id)
    if (!(el instanceof Element) || !thumbsOn.value || !thumbnailEligible(item)) {
      if (old) loader?.unobserve(old)
      boundEls.delete(item.id)
      return
    }
    if (old && old !== el) loader?.unobserve(old)
    boundEls.set(item.id, el)
    loader?.observe(el, thumbnailKey(item), loadThumb(item.fsPath))
  }
  const thumbOf = (item: FileItem) => (thumbsOn.value ? thumbUrls.get(thumbnailKey(item)) : undefined)
  function thumbFailed(item: FileItem) {
    thumbUrls.delete(thumbnailKey(item))
  }

  return { gridEl, bindThumb, thumbOf, thumbFailed }
}
