// Moving through the notes: opening one (from the list, or by id from a link
// or a search elsewhere), the notebook and tag filters, the search box (read
// after a short pause; two letters or more search the stored notes) and the
// sort order, kept per user.
import { SORT_KEY, writeScoped } from './prefs'
import type { NoteSort } from '../service'
import type { NotesState, ServiceOf } from './state'
import type { NoteList } from './useNoteList'
import type { NoteTags } from './useNoteTags'
import type { OpenNote } from './useOpenNote'

export const SEARCH_DELAY_MS = 150

export function useNoteNavigation(s: NotesState, service: ServiceOf, open: OpenNote, list: NoteList, tags: NoteTags) {
  let searchRev = 0
  let searchTimer: ReturnType<typeof setTimeout> | null = null

  async function selectNote(id: string): Promise<void> {
    if (!service()) return
    if (s.activeNoteId.value !== id) await open.flushPendingSave()
    open.selectNoteNow(id)
    await tags.loadActiveTags()
  }

  /** Shows a note in the whole list: the filters and the search are cleared. */
  async function openNote(id: string): Promise<void> {
    if (!service()) return
    await open.flushPendingSave()
    s.activeTagId.value = null
    s.activeNotebookId.value = null
    setSearchQuery('')
    s.activeNoteId.value = id
    await list.loadAll()
    await selectNote(id)
  }

  /** Opens a note that may not be listed yet; false when it is gone or in the trash. */
  async function openNoteById(id: string): Promise<boolean> {
    const svc = service()
    if (!svc) return false
    if (!s.notes.value.some((n) => n.id === id)) {
      const stored = await svc.getNoteById(id)
      if (!stored || stored.isDeleted) return false
      s.notes.value = [stored, ...s.notes.value]
    }
    await selectNote(id)
    return true
  }

  async function setActiveNotebook(id: string | null): Promise<void> {
    if (!service()) return
    void open.flushPendingSave()
    s.activeNotebookId.value = id
    s.activeTagId.value = null
    s.activeNoteId.value = null
    await list.loadAll()
  }

  async function setActiveTag(id: string | null): Promise<void> {
    const svc = service()
    if (!svc) return
    await open.flushPendingSave()
    s.activeTagId.value = id
    s.activeNotebookId.value = null
    s.activeNoteId.value = null
    if (id === null) return list.loadAll()
    const rev = ++s.loads.revision
    s.loading.value = true
    try {
      const tagged = await svc.getNotesByTag(id)
      if (rev !== s.loads.revision) return
      const tagMap = await svc.getTagsForNotes(tagged.map((n) => n.id))
      if (rev !== s.loads.revision) return
      s.notes.value = tagged
      s.setNoteTags(tagMap, false)
      s.hasMoreNotes.value = false
      s.hasEarlierNotes.value = false
      s.bounds.first = s.bounds.last = null
      open.openFirst(tagged)
      await tags.loadActiveTags()
    } finally {
      if (rev === s.loads.revision) s.loading.value = false
    }
  }

  function setSearchQuery(text: string): void {
    s.searchQuery.value = text
    if (text.trim() === '') {
      s.searchResults.value = null
      s.debouncedQuery.value = ''
    }
    if (searchTimer) clearTimeout(searchTimer)
    searchTimer = setTimeout(() => {
      searchTimer = null
      void runSearch(text)
    }, SEARCH_DELAY_MS)
  }

  async function runSearch(text: string): Promise<void> {
    s.debouncedQuery.value = text
    const q = text.trim()
    const rev = ++searchRev
    const svc = service()
    if (q.length < 2 || !svc) {
      s.searchResults.value = null
      return
    }
    const hits = await svc.searchNotes(q)
    if (rev !== searchRev) return
    s.setNoteTags(await svc.getTagsForNotes(hits.map((n) => n.id)), false)
    if (rev !== searchRev) return
    s.searchResults.value = hits
  }

  async function setSortBy(sort: NoteSort): Promise<void> {
    if (sort === s.sortBy.value) return
    s.sortBy.value = sort
    writeScoped(SORT_KEY, sort)
    if (!s.activeTagId.value) await list.loadAll()
  }

  return { selectNote, openNote, openNoteById, setActiveNotebook, setActiveTag, setSearchQuery, setSortBy }
}
