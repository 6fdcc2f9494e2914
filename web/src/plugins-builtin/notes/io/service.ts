// The notes service that the imports, the folder export and the web clips
// write through: the one the feature's store started on the plugin's context
// (the store loads on first need), and the batch import that plugins with
// "notes:import" reach through their context.
import { storeLoader } from '../../featureRuntime'
import { notesRuntime } from '../runtime'
import type { NoteService } from '../service'
import { importNotesBatch, type BatchResult } from './batch'

const loadStore = storeLoader(notesRuntime, () => import('../store'))

export async function notesIoService(): Promise<NoteService> {
  await loadStore()
  const service = notesRuntime.started()
  if (!service) throw new Error('The notes feature is not set up')
  return service
}

/** The batch import that plugins with "notes:import" reach through their context. */
export async function importBatchFromPlugin(batch: unknown, opts: { reload?: boolean } = {}): Promise<BatchResult> {
  return importNotesBatch(await notesIoService(), batch, opts)
}
