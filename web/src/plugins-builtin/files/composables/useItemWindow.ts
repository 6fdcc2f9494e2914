// The items rendered: all of them, or from VIRTUAL_FROM items on only the
// rows in and near the scroller's view (measured from the rendered items,
// followed once per frame while scrolling and again on a resize), and the
// keyboard focus moved to an item, scrolling it into view first when it is
// outside the rendered rows.
import { computed, nextTick, onBeforeUnmount, onMounted, reactive, ref, watch, type Ref } from 'vue'
import type { useFilesStore } from '../store'
import type { FileItem } from '../model'
import { VIRTUAL_FROM, measureColumns, scrollToShow, virtualWindow } from '../virtualWindow'

export function useItemWindow(
  store: ReturnType<typeof useFilesStore>,
  shown: Ref<FileItem[]>,
  focusedId: Ref<string | null>,
  /** What starts the list again at its top: the filter and the open folder. */
  place: () => unknown,
) {
  const scroller = ref<HTMLElement | null>(null)
  const metrics = reactive({ columns: 1, rowHeight: 0, offset: 0, scrollTop: 0, viewport: 0 })
  const virtual = computed(() => shown.value.length >= VIRTUAL_FROM)
  const win = computed(() =>
    virtual.value
      ? virtualWindow({ count: shown.value.length, ...metrics })
      : { start: 0, end: shown.value.length, padTop: 0, padBottom: 0 },
  )
  const rendered = computed(() => shown.value.slice(win.value.start, win.value.end))

  function measure() {
    const box = scroller.value
    if (!box) return
    metrics.viewport = box.clientHeight
    metrics.scrollTop = box.scrollTop
    if (!virtual.value) return
    const els = [...box.querySelectorAll<HTMLElement>('[data-item-id]')]
    if (els.length === 0) return
    const boxTop = box.getBoundingClientRect().top
    const rects = els.map((e) => e.getBoundingClientRect())
    if (store.view === 'grid') {
      const cols = measureColumns(rects.map((r) => r.top))
      metrics.columns = cols
      metrics.rowHeight = cols < rects.length ? rects[cols]!.top - rects[0]!.top : rects[0]!.height + 10
    } else {
      metrics.columns = 1
      metrics.rowHeight = rects[0]!.height
    }
    metrics.offset = rects[0]!.top - boxTop + box.scrollTop - win.value.padTop
  }
  let frame = 0
  function onScroll() {
    if (frame) return
    frame = requestAnimationFrame(() => {
      frame = 0
      if (scroller.value) metrics.scrollTop = scroller.value.scrollTop
    })
  }
  let resizeObserver: ResizeObserver | null = null
  watch(scroller, (el, old) => {
    if (old) resizeObserver?.unobserve(old)
    if (el) resizeObserver?.observe(el)
  })
  watch([() => shown.value.length, () => store.view], () => void nextTick(measure))
  watch(place, () => {
    if (scroller.value) scroller.value.scrollTop = 0
    metrics.scrollTop = 0
    metrics.rowHeight = 0
    void nextTick(measure)
  })
  onMounted(() => {
    resizeObserver = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(() => measure())
    if (scroller.value) resizeObserver?.observe(scroller.value)
  })
  onBeforeUnmount(() => {
    resizeObserver?.disconnect()
    if (frame) cancelAnimationFrame(frame)
  })

  function itemEl(id: string): HTMLElement | null {
    return scroller.value?.querySelector<HTMLElement>(`[data-item-id="${CSS.escape(id)}"]`) ?? null
  }
  async function focusItem(id: string) {
    focusedId.value = id
    const index = shown.value.findIndex((i) => i.id === id)
    const box = scroller.value
    if (box && virtual.value && index >= 0 && metrics.rowHeight > 0) {
      const target = scrollToShow(index, metrics.columns, metrics.rowHeight, metrics.offset, box.scrollTop, box.clientHeight)
      if (target !== null) {
        box.scrollTop = target
        metrics.scrollTop = target
      }
    }
    await nextTick()
    itemEl(id)?.focus({ preventScroll: !virtual.value ? false : true })
  }
  /** Items per row now: measured in the grid (from the rendered items when not yet measured), one in the list. */
  function columnsNow(): number {
    if (store.view !== 'grid') return 1
    if (virtual.value && metrics.rowHeight > 0) return metrics.columns
    const els = [...(scroller.value?.querySelectorAll<HTMLElement>('[data-item-id]') ?? [])]
    return measureColumns(els.map((e) => e.getBoundingClientRect().top))
  }

  return { scroller, win, rendered, onScroll, focusItem, columnsNow }
}
