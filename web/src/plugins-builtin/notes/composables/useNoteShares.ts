// A note's share links: listing, making and updating them (each after the
// note's saves under way are written, so the link shows what the user sees),
// revoking and forgetting them, and the revocations that still wait for the
// server.
import { ShareError, type NoteShareService, type Share, type ShareDocument, type ShareList } from '../shares'
import { nowIso, type NotesState, type ServiceOf } from './state'
import type { OpenNote } from './useOpenNote'

const shareDoc = (n: { title: string; content: string }): ShareDocument => ({ v: 1, title: n.title, html: n.content, createdAt: nowIso() })

export function useNoteShares(s: NotesState, service: ServiceOf, shares: () => NoteShareService | null, open: OpenNote) {
  const listShares = async (noteId: string): Promise<Share[]> => (shares() ? shares()!.listForNote(noteId) : [])

  async function refreshShares(noteId: string): Promise<Share[]> {
    const sh = shares()
    if (!sh) return []
    await sh.refresh(noteId)
    return sh.listForNote(noteId)
  }

  /** A new link of the open note, after its saves are written; only that note with its content loaded. */
  async function createShare(noteId: string, days: number | null): Promise<Share> {
    const sh = shares()
    if (!sh) throw new ShareError('not_loaded')
    await open.settleSaves()
    const n = s.activeNote.value
    if (!n || n.id !== noteId) throw new ShareError('not_loaded')
    return sh.create(noteId, shareDoc(n), days)
  }

  /** Publishes the note's latest content: the open note when loaded, else the stored one outside the trash. */
  async function updateShare(noteId: string, shareId: string): Promise<Share> {
    const sh = shares()
    const svc = service()
    if (!sh || !svc) throw new ShareError('note_missing')
    await open.settleSaves()
    const current = s.activeNote.value
    const n = current && current.id === noteId ? current : await svc.getNoteById(noteId)
    if (!n || n.isDeleted) throw new ShareError('note_missing')
    return sh.updateContent(shareId, shareDoc(n))
  }

  const revokeShare = async (shareId: string): Promise<void> => shares()?.revoke(shareId)
  const forgetShare = async (shareId: string): Promise<void> => shares()?.forget(shareId)
  const listAllShares = async (): Promise<ShareList> => (shares() ? shares()!.listAll() : { items: [], usage: null, error: null })
  const retryPendingRevokes = async (): Promise<number> => (shares() ? shares()!.retryPendingRevokes() : 0)

  return { listShares, refreshShares, createShare, updateShare, revokeShare, forgetShare, listAllShares, retryPendingRevokes }
}
