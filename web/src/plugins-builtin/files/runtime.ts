// The file library's runtime (../featureRuntime.ts): the plugin context of its
// last set-up, and the store's start on that context (the library's service,
// the hooks that watching and content indexing plug in, and whether they may
// run in the background).
import { featureRuntime } from '../featureRuntime'
import type * as FilesStoreModule from './store'

type StorePart = Pick<typeof FilesStoreModule, 'initFilesStore'>

export const filesRuntime = featureRuntime<StorePart, FilesStoreModule.FilesRun>(
  (store, ctx) => store.initFilesStore(ctx),
  (run) => ({ files: run }),
)
