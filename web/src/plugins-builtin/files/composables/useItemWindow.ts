// The items rendered: all of them, or from VIRTUAL_FROM items on only the
// rows in and near the scroller's view (measured from the rendered items,
// followed once per frame while scrolling and again on a resize), and the
// keyboard focus moved to an item, scrolling it into view first when it is
// outside the rendered rows. The listing's count comes from the database,
// so the scroll content has the whole listing's height; the rows rendered
// are asked of the store's window, and a row it has not read yet renders as
// an empty cell of the same size until it has. While the list scrolls (and
// for a moment after its last scroll event) `scrolling` is set, so the rows
// drawn meanwhile can leave out what only a settled row shows.
import { computed, nextTick, onBeforeUnmount, onMounted, reactive, ref, watch, type Ref } from 'vue'
import type { useFilesStore } from '../store'
import type { FileItem } from '../model'
import { VIRTUAL_FROM, measureColumns, scrollToShow, virtualWindow } from '../virtualWindow'

/** How long after its last scroll event the list counts as settled. */
export const SCROLL_SETTLE_MS = 150

/** A rendered place of the listing: its item, or null while its row is being read. */
export interface RenderedRow {
  index: number
  item: FileItem | null
}

export function useItemWindow(
  store: ReturnType<typeof useFilesStore>,
  count: Ref<number>,
  focusedId: Ref<string | null>,
  /** What starts the list again at its top: the filter and the open folder. */
  place: () => unknown,
) {
  const scroller = ref<HTMLElement | null>(null)
  const metrics = reactive({ columns: 1, rowHeight: 0, offset: 0, scrollTop: 0, viewport: 0 })
  const virtual = computed(() => count.value >= VIRTUAL_FROM)
  const win = computed(() =>
    virtual.value ? virtualWindow({ count: count.value, ...metrics }) : { start: 0, end: count.value, padTop: 0, padBottom: 0 },
  )
  const rendered = computed<RenderedRow[]>(() => {
    const { start, rows } = store.listing
    const out: RenderedRow[] = []
    for (let i = win.value.start; i < win.value.end; i++) out.push({ index: i, item: rows[i - start]?.item ?? null })
    return out
  })
  // The store reads what the window lacks as the rendered span moves.
  watch(
    () => [win.value.start, win.value.end] as const,
    ([start, end]) => void store.showListing(start, end),
    { immediate: true },
  )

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
    const first = rendered.value.findIndex((r) => r.item !== null)
    const firstRow = Math.floor((win.value.start + Math.max(0, first)) / Math.max(1, metrics.columns)) - Math.floor(win.value.start / Math.max(1, metrics.columns))
    metrics.offset = rects[0]!.top - boxTop + box.scrollTop - win.value.padTop - firstRow * metrics.rowHeight
  }
  const scrolling = ref(false)
  let settle: ReturnType<typeof setTimeout> | null = null
  let frame = 0
  function onScroll() {
    scrolling.value = true
    if (settle) clearTimeout(settle)
    settle = setTimeout(() => {
      settle = null
      scrolling.value = false
    }, SCROLL_SETTLE_MS)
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
  // Measured again when rows first arrive (an unmeasured grid renders a first batch to measure).
  watch([count, () => store.view, () => metrics.rowHeight === 0 && store.listing.rows.length > 0], () => void nextTick(measure))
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
    if (settle) clearTimeout(settle)
  })

  function itemEl(id: string): HTMLElement | null {
    return scroller.value?.querySelector<HTMLElement>(`[data-item-id="${CSS.escape(id)}"]`) ?? null
  }
  /** Moves the focus to the item at a listing position (or with the id), scrolling its row into view first. */
  async function focusAt(index: number, id: string) {
    focusedId.value = id
    const box = scroller.value
    if (box && virtual.value && index >= 0 && metrics.rowHeight > 0) {
      const target = scrollToShow(index, metrics.columns, metrics.rowHeight, metrics.offset, box.scrollTop, box.clientHeight)
      if (target !== null) {
        box.scrollTop = target
        metrics.scrollTop = target
      }
    }
    await nextTick()
    // The row may still be on its way from the database.
    for (let tries = 0; tries < 20 && !itemEl(id); tries++) await new Promise((r) => requestAnimationFrame(() => r(null)))
    itemEl(id)?.focus({ preventScroll: virtual.value })
  }
  /** Moves the focus to the item, reading its position when its row is not held (it may be far down the listing). */
  async function focusItem(id: string) {
    await focusAt(await store.listedPosition(id), id)
  }
  /** Items per row now: measured in the grid (from the rendered items when not yet measured), one in the list. */
  function columnsNow(): number {
    if (store.view !== 'grid') return 1
    if (virtual.value && metrics.rowHeight > 0) return metrics.columns
    const els = [...(scroller.value?.querySelectorAll<HTMLElement>('[data-item-id]') ?? [])]
    return measureColumns(els.map((e) => e.getBoundingClientRect().top))
  }

  return { scroller, win, rendered, scrolling, onScroll, focusItem, focusAt, columnsNow }
}
