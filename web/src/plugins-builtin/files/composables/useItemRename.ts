// Renaming an item in place: F2 or the rename action puts a field over its
// name; Enter or leaving the field saves a name that is not empty, Escape
// leaves the old one, and the keys return the focus to the item.
import { nextTick, reactive, type Ref } from 'vue'
import type { useFilesStore } from '../store'
import type { FileItem } from '../model'

export interface ItemRenameHooks {
  scroller: Ref<HTMLElement | null>
  focusItem: (id: string) => Promise<void> | void
  failed: (err: unknown) => void
}

export function useItemRename(store: ReturnType<typeof useFilesStore>, hooks: ItemRenameHooks) {
  const { scroller, focusItem, failed } = hooks
  const rename = reactive({ id: null as string | null, draft: '' })

  function startRename(item: FileItem) {
    rename.id = item.id
    rename.draft = item.name
    void nextTick(() => {
      const input = scroller.value?.querySelector<HTMLInputElement>('input[name="renameItem"]')
      input?.focus()
      input?.select()
    })
  }
  async function commitRename(back: boolean) {
    const id = rename.id
    if (id === null) return
    rename.id = null
    const name = rename.draft.trim()
    // The focus goes back at once; the list read again after the write may
    // move the item, and then it is given the focus again.
    if (back) void focusItem(id)
    try {
      if (name !== '') await store.renameItem(id, name)
    } catch (err) {
      failed(err)
    }
    if (back && (document.activeElement === null || document.activeElement === document.body)) void focusItem(id)
  }
  function onRenameKey(e: KeyboardEvent) {
    if (e.isComposing) return
    e.stopPropagation()
    if (e.key === 'Enter') {
      e.preventDefault()
      void commitRename(true)
    } else if (e.key === 'Escape') {
      e.preventDefault()
      const id = rename.id
      rename.id = null
      if (id) void focusItem(id)
    }
  }

  return { rename, startRename, commitRename, onRenameKey }
}
