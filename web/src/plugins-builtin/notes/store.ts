// The notes store: the page of notes shown in the list, the open note with
// its autosave, the notebook tree with its counts, tags and the tag filter,
// search, the trash and the note-level entry points of versions, share links
// and sync. Each concern is a composable of ./composables over one shared
// state; the store joins them. It calls only the NoteService that
// `initNotesStore` installs; before that every action returns at once.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import type { PluginContext } from '@/plugins/context'
import { NoteService } from './service'
import { registerNotesSyncHandlers } from './sync'
import { NoteShareService } from './shares'
import { notesRuntime } from './runtime'
import { createNotesState } from './composables/state'
import { useOpenNote } from './composables/useOpenNote'
import { useNoteTags } from './composables/useNoteTags'
import { useNoteList } from './composables/useNoteList'
import { useNoteNavigation } from './composables/useNoteNavigation'
import { useNotebooks } from './composables/useNotebooks'
import { useNoteEdits } from './composables/useNoteEdits'
import { useNoteVersions } from './composables/useNoteVersions'
import { useNoteShares } from './composables/useNoteShares'
import { useNoteSync } from './composables/useNoteSync'

export { DEFAULT_NOTEBOOK_KEY, SORT_KEY, autosaveInterval, readScoped, writeScoped } from './composables/prefs'

/** After a sync changed the notes, the list is read again this long after the last change. */
export const SYNC_RELOAD_MS = 50

// ---- the service ----------------------------------------------------------------

let service: NoteService | null = null
const serviceReady = ref(false)
let pluginCtx: PluginContext | null = null
let syncReloadTimer: ReturnType<typeof setTimeout> | null = null

export function notesService(): NoteService | null {
  return service
}

/** The notes plugin's context, for the views (navigation, confirmations, notices). */
export function notesContext(): PluginContext | null {
  return pluginCtx
}

/** Creates the notes service, marks the store ready and registers the notes' sync handlers. */
export function initNotesStore(ctx: PluginContext): NoteService {
  pluginCtx = ctx
  service = new NoteService(ctx, new NoteShareService(ctx))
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
}

// ---- the store ------------------------------------------------------------------

export const useNotesStore = defineStore('notes', () => {
  const s = createNotesState()
  const svc = () => service
  const open = useOpenNote(s, svc)
  const tags = useNoteTags(s, svc)
  const list = useNoteList(s, svc, open, tags)
  const navigation = useNoteNavigation(s, svc, open, list, tags)
  const books = useNotebooks(s, svc, list)
  const edits = useNoteEdits(s, svc, () => pluginCtx, open, books, tags)
  const versions = useNoteVersions(s, svc, open)
  const shares = useNoteShares(s, svc, noteShares, open)
  const sync = useNoteSync(s, svc)

  return {
    notes: s.notes,
    notebooks: s.notebooks,
    trashedNotes: s.trashedNotes,
    activeNoteId: s.activeNoteId,
    activeNotebookId: s.activeNotebookId,
    activeTagId: s.activeTagId,
    searchQuery: s.searchQuery,
    searchResults: s.searchResults,
    loading: s.loading,
    hasMoreNotes: s.hasMoreNotes,
    hasEarlierNotes: s.hasEarlierNotes,
    totalNotesCount: s.totalNotesCount,
    sortBy: s.sortBy,
    allTags: s.allTags,
    noteTags: s.noteTags,
    unpushedCount: s.unpushedCount,
    saveStatus: s.saveStatus,
    remoteActiveVersion: s.remoteActiveVersion,
    offeredDraft: s.offeredDraft,
    activeNote: s.activeNote,
    filteredNotes: s.filteredNotes,
    notebookTotals: s.notebookTotals,
    unfiledCount: s.unfiledCount,
    serviceReady: computed(() => serviceReady.value),
    ...list,
    ...navigation,
    scheduleSave: open.scheduleSave,
    flushPendingSave: open.flushPendingSave,
    settleSaves: open.settleSaves,
    retrySave: open.retrySave,
    restoreDraft: open.restoreDraft,
    discardDraft: open.discardDraft,
    keepUnsavedDraft: open.keepUnsavedDraft,
    hasUnsavedEdits: open.hasUnsavedEdits,
    ...edits,
    createNotebook: books.createNotebook,
    renameNotebook: books.renameNotebook,
    deleteNotebook: books.deleteNotebook,
    moveNotebookTo: books.moveNotebookTo,
    cleanupNotebookTombstones: books.cleanupNotebookTombstones,
    getTagsForActiveNote: tags.getTagsForActiveNote,
    addTagToActiveNote: tags.addTagToActiveNote,
    removeTagFromActiveNote: tags.removeTagFromActiveNote,
    renameTag: tags.renameTag,
    deleteTagById: tags.deleteTagById,
    ...versions,
    ...shares,
    ...sync,
  }
})


// The plugin's set-up may have run before this module loaded: the service starts now on its context.
notesRuntime.storeLoaded({ useNotesStore, initNotesStore, resetNotesService, notesService })
