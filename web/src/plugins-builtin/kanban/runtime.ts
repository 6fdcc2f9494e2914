// The kanban feature's runtime (../featureRuntime.ts): the plugin context of
// its last set-up, for the views' notices and settings, and the store, which
// loads on first use (the board, a command, a search result or link, the sync
// engine or the trash) and then starts its services on that context.
import type { PluginContext } from '@/plugins/context'
import { featureRuntime } from '../featureRuntime'
import type { KanbanExtrasService, KanbanService } from './kanbanService'
import type * as KanbanStoreModule from './store'

export const KANBAN_PLUGIN_ID = 'com.zelk.kanban'

export interface KanbanServices {
  service: KanbanService
  extras: KanbanExtrasService
}

type StorePart = Pick<typeof KanbanStoreModule, 'useKanbanStore' | 'initKanbanStore'>

export const kanbanRuntime = featureRuntime<StorePart, KanbanServices>(
  (store, ctx) => store.initKanbanStore(ctx),
  (s) => ({ kanban: s.service, 'kanban-extras': s.extras }),
)

export function kanbanContext(): PluginContext | null {
  return kanbanRuntime.context()
}
