// The interface's list of the plugin registry: the native rows (ordered by
// name), their load states and last errors, and the actions that change the
// registry (./pluginActions).
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { currentLanguage } from '@/i18n'
import { invoke, errorText } from '@/native'
import { builtinTable } from '@/plugins/builtinManifests'
import type { PluginRegistryRow } from '@/native/commands'
import { registryActions } from './pluginActions'

/** A registry row with the fields the update actions set. */
export interface PluginRow extends PluginRegistryRow {
  hasUpdate: boolean
  newVersion: string
  changelog: string
  hasBackup: boolean
}

export type PluginState = 'ready' | 'loading' | 'disabled' | 'error'

export const BUILTIN_PREFIX = 'com.zelk.'

export const usePluginStore = defineStore('plugins', () => {
  const plugins = ref<PluginRow[]>([])
  const loading = ref(false)
  /** True once the first listing has finished (also when it failed). */
  const listed = ref(false)
  const importing = ref(false)
  const checking = ref(false)
  const updatingId = ref<string | null>(null)
  const rollingBackId = ref<string | null>(null)
  const lastCheckedAt = ref<number | null>(null)
  const pluginStates = ref<Record<string, PluginState>>({})
  const pluginErrors = ref<Record<string, string>>({})

  const enabledPlugins = computed(() => plugins.value.filter((p) => p.enabled))
  const disabledPlugins = computed(() => plugins.value.filter((p) => !p.enabled))
  const updateCount = computed(() => plugins.value.filter((p) => p.hasUpdate).length)
  const isChecking = computed(() => checking.value)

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
      pluginStates.value = Object.fromEntries(plugins.value.map((p) => [p.id, 'ready']))
    } catch (err) {
      console.error('[PluginStore] get_plugins failed:', errorText(err))
      plugins.value = []
    } finally {
      loading.value = false
      listed.value = true
    }
  }

  async function validatePlugin(id: string): Promise<boolean> {
    try {
      await invoke('validate_plugin_bundle', { pluginId: id })
      return true
    } catch {
      return false
    }
  }

  /** Drops rows with their states and errors. */
  function dropRows(ids: string[]) {
    if (ids.length === 0) return
    plugins.value = plugins.value.filter((p) => !ids.includes(p.id))
    const states = { ...pluginStates.value }
    const errors = { ...pluginErrors.value }
    for (const id of ids) {
      delete states[id]
      delete errors[id]
    }
    pluginStates.value = states
    pluginErrors.value = errors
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

  function setState(id: string, state: PluginState, error?: string) {
    pluginStates.value = { ...pluginStates.value, [id]: state }
    const errors = { ...pluginErrors.value }
    if (error !== undefined) errors[id] = error
    else if (state !== 'error') delete errors[id]
    pluginErrors.value = errors
  }

  return {
    plugins,
    loading,
    listed,
    importing,
    checking,
    updatingId,
    rollingBackId,
    lastCheckedAt,
    pluginStates,
    pluginErrors,
    enabledPlugins,
    disabledPlugins,
    updateCount,
    isChecking,
    loadPlugins,
    validatePlugin,
    cleanupInvalidPlugins,
    setState,
    dropRows,
    ...registryActions({ plugins, importing, checking, updatingId, rollingBackId, lastCheckedAt, setState, dropRows, loadPlugins, validatePlugin }),
  }
})
