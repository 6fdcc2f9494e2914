// Who writes the note batches that plugins with "notes:import" hand in
// through their context (`notes.importBatch`): the notes feature offers it
// while it is set up; without it such an import is refused.
import { contributions } from './owned'

export interface NotesImporter {
  importBatch(batch: unknown): Promise<unknown>
}

export const notesImporters = contributions<NotesImporter & { id: string }>((x) => x.id)

export function importNotes(batch: unknown): Promise<unknown> {
  const importer = notesImporters.list()[0]
  if (!importer) return Promise.reject(new Error('Notes import is not available'))
  return importer.importBatch(batch)
}
