// The notes feature's runtime (../featureRuntime.ts): the plugin context of
// its last set-up, and the store, which loads when notes are first used and
// then starts the notes service on that context (a later set-up keeps a
// service that is already there).
import { featureRuntime } from '../featureRuntime'
import type { NoteService } from './service'
import type * as NotesStoreModule from './store'

type StorePart = Pick<typeof NotesStoreModule, 'useNotesStore' | 'initNotesStore' | 'resetNotesService' | 'notesService'>

export const notesRuntime = featureRuntime<StorePart, NoteService>(
  (store, ctx) => store.notesService() ?? store.initNotesStore(ctx),
  (service) => ({ notes: service }),
)
