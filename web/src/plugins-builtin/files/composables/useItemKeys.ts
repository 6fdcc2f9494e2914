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
  /** The listing's row count. */
  count: Ref<number>
  multi: Ref<MultiSelection | null>
  apply: (op: SelectionOp) => Promise<void> | void
  clearSelection: () => void
  focusItem: (id: string) => Promise<void> | void
  /** Moves the focus to the item at a listing position. */
  focusAt: (index: number, id: string) => Promise<void> | void
  columnsNow: () => number
  open: (item: FileItem) => void
  rename: (item: FileItem) => void
  tag: (item: FileItem) => void
  trash: (item: FileItem) => void
}

export function useItemKeys(store: ReturnType<typeof useFilesStore>, hooks: ItemKeyHooks) {
  const { count, multi, apply, clearSelection, focusItem, focusAt, columnsNow } = hooks

  /** The keys pressed on the item's own element (`el`, its element in the page), not inside it. */
  function onItemKey(e: KeyboardEvent, item: FileItem, el: EventTarget | null = e.currentTarget) {
    if (e.target !== el || e.isComposing) return
    const mod = e.ctrlKey || e.metaKey
    const at = store.listedIndex(item.id)
    const shift = e.shiftKey
    const move = (to: number) => {
      e.preventDefault()
      if (count.value === 0) return
      const pos = Math.max(0, Math.min(count.value - 1, to))
      // The row may lie past the rows held (Home, End): it is read first.
      void store.listedAt(pos).then(async (next) => {
        if (!next) return
        if (shift) await apply({ kind: 'range', id: next.id })
        await focusAt(pos, next.id)
      })
    }
    const key = e.key
    if (mod && !e.shiftKey && !e.altKey && key.toLowerCase() === 'a') {
      e.preventDefault()
      void apply({ kind: 'all' })
    } else if (key === 'Escape' && (multi.value || store.selectedId)) {
      e.preventDefault()
      e.stopPropagation()
      clearSelection()
    } else if (key === 'Enter') {
      e.preventDefault()
      hooks.open(item)
      if (isFolder(item))
        void nextTick(async () => {
          const first = await store.listedAt(0)
          if (first) void focusItem(first.id)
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
      void apply({ kind: 'toggle', id: item.id })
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
    else if (key === 'End') move(count.value - 1)
  }

  return { onItemKey }
}
