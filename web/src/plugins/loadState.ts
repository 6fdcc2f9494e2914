// What screens read of the plugin loader without loading it: the ids of the
// loaded plugins and the signature statuses seen at the last loads (both
// reactive, written by the loader), and the loader module itself on demand.
// The loader, with the plugin contexts and the sandbox host it brings, starts
// after the first frame; the first screen only imports this.
import { reactive } from 'vue'
import type { PluginBundle } from '@/native/commands'

/** The ids of the loaded plugins, for views. */
export const loadedIds = reactive(new Set<string>())

/** Plugin id → the signature status seen at its last dynamic load. */
export const pluginSignatureStatuses = reactive(new Map<string, PluginBundle['signatureStatus']>())

/** The loader module (fetched on the first call). */
export const pluginLoader = () => import('./loader')
