// The files screen's dialogs: moving, trashing (several at once with an
// undo) and tagging items; each acts on what it was opened for, reports a
// failure as a notice, and tagging gives the focus back to the item.
import { computed, ref, watch, type Ref } from 'vue'
import { t } from '@/i18n'
import { filesNotice, type useFilesStore } from '../store'
import type { FileItem } from '../model'
import type { MultiSelection } from '../selection'

export interface FileDialogHooks {
  multi: Ref<MultiSelection | null>
  targetsFor: (item: FileItem) => string[]
  focusItem: (id: string) => Promise<void> | void
  failed: (err: unknown) => void
}

export interface TagTarget {
  id: string
  name: string
  ids?: string[]
}

export function useFileDialogs(store: ReturnType<typeof useFilesStore>, hooks: FileDialogHooks) {
  const { multi, targetsFor, focusItem, failed } = hooks
  const moveIds = ref<string[] | null>(null)
  const deleteIds = ref<string[] | null>(null)
  const tagTarget = ref<TagTarget | null>(null)
  // The items a dialog is open for, read when they are not all held (a selection reaching past the window).
  const moveItems = ref<FileItem[]>([])
  const deleteItem = ref<FileItem | null>(null)
  watch(moveIds, async (ids) => {
    moveItems.value = []
    const got = ids ? await store.itemsByIds(ids) : []
    if (moveIds.value === ids) moveItems.value = got
  })
  watch(deleteIds, async (ids) => {
    deleteItem.value = null
    const got = ids?.length === 1 ? await store.itemById(ids[0]!) : null
    if (deleteIds.value === ids) deleteItem.value = got
  })
  const deleteName = computed(() => deleteItem.value?.name ?? '')

  function openTags(item: FileItem) {
    const ids = targetsFor(item)
    tagTarget.value = { id: item.id, name: item.name, ids }
  }
  function closeTags() {
    const back = tagTarget.value?.ids?.[0] ?? tagTarget.value?.id
    tagTarget.value = null
    if (back) void focusItem(back)
  }
  function askDelete(ids: string[]) {
    if (ids.length > 0) deleteIds.value = ids
  }
  async function confirmDelete() {
    const ids = deleteIds.value ?? []
    deleteIds.value = null
    try {
      if (ids.length > 1) {
        const tops = await store.deleteItems(ids)
        multi.value = null
        if (tops.length > 0)
          filesNotice({ type: 'success', title: t('files.trashedN', { n: ids.length }), native: false, action: { label: t('common.undo'), handler: () => void store.restoreItems(tops).catch(failed) } })
      } else if (ids[0]) {
        const id = ids[0]
        await store.deleteItem(id)
        if (store.selectedId === id) store.selectedId = null
      }
    } catch (err) {
      failed(err)
    }
  }
  async function confirmMove(target: string | null) {
    const ids = moveIds.value ?? []
    moveIds.value = null
    try {
      if (ids.length > 1) await store.moveItems(ids, target)
      else if (ids[0]) await store.moveItem(ids[0], target)
    } catch (err) {
      failed(err)
    }
  }

  return { moveIds, deleteIds, tagTarget, moveItems, deleteName, openTags, closeTags, askDelete, confirmDelete, confirmMove }
}
