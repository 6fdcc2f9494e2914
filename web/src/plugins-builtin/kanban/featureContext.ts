// The kanban plugin's context, kept once its set-up ran, for the views'
// notices and settings, and for the store: the set-up does not load the store
// (with its services most of the feature's code); the store module, when it
// first loads (the board, a command, a search result, the sync engine, the
// trash), starts its services on this context, and again at each set-up.
import type { PluginContext } from '@/plugins/context'
import type * as KanbanStoreModule from './store'

export const KANBAN_PLUGIN_ID = 'com.zelk.kanban'

let current: PluginContext | null = null
let startStore: ((ctx: PluginContext) => void) | null = null

export function setKanbanContext(ctx: PluginContext | null): void {
  current = ctx
  if (ctx && startStore) startStore(ctx)
}

export function kanbanContext(): PluginContext | null {
  return current
}

/** Called by the store module once it is evaluated, with what starts its services. */
export function kanbanStoreLoaded(start: (ctx: PluginContext) => void): void {
  startStore = start
  if (current) start(current)
}

/** The kanban store, loading its module (and so starting the services) on first need. */
export async function kanbanStore(): Promise<ReturnType<typeof KanbanStoreModule.useKanbanStore>> {
  return (await import('./store')).useKanbanStore()
}
