// The tasks plugin's context, kept once its set-up ran, for the views'
// notices and navigation.
import type { PluginContext } from '@/plugins/context'

let current: PluginContext | null = null

export function setTasksContext(ctx: PluginContext | null): void {
  current = ctx
}

export function tasksContext(): PluginContext | null {
  return current
}
