// The kanban plugin's context, kept once its set-up ran, for the views'
// notices and settings, and for the store, which loads on first use and then
// starts its services on this context (deferredStore.ts).
import type { PluginContext } from '@/plugins/context'
import { deferredStore } from '../deferredStore'
import type * as KanbanStoreModule from './store'

export const KANBAN_PLUGIN_ID = 'com.zelk.kanban'

type StoreModule = Pick<typeof KanbanStoreModule, 'useKanbanStore' | 'initKanbanStore'>

export const kanbanLifecycle = deferredStore<StoreModule>(
  () => import('./store'),
  (mod, ctx) => void mod.initKanbanStore(ctx),
)

export function setKanbanContext(ctx: PluginContext | null): void {
  kanbanLifecycle.setUp(ctx)
}

export function kanbanContext(): PluginContext | null {
  return kanbanLifecycle.context()
}

/** The kanban store, loading its module (and so starting the services) on first need. */
export async function kanbanStore(): Promise<ReturnType<StoreModule['useKanbanStore']>> {
  return (await kanbanLifecycle.load()).useKanbanStore()
}
