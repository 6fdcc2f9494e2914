// The notes store's state that every part reads: the listed window of notes,
// the notebooks and tags, the filters and the open note, with what is
// derived from them (the filtered list, the notebooks' totals).
import { computed, ref, shallowRef } from 'vue'
import type { NoteDraft } from '../drafts'
import { UNFILED_NOTEBOOK_ID, type Note, type NoteKey, type NoteService, type NoteSort, type Notebook, type Tag } from '../service'
import { scopeOf } from '../tree'
import { SORT_KEY, readScoped } from './prefs'

const SORTS: NoteSort[] = ['updated', 'created', 'title', 'words']

/** The notes service once the feature started, else null (every action then returns at once). */
export type ServiceOf = () => NoteService | null

export { nowIso } from '../../rows'
export const byName = (a: Tag, b: Tag) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0)
/** Pinned notes first, then the most recently changed. */
export const sortRows = (rows: Note[]) =>
  rows.sort((a, b) => Number(b.isPinned) - Number(a.isPinned) || (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0))

export function createNotesState() {
  const notes = ref<Note[]>([])
  const notebooks = ref<Notebook[]>([])
  const trashedNotes = ref<Note[]>([])
  const activeNoteId = ref<string | null>(null)
  const activeNotebookId = ref<string | null>(null)
  const activeTagId = ref<string | null>(null)
  const searchQuery = ref('')
  const debouncedQuery = ref('')
  const searchResults = ref<Note[] | null>(null)
  const loading = ref(false)
  // The list holds a window of the current view, not all of it: the places of
  // its first and last rows as read, and whether rows lie beyond either end.
  const hasMoreNotes = ref(true)
  const hasEarlierNotes = ref(false)
  const bounds: { first: NoteKey | null; last: NoteKey | null } = { first: null, last: null }
  const totalNotesCount = ref(0)
  const storedSort = readScoped(SORT_KEY) as NoteSort | null
  const sortBy = ref<NoteSort>(storedSort && SORTS.includes(storedSort) ? storedSort : 'updated')
  const allTags = ref<Tag[]>([])
  const noteTags = shallowRef(new Map<string, Tag[]>())
  const unpushedCount = ref(0)
  const saveStatus = ref<'idle' | 'saving' | 'saved' | 'failed'>('idle')
  const remoteActiveVersion = ref(0)
  /** The open note's edit kept from an earlier session that was never saved, offered back until restored or discarded. */
  const offeredDraft = ref<NoteDraft | null>(null)
  // Each list load takes the next revision; one that finds a newer revision
  // when its reads come back drops its answer.
  const loads = { revision: 0 }

  const activeNote = computed(() => notes.value.find((n) => n.id === activeNoteId.value && n.contentLoaded) ?? null)
  const activeRow = () => notes.value.find((n) => n.id === activeNoteId.value) ?? null

  const notebookTotals = computed(() => {
    const out = new Map<string, number>()
    for (const nb of notebooks.value) {
      let sum = 0
      for (const id of scopeOf(notebooks.value, nb.id)) sum += notebooks.value.find((x) => x.id === id)?.noteCount ?? 0
      out.set(nb.id, sum)
    }
    return out
  })
  const unfiledCount = computed(() => Math.max(0, totalNotesCount.value - notebooks.value.reduce((s, nb) => s + nb.noteCount, 0)))

  const liveNotebookIds = computed(() => new Set(notebooks.value.map((n) => n.id)))
  /** The notebooks the list reads: all (null), the unfiled ones, or a notebook with its sub-notebooks. */
  const scope = (): string | string[] | null => {
    const f = activeNotebookId.value
    if (f === null) return null
    if (f === UNFILED_NOTEBOOK_ID) return UNFILED_NOTEBOOK_ID
    return scopeOf(notebooks.value, f)
  }
  /** Whether a note belongs to the current notebook view. */
  function inNotebookView(n: Note): boolean {
    const f = activeNotebookId.value
    if (f === null) return true
    if (f === UNFILED_NOTEBOOK_ID) return !n.notebookId || !liveNotebookIds.value.has(n.notebookId)
    return n.notebookId !== null && scopeOf(notebooks.value, f).includes(n.notebookId)
  }
  const hasTag = (n: Note) => activeTagId.value === null || (noteTags.value.get(n.id) ?? []).some((x) => x.id === activeTagId.value)

  const filteredNotes = computed(() => {
    if (searchResults.value) return searchResults.value.filter((n) => inNotebookView(n) && hasTag(n))
    const q = debouncedQuery.value.trim().toLowerCase()
    return notes.value.filter(
      (n) => inNotebookView(n) && hasTag(n) && (q === '' || n.title.toLowerCase().includes(q) || n.excerpt.toLowerCase().includes(q)),
    )
  })

  /** Puts the tags of some notes in place: merged with the known ones, or replacing them all. */
  function setNoteTags(map: Map<string, Tag[]>, replace: boolean): void {
    noteTags.value = replace ? new Map(map) : new Map([...noteTags.value, ...map])
  }

  return {
    notes,
    notebooks,
    trashedNotes,
    activeNoteId,
    activeNotebookId,
    activeTagId,
    searchQuery,
    debouncedQuery,
    searchResults,
    loading,
    hasMoreNotes,
    hasEarlierNotes,
    bounds,
    totalNotesCount,
    sortBy,
    allTags,
    noteTags,
    unpushedCount,
    saveStatus,
    remoteActiveVersion,
    offeredDraft,
    loads,
    activeNote,
    activeRow,
    notebookTotals,
    unfiledCount,
    liveNotebookIds,
    scope,
    inNotebookView,
    filteredNotes,
    setNoteTags,
  }
}

export type NotesState = ReturnType<typeof createNotesState>
