// A note's earlier versions: listing and reading them, and restoring one
// (after the saves under way are written, and with a version of what it
// replaces), which the open note's editor is told about.
import type { NoteVersion } from '../versions'
import { noteExcerpt } from '../text'
import { nowIso, type NotesState, type ServiceOf } from './state'
import type { OpenNote } from './useOpenNote'

export function useNoteVersions(s: NotesState, service: ServiceOf, open: OpenNote) {
  async function listVersions(noteId: string): Promise<NoteVersion[]> {
    const svc = service()
    return svc ? svc.versions.list(noteId) : []
  }
  async function getVersion(id: number): Promise<NoteVersion | null> {
    const svc = service()
    return svc ? svc.versions.get(id) : null
  }

  async function restoreVersion(noteId: string, versionId: number): Promise<boolean> {
    const svc = service()
    if (!svc) return false
    await open.settleSaves()
    const v = await svc.versions.get(versionId)
    if (!v || v.noteId !== noteId) return false
    await svc.versions.snapshot(noteId, 'before_restore')
    const content = v.content ?? ''
    await svc.updateNote(noteId, { title: v.title, content })
    svc.versions.markWindow(noteId)
    const row = s.notes.value.find((n) => n.id === noteId)
    if (row) {
      Object.assign(row, { title: v.title, excerpt: noteExcerpt(content), wordCount: v.wordCount, updatedAt: nowIso() })
      if (row.contentLoaded) row.content = content
    }
    if (s.activeNoteId.value === noteId) {
      open.adoptStored(v.title, content)
      s.remoteActiveVersion.value++
      if (row && !row.contentLoaded) await open.loadActiveContent()
    }
    return true
  }

  return { listVersions, getVersion, restoreVersion }
}
