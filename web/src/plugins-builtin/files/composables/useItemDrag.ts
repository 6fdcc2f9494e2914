// Moving items by mouse: a press on an item becomes a drag after
// DRAG_THRESHOLD pixels, carrying the selection when the item is in it; the
// folder (or breadcrumb) under the pointer is the drop target, and the click
// that ends a drag is not taken as a click on an item.
import { onBeforeUnmount, reactive, type Ref } from 'vue'
import { t } from '@/i18n'
import type { useFilesStore } from '../store'
import type { FileItem } from '../model'

// The drop target of the library's top (the first breadcrumb).
const ROOT_TARGET = '__root__'
const DRAG_THRESHOLD = 6
const CLICK_QUIET_MS = 200

export interface ItemDragHooks {
  focusedId: Ref<string | null>
  targetsFor: (item: FileItem) => string[]
  /** The item whose name is being edited: pressing in it starts no drag. */
  renamingId: () => string | null
  failed: (err: unknown) => void
}

export function useItemDrag(store: ReturnType<typeof useFilesStore>, hooks: ItemDragHooks) {
  const { focusedId, targetsFor, renamingId, failed } = hooks
  const drag = reactive({ ids: [] as string[], startX: 0, startY: 0, active: false, x: 0, y: 0, target: null as string | null, label: '' })
  let quietUntil = 0

  function dropTargetAt(x: number, y: number): string | null {
    for (const el of document.elementsFromPoint(x, y)) {
      const id = (el as HTMLElement).dataset?.dropFolder
      if (id && !drag.ids.includes(id)) return id
    }
    return null
  }
  function onPointerMove(e: PointerEvent) {
    if (!drag.active && Math.abs(e.clientX - drag.startX) <= DRAG_THRESHOLD && Math.abs(e.clientY - drag.startY) <= DRAG_THRESHOLD) return
    drag.active = true
    drag.x = e.clientX
    drag.y = e.clientY
    drag.target = dropTargetAt(e.clientX, e.clientY)
  }
  function stopListening() {
    document.removeEventListener('pointermove', onPointerMove)
    document.removeEventListener('pointerup', onPointerUp)
  }
  function onPointerUp() {
    stopListening()
    void finishDrag()
  }
  async function finishDrag() {
    const { active, target, ids } = drag
    drag.active = false
    drag.target = null
    drag.ids = []
    if (!active) return
    quietUntil = Date.now() + CLICK_QUIET_MS
    if (!target) return
    const to = target === ROOT_TARGET ? null : target
    try {
      if (ids.length > 1) await store.moveItems(ids, to)
      else if (ids[0]) await store.moveItem(ids[0], to)
    } catch (err) {
      failed(err)
    }
  }
  /** A press on the item (`el`, its element in the page). */
  function onPointerDown(e: PointerEvent, item: FileItem, el = e.currentTarget as HTMLElement) {
    if (e.button !== 0 || renamingId() === item.id) return
    el.focus({ preventScroll: true })
    focusedId.value = item.id
    drag.ids = targetsFor(item)
    drag.label = drag.ids.length > 1 ? t('files.dragN', { n: drag.ids.length }) : item.name
    drag.startX = e.clientX
    drag.startY = e.clientY
    drag.active = false
    document.addEventListener('pointermove', onPointerMove)
    document.addEventListener('pointerup', onPointerUp)
  }
  onBeforeUnmount(stopListening)
  /** True just after a drag ended, while its closing click arrives. */
  const justDragged = () => Date.now() < quietUntil

  return { drag, onPointerDown, justDragged }
}
