// Between the notes plugin's set-up and its store: the set-up keeps its
// context here and does not load the store (with the service it is most of
// the feature's code); the store module, whenever it first loads (the notes
// screen, a command, the search's result, the sync engine, the trash), starts
// its service on that context, and again at each later set-up.
import type { PluginContext } from '@/plugins/context'
import type * as NotesStoreModule from './store'

type StoreModule = Pick<typeof NotesStoreModule, 'useNotesStore' | 'initNotesStore' | 'resetNotesService' | 'notesService'>

let setUp: PluginContext | null = null
let store: StoreModule | null = null

function start(): void {
  if (setUp && store && !store.notesService()) store.initNotesStore(setUp)
}

/** The plugin's set-up ran with this context (null at tear-down). */
export function notesSetUp(ctx: PluginContext | null): void {
  setUp = ctx
  start()
}

/** Called by the store module once it is evaluated. */
export function notesStoreLoaded(mod: StoreModule): void {
  store = mod
  start()
}

/** The store module when it has loaded, without loading it. */
export function loadedNotesStore(): StoreModule | null {
  return store
}

/** The notes store, loading its module (and so starting the service) on first need. */
export async function notesStore(): Promise<ReturnType<StoreModule['useNotesStore']>> {
  const mod = store ?? (await import('./store'))
  return mod.useNotesStore()
}
