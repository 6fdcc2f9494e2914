// The column names that mark a column as done (folded: no diacritics, lower
// case), which the board's auto-archive and the due cards of the calendar and
// the Today page both follow.
import { foldForSearch } from '@/services/fold'

export const DONE_COLUMN_NAMES: ReadonlySet<string> = new Set([
  'done',
  'xong',
  'da xong',
  'hoan thanh',
  'da hoan thanh',
  'completed',
  'complete',
  'finished',
])

/** Whether a column's name marks it as a done column (folded and trimmed); anything not a text is not. */
export const isDoneColumnName = (name: unknown): boolean => typeof name === 'string' && DONE_COLUMN_NAMES.has(foldForSearch(name).trim())
