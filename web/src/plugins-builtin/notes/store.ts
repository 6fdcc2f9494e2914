// The notes store: the page of notes shown in the list, the open note with
// its autosave, the notebook tree with its counts, tags and the tag filter,
// search, the trash and the note-level entry points of versions and sync.
// It calls only the NoteService that `initNotesStore` installs; before that
// every action returns at once.
import { defineStore } from 'pinia'
import { computed, ref, shallowRef, watch } from 'vue'
import { t } from '@/i18n'
import { STORAGE_KEYS, readStored } from '@/services/storage'
import type { SyncRecord } from '@/services/sync/records'
import type { PluginContext } from '@/plugins/context'
import { NoteService, UNFILED_NOTEBOOK_ID, type Note, type NoteSort, type Notebook, type Tag } from './service'
import { MAX_TAGS_PER_NOTE, normalizeTagName, noteExcerpt } from './text'
import { collectSyncRecords, registerNotesSyncHandlers } from './sync'
import { effectiveParents, scopeOf, siblingsOf } from './tree'
import type { NoteVersion } from './versions'
import { NoteShareService, ShareError, type Share, type ShareDocument, type ShareList } from './shares'
import { publishService, takeService } from '../serviceRegistry'
import { notesLifecycle } from './lifecycle'

export const DEFAULT_NOTEBOOK_KEY = 'zelk:notes-default-notebook'
export const SORT_KEY = 'zelk:notes-sort'
export const PAGE_SIZE = 100
export const SEARCH_DELAY_MS = 150
export const COUNT_RELOAD_MS = 150
export const SAVED_RESET_MS = 2000
export const SYNC_RELOAD_MS = 50
const SORTS: NoteSort[] = ['updated', 'created', 'title', 'words']

// ---- user-scoped local storage ------------------------------------------------

let userId = 'guest'

/** Who the notes preferences belong to ("guest" while nobody is signed in). */
export function setNotesUser(id: string | null | undefined): void {
  userId = id && id !== '' ? id : 'guest'
}

const scoped = (key: string) => `${key}@${userId}`

/** A preference of the signed-in user; an unscoped value left from before moves to the scoped key. */
export function readScoped(key: string): string | null {
  try {
    const v = localStorage.getItem(scoped(key))
    if (v !== null) return v
    const old = localStorage.getItem(key)
    if (old === null) return null
    localStorage.setItem(scoped(key), old)
    localStorage.removeItem(key)
    return old
  } catch {
    return null
  }
}

export function writeScoped(key: string, value: string): void {
  try {
    localStorage.setItem(scoped(key), value)
  } catch {
    /* storage unavailable */
  }
}

/** The autosave delay: the application setting when it is a number from 300 to 10000 ms, else 1000 ms. */
export function autosaveInterval(): number {
  try {
    const v: unknown = (JSON.parse(readStored(STORAGE_KEYS.settings) ?? '{}') as Record<string, unknown>).autoSaveInterval
    return typeof v === 'number' && v >= 300 && v <= 10000 ? v : 1000
  } catch {
    return 1000
  }
}

// ---- the service ----------------------------------------------------------------

let service: NoteService | null = null
const serviceReady = ref(false)
let pluginCtx: PluginContext | null = null
let syncReloadTimer: ReturnType<typeof setTimeout> | null = null

// A store module loaded again takes the service its plugin published earlier.
const published = takeService<NoteService>('notes')
if (published instanceof NoteService) {
  service = published
  serviceReady.value = true
}

export function notesService(): NoteService | null {
  return service
}

/** The notes plugin's context, for the views (navigation, confirmations, notices). */
export function notesContext(): PluginContext | null {
  return pluginCtx
}

/** Creates the notes service, publishes it, marks the store ready and registers the notes' sync handlers. */
export function initNotesStore(ctx: PluginContext): NoteService {
  pluginCtx = ctx
  service = new NoteService(ctx, new NoteShareService(ctx))
  publishService('notes', service)
  serviceReady.value = true
  const store = useNotesStore()
  registerNotesSyncHandlers(service, {
    list: () => {
      if (syncReloadTimer) clearTimeout(syncReloadTimer)
      syncReloadTimer = setTimeout(() => {
        syncReloadTimer = null
        if (store.isLoaded()) void store.loadAllForSync()
      }, SYNC_RELOAD_MS)
    },
    trash: () => {
      if (store.isTrashLoaded()) void store.loadTrashed()
    },
  })
  return service
}

/** The share links' service of the notes service, when there is one. */
export function noteShares(): NoteShareService | null {
  return service?.shares instanceof NoteShareService ? service.shares : null
}

/** Forgets the service (tests and tear-down). */
export function resetNotesService(): void {
  service?.versions.dispose()
  service = null
  pluginCtx = null
  serviceReady.value = false
  publishService('notes', null)
}

const nowIso = () => new Date().toISOString()
const byName = (a: Tag, b: Tag) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0)

// ---- the store ------------------------------------------------------------------

export const useNotesStore = defineStore('notes', () => {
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
  const hasMoreNotes = ref(true)
  const notesOffset = ref(0)
  const totalNotesCount = ref(0)
  const storedSort = readScoped(SORT_KEY) as NoteSort | null
  const sortBy = ref<NoteSort>(storedSort && SORTS.includes(storedSort) ? storedSort : 'updated')
  const allTags = ref<Tag[]>([])
  const noteTags = shallowRef(new Map<string, Tag[]>())
  const unpushedCount = ref(0)
  const saveStatus = ref<'idle' | 'saving' | 'saved'>('idle')
  const remoteActiveVersion = ref(0)

  // Save bookkeeping.
  let lastSavedTitle = ''
  let lastSavedContent = ''
  let isFirstEdit = false
  let saveTimeout: ReturnType<typeof setTimeout> | null = null
  let savedResetTimeout: ReturnType<typeof setTimeout> | null = null
  let pendingSave: { id: string; title: string; content: string } | null = null
  let inflightSave: Promise<void> | null = null
  let contentRev = 0
  // Load bookkeeping.
  let revision = 0
  let searchRev = 0
  let listLoaded = false
  let trashLoaded = false
  let searchTimer: ReturnType<typeof setTimeout> | null = null
  let countTimer: ReturnType<typeof setTimeout> | null = null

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

  // ---- helpers --------------------------------------------------------------

  function setNoteTags(map: Map<string, Tag[]>, replace: boolean): void {
    const next = replace ? new Map(map) : new Map([...noteTags.value, ...map])
    noteTags.value = next
  }

  function hasUnsavedEdits(id: string): boolean {
    if (saveTimeout !== null && pendingSave?.id === id) return true
    if (id !== activeNoteId.value) return false
    if (saveStatus.value === 'saving') return true
    const row = activeRow()
    return !!row && row.contentLoaded && (row.title !== lastSavedTitle || row.content !== lastSavedContent)
  }

  function markSavedValues(title: string, content: string): void {
    lastSavedTitle = title
    lastSavedContent = content
  }

  function adjustCounts(notebookId: string | null, delta: number): void {
    totalNotesCount.value = Math.max(0, totalNotesCount.value + delta)
    const nb = notebookId ? notebooks.value.find((n) => n.id === notebookId) : undefined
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
    if (!service) return
    const [books, total] = await Promise.all([service.getAllNotebooks(), service.getTotalNotesCount()])
    notebooks.value = books
    totalNotesCount.value = total
  }


  const sortRows = (rows: Note[]) => rows.sort((a, b) => Number(b.isPinned) - Number(a.isPinned) || (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0))

  // ---- content of the open note -------------------------------------------------

  async function loadActiveContent(): Promise<void> {
    const svc = service
    const id = activeNoteId.value
    const row = activeRow()
    if (!svc || !id || !row || row.contentLoaded) return
    const rev = ++contentRev
    const full = await svc.getNoteById(id)
    if (rev !== contentRev || activeNoteId.value !== id || !full) return
    const target = activeRow()
    if (!target || target.contentLoaded) return
    target.content = full.content
    target.excerpt = full.excerpt
    target.contentLoaded = true
    markSavedValues(target.title, target.content)
  }

  watch([activeNoteId, notes], () => void loadActiveContent().catch((err: unknown) => console.error('[NotesStore] Could not load the note:', err)))

  /** When another note is opened, the others drop their content, except one waiting for its save and the previous one while it has unsaved edits. */
  function dropOtherContents(previous: string | null): void {
    for (const n of notes.value) {
      if (n.id === activeNoteId.value || !n.contentLoaded) continue
      if (pendingSave?.id === n.id) continue
      if (n.id === previous && hasUnsavedEdits(n.id)) continue
      n.content = ''
      n.contentLoaded = false
    }
  }

  // ---- saving ---------------------------------------------------------------------

  async function saveNote(id: string): Promise<void> {
    const svc = service
    if (!svc) return
    const pending = pendingSave?.id === id ? pendingSave : null
    if (pending) pendingSave = null
    const row = notes.value.find((n) => n.id === id)
    const values = row?.contentLoaded ? { title: row.title, content: row.content } : pending
    if (!values) return
    saveStatus.value = 'saving'
    const run = (async () => {
      try {
        await svc.versions.snapshotBeforeSave(id)
        await svc.updateNote(id, { title: values.title, content: values.content })
        if (activeNoteId.value === id) markSavedValues(values.title, values.content)
        saveStatus.value = 'saved'
        if (savedResetTimeout) clearTimeout(savedResetTimeout)
        savedResetTimeout = setTimeout(() => {
          if (saveStatus.value === 'saved') saveStatus.value = 'idle'
        }, SAVED_RESET_MS)
      } catch (err) {
        console.error('[NotesStore] Save failed:', err)
        saveStatus.value = 'idle'
      }
    })()
    inflightSave = run
    await run
    if (inflightSave === run) inflightSave = null
  }

  function scheduleSave(fields: { title?: string; content?: string }): void {
    const row = activeRow()
    if (!service || !row || !row.contentLoaded) return
    if (fields.title !== undefined) row.title = fields.title
    if (fields.content !== undefined) {
      row.content = fields.content
      row.excerpt = noteExcerpt(fields.content)
    }
    row.updatedAt = nowIso()
    if (row.title === lastSavedTitle && row.content === lastSavedContent) return
    if (isFirstEdit) {
      isFirstEdit = false
      void saveNote(row.id)
      return
    }
    if (saveTimeout) clearTimeout(saveTimeout)
    saveStatus.value = 'saving'
    pendingSave = { id: row.id, title: row.title, content: row.content }
    const id = row.id
    saveTimeout = setTimeout(() => {
      saveTimeout = null
      void saveNote(id)
    }, autosaveInterval())
  }

  async function flushPendingSave(): Promise<void> {
    if (!pendingSave) return
    if (saveTimeout) clearTimeout(saveTimeout)
    saveTimeout = null
    await saveNote(pendingSave.id)
  }

  function dropPendingSave(id: string): void {
    if (pendingSave?.id !== id) return
    if (saveTimeout) clearTimeout(saveTimeout)
    saveTimeout = null
    pendingSave = null
  }

  /** Flushes and then waits for the save being written. */
  async function settleSaves(): Promise<void> {
    await flushPendingSave()
    while (inflightSave) await inflightSave
  }

  // ---- loading --------------------------------------------------------------------

  /**
   * The open note across a reload: the note in memory wins while it has
   * unsaved edits; a stored note that changed replaces it and the editor is
   * told. Answers null when a newer load started meanwhile.
   */
  async function keepOpenNote(fresh: Note[], rev: number): Promise<Note[] | null> {
    const svc = service!
    const id = activeNoteId.value
    const mem = activeRow()
    if (!id || !mem || !mem.contentLoaded) return fresh
    const at = fresh.findIndex((n) => n.id === id)
    if (at < 0 || fresh[at]!.contentLoaded) return fresh
    const row = fresh[at]!
    const merge = (): Note[] => {
      Object.assign(mem, { title: hasUnsavedEdits(id) ? mem.title : row.title, isPinned: row.isPinned, color: row.color, notebookId: row.notebookId })
      return fresh.map((n, i) => (i === at ? mem : n))
    }
    if (hasUnsavedEdits(id) || row.updatedAt === mem.updatedAt) return merge()
    const stored = await svc.getNoteById(id)
    if (rev !== revision) return null
    if (activeNoteId.value !== id) return fresh
    if (hasUnsavedEdits(id) || !stored || stored.isDeleted) return merge()
    if (stored.title === mem.title && stored.content === mem.content) {
      mem.updatedAt = stored.updatedAt
      return merge()
    }
    Object.assign(mem, { ...stored, contentLoaded: true })
    markSavedValues(stored.title, stored.content)
    remoteActiveVersion.value++
    return fresh.map((n, i) => (i === at ? mem : n))
  }

  async function loadAll(): Promise<void> {
    const svc = service
    if (!svc) return
    listLoaded = true
    const rev = ++revision
    loading.value = true
    notesOffset.value = 0
    hasMoreNotes.value = true
    try {
      const f = activeNotebookId.value
      if (f !== null && f !== UNFILED_NOTEBOOK_ID && notebooks.value.length === 0) notebooks.value = await svc.getAllNotebooks()
      const [page, books, tags, total] = await Promise.all([
        svc.getAllNotes(scope(), PAGE_SIZE, 0, sortBy.value),
        svc.getAllNotebooks(),
        svc.getAllTags(),
        svc.getTotalNotesCount(),
      ])
      if (rev !== revision) return
      const tagMap = await svc.getTagsForNotes(page.map((n) => n.id))
      const kept = await keepOpenNote(page, rev)
      if (kept === null || rev !== revision) return
      notes.value = kept
      notebooks.value = books
      allTags.value = tags
      setNoteTags(tagMap, true)
      totalNotesCount.value = total
      notesOffset.value = page.length
      hasMoreNotes.value = page.length === PAGE_SIZE
      await ensureOpenNoteListed(rev)
    } finally {
      if (rev === revision) loading.value = false
    }
  }

  async function ensureOpenNoteListed(rev: number): Promise<void> {
    const svc = service!
    const id = activeNoteId.value
    if (id && !notes.value.some((n) => n.id === id)) {
      const stored = await svc.getNoteById(id)
      if (rev !== revision) return
      if (stored && !stored.isDeleted) notes.value = [{ ...stored, contentLoaded: false, content: '' }, ...notes.value]
    }
    if (!activeNoteId.value && notes.value.length > 0) openFirst(notes.value)
    await loadActiveTags()
  }

  function openFirst(list: Note[]): void {
    const first = list[0]
    if (first) selectNoteNow(first.id)
    else {
      activeNoteId.value = null
      saveStatus.value = 'idle'
    }
  }

  async function loadAllForSync(): Promise<void> {
    const svc = service
    if (!svc) return
    const rev = ++revision
    loading.value = true
    notesOffset.value = 0
    hasMoreNotes.value = true
    try {
      const tag = activeTagId.value
      const [fetched, books, tags, total] = await Promise.all([
        tag ? svc.getNotesByTag(tag) : svc.getAllNotes(scope(), PAGE_SIZE, 0, sortBy.value),
        svc.getAllNotebooks(),
        svc.getAllTags(),
        svc.getTotalNotesCount(),
      ])
      if (rev !== revision) return
      const tagMap = await svc.getTagsForNotes(fetched.map((n) => n.id))
      if (rev !== revision) return
      const trashed = await svc.getDeletedNoteIds(notes.value.map((n) => n.id))
      if (rev !== revision) return
      const byId = new Map(notes.value.filter((n) => !trashed.has(n.id)).map((n) => [n.id, n]))
      for (const n of fetched) if (n.id !== activeNoteId.value || !byId.has(n.id)) byId.set(n.id, n)
      const id = activeNoteId.value
      const mem = id ? byId.get(id) : undefined
      if (id && mem && mem.contentLoaded && !hasUnsavedEdits(id)) {
        const stored = await svc.getNoteById(id)
        if (rev !== revision) return
        if (stored && !stored.isDeleted && (stored.content !== mem.content || stored.title !== mem.title) && !hasUnsavedEdits(id)) {
          Object.assign(mem, { ...stored, contentLoaded: true })
          markSavedValues(stored.title, stored.content)
          remoteActiveVersion.value++
        }
      }
      notes.value = sortRows([...byId.values()])
      notebooks.value = books
      allTags.value = tags
      setNoteTags(tagMap, false)
      totalNotesCount.value = total
      notesOffset.value = notes.value.length
      const f = activeNotebookId.value
      const viewTotal = f === null ? total : f === UNFILED_NOTEBOOK_ID ? unfiledCount.value : (notebookTotals.value.get(f) ?? 0)
      hasMoreNotes.value = tag ? false : notes.value.length < viewTotal
      if (!activeNoteId.value) openFirst(filteredNotes.value)
      await loadActiveTags()
    } finally {
      if (rev === revision) loading.value = false
    }
  }

  async function loadMoreNotes(): Promise<void> {
    const svc = service
    if (!svc || loading.value || !hasMoreNotes.value || activeTagId.value) return
    const rev = revision
    loading.value = true
    try {
      const page = await svc.getAllNotes(scope(), PAGE_SIZE, notesOffset.value, sortBy.value)
      if (rev !== revision) return
      const known = new Set(notes.value.map((n) => n.id))
      const tagMap = await svc.getTagsForNotes(page.map((n) => n.id))
      notes.value = [...notes.value, ...page.filter((n) => !known.has(n.id))]
      setNoteTags(tagMap, false)
      notesOffset.value += page.length
      hasMoreNotes.value = page.length === PAGE_SIZE
    } finally {
      if (rev === revision) loading.value = false
    }
  }

  const isLoaded = () => listLoaded
  const isTrashLoaded = () => trashLoaded || trashedNotes.value.length > 0

  async function loadTrashed(): Promise<void> {
    if (!service) return
    trashedNotes.value = await service.listTrashed()
    trashLoaded = true
  }

  // ---- opening --------------------------------------------------------------------

  function selectNoteNow(id: string): void {
    const previous = activeNoteId.value
    activeNoteId.value = id
    const row = activeRow()
    markSavedValues(row?.title ?? '', row?.content ?? '')
    isFirstEdit = true
    saveStatus.value = 'idle'
    dropOtherContents(previous)
  }

  async function selectNote(id: string): Promise<void> {
    if (!service) return
    if (activeNoteId.value !== id) await flushPendingSave()
    selectNoteNow(id)
    await loadActiveTags()
  }

  async function openNote(id: string): Promise<void> {
    if (!service) return
    await flushPendingSave()
    activeTagId.value = null
    activeNotebookId.value = null
    setSearchQuery('')
    activeNoteId.value = id
    await loadAll()
    await selectNote(id)
  }

  async function openNoteById(id: string): Promise<boolean> {
    const svc = service
    if (!svc) return false
    if (!notes.value.some((n) => n.id === id)) {
      const stored = await svc.getNoteById(id)
      if (!stored || stored.isDeleted) return false
      notes.value = [stored, ...notes.value]
    }
    await selectNote(id)
    return true
  }

  // ---- filters --------------------------------------------------------------------

  async function setActiveNotebook(id: string | null): Promise<void> {
    if (!service) return
    void flushPendingSave()
    activeNotebookId.value = id
    activeTagId.value = null
    activeNoteId.value = null
    await loadAll()
  }

  async function setActiveTag(id: string | null): Promise<void> {
    const svc = service
    if (!svc) return
    await flushPendingSave()
    activeTagId.value = id
    activeNotebookId.value = null
    activeNoteId.value = null
    if (id === null) return loadAll()
    const rev = ++revision
    loading.value = true
    try {
      const list = await svc.getNotesByTag(id)
      if (rev !== revision) return
      const tagMap = await svc.getTagsForNotes(list.map((n) => n.id))
      if (rev !== revision) return
      notes.value = list
      setNoteTags(tagMap, false)
      hasMoreNotes.value = false
      notesOffset.value = list.length
      openFirst(list)
      await loadActiveTags()
    } finally {
      if (rev === revision) loading.value = false
    }
  }

  function setSearchQuery(text: string): void {
    searchQuery.value = text
    if (text.trim() === '') {
      searchResults.value = null
      debouncedQuery.value = ''
    }
    if (searchTimer) clearTimeout(searchTimer)
    searchTimer = setTimeout(() => {
      searchTimer = null
      void runSearch(text)
    }, SEARCH_DELAY_MS)
  }

  async function runSearch(text: string): Promise<void> {
    debouncedQuery.value = text
    const q = text.trim()
    const rev = ++searchRev
    if (q.length < 2 || !service) {
      searchResults.value = null
      return
    }
    const hits = await service.searchNotes(q)
    if (rev !== searchRev) return
    setNoteTags(await service.getTagsForNotes(hits.map((n) => n.id)), false)
    if (rev !== searchRev) return
    searchResults.value = hits
  }

  async function setSortBy(sort: NoteSort): Promise<void> {
    if (sort === sortBy.value) return
    sortBy.value = sort
    writeScoped(SORT_KEY, sort)
    if (!activeTagId.value) await loadAll()
  }

  // ---- notes ----------------------------------------------------------------------

  function defaultNotebook(): string | null {
    const id = readScoped(DEFAULT_NOTEBOOK_KEY)
    return id && liveNotebookIds.value.has(id) ? id : null
  }

  async function createNote(input: { title?: string; content?: string; fromAutomation?: boolean } = {}): Promise<Note | null> {
    const svc = service
    if (!svc) return null
    await flushPendingSave()
    const f = activeNotebookId.value
    const notebookId = f === UNFILED_NOTEBOOK_ID ? null : f !== null ? f : defaultNotebook()
    const title = input.title && input.title !== '' ? input.title : t('common.untitled')
    const note = await svc.createNote({ title, content: input.content ?? '', notebookId })
    const previous = activeNoteId.value
    notes.value = [note, ...notes.value]
    activeNoteId.value = note.id
    adjustCounts(notebookId, +1)
    if (activeTagId.value) {
      await svc.addTagToNote(note.id, activeTagId.value)
      const tag = allTags.value.find((x) => x.id === activeTagId.value)
      if (tag) setNoteTags(new Map([[note.id, [tag]]]), false)
    }
    markSavedValues(note.title, note.content)
    isFirstEdit = true
    saveStatus.value = 'idle'
    dropOtherContents(previous)
    if (!input.fromAutomation) pluginCtx?.automation.fire('note:created', { title: note.title })
    return note
  }

  async function deleteNote(id: string): Promise<void> {
    const svc = service
    if (!svc) return
    const row = notes.value.find((n) => n.id === id)
    if (id === activeNoteId.value) dropPendingSave(id)
    await svc.deleteNote(id)
    const now = nowIso()
    const trashed = row ? { ...row, isDeleted: true, deletedAt: now, updatedAt: now } : await svc.getNoteById(id)
    if (trashed) trashedNotes.value = [trashed, ...trashedNotes.value.filter((n) => n.id !== id)]
    if (row) adjustCounts(row.notebookId && liveNotebookIds.value.has(row.notebookId) ? row.notebookId : null, -1)
    notes.value = notes.value.filter((n) => n.id !== id)
    searchResults.value = searchResults.value?.filter((n) => n.id !== id) ?? null
    notesOffset.value = Math.max(0, notesOffset.value - (row ? 1 : 0))
    if (id === activeNoteId.value) {
      activeNoteId.value = null
      openFirst(filteredNotes.value)
      await loadActiveTags()
    }
  }

  async function restoreNote(id: string): Promise<void> {
    const svc = service
    if (!svc) return
    await svc.restoreNote(id)
    const row = trashedNotes.value.find((n) => n.id === id)
    if (row) {
      const live: Note = { ...row, isDeleted: false, deletedAt: null, updatedAt: nowIso(), content: '', contentLoaded: false }
      if (inNotebookView(live) && !notes.value.some((n) => n.id === id)) notes.value = [live, ...notes.value]
      adjustCounts(live.notebookId && liveNotebookIds.value.has(live.notebookId) ? live.notebookId : null, +1)
    } else scheduleCountReload()
    trashedNotes.value = trashedNotes.value.filter((n) => n.id !== id)
  }

  async function permanentDeleteNote(id: string): Promise<void> {
    if (!service) return
    await service.permanentDeleteNote(id)
    trashedNotes.value = trashedNotes.value.filter((n) => n.id !== id)
  }

  async function permanentDeleteAllNotes(): Promise<void> {
    if (!service) return
    await service.permanentDeleteAllTrashed()
    trashedNotes.value = []
  }

  async function pinNote(id: string): Promise<void> {
    const row = notes.value.find((n) => n.id === id)
    if (!service || !row) return
    row.isPinned = !row.isPinned
    await service.updateNote(id, { isPinned: row.isPinned })
    notes.value = sortRows([...notes.value])
  }

  async function moveNoteToNotebook(id: string, notebookId: string | null): Promise<void> {
    const svc = service
    if (!svc) return
    const row = notes.value.find((n) => n.id === id)
    const current = row ? row.notebookId : ((await svc.getNoteById(id))?.notebookId ?? null)
    if ((current ?? null) === (notebookId ?? null)) return
    await svc.updateNote(id, { notebookId })
    const old = current ? notebooks.value.find((n) => n.id === current) : undefined
    if (old) old.noteCount = Math.max(0, old.noteCount - 1)
    const next = notebookId ? notebooks.value.find((n) => n.id === notebookId) : undefined
    if (next) next.noteCount++
    scheduleCountReload()
    if (!row) return
    row.notebookId = notebookId
    row.updatedAt = nowIso()
    if (activeNotebookId.value !== null && !inNotebookView(row)) {
      notes.value = notes.value.filter((n) => n.id !== id)
      notesOffset.value = Math.max(0, notesOffset.value - 1)
      if (activeNoteId.value === id) {
        await flushPendingSave()
        activeNoteId.value = null
        openFirst(filteredNotes.value)
      }
    }
  }

  async function setNoteColor(id: string, color: string | null): Promise<void> {
    if (!service) return
    await service.setNoteColor(id, color)
    const row = notes.value.find((n) => n.id === id)
    if (row) {
      row.color = color
      row.updatedAt = nowIso()
    }
  }

  // ---- notebooks ------------------------------------------------------------------

  async function createNotebook(name: string, parentId: string | null = null): Promise<Notebook | null> {
    const clean = name.trim()
    if (!service || clean === '') return null
    const parent = parentId && liveNotebookIds.value.has(parentId) ? parentId : null
    const nb = await service.createNotebook(clean, parent)
    notebooks.value = [...notebooks.value, nb]
    return nb
  }

  async function renameNotebook(id: string, name: string): Promise<void> {
    const clean = name.trim()
    const nb = notebooks.value.find((n) => n.id === id)
    if (!service || clean === '' || !nb || nb.name === clean) return
    await service.renameNotebook(id, clean)
    nb.name = clean
  }

  async function deleteNotebook(id: string): Promise<void> {
    const svc = service
    if (!svc) return
    const parents = effectiveParents(notebooks.value)
    const parent = parents.get(id) ?? null
    const containing = activeNotebookId.value !== null && activeNotebookId.value !== UNFILED_NOTEBOOK_ID ? scopeOf(notebooks.value, id).includes(activeNotebookId.value) : false
    const ancestorFilter = activeNotebookId.value !== null && activeNotebookId.value !== id && !containing && activeNotebookId.value !== UNFILED_NOTEBOOK_ID
      ? scopeOf(notebooks.value, activeNotebookId.value).includes(id)
      : false
    for (const n of notes.value) if (n.notebookId === id) n.notebookId = parent
    await svc.deleteNotebook(id)
    if (containing) {
      activeNotebookId.value = parent
      await loadAll()
    } else if (ancestorFilter) {
      await loadAll()
    } else {
      notebooks.value = await svc.getAllNotebooks()
    }
  }

  async function moveNotebookTo(id: string, parentId: string | null, index: number): Promise<boolean> {
    const svc = service
    if (!svc) return false
    const moved = notebooks.value.find((n) => n.id === id)
    if (!moved) return false
    if (parentId !== null && scopeOf(notebooks.value, id).includes(parentId)) return false
    const newParent = parentId !== null && liveNotebookIds.value.has(parentId) ? parentId : null
    const oldParent = effectiveParents(notebooks.value).get(id) ?? null
    if (newParent !== oldParent) {
      if (!(await svc.setNotebookParent(id, newParent))) return false
      moved.parentId = newParent
    }
    const siblings = siblingsOf(notebooks.value, newParent).filter((n) => n.id !== id)
    siblings.splice(Math.max(0, Math.min(index, siblings.length)), 0, moved)
    const changes: { id: string; sortOrder: number }[] = []
    siblings.forEach((n, i) => {
      if (n.sortOrder !== i || n.id === id) {
        n.sortOrder = i
        changes.push({ id: n.id, sortOrder: i })
      }
    })
    await svc.updateSortOrders(changes)
    notebooks.value = [...notebooks.value]
    const f = activeNotebookId.value
    if (f !== null && f !== UNFILED_NOTEBOOK_ID && f !== id) await loadAll()
    return true
  }

  async function cleanupNotebookTombstones(): Promise<void> {
    await service?.cleanupNotebookTombstones()
  }

  // ---- tags -----------------------------------------------------------------------

  async function loadActiveTags(): Promise<void> {
    const id = activeNoteId.value
    if (!service || !id) return
    const tags = await service.getTagsForNote(id)
    setNoteTags(new Map([[id, tags]]), false)
  }

  const getTagsForActiveNote = (): Tag[] => (activeNoteId.value ? (noteTags.value.get(activeNoteId.value) ?? []) : [])

  async function addTagToActiveNote(name: string): Promise<void> {
    const svc = service
    const id = activeNoteId.value
    if (!svc || !id || normalizeTagName(name) === '') return
    const tag = await svc.upsertTag(name)
    if (!allTags.value.some((x) => x.id === tag.id)) allTags.value = [...allTags.value, tag].sort(byName)
    const current = noteTags.value.get(id) ?? []
    if (current.some((x) => x.id === tag.id) || current.length >= MAX_TAGS_PER_NOTE) return
    await svc.addTagToNote(id, tag.id)
    setNoteTags(new Map([[id, [...current, tag]]]), false)
    const row = activeRow()
    if (row) row.updatedAt = nowIso()
  }

  async function removeTagFromActiveNote(tagId: string): Promise<void> {
    const svc = service
    const id = activeNoteId.value
    if (!svc || !id) return
    await svc.removeTagFromNote(id, tagId)
    setNoteTags(new Map([[id, (noteTags.value.get(id) ?? []).filter((x) => x.id !== tagId)]]), false)
    if (!(await svc.isTagUsedByAnyNote(tagId))) {
      await svc.deleteTag(tagId)
      allTags.value = allTags.value.filter((x) => x.id !== tagId)
      if (activeTagId.value === tagId) activeTagId.value = null
    }
  }

  async function renameTag(id: string, name: string): Promise<void> {
    const svc = service
    if (!svc) return
    const survivor = await svc.renameTag(id, name)
    if (survivor !== id) {
      allTags.value = await svc.getAllTags()
      setNoteTags(await svc.getTagsForNotes(notes.value.map((n) => n.id)), true)
      if (activeTagId.value === id) activeTagId.value = survivor
      return
    }
    const clean = normalizeTagName(name)
    if (clean === '') return
    allTags.value = allTags.value.map((x) => (x.id === id ? { ...x, name: clean } : x)).sort(byName)
    setNoteTags(new Map([...noteTags.value].map(([k, list]) => [k, list.map((x) => (x.id === id ? { ...x, name: clean } : x))])), true)
  }

  async function deleteTagById(id: string): Promise<void> {
    if (!service) return
    await service.deleteTagGlobally(id)
    allTags.value = allTags.value.filter((x) => x.id !== id)
    setNoteTags(new Map([...noteTags.value].map(([k, list]) => [k, list.filter((x) => x.id !== id)])), true)
    if (activeTagId.value === id) activeTagId.value = null
  }

  // ---- versions -------------------------------------------------------------------

  const listVersions = async (noteId: string): Promise<NoteVersion[]> => (service ? service.versions.list(noteId) : [])
  const getVersion = async (id: number): Promise<NoteVersion | null> => (service ? service.versions.get(id) : null)

  async function restoreVersion(noteId: string, versionId: number): Promise<boolean> {
    const svc = service
    if (!svc) return false
    await settleSaves()
    const v = await svc.versions.get(versionId)
    if (!v || v.noteId !== noteId) return false
    await svc.versions.snapshot(noteId, 'before_restore')
    const content = v.content ?? ''
    await svc.updateNote(noteId, { title: v.title, content })
    svc.versions.markWindow(noteId)
    const row = notes.value.find((n) => n.id === noteId)
    if (row) {
      Object.assign(row, { title: v.title, excerpt: noteExcerpt(content), wordCount: v.wordCount, updatedAt: nowIso() })
      if (row.contentLoaded) row.content = content
    }
    if (activeNoteId.value === noteId) {
      contentRev++
      markSavedValues(v.title, content)
      isFirstEdit = false
      saveStatus.value = 'idle'
      remoteActiveVersion.value++
      if (row && !row.contentLoaded) await loadActiveContent()
    }
    return true
  }

  // ---- share links ------------------------------------------------------------------

  const shareDoc = (n: { title: string; content: string }): ShareDocument => ({ v: 1, title: n.title, html: n.content, createdAt: nowIso() })

  const listShares = async (noteId: string): Promise<Share[]> => (noteShares() ? noteShares()!.listForNote(noteId) : [])

  async function refreshShares(noteId: string): Promise<Share[]> {
    const sh = noteShares()
    if (!sh) return []
    await sh.refresh(noteId)
    return sh.listForNote(noteId)
  }

  /** A new link of the open note, after its saves are written; only that note with its content loaded. */
  async function createShare(noteId: string, days: number | null): Promise<Share> {
    const sh = noteShares()
    if (!sh) throw new ShareError('not_loaded')
    await settleSaves()
    const n = activeNote.value
    if (!n || n.id !== noteId) throw new ShareError('not_loaded')
    return sh.create(noteId, shareDoc(n), days)
  }

  /** Publishes the note's latest content: the open note when loaded, else the stored one outside the trash. */
  async function updateShare(noteId: string, shareId: string): Promise<Share> {
    const sh = noteShares()
    const svc = service
    if (!sh || !svc) throw new ShareError('note_missing')
    await settleSaves()
    const open = activeNote.value
    const n = open && open.id === noteId ? open : await svc.getNoteById(noteId)
    if (!n || n.isDeleted) throw new ShareError('note_missing')
    return sh.updateContent(shareId, shareDoc(n))
  }

  const revokeShare = async (shareId: string): Promise<void> => noteShares()?.revoke(shareId)
  const forgetShare = async (shareId: string): Promise<void> => noteShares()?.forget(shareId)
  const listAllShares = async (): Promise<ShareList> => (noteShares() ? noteShares()!.listAll() : { items: [], usage: null, error: null })
  const retryPendingRevokes = async (): Promise<number> => (noteShares() ? noteShares()!.retryPendingRevokes() : 0)

  // ---- sync -----------------------------------------------------------------------

  async function getSyncRecords(sinceMs = 0): Promise<SyncRecord[] | null> {
    return service ? collectSyncRecords(service, sinceMs) : null
  }

  async function refreshUnpushedCount(): Promise<void> {
    if (service) unpushedCount.value = await service.getUnpushedCount()
  }

  async function dequeueAfterPush(noteIds: string[], notebookIds: string[], pushStartMs?: number): Promise<void> {
    if (!service) return
    await service.dequeueAfterPush(noteIds, notebookIds, pushStartMs)
    await refreshUnpushedCount()
  }

  return {
    notes,
    notebooks,
    trashedNotes,
    activeNoteId,
    activeNotebookId,
    activeTagId,
    searchQuery,
    searchResults,
    loading,
    hasMoreNotes,
    notesOffset,
    totalNotesCount,
    sortBy,
    allTags,
    noteTags,
    unpushedCount,
    saveStatus,
    remoteActiveVersion,
    activeNote,
    filteredNotes,
    notebookTotals,
    unfiledCount,
    serviceReady: computed(() => serviceReady.value),
    loadAll,
    loadAllForSync,
    loadMoreNotes,
    isLoaded,
    isTrashLoaded,
    loadTrashed,
    selectNote,
    openNote,
    openNoteById,
    setActiveNotebook,
    setActiveTag,
    setSearchQuery,
    setSortBy,
    scheduleSave,
    flushPendingSave,
    settleSaves,
    hasUnsavedEdits,
    createNote,
    deleteNote,
    restoreNote,
    permanentDeleteNote,
    permanentDeleteAllNotes,
    pinNote,
    moveNoteToNotebook,
    setNoteColor,
    createNotebook,
    renameNotebook,
    deleteNotebook,
    moveNotebookTo,
    cleanupNotebookTombstones,
    getTagsForActiveNote,
    addTagToActiveNote,
    removeTagFromActiveNote,
    renameTag,
    deleteTagById,
    listVersions,
    getVersion,
    restoreVersion,
    listShares,
    refreshShares,
    createShare,
    updateShare,
    revokeShare,
    forgetShare,
    listAllShares,
    retryPendingRevokes,
    getSyncRecords,
    dequeueAfterPush,
    refreshUnpushedCount,
  }
})


// The plugin's set-up may have run before this module loaded: the service starts now on its context.
notesLifecycle.loaded({ useNotesStore, initNotesStore, resetNotesService, notesService })
