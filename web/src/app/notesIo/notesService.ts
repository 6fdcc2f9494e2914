// Short-lived notes services for the paths that write notes from outside the
// notes screen (imports, web clips), each on a fresh context of the notes plugin.
import { createPluginContext } from '@/plugins/context'
import { NoteService, NOTES_PLUGIN_ID } from '@/plugins-builtin/notes/service'
import { importNotesBatch, type BatchResult } from '@/plugins-builtin/notes/io/batch'

export function freshNotesService(): NoteService {
  return new NoteService(createPluginContext(NOTES_PLUGIN_ID, '1.0.0'))
}

/** The batch import that plugins with "notes:import" reach through their context. */
export function importBatchFromPlugin(batch: unknown, opts: { reload?: boolean } = {}): Promise<BatchResult> {
  return importNotesBatch(freshNotesService(), batch, opts)
}
