// The order of the visible notes: pinned first, then the chosen order.
import { foldCompare } from './collate'
import { noteKey, type Note, type NoteKey, type NoteSort } from './service'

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

// SQLite's NOCASE folds only A to Z; the rest compares by code.
const nocase = (s: string) => s.replace(/[A-Z]/g, (c) => c.toLowerCase())
const cmp = <T extends string | number>(a: T, b: T) => (a < b ? -1 : a > b ? 1 : 0)

/** How two places compare in the database's order of a sort (the order pages are read in). */
export function compareKeys(a: NoteKey, b: NoteKey, sort: NoteSort): number {
  if (a.pinned !== b.pinned) return a.pinned ? -1 : 1
  let by: number
  if (sort === 'title') by = cmp(nocase(String(a.value)), nocase(String(b.value)))
  else if (sort === 'words') by = cmp(Number(b.value), Number(a.value))
  else by = cmp(String(b.value), String(a.value))
  return by || cmp(a.id, b.id)
}

/** Notes in the database's order of a sort. */
export function inPageOrder(notes: readonly Note[], sort: NoteSort): Note[] {
  return [...notes].sort((a, b) => compareKeys(noteKey(a, sort), noteKey(b, sort), sort))
}
