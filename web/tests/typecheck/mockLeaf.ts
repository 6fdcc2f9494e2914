// Read by the lint only (never run): the browser mock may import the native
// layer alone; each disable comment below must stay needed, or the lint
// reports it as unused, so the rule stays on.
import type { Backend } from '@/native/bridge'
// eslint-disable-next-line @typescript-eslint/no-restricted-imports
import type { PluginContext } from '@/plugins/context'
// eslint-disable-next-line @typescript-eslint/no-restricted-imports
import type { StorageKey } from '../../src/services/storage'

export type Reached = [Backend, PluginContext, StorageKey]
