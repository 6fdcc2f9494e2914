// The keys of a focused item: arrows, Home and End move the focus (with
// Shift, the selection too), Space toggles the item, Ctrl+A selects all,
// Escape clears, Enter opens (a folder's first item then takes the focus),
// F2 renames, T tags, Delete or Ctrl+Backspace trashes, Ctrl+Shift+R shows
// the file in its folder.
import { nextTick, type Ref } from 'vue'
import type { useFilesStore } from '../store'
import { isFolder, type FileItem } from '../model'
import type { MultiSelection, SelectionOp } from '../selection'

export interface ItemKeyHooks {
  shownIds: Ref<string[]>
  multi: Ref<MultiSelection | null>
  apply: (op: SelectionOp) => void
  clearSelection: () => void
  focusItem: (id: string) => Promise<void> | void
  columnsNow: () => number
  open: (item: FileItem) => void
  rename: (item: FileItem) => void
  tag: (item: FileItem) => void
  trash: (item: FileItem) => void
}

export function useItemKeys(store: ReturnType<typeof useFilesStore>, hooks: ItemKeyHooks) {
  const { shownIds, multi, apply, clearSelection, focusItem, columnsNow } = hooks

  function onItemKey(e: KeyboardEvent, item: FileItem) {
    if (e.target !== e.currentTarget || e.isComposing) return
    const mod = e.ctrlKey || e.metaKey
    const ids = shownIds.value
    const at = ids.indexOf(item.id)
    const move = (to: number) => {
      e.preventDefault()
      const next = ids[Math.max(0, Math.min(ids.length - 1, to))]
      if (next === undefined) return
      if (e.shiftKey) apply({ kind: 'range', id: next })
      void focusItem(next)
    }
    const key = e.key
    if (mod && !e.shiftKey && !e.altKey && key.toLowerCase() === 'a') {
      e.preventDefault()
      apply({ kind: 'all' })
    } else if (key === 'Escape' && (multi.value || store.selectedId)) {
      e.preventDefault()
      e.stopPropagation()
      clearSelection()
    } else if (key === 'Enter') {
      e.preventDefault()
      hooks.open(item)
      if (isFolder(item))
        void nextTick(() => {
          const first = shownIds.value[0]
          if (first) void focusItem(first)
        })
    } else if (mod && e.shiftKey && !e.altKey && key.toLowerCase() === 'r') {
      e.preventDefault()
      e.stopPropagation()
      if (!isFolder(item) && item.fsPath) void store.revealItem(item)
    } else if (key === 'F2') {
      e.preventDefault()
      hooks.rename(item)
    } else if (key === ' ' && !mod && !e.shiftKey && !e.altKey) {
      e.preventDefault()
      apply({ kind: 'toggle', id: item.id })
    } else if (key.toLowerCase() === 't' && !mod && !e.altKey) {
      e.preventDefault()
      hooks.tag(item)
    } else if (key === 'Delete' || (mod && key === 'Backspace')) {
      e.preventDefault()
      hooks.trash(item)
    } else if (key === 'ArrowLeft' && store.view === 'grid') move(at - 1)
    else if (key === 'ArrowRight' && store.view === 'grid') move(at + 1)
    else if (key === 'ArrowUp') move(at - columnsNow())
    else if (key === 'ArrowDown') move(at + columnsNow())
    else if (key === 'Home') move(0)
    else if (key === 'End') move(ids.length - 1)
  }

  return { onItemKey }
}
