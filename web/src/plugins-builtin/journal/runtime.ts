// The journal feature's runtime (../featureRuntime.ts): the plugin context of
// its last set-up, for the views (notices, navigation, settings), and the
// store's start on that context (the journal service).
import type { PluginContext } from '@/plugins/context'
import { featureRuntime } from '../featureRuntime'
import type { JournalService } from './service'
import type * as JournalStoreModule from './store'

type StorePart = Pick<typeof JournalStoreModule, 'initJournalStore'>

export const journalRuntime = featureRuntime<StorePart, JournalService>(
  (store, ctx) => store.initJournalStore(ctx),
  (service) => ({ journal: service }),
)

/** The journal plugin's context, for the views (notices, navigation, settings). */
export function journalContext(): PluginContext | null {
  return journalRuntime.context()
}
