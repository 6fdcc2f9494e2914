// The files screen's dialogs: moving, trashing (several at once with an
// undo) and tagging items; each acts on what it was opened for, reports a
// failure as a notice, and tagging gives the focus back to the item.
import { computed, ref, type Ref } from 'vue'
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
  const byId = (id: string) => store.items.find((i) => i.id === id) ?? null
  const moveItems = computed(() => (moveIds.value ?? []).map(byId).filter((x): x is FileItem => x !== null))
  const deleteName = computed(() => (deleteIds.value?.length === 1 ? (byId(deleteIds.value[0]!)?.name ?? '') : ''))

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
