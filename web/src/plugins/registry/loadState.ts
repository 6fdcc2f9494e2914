// The one load state of the plugins: for each plugin, what its code is doing
// (loading, loaded at a version, failed with its error, off, or listed and
// idle) and the signature status seen at its last load. The loader writes it
// as it loads and unloads, the registry's actions as they enable, disable,
// update, roll back and reload; screens read it here without loading the
// loader (which starts after the first frame).
import { reactive } from 'vue'
import type { PluginBundle } from '@/native/commands'

export type PluginLoadStatus = 'idle' | 'loading' | 'loaded' | 'failed' | 'off'

export interface PluginLoad {
  status: PluginLoadStatus
  /** The version whose code runs, while it runs (also while an update or reload of it is under way). */
  running?: string
  /** Why its last load or registry action failed (status "failed"). */
  error?: string
}

/** Plugin id → its load state. */
export const pluginLoads = reactive(new Map<string, PluginLoad>())

/** Plugin id → the signature status seen at its last dynamic load. */
export const pluginSignatureStatuses = reactive(new Map<string, PluginBundle['signatureStatus']>())

export const isPluginLoaded = (id: string): boolean => pluginLoads.get(id)?.running !== undefined
export const loadedVersion = (id: string): string | undefined => pluginLoads.get(id)?.running
export const loadedPluginIds = (): string[] => [...pluginLoads].filter(([, l]) => l.running !== undefined).map(([id]) => id)

function put(id: string, status: PluginLoadStatus, fields: { running?: string; error?: string } = {}): void {
  const running = 'running' in fields ? fields.running : pluginLoads.get(id)?.running
  const next: PluginLoad = { status }
  if (running !== undefined) next.running = running
  if (fields.error !== undefined) next.error = fields.error
  pluginLoads.set(id, next)
}

/** A load of the plugin, or an action on it, is under way. */
export const markLoading = (id: string): void => put(id, 'loading')
/** The plugin's code runs at this version. */
export const markLoaded = (id: string, version: string): void => put(id, 'loaded', { running: version })
/** The plugin's code stopped; a load or action under way stays so. */
export function markUnloaded(id: string): void {
  const now = pluginLoads.get(id)
  if (!now) return
  put(id, now.status === 'loaded' ? 'idle' : now.status, { running: undefined, error: now.error })
}
/** The last load or action failed with this text (code that ran before keeps running). */
export const markFailed = (id: string, error: string): void => put(id, 'failed', { error })
/** The plugin is disabled (code that ran keeps running until it is unloaded). */
export const markOff = (id: string): void => put(id, 'off')
/** The load or action ended well: loaded when its code runs, else idle. */
export const markSettled = (id: string): void => put(id, isPluginLoaded(id) ? 'loaded' : 'idle')

/** Forgets plugins that left the list; one whose code still runs stays, idle. */
export function forgetLoads(ids: readonly string[]): void {
  for (const id of ids) {
    if (isPluginLoaded(id)) put(id, 'loaded')
    else pluginLoads.delete(id)
  }
}

/** Forgets every load state (tests). */
export function resetLoads(): void {
  pluginLoads.clear()
  pluginSignatureStatuses.clear()
}
