// The order of the visible notes: pinned first, then the chosen order.
import { foldCompare } from './collate'
import type { Note, NoteSort } from './service'

const desc = (a: string, b: string) => (a < b ? 1 : a > b ? -1 : 0)

const ORDERS: Record<NoteSort, (a: Note, b: Note) => number> = {
  updated: (a, b) => desc(a.updatedAt, b.updatedAt),
  created: (a, b) => desc(a.createdAt, b.createdAt),
  title: (a, b) => foldCompare(a.title, b.title),
  words: (a, b) => b.wordCount - a.wordCount,
}

export function sortVisible(notes: readonly Note[], sort: NoteSort): Note[] {
  const by = ORDERS[sort] ?? ORDERS.updated
  return [...notes].sort((a, b) => Number(b.isPinned) - Number(a.isPinned) || by(a, b))
}
