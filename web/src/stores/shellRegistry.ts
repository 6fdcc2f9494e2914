// The shell's registries of what plugins contribute: sidebar items, commands,
// settings pages, search providers, dynamic plugin routes and plugin health.
// Keys are "<pluginId>:<id>" (search providers and routes: the plugin id), so
// everything a plugin registered can be removed at once.
import { defineStore } from 'pinia'
import { computed, markRaw, reactive, type Component } from 'vue'
import { createLogger } from '@/services/logger'

export interface SidebarItem {
  id: string
  label: string
  icon?: string | Component
  order?: number
  route?: string
  onClick?: () => void
  badge?: () => number | null | undefined
  component?: Component
}

export interface Command {
  id: string
  label: string
  icon?: string | Component
  shortcut?: string
  handler: () => void | Promise<void>
}

export interface SettingsPage {
  id: string
  label: string
  icon?: string | Component
  component: Component
}

export interface SearchResult {
  id: string
  title: string
  subtitle?: string
  icon?: string
  route?: string
  action?: () => void
}

export interface SearchProvider {
  pluginId: string
  pluginLabel: string
  pluginIcon?: string
  query: (q: string) => Promise<SearchResult[]>
}

export interface PluginHealth {
  status: string
  message?: string
  updatedAt?: number
}

const log = createLogger('UIStore')

const raw = <T extends object>(item: T): T => {
  const c = (item as { component?: Component }).component
  return c ? { ...item, component: markRaw(c) } : item
}

export const useShellRegistryStore = defineStore('shellRegistry', () => {
  const sidebarItems = reactive(new Map<string, SidebarItem>())
  const commands = reactive(new Map<string, Command>())
  const settingsPages = reactive(new Map<string, SettingsPage>())
  const searchProviders = reactive(new Map<string, SearchProvider>())
  const dynamicPluginRoutes = reactive(new Map<string, unknown>())
  const pluginHealth = reactive(new Map<string, PluginHealth>())

  const sortedSidebarItems = computed(() =>
    [...sidebarItems.entries()]
      .map(([key, item]) => ({ key, item }))
      .sort((a, b) => (a.item.order ?? 99) - (b.item.order ?? 99))
      .map(({ key, item }) => ({ ...item, id: key })),
  )
  const allCommands = computed(() => [...commands.entries()].map(([key, c]) => ({ key, ...c })))
  const allSearchProviders = computed(() => [...searchProviders.values()])

  function registerSidebarItem(pluginId: string, item: SidebarItem) {
    const key = `${pluginId}:${item.id}`
    sidebarItems.set(key, raw(item))
    log.debug(`✅ Registered sidebar item: ${key}`)
    log.debug('Total sidebar items:', sidebarItems.size)
  }
  const registerCommand = (pluginId: string, c: Command) => void commands.set(`${pluginId}:${c.id}`, c)
  const registerSettingsPage = (pluginId: string, p: SettingsPage) => void settingsPages.set(`${pluginId}:${p.id}`, raw(p))
  const registerSearchProvider = (pluginId: string, p: SearchProvider) => void searchProviders.set(pluginId, p)
  const unregisterSearchProvider = (pluginId: string) => void searchProviders.delete(pluginId)
  const registerDynamicPluginRoute = (pluginId: string, route: unknown) => void dynamicPluginRoutes.set(pluginId, route)
  const unregisterDynamicPluginRoute = (pluginId: string) => void dynamicPluginRoutes.delete(pluginId)
  const setPluginHealth = (pluginId: string, status: string, message?: string) =>
    void pluginHealth.set(pluginId, { status, message, updatedAt: Date.now() })
  const getPluginHealth = (pluginId: string): PluginHealth => pluginHealth.get(pluginId) ?? { status: 'idle' }
  const clearPluginHealth = (pluginId: string) => void pluginHealth.delete(pluginId)

  /** Removes everything the plugin registered (the layout then forgets its sidebar items: pins, active item). */
  function cleanupPlugin(pluginId: string) {
    const prefix = `${pluginId}:`
    const removed = [...sidebarItems.keys()].filter((k) => k.startsWith(prefix))
    for (const k of removed) sidebarItems.delete(k)
    for (const map of [commands, settingsPages]) for (const k of [...map.keys()]) if (k.startsWith(prefix)) map.delete(k)
    searchProviders.delete(pluginId)
    dynamicPluginRoutes.delete(pluginId)
    pluginHealth.delete(pluginId)
  }

  return {
    sidebarItems,
    commands,
    settingsPages,
    searchProviders,
    dynamicPluginRoutes,
    pluginHealth,
    sortedSidebarItems,
    allCommands,
    allSearchProviders,
    registerSidebarItem,
    registerCommand,
    registerSettingsPage,
    registerSearchProvider,
    unregisterSearchProvider,
    registerDynamicPluginRoute,
    unregisterDynamicPluginRoute,
    setPluginHealth,
    getPluginHealth,
    clearPluginHealth,
    cleanupPlugin,
  }
})
