// The kanban plugin's context, kept once its set-up ran, for the views'
// notices and settings.
import type { PluginContext } from '@/plugins/context'

let current: PluginContext | null = null

export function setKanbanContext(ctx: PluginContext | null): void {
  current = ctx
}

export function kanbanContext(): PluginContext | null {
  return current
}
