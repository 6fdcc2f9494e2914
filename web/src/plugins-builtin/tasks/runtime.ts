// The tasks feature's runtime (../featureRuntime.ts): the plugin context of
// its last set-up, for the views' notices and navigation, and the store's
// start on that context (the task service).
import type { PluginContext } from '@/plugins/context'
import { featureRuntime } from '../featureRuntime'
import type { TaskService } from './taskService'
import type * as TasksStoreModule from './store'

type StorePart = Pick<typeof TasksStoreModule, 'initTasksStore'>

export const tasksRuntime = featureRuntime<StorePart, TaskService>(
  (store, ctx) => store.initTasksStore(ctx),
  (service) => ({ tasks: service }),
)

export function tasksContext(): PluginContext | null {
  return tasksRuntime.context()
}
