// Where a Markdown import's time goes, part by part: the page's own work
// (each part timed where it runs), the native calls (how many, and how long
// each took from the call to its answer, overlapping the page's work), and
// how long the run stood waiting for a file's text or for the writer. The
// card hands one record to the listing and the import and, at the end, puts
// it on the page's performance timeline as the mark "zelk:notes-import", where
// a benchmark reads it; marking costs a clock reading per part and file.

export interface ImportProfile {
  /** Listing the folder (through every sub-folder) until the files are known. */
  listMs: number
  /** The notebooks, the stored notes for the duplicate test, the tags and the sanitiser, before the first file. */
  setupMs: number
  /** The text calls (`read_native_text_files`), their files and their time from call to answer. */
  readCalls: number
  readFiles: number
  readMs: number
  /** Time the run stood waiting for a file's text (read and converted ahead of it). */
  readWaitMs: number
  /** Front matter, title and Markdown to HTML. */
  convertMs: number
  /** The note HTML policy on the new files. */
  sanitizeMs: number
  sanitized: number
  /** The duplicate test: ids, titles, the stored contents it reads for the titles met, and text forms (the sanitising a title match asks for counted under sanitizeMs too). */
  dedupeMs: number
  /** The stored notes whose contents the duplicate test read, and its queries. */
  storedRead: number
  storedCalls: number
  /** The notebooks a path named that were not there yet (their rows written with their notes' chunks). */
  notebooksMade: number
  /** Pictures taken in (read and made data URLs), from their start until every one of a chunk is in. */
  pictures: number
  /** The rows' statements: the HTML as text, its word count and excerpt, the tags. */
  rowsMs: number
  /** The write calls (`db_execute_batch`), one transaction each, their statements and their time. */
  writeCalls: number
  statements: number
  writeMs: number
  /** Time the run stood waiting for the writer (a chunk ready while the one before was still being written). */
  writeWaitMs: number
  /** Progress reports and their time in the page. */
  progressUpdates: number
  progressMs: number
  /** The notes views read again once the run is over. */
  reloadMs: number
  /** From the first file to the last write. */
  importMs: number
}

export const newImportProfile = (): ImportProfile => ({
  listMs: 0,
  setupMs: 0,
  readCalls: 0,
  readFiles: 0,
  readMs: 0,
  readWaitMs: 0,
  convertMs: 0,
  sanitizeMs: 0,
  sanitized: 0,
  dedupeMs: 0,
  storedRead: 0,
  storedCalls: 0,
  notebooksMade: 0,
  pictures: 0,
  rowsMs: 0,
  writeCalls: 0,
  statements: 0,
  writeMs: 0,
  writeWaitMs: 0,
  progressUpdates: 0,
  progressMs: 0,
  reloadMs: 0,
  importMs: 0,
})

type TimedPart = { [K in keyof ImportProfile]: K extends `${string}Ms` ? K : never }[keyof ImportProfile]

/** `work()`, its time added to `part` of the profile. */
export function timed<T>(profile: ImportProfile, part: TimedPart, work: () => T): T {
  const t0 = performance.now()
  try {
    return work()
  } finally {
    profile[part] += performance.now() - t0
  }
}

/** `work()`, awaited, its time from start to answer added to `part`. */
export async function timedAsync<T>(profile: ImportProfile, part: TimedPart, work: () => Promise<T>): Promise<T> {
  const t0 = performance.now()
  try {
    return await work()
  } finally {
    profile[part] += performance.now() - t0
  }
}

export const IMPORT_PROFILE_MARK = 'zelk:notes-import'

/** The profile of a finished run on the performance timeline (rounded to tenths of a millisecond); never fails the run. */
export function markImportProfile(profile: ImportProfile): void {
  const detail = Object.fromEntries(Object.entries(profile).map(([k, v]) => [k, Math.round(v * 10) / 10]))
  try {
    performance.mark(IMPORT_PROFILE_MARK, { detail })
  } catch {
    /* a page without the timeline's details: nothing to report */
  }
}
