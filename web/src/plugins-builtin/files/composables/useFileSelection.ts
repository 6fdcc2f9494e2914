// Which items are selected: one item (the store's selectedId, which the
// preview shows) or several (ctrl/shift clicks and keys), the item with the
// keyboard focus, and the one in the tab order. Selecting all, and a range
// that reaches past the rows held, take the listing's ids from the database;
// a selection keeps only the items still listed.
import { computed, ref, watch, type Ref } from 'vue'
import type { useFilesStore } from '../store'
import type { FileItem } from '../model'
import { actedIds, applySelection, pruneSelection, type MultiSelection, type SelectionOp } from '../selection'

export function useFileSelection(store: ReturnType<typeof useFilesStore>, shownIds: Ref<string[]>) {
  const multi = ref<MultiSelection | null>(null)
  const focusedId = ref<string | null>(null)
  const acted = computed(() => actedIds({ multi: multi.value, selectedId: store.selectedId }))
  const actedSet = computed(() => new Set(acted.value))
  // Bumped by every selection change: an answer for an older one is dropped.
  let generation = 0

  function clearSelection() {
    generation += 1
    multi.value = null
    store.selectedId = null
  }
  /** The ids the operation works over: the rows held when they are enough, else the whole listing. */
  async function idsFor(op: SelectionOp): Promise<string[]> {
    const held = shownIds.value
    const anchor = op.kind === 'toggle' ? null : (multi.value?.anchor ?? store.selectedId ?? focusedId.value)
    const within = (id: string | null) => id === null || held.includes(id)
    if (op.kind !== 'all' && within(op.id) && within(anchor) && within(store.selectedId) && (multi.value?.ids ?? []).every(within)) return held
    return store.listedIds()
  }
  async function apply(op: SelectionOp): Promise<void> {
    const mine = ++generation
    const ids = await idsFor(op)
    if (mine !== generation) return
    const next = applySelection({ multi: multi.value, selectedId: store.selectedId }, ids, op, focusedId.value)
    multi.value = next.multi
    store.selectedId = next.selectedId
  }
  // After a write or another listing: what is selected and no longer listed drops out.
  watch(
    () => [store.listing.count, store.listFilter, store.currentFolder] as const,
    async () => {
      if (!multi.value) return
      const mine = generation
      const ids = await store.listedIds()
      if (mine !== generation || !multi.value) return
      const next = pruneSelection({ multi: multi.value, selectedId: store.selectedId }, ids)
      multi.value = next.multi
      if (next.selectedId !== store.selectedId && multi.value) store.selectedId = next.selectedId
    },
  )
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
