// The open note: its content read when it is opened, its autosave (the first
// edit saves at once, later ones after the autosave delay, a version taken
// before each save), its draft (an edit whose save failed, or still waiting
// when the page went away, kept in the database and offered back when the
// note opens again), and the switch to another note, which drops the
// content of the notes no longer open unless a save still needs it.
import { watch } from 'vue'
import type { Note } from '../service'
import { noteExcerpt, sanitizeHtml } from '../text'
import { autosaveInterval } from './prefs'
import { nowIso, type NotesState, type ServiceOf } from './state'

export const SAVED_RESET_MS = 2000

export function useOpenNote(s: NotesState, service: ServiceOf) {
  let lastSavedTitle = ''
  let lastSavedContent = ''
  let isFirstEdit = false
  let saveTimeout: ReturnType<typeof setTimeout> | null = null
  let savedResetTimeout: ReturnType<typeof setTimeout> | null = null
  let pendingSave: { id: string; title: string; content: string } | null = null
  let inflightSave: Promise<void> | null = null
  let contentRev = 0
  // Notes opened before their first write finished: their saves wait for it.
  const inserting = new Map<string, Promise<void>>()
  // Notes whose draft may be stored: their next successful save drops it.
  const drafted = new Set<string>()
  // Draft writes and drops run one after another, so a drop never overtakes the write it follows.
  let draftOps: Promise<void> = Promise.resolve()

  function hasUnsavedEdits(id: string): boolean {
    if (saveTimeout !== null && pendingSave?.id === id) return true
    if (id !== s.activeNoteId.value) return false
    if (s.saveStatus.value === 'saving') return true
    const row = s.activeRow()
    return !!row && row.contentLoaded && (row.title !== lastSavedTitle || row.content !== lastSavedContent)
  }

  function markSavedValues(title: string, content: string): void {
    lastSavedTitle = title
    lastSavedContent = content
  }

  // ---- content of the open note -------------------------------------------------

  async function loadActiveContent(): Promise<void> {
    const svc = service()
    const id = s.activeNoteId.value
    const row = s.activeRow()
    if (!svc || !id || !row || row.contentLoaded) return
    const rev = ++contentRev
    const [full, draft] = await Promise.all([svc.getNoteById(id), svc.drafts.read(id)])
    if (rev !== contentRev || s.activeNoteId.value !== id || !full) return
    const target = s.activeRow()
    if (!target || target.contentLoaded) return
    target.content = full.content
    target.excerpt = full.excerpt
    target.contentLoaded = true
    markSavedValues(target.title, target.content)
    if (!draft) return
    drafted.add(id)
    // A draft the stored note already holds (its save went through after all) is only dropped.
    if (draft.title === full.title && draft.content === full.content) dropDraft(id)
    else s.offeredDraft.value = draft
  }

  watch([s.activeNoteId, s.notes], () => void loadActiveContent().catch((err: unknown) => console.error('[NotesStore] Could not load the note:', err)))

  /** When another note is opened, the others drop their content, except one waiting for its save and the previous one while it has unsaved edits. */
  function dropOtherContents(previous: string | null): void {
    for (const n of s.notes.value) {
      if (n.id === s.activeNoteId.value || !n.contentLoaded) continue
      if (pendingSave?.id === n.id) continue
      if (n.id === previous && hasUnsavedEdits(n.id)) continue
      n.content = ''
      n.contentLoaded = false
    }
  }

  // ---- saving ---------------------------------------------------------------------

  function queueDraftOp(op: () => Promise<void>): Promise<void> {
    draftOps = draftOps.then(op).catch((err: unknown) => console.error('[NotesStore] Could not keep the draft:', err))
    return draftOps
  }

  function keepDraft(id: string, title: string, content: string): Promise<void> {
    const svc = service()
    if (!svc) return Promise.resolve()
    drafted.add(id)
    return queueDraftOp(() => svc.drafts.write(id, title, content))
  }

  function dropDraft(id: string): void {
    const svc = service()
    if (!svc || !drafted.delete(id)) return
    void queueDraftOp(() => svc.drafts.drop(id))
  }

  /** The page is going away: an edit not yet stored is kept as a draft before its save is tried. */
  function keepUnsavedDraft(): void {
    const id = s.activeNoteId.value
    const row = s.activeRow()
    if (pendingSave && pendingSave.id !== id) void keepDraft(pendingSave.id, pendingSave.title, pendingSave.content)
    if (id && row?.contentLoaded && hasUnsavedEdits(id)) void keepDraft(id, row.title, row.content)
  }

  async function saveNote(id: string): Promise<void> {
    const svc = service()
    if (!svc) return
    const pending = pendingSave?.id === id ? pendingSave : null
    if (pending) pendingSave = null
    const row = s.notes.value.find((n) => n.id === id)
    const values = row?.contentLoaded ? { title: row.title, content: row.content } : pending
    if (!values) return
    s.saveStatus.value = 'saving'
    const insert = inserting.get(id)
    const run = (async () => {
      if (insert && !(await insert.then(() => true, () => false))) return
      try {
        await svc.versions.snapshotBeforeSave(id)
        await svc.updateNote(id, { title: values.title, content: values.content })
        if (s.activeNoteId.value === id) markSavedValues(values.title, values.content)
        // A draft still offered stays until the user restores or discards it.
        if (s.offeredDraft.value?.noteId !== id) dropDraft(id)
        s.saveStatus.value = 'saved'
        if (savedResetTimeout) clearTimeout(savedResetTimeout)
        savedResetTimeout = setTimeout(() => {
          if (s.saveStatus.value === 'saved') s.saveStatus.value = 'idle'
        }, SAVED_RESET_MS)
      } catch (err) {
        // The edit stays in the open note and the editor says it is not saved, with a
        // retry; it is kept as a draft too, for a reload or a crash before a save succeeds.
        console.error('[NotesStore] Save failed:', err)
        if (s.activeNoteId.value === id) s.saveStatus.value = 'failed'
        void keepDraft(id, values.title, values.content)
      }
    })()
    inflightSave = run
    await run
    if (inflightSave === run) inflightSave = null
  }

  function scheduleSave(fields: { title?: string; content?: string }): void {
    const row = s.activeRow()
    if (!service() || !row || !row.contentLoaded) return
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
    s.saveStatus.value = 'saving'
    pendingSave = { id: row.id, title: row.title, content: row.content }
    const id = row.id
    saveTimeout = setTimeout(() => {
      saveTimeout = null
      void saveNote(id)
    }, autosaveInterval())
  }

  const isInserting = (id: string) => inserting.has(id)

  /** A note opened while its first write runs: its saves start once the write is done. */
  function insertingNote(id: string, write: Promise<void>): void {
    inserting.set(id, write)
    void write.then(
      () => inserting.delete(id),
      () => inserting.delete(id),
    )
  }

  /** Puts the offered draft in the open note (its content through the note HTML policy) and saves it. */
  async function restoreDraft(): Promise<void> {
    const draft = s.offeredDraft.value
    const row = s.activeRow()
    if (!draft || !row || row.id !== draft.noteId || !row.contentLoaded) return
    const content = await sanitizeHtml(draft.content)
    if (s.offeredDraft.value !== draft || s.activeRow() !== row) return
    s.offeredDraft.value = null
    Object.assign(row, { title: draft.title, content, excerpt: noteExcerpt(content), updatedAt: nowIso() })
    s.remoteActiveVersion.value++
    if (saveTimeout) clearTimeout(saveTimeout)
    saveTimeout = null
    pendingSave = null
    await saveNote(row.id)
  }

  /** Forgets the offered draft: the note stays as stored. */
  function discardDraft(): void {
    const draft = s.offeredDraft.value
    if (!draft) return
    s.offeredDraft.value = null
    dropDraft(draft.noteId)
  }

  /** Saves the open note again after a failed save. */
  async function retrySave(): Promise<void> {
    const id = s.activeNoteId.value
    if (id) await saveNote(id)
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

  // ---- switching notes ------------------------------------------------------------

  /** The note just made the open one starts from what is stored: its first edit saves at once. */
  function startEditing(title: string, content: string, previous: string | null): void {
    markSavedValues(title, content)
    isFirstEdit = true
    s.saveStatus.value = 'idle'
    if (s.offeredDraft.value?.noteId !== s.activeNoteId.value) s.offeredDraft.value = null
    dropOtherContents(previous)
  }

  function selectNoteNow(id: string): void {
    const previous = s.activeNoteId.value
    s.activeNoteId.value = id
    const row = s.activeRow()
    startEditing(row?.title ?? '', row?.content ?? '', previous)
  }

  /** Opens the first note of a list, or none when it is empty. */
  function openFirst(list: Note[]): void {
    const first = list[0]
    if (first) selectNoteNow(first.id)
    else {
      s.activeNoteId.value = null
      s.saveStatus.value = 'idle'
      s.offeredDraft.value = null
    }
  }

  /**
   * The open note's stored title and content were replaced (a version was
   * restored): a content read still under way is dropped, and the next edit
   * waits for the autosave delay.
   */
  function adoptStored(title: string, content: string): void {
    contentRev++
    markSavedValues(title, content)
    isFirstEdit = false
    s.saveStatus.value = 'idle'
  }

  return {
    hasUnsavedEdits,
    markSavedValues,
    loadActiveContent,
    scheduleSave,
    insertingNote,
    isInserting,
    retrySave,
    restoreDraft,
    discardDraft,
    keepUnsavedDraft,
    flushPendingSave,
    dropPendingSave,
    settleSaves,
    startEditing,
    selectNoteNow,
    openFirst,
    adoptStored,
  }
}

export type OpenNote = ReturnType<typeof useOpenNote>
