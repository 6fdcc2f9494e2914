// Changes to whole notes: a new note (in the notebook shown, else the default
// notebook, tagged with the tag shown), the trash and back, deleting for
// good, pinning, moving to another notebook and the colour.
import type { PluginContext } from '@/plugins/context'
import { t } from '@/i18n'
import { UNFILED_NOTEBOOK_ID, type Note } from '../service'
import { DEFAULT_NOTEBOOK_KEY, readScoped } from './prefs'
import { nowIso, sortRows, type NotesState, type ServiceOf } from './state'
import type { Notebooks } from './useNotebooks'
import type { NoteTags } from './useNoteTags'
import type { OpenNote } from './useOpenNote'

export function useNoteEdits(s: NotesState, service: ServiceOf, context: () => PluginContext | null, open: OpenNote, books: Notebooks, tags: NoteTags) {
  function defaultNotebook(): string | null {
    const id = readScoped(DEFAULT_NOTEBOOK_KEY)
    return id && s.liveNotebookIds.value.has(id) ? id : null
  }

  /** The notebook a note counts in: its own while that exists, else none (unfiled). */
  const countedIn = (n: Note) => (n.notebookId && s.liveNotebookIds.value.has(n.notebookId) ? n.notebookId : null)

  /**
   * Makes a note and opens it at once, before it is written: what the user
   * types after asking for a new note goes to it, never to the note open
   * before (on a slow disk the write takes a while). Its saves wait for the
   * write; a write that fails takes the note out of the list again.
   */
  async function createNote(input: { title?: string; content?: string; fromAutomation?: boolean } = {}): Promise<Note | null> {
    const svc = service()
    if (!svc) return null
    const f = s.activeNotebookId.value
    const notebookId = f === UNFILED_NOTEBOOK_ID ? null : f !== null ? f : defaultNotebook()
    const title = input.title && input.title !== '' ? input.title : t('common.untitled')
    const note = await svc.newNote({ title, content: input.content ?? '', notebookId })
    // The open note's waiting edit is written with the values it has now, beside the new note's write.
    const flushed = open.flushPendingSave()
    const inserted = svc.insertNote(note)
    open.insertingNote(note.id, inserted)
    const previous = s.activeNoteId.value
    s.notes.value = [note, ...s.notes.value]
    s.activeNoteId.value = note.id
    books.adjustCounts(notebookId, +1)
    open.startEditing(note.title, note.content, previous)
    try {
      await inserted
    } catch (err) {
      books.adjustCounts(notebookId, -1)
      s.notes.value = s.notes.value.filter((n) => n.id !== note.id)
      if (s.activeNoteId.value === note.id) {
        s.activeNoteId.value = null
        open.openFirst(s.filteredNotes.value)
      }
      await flushed
      throw err
    }
    await flushed
    if (s.activeTagId.value) {
      await svc.addTagToNote(note.id, s.activeTagId.value)
      const tag = s.allTags.value.find((x) => x.id === s.activeTagId.value)
      if (tag) s.setNoteTags(new Map([[note.id, [tag]]]), false)
    }
    if (!input.fromAutomation) context()?.automation.fire('note:created', { title: note.title })
    return note
  }

  async function deleteNote(id: string): Promise<void> {
    const svc = service()
    if (!svc) return
    const row = s.notes.value.find((n) => n.id === id)
    if (id === s.activeNoteId.value) open.dropPendingSave(id)
    await svc.deleteNote(id)
    const now = nowIso()
    const trashed = row ? { ...row, isDeleted: true, deletedAt: now, updatedAt: now } : await svc.getNoteById(id)
    if (trashed) s.trashedNotes.value = [trashed, ...s.trashedNotes.value.filter((n) => n.id !== id)]
    if (row) books.adjustCounts(countedIn(row), -1)
    s.notes.value = s.notes.value.filter((n) => n.id !== id)
    s.searchResults.value = s.searchResults.value?.filter((n) => n.id !== id) ?? null
    if (id === s.activeNoteId.value) {
      s.activeNoteId.value = null
      open.openFirst(s.filteredNotes.value)
      await tags.loadActiveTags()
    }
  }

  async function restoreNote(id: string): Promise<void> {
    const svc = service()
    if (!svc) return
    await svc.restoreNote(id)
    const row = s.trashedNotes.value.find((n) => n.id === id)
    if (row) {
      const live: Note = { ...row, isDeleted: false, deletedAt: null, updatedAt: nowIso(), content: '', contentLoaded: false }
      if (s.inNotebookView(live) && !s.notes.value.some((n) => n.id === id)) s.notes.value = [live, ...s.notes.value]
      books.adjustCounts(countedIn(live), +1)
    } else books.scheduleCountReload()
    s.trashedNotes.value = s.trashedNotes.value.filter((n) => n.id !== id)
  }

  async function permanentDeleteNote(id: string): Promise<void> {
    const svc = service()
    if (!svc) return
    await svc.permanentDeleteNote(id)
    s.trashedNotes.value = s.trashedNotes.value.filter((n) => n.id !== id)
  }

  async function permanentDeleteAllNotes(): Promise<void> {
    const svc = service()
    if (!svc) return
    await svc.permanentDeleteAllTrashed()
    s.trashedNotes.value = []
  }

  async function pinNote(id: string): Promise<void> {
    const row = s.notes.value.find((n) => n.id === id)
    const svc = service()
    if (!svc || !row) return
    row.isPinned = !row.isPinned
    await svc.updateNote(id, { isPinned: row.isPinned })
    s.notes.value = sortRows([...s.notes.value])
  }

  async function moveNoteToNotebook(id: string, notebookId: string | null): Promise<void> {
    const svc = service()
    if (!svc) return
    const row = s.notes.value.find((n) => n.id === id)
    const current = row ? row.notebookId : ((await svc.getNoteById(id))?.notebookId ?? null)
    if ((current ?? null) === (notebookId ?? null)) return
    await svc.updateNote(id, { notebookId })
    const old = current ? s.notebooks.value.find((n) => n.id === current) : undefined
    if (old) old.noteCount = Math.max(0, old.noteCount - 1)
    const next = notebookId ? s.notebooks.value.find((n) => n.id === notebookId) : undefined
    if (next) next.noteCount++
    books.scheduleCountReload()
    if (!row) return
    row.notebookId = notebookId
    row.updatedAt = nowIso()
    if (s.activeNotebookId.value !== null && !s.inNotebookView(row)) {
      s.notes.value = s.notes.value.filter((n) => n.id !== id)
      if (s.activeNoteId.value === id) {
        await open.flushPendingSave()
        s.activeNoteId.value = null
        open.openFirst(s.filteredNotes.value)
      }
    }
  }

  async function setNoteColor(id: string, color: string | null): Promise<void> {
    const svc = service()
    if (!svc) return
    await svc.setNoteColor(id, color)
    const row = s.notes.value.find((n) => n.id === id)
    if (row) {
      row.color = color
      row.updatedAt = nowIso()
    }
  }

  return { createNote, deleteNote, restoreNote, permanentDeleteNote, permanentDeleteAllNotes, pinNote, moveNoteToNotebook, setNoteColor }
}
