// The notes import that runs now, shared by every mounting of its card: a
// user who leaves the card and comes back sees the same progress, and an
// outcome reached while no card is shown is kept as an in-app notification.
import { reactive } from 'vue'

export interface ImportStatus {
  ok: boolean
  text: string
}

export interface NotesImportRun {
  busy: boolean
  /** Files handled and files in all; total 0 while the files are being listed. */
  done: number
  total: number
  status: ImportStatus | null
  /** Cards shown now. */
  shown: number
}

export const notesImportRun: NotesImportRun = reactive({ busy: false, done: 0, total: 0, status: null, shown: 0 })
