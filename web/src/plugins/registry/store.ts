// The interface's list of the plugin registry: the native rows (ordered by
// name) and their states as the views show them, read from the one load
// state (./loadState). What changes the registry is in ./actions; the loader
// reads the rows here and writes the load state.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { currentLanguage } from '@/i18n'
import { invoke, errorText } from '@/native'
import { builtinTable } from '@/plugins/builtinManifests'
import type { PluginRegistryRow } from '@/native/commands'
import { forgetLoads, markOff, markSettled, pluginLoads, type PluginLoadStatus } from './loadState'

/** A registry row with the fields the update actions set. */
export interface PluginRow extends PluginRegistryRow {
  hasUpdate: boolean
  newVersion: string
  changelog: string
  hasBackup: boolean
}

export type PluginState = 'ready' | 'loading' | 'disabled' | 'error'

const STATE_OF: Record<PluginLoadStatus, PluginState> = { idle: 'ready', loaded: 'ready', loading: 'loading', failed: 'error', off: 'disabled' }

export const BUILTIN_PREFIX = 'com.zelk.'

export const usePluginStore = defineStore('plugins', () => {
  const plugins = ref<PluginRow[]>([])
  const loading = ref(false)
  /** True once the first listing has finished (also when it failed). */
  const listed = ref(false)
  /** Plugin id → its state as the views show it. */
  const pluginStates = computed<Record<string, PluginState>>(() => Object.fromEntries([...pluginLoads].map(([id, l]) => [id, STATE_OF[l.status]])))
  /** Plugin id → why its last load or action failed, while it is failed. */
  const pluginErrors = computed<Record<string, string>>(() =>
    Object.fromEntries([...pluginLoads].flatMap(([id, l]) => (l.status === 'failed' && l.error !== undefined ? [[id, l.error]] : []))),
  )

  const enabledPlugins = computed(() => plugins.value.filter((p) => p.enabled))
  const disabledPlugins = computed(() => plugins.value.filter((p) => !p.enabled))
  const updateCount = computed(() => plugins.value.filter((p) => p.hasUpdate).length)

  async function loadPlugins(): Promise<void> {
    loading.value = true
    try {
      const rows = await invoke('get_plugins')
      const english = currentLanguage.value === 'en'
      plugins.value = rows.map((r) => {
        const en = english ? builtinTable.englishOverlay.get(r.id) : undefined
        const prev = plugins.value.find((p) => p.id === r.id)
        return {
          ...r,
          name: en?.name ?? r.name,
          description: en?.description ?? r.description,
          hasUpdate: prev?.hasUpdate ?? false,
          newVersion: prev?.newVersion ?? '',
          changelog: prev?.changelog ?? '',
          hasBackup: prev?.hasBackup ?? false,
        }
      })
      forgetLoads([...pluginLoads.keys()].filter((id) => !plugins.value.some((p) => p.id === id)))
      // Listing again (each time the plugin manager opens) keeps what the
      // loader knows: a failed load stays failed with its error, and only a
      // plugin the list now shows enabled for the first time becomes idle.
      for (const p of plugins.value) {
        const known = pluginLoads.get(p.id)
        if (!p.enabled) markOff(p.id)
        else if (!known || known.status === 'off') markSettled(p.id)
      }
    } catch (err) {
      console.error('[PluginStore] get_plugins failed:', errorText(err))
      plugins.value = []
    } finally {
      loading.value = false
      listed.value = true
    }
  }

  /**
   * Whether the plugin's bundle passes its checks. Only the native side's own
   * answer (a text) says it does not: a call the bridge could not carry — the
   * page reloading cancels the calls in flight — says nothing of the bundle,
   * so it counts as valid and no row is removed for it.
   */
  async function validatePlugin(id: string): Promise<boolean> {
    try {
      await invoke('validate_plugin_bundle', { pluginId: id })
      return true
    } catch (err) {
      if (typeof err === 'string') return false
      console.warn(`[PluginStore] could not check the bundle of ${id}:`, errorText(err))
      return true
    }
  }

  /** Drops rows with their load states. */
  function dropRows(ids: string[]) {
    if (ids.length === 0) return
    plugins.value = plugins.value.filter((p) => !ids.includes(p.id))
    forgetLoads(ids)
  }

  /** Removes the rows of installed plugins whose bundle fails its checks; answers their ids. */
  async function cleanupInvalidPlugins(): Promise<string[]> {
    const removed: string[] = []
    for (const p of plugins.value.filter((r) => !r.id.startsWith(BUILTIN_PREFIX))) {
      if (await validatePlugin(p.id)) continue
      await invoke('remove_plugin_from_db', { id: p.id }).catch(() => {})
      removed.push(p.id)
    }
    dropRows(removed)
    return removed
  }

  return {
    plugins,
    loading,
    listed,
    pluginStates,
    pluginErrors,
    enabledPlugins,
    disabledPlugins,
    updateCount,
    loadPlugins,
    validatePlugin,
    cleanupInvalidPlugins,
    dropRows,
  }
})
