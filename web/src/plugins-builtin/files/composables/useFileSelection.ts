// Which items are selected: one item (the store's selectedId, which the
// preview shows) or several (ctrl/shift clicks and keys), the item with the
// keyboard focus, and the one in the tab order. A selection keeps only the
// items still shown.
import { computed, ref, watch, type Ref } from 'vue'
import type { useFilesStore } from '../store'
import type { FileItem } from '../model'
import { actedIds, applySelection, pruneSelection, type MultiSelection, type SelectionOp } from '../selection'

export function useFileSelection(store: ReturnType<typeof useFilesStore>, shownIds: Ref<string[]>) {
  const multi = ref<MultiSelection | null>(null)
  const focusedId = ref<string | null>(null)
  const acted = computed(() => actedIds({ multi: multi.value, selectedId: store.selectedId }))
  const actedSet = computed(() => new Set(acted.value))

  function clearSelection() {
    multi.value = null
    store.selectedId = null
  }
  function apply(op: SelectionOp) {
    const next = applySelection({ multi: multi.value, selectedId: store.selectedId }, shownIds.value, op, focusedId.value)
    multi.value = next.multi
    store.selectedId = next.selectedId
  }
  watch(shownIds, (ids) => {
    const next = pruneSelection({ multi: multi.value, selectedId: store.selectedId }, ids)
    multi.value = next.multi
    if (next.selectedId !== store.selectedId && multi.value) store.selectedId = next.selectedId
  })
  watch(
    () => store.selectedId,
    (id) => {
      if (multi.value && (id === null || !multi.value.ids.includes(id))) multi.value = null
    },
  )

  /** The element in the tab order: the focused item, else the selected one, else the first shown. */
  const tabId = computed(() => {
    const ids = shownIds.value
    if (focusedId.value && ids.includes(focusedId.value)) return focusedId.value
    if (store.selectedId && ids.includes(store.selectedId)) return store.selectedId
    return ids[0] ?? null
  })

  /** What an action on the item acts on: the whole selection when the item is in it, else the item. */
  function targetsFor(item: FileItem): string[] {
    return multi.value?.ids.includes(item.id) ? [...multi.value.ids] : [item.id]
  }

  return { multi, focusedId, actedSet, tabId, clearSelection, apply, targetsFor }
}
