// Between the notes plugin's set-up and its store, which loads on first use
// and then starts its service on the set-up's context (deferredStore.ts).
import type { PluginContext } from '@/plugins/context'
import { deferredStore } from '../deferredStore'
import type * as NotesStoreModule from './store'

type StoreModule = Pick<typeof NotesStoreModule, 'useNotesStore' | 'initNotesStore' | 'resetNotesService' | 'notesService'>

export const notesLifecycle = deferredStore<StoreModule>(
  () => import('./store'),
  (mod, ctx) => {
    if (!mod.notesService()) mod.initNotesStore(ctx)
  },
)

/** The plugin's set-up ran with this context (null at tear-down). */
export function notesSetUp(ctx: PluginContext | null): void {
  notesLifecycle.setUp(ctx)
}

/** The store module when it has loaded, without loading it. */
export function loadedNotesStore(): StoreModule | null {
  return notesLifecycle.current()
}

/** The notes store, loading its module (and so starting the service) on first need. */
export async function notesStore(): Promise<ReturnType<StoreModule['useNotesStore']>> {
  return (await notesLifecycle.load()).useNotesStore()
}
