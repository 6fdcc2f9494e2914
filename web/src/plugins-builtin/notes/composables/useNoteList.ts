// Loading the list: the first page of the current view with the notebooks,
// tags and counts, the pages after and before the listed window as the list
// scrolls (each read from the place of the window's end, so a page costs the
// same deep in a large view as at its top, and the window keeps at most
// WINDOW_MAX rows), the reload after a sync (which merges into what is
// listed), and the trash. The open note survives a reload: its unsaved edits
// win, and a stored change replaces it and tells the editor.
import { UNFILED_NOTEBOOK_ID, noteKey, type Note } from '../service'
import { compareKeys, inPageOrder } from '../listOrder'
import { sortRows, type NotesState, type ServiceOf } from './state'
import type { OpenNote } from './useOpenNote'
import type { NoteTags } from './useNoteTags'

export const PAGE_SIZE = 100
/** The most rows the list holds; scrolling on drops the rows farthest behind. */
export const WINDOW_MAX = 4 * PAGE_SIZE

export function useNoteList(s: NotesState, service: ServiceOf, open: OpenNote, tags: NoteTags) {
  let listLoaded = false
  let trashLoaded = false

  /**
   * The open note across a reload: the note in memory wins while it has
   * unsaved edits; a stored note that changed replaces it and the editor is
   * told. Answers null when a newer load started meanwhile.
   */
  async function keepOpenNote(fresh: Note[], rev: number): Promise<Note[] | null> {
    const svc = service()!
    const id = s.activeNoteId.value
    const mem = s.activeRow()
    if (!id || !mem || !mem.contentLoaded) return fresh
    const at = fresh.findIndex((n) => n.id === id)
    // A note made while the page was read (its write may not even be done) or
    // one with edits not yet stored stays listed as it is in memory.
    if (at < 0) return open.isInserting(id) || open.hasUnsavedEdits(id) ? [mem, ...fresh] : fresh
    if (fresh[at]!.contentLoaded) return fresh
    const row = fresh[at]!
    const merge = (): Note[] => {
      Object.assign(mem, { title: open.hasUnsavedEdits(id) ? mem.title : row.title, isPinned: row.isPinned, color: row.color, notebookId: row.notebookId })
      return fresh.map((n, i) => (i === at ? mem : n))
    }
    if (open.hasUnsavedEdits(id) || row.updatedAt === mem.updatedAt) return merge()
    const stored = await svc.getNoteById(id)
    if (rev !== s.loads.revision) return null
    if (s.activeNoteId.value !== id) return fresh
    if (open.hasUnsavedEdits(id) || !stored || stored.isDeleted) return merge()
    if (stored.title === mem.title && stored.content === mem.content) {
      mem.updatedAt = stored.updatedAt
      return merge()
    }
    Object.assign(mem, { ...stored, contentLoaded: true })
    open.markSavedValues(stored.title, stored.content)
    s.remoteActiveVersion.value++
    return fresh.map((n, i) => (i === at ? mem : n))
  }

  async function loadAll(): Promise<void> {
    const svc = service()
    if (!svc) return
    listLoaded = true
    const rev = ++s.loads.revision
    s.loading.value = true
    s.hasMoreNotes.value = true
    try {
      const f = s.activeNotebookId.value
      if (f !== null && f !== UNFILED_NOTEBOOK_ID && s.notebooks.value.length === 0) s.notebooks.value = await svc.getAllNotebooks()
      const [page, books, allTags, total] = await Promise.all([
        svc.getNotesPage(s.scope(), s.sortBy.value, null, PAGE_SIZE),
        svc.getAllNotebooks(),
        svc.getAllTags(),
        svc.getTotalNotesCount(),
      ])
      if (rev !== s.loads.revision) return
      const tagMap = await svc.getTagsForNotes(page.map((n) => n.id))
      const openRow = s.activeRow()
      const kept = await keepOpenNote(page, rev)
      if (kept === null || rev !== s.loads.revision) return
      s.notes.value = kept
      s.notebooks.value = books
      s.allTags.value = allTags
      s.setNoteTags(tagMap, true)
      s.totalNotesCount.value = total
      s.bounds.first = page[0] ? noteKey(page[0], s.sortBy.value) : null
      s.bounds.last = page.length > 0 ? noteKey(page[page.length - 1]!, s.sortBy.value) : null
      s.hasEarlierNotes.value = false
      s.hasMoreNotes.value = page.length === PAGE_SIZE
      await ensureOpenNoteListed(rev, openRow)
    } finally {
      if (rev === s.loads.revision) s.loading.value = false
    }
  }

  /**
   * Lists the open note when the page read does not hold it. The row in
   * memory is kept while it is what is stored, so the open editor is not
   * made again (which would take the keyboard from the title).
   */
  async function ensureOpenNoteListed(rev: number, openRow: Note | null = null): Promise<void> {
    const svc = service()!
    const id = s.activeNoteId.value
    if (id && !s.notes.value.some((n) => n.id === id)) {
      const stored = await svc.getNoteById(id)
      if (rev !== s.loads.revision) return
      if (stored && !stored.isDeleted) {
        const same = openRow?.id === id && openRow.contentLoaded && openRow.updatedAt === stored.updatedAt
        s.notes.value = [same ? openRow : { ...stored, contentLoaded: false, content: '' }, ...s.notes.value]
      }
    }
    if (!s.activeNoteId.value && s.notes.value.length > 0) open.openFirst(s.notes.value)
    await tags.loadActiveTags()
  }

  async function loadAllForSync(): Promise<void> {
    const svc = service()
    if (!svc) return
    const rev = ++s.loads.revision
    s.loading.value = true
    try {
      const tag = s.activeTagId.value
      // The window is read again from its first row: a window scrolled away from the top stays where it is.
      const from = s.hasEarlierNotes.value ? s.bounds.first : null
      const [fetched, books, allTags, total] = await Promise.all([
        tag ? svc.getNotesByTag(tag) : svc.getNotesPage(s.scope(), s.sortBy.value, from, PAGE_SIZE),
        svc.getAllNotebooks(),
        svc.getAllTags(),
        svc.getTotalNotesCount(),
      ])
      if (rev !== s.loads.revision) return
      const tagMap = await svc.getTagsForNotes(fetched.map((n) => n.id))
      if (rev !== s.loads.revision) return
      const trashed = await svc.getDeletedNoteIds(s.notes.value.map((n) => n.id))
      if (rev !== s.loads.revision) return
      const byId = new Map(s.notes.value.filter((n) => !trashed.has(n.id)).map((n) => [n.id, n]))
      for (const n of fetched) if (n.id !== s.activeNoteId.value || !byId.has(n.id)) byId.set(n.id, n)
      const id = s.activeNoteId.value
      const mem = id ? byId.get(id) : undefined
      if (id && mem && mem.contentLoaded && !open.hasUnsavedEdits(id)) {
        const stored = await svc.getNoteById(id)
        if (rev !== s.loads.revision) return
        if (stored && !stored.isDeleted && (stored.content !== mem.content || stored.title !== mem.title) && !open.hasUnsavedEdits(id)) {
          Object.assign(mem, { ...stored, contentLoaded: true })
          open.markSavedValues(stored.title, stored.content)
          s.remoteActiveVersion.value++
        }
      }
      s.notes.value = sortRows([...byId.values()])
      s.notebooks.value = books
      s.allTags.value = allTags
      s.setNoteTags(tagMap, false)
      s.totalNotesCount.value = total
      const sort = s.sortBy.value
      if (tag) s.hasMoreNotes.value = false
      else if (fetched.length < PAGE_SIZE) {
        // The page read reached the end of the view.
        s.hasMoreNotes.value = false
        s.bounds.last = fetched.length > 0 ? noteKey(fetched[fetched.length - 1]!, sort) : from
      } else {
        // The window reaches at least as far as the page read again.
        const end = noteKey(fetched[fetched.length - 1]!, sort)
        if (!s.bounds.last || compareKeys(end, s.bounds.last, sort) > 0) {
          s.bounds.last = end
          s.hasMoreNotes.value = true
        }
      }
      if (!tag && !from) s.bounds.first = fetched[0] ? noteKey(fetched[0], sort) : null
      if (!tag) trim('backward')
      if (!s.activeNoteId.value) open.openFirst(s.filteredNotes.value)
      await tags.loadActiveTags()
    } finally {
      if (rev === s.loads.revision) s.loading.value = false
    }
  }

  /**
   * Keeps the window at WINDOW_MAX rows: after reading forward the rows
   * farthest before are dropped, after reading backward those farthest after.
   * The open note stays whatever its place, as the editor shows it.
   */
  function trim(travel: 'forward' | 'backward'): void {
    const excess = s.notes.value.length - WINDOW_MAX
    if (excess <= 0) return
    const ordered = inPageOrder(s.notes.value, s.sortBy.value)
    const active = s.activeNoteId.value
    const drop = new Set<string>()
    const edge = travel === 'forward' ? ordered : [...ordered].reverse()
    for (const n of edge) {
      if (drop.size >= excess) break
      if (n.id !== active) drop.add(n.id)
    }
    const kept = edge.filter((n) => !drop.has(n.id) && n.id !== active)
    if (kept.length === 0) return
    s.notes.value = s.notes.value.filter((n) => !drop.has(n.id))
    const rest = new Map(s.noteTags.value)
    for (const id of drop) rest.delete(id)
    s.noteTags.value = rest
    if (travel === 'forward') {
      s.bounds.first = noteKey(kept[0]!, s.sortBy.value)
      s.hasEarlierNotes.value = true
    } else {
      s.bounds.last = noteKey(kept[0]!, s.sortBy.value)
      s.hasMoreNotes.value = true
    }
  }

  /** Reads the page after (or before) the window and adds it, dropping what falls out of the window. */
  async function loadPage(travel: 'forward' | 'backward'): Promise<void> {
    const svc = service()
    const forward = travel === 'forward'
    if (!svc || s.loading.value || s.activeTagId.value) return
    if (forward ? !s.hasMoreNotes.value : !s.hasEarlierNotes.value) return
    const from = forward ? s.bounds.last : s.bounds.first
    if (!from) return
    const rev = s.loads.revision
    const sort = s.sortBy.value
    s.loading.value = true
    try {
      const page = await svc.getNotesPage(s.scope(), sort, from, PAGE_SIZE, !forward)
      if (rev !== s.loads.revision) return
      const tagMap = await svc.getTagsForNotes(page.map((n) => n.id))
      if (rev !== s.loads.revision) return
      const known = new Set(s.notes.value.map((n) => n.id))
      const fresh = page.filter((n) => !known.has(n.id))
      s.notes.value = forward ? [...s.notes.value, ...fresh] : [...fresh, ...s.notes.value]
      s.setNoteTags(tagMap, false)
      if (forward) {
        if (page.length > 0) s.bounds.last = noteKey(page[page.length - 1]!, sort)
        s.hasMoreNotes.value = page.length === PAGE_SIZE
      } else {
        if (page.length > 0) s.bounds.first = noteKey(page[0]!, sort)
        s.hasEarlierNotes.value = page.length === PAGE_SIZE
      }
      trim(travel)
    } finally {
      if (rev === s.loads.revision) s.loading.value = false
    }
  }

  const loadMoreNotes = () => loadPage('forward')
  const loadEarlierNotes = () => loadPage('backward')

  const isLoaded = () => listLoaded
  const isTrashLoaded = () => trashLoaded || s.trashedNotes.value.length > 0

  async function loadTrashed(): Promise<void> {
    const svc = service()
    if (!svc) return
    s.trashedNotes.value = await svc.listTrashed()
    trashLoaded = true
  }

  return { loadAll, loadAllForSync, loadMoreNotes, loadEarlierNotes, isLoaded, isTrashLoaded, loadTrashed }
}

export type NoteList = ReturnType<typeof useNoteList>
