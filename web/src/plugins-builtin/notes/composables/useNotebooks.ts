// The notebook tree: making, renaming, deleting (its notes go to the parent)
// and moving a notebook among its siblings or under another, and the note
// counts shown beside each, adjusted at once and read again shortly after.
import { UNFILED_NOTEBOOK_ID, type Notebook } from '../service'
import { effectiveParents, scopeOf, siblingsOf } from '../tree'
import type { NotesState, ServiceOf } from './state'
import type { NoteList } from './useNoteList'

export const COUNT_RELOAD_MS = 150

export function useNotebooks(s: NotesState, service: ServiceOf, list: NoteList) {
  let countTimer: ReturnType<typeof setTimeout> | null = null
  // Bumped by every change this page makes to the tree: a read that began
  // before one may miss it, so its answer is dropped and read again.
  let treeChanges = 0

  // ---- counts -----------------------------------------------------------------------

  function adjustCounts(notebookId: string | null, delta: number): void {
    s.totalNotesCount.value = Math.max(0, s.totalNotesCount.value + delta)
    const nb = notebookId ? s.notebooks.value.find((n) => n.id === notebookId) : undefined
    if (nb) nb.noteCount = Math.max(0, nb.noteCount + delta)
    scheduleCountReload()
  }

  function scheduleCountReload(): void {
    if (countTimer) clearTimeout(countTimer)
    countTimer = setTimeout(() => {
      countTimer = null
      void reloadCounts()
    }, COUNT_RELOAD_MS)
  }

  async function reloadCounts(): Promise<void> {
    const svc = service()
    if (!svc) return
    const began = treeChanges
    const [books, total] = await Promise.all([svc.getAllNotebooks(), svc.getTotalNotesCount()])
    if (began !== treeChanges) {
      scheduleCountReload()
      return
    }
    s.notebooks.value = books
    s.totalNotesCount.value = total
  }

  // ---- the tree ---------------------------------------------------------------------

  async function createNotebook(name: string, parentId: string | null = null): Promise<Notebook | null> {
    const clean = name.trim()
    const svc = service()
    if (!svc || clean === '') return null
    const parent = parentId && s.liveNotebookIds.value.has(parentId) ? parentId : null
    const nb = await svc.createNotebook(clean, parent)
    treeChanges++
    // A read that finished meanwhile may already hold the new notebook.
    s.notebooks.value = [...s.notebooks.value.filter((n) => n.id !== nb.id), nb]
    return nb
  }

  async function renameNotebook(id: string, name: string): Promise<void> {
    const clean = name.trim()
    const nb = s.notebooks.value.find((n) => n.id === id)
    const svc = service()
    if (!svc || clean === '' || !nb || nb.name === clean) return
    await svc.renameNotebook(id, clean)
    treeChanges++
    // A count reload may have listed fresh rows meanwhile: the name goes on the row listed now.
    const listed = s.notebooks.value.find((n) => n.id === id)
    if (listed) listed.name = clean
  }

  async function deleteNotebook(id: string): Promise<void> {
    const svc = service()
    if (!svc) return
    const active = s.activeNotebookId.value
    const parent = effectiveParents(s.notebooks.value).get(id) ?? null
    // Only the deleted notebook's own filter moves (to its parent); an ancestor's
    // filter stays and shows the moved notes; a sub-notebook lives on one level up
    // and keeps its filter.
    const ownFilter = active === id
    const ancestorFilter = active !== null && active !== id && active !== UNFILED_NOTEBOOK_ID ? scopeOf(s.notebooks.value, active).includes(id) : false
    for (const n of s.notes.value) if (n.notebookId === id) n.notebookId = parent
    await svc.deleteNotebook(id)
    treeChanges++
    if (ownFilter) {
      s.activeNotebookId.value = parent
      await list.loadAll()
    } else if (ancestorFilter) {
      await list.loadAll()
    } else {
      s.notebooks.value = await svc.getAllNotebooks()
    }
  }

  /** Moves a notebook to a place among a parent's children; false when the move would put it inside itself or failed. */
  async function moveNotebookTo(id: string, parentId: string | null, index: number): Promise<boolean> {
    const svc = service()
    if (!svc) return false
    const moved = s.notebooks.value.find((n) => n.id === id)
    if (!moved) return false
    if (parentId !== null && scopeOf(s.notebooks.value, id).includes(parentId)) return false
    const newParent = parentId !== null && s.liveNotebookIds.value.has(parentId) ? parentId : null
    const oldParent = effectiveParents(s.notebooks.value).get(id) ?? null
    if (newParent !== oldParent) {
      if (!(await svc.setNotebookParent(id, newParent))) return false
      moved.parentId = newParent
    }
    const siblings = siblingsOf(s.notebooks.value, newParent).filter((n) => n.id !== id)
    siblings.splice(Math.max(0, Math.min(index, siblings.length)), 0, moved)
    const changes: { id: string; sortOrder: number }[] = []
    siblings.forEach((n, i) => {
      if (n.sortOrder !== i || n.id === id) {
        n.sortOrder = i
        changes.push({ id: n.id, sortOrder: i })
      }
    })
    await svc.updateSortOrders(changes)
    treeChanges++
    s.notebooks.value = [...s.notebooks.value]
    // Rows a count reload listed meanwhile were read before the move: read them again.
    scheduleCountReload()
    const f = s.activeNotebookId.value
    if (f !== null && f !== UNFILED_NOTEBOOK_ID && f !== id) await list.loadAll()
    return true
  }

  async function cleanupNotebookTombstones(): Promise<void> {
    await service()?.cleanupNotebookTombstones()
  }

  return { adjustCounts, scheduleCountReload, createNotebook, renameNotebook, deleteNotebook, moveNotebookTo, cleanupNotebookTombstones }
}

export type Notebooks = ReturnType<typeof useNotebooks>
