// The shell's registry: sidebar items, commands, settings pages, search
// providers, dynamic plugin routes and plugin health, plus the overlays and
// the sidebar's pins and recent items.
import { defineStore } from 'pinia'
import { computed, markRaw, reactive, ref, type Component } from 'vue'
import { createLogger } from '@/services/logger'
import { STORAGE_KEYS, readStored, readStoredList, removeStored, writeStored, writeStoredList } from '@/services/storage'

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

export const useUIStore = defineStore('ui', () => {
  const sidebarItems = reactive(new Map<string, SidebarItem>())
  const commands = reactive(new Map<string, Command>())
  const settingsPages = reactive(new Map<string, SettingsPage>())
  const searchProviders = reactive(new Map<string, SearchProvider>())
  const dynamicPluginRoutes = reactive(new Map<string, unknown>())
  const pluginHealth = reactive(new Map<string, PluginHealth>())
  const activeItem = ref<string | null>(null)
  const commandPaletteOpen = ref(false)
  const globalSearchOpen = ref(false)
  const shortcutsOpen = ref(false)
  const morePanelOpen = ref(false)
  const sidebarCollapsed = ref(readStored(STORAGE_KEYS.sidebarCollapsed) === '1')
  const pinnedIds = ref<string[]>(readStoredList(STORAGE_KEYS.sidebarPins))
  const recentIds = ref<string[]>(readStoredList(STORAGE_KEYS.sidebarRecent).slice(0, 3))

  const sortedSidebarItems = computed(() =>
    [...sidebarItems.entries()]
      .map(([key, item]) => ({ key, item }))
      .sort((a, b) => (a.item.order ?? 99) - (b.item.order ?? 99))
      .map(({ key, item }) => ({ ...item, id: key })),
  )
  const pinnedItems = computed(() => {
    if (pinnedIds.value.length === 0) return sortedSidebarItems.value
    const byId = new Map(sortedSidebarItems.value.map((i) => [i.id, i]))
    return pinnedIds.value.map((id) => byId.get(id)).filter((i): i is NonNullable<typeof i> => !!i)
  })
  const unpinnedItems = computed(() =>
    pinnedIds.value.length === 0 ? [] : sortedSidebarItems.value.filter((i) => !pinnedIds.value.includes(i.id)),
  )
  const hasMoreItems = computed(() => pinnedIds.value.length > 0 && unpinnedItems.value.length > 0)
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

  function cleanupPlugin(pluginId: string) {
    const prefix = `${pluginId}:`
    const removed = [...sidebarItems.keys()].filter((k) => k.startsWith(prefix))
    for (const k of removed) sidebarItems.delete(k)
    const pins = pinnedIds.value.filter((id) => !removed.includes(id))
    if (pins.length !== pinnedIds.value.length) {
      pinnedIds.value = pins
      writeStoredList(STORAGE_KEYS.sidebarPins, pins)
    }
    if (activeItem.value && removed.includes(activeItem.value)) activeItem.value = sortedSidebarItems.value[0]?.id ?? null
    for (const map of [commands, settingsPages]) for (const k of [...map.keys()]) if (k.startsWith(prefix)) map.delete(k)
    searchProviders.delete(pluginId)
    dynamicPluginRoutes.delete(pluginId)
    pluginHealth.delete(pluginId)
  }

  function setActiveItem(id: string | null) {
    activeItem.value = id
    if (!id) return
    recentIds.value = [id, ...recentIds.value.filter((x) => x !== id)].slice(0, 3)
    writeStoredList(STORAGE_KEYS.sidebarRecent, recentIds.value)
  }

  function pinPlugin(id: string, most = 8) {
    if (pinnedIds.value.includes(id) || pinnedIds.value.length >= most) return
    pinnedIds.value = [...pinnedIds.value, id]
    writeStoredList(STORAGE_KEYS.sidebarPins, pinnedIds.value)
  }
  function unpinPlugin(id: string) {
    pinnedIds.value = pinnedIds.value.filter((x) => x !== id)
    writeStoredList(STORAGE_KEYS.sidebarPins, pinnedIds.value)
  }
  function reorderPins(list: string[]) {
    pinnedIds.value = [...list]
    writeStoredList(STORAGE_KEYS.sidebarPins, pinnedIds.value)
  }
  function resetPins() {
    pinnedIds.value = []
    recentIds.value = []
    removeStored(STORAGE_KEYS.sidebarPins, STORAGE_KEYS.sidebarRecent)
  }

  function toggleCommandPalette() {
    commandPaletteOpen.value = !commandPaletteOpen.value
    if (commandPaletteOpen.value) globalSearchOpen.value = false
  }
  function toggleGlobalSearch() {
    globalSearchOpen.value = !globalSearchOpen.value
    if (globalSearchOpen.value) commandPaletteOpen.value = false
  }
  function closeAll() {
    commandPaletteOpen.value = false
    globalSearchOpen.value = false
    shortcutsOpen.value = false
  }
  function openShortcuts() {
    closeAll()
    shortcutsOpen.value = true
  }
  const toggleMorePanel = () => void (morePanelOpen.value = !morePanelOpen.value)
  const closeMorePanel = () => void (morePanelOpen.value = false)
  function toggleSidebar() {
    sidebarCollapsed.value = !sidebarCollapsed.value
    writeStored(STORAGE_KEYS.sidebarCollapsed, sidebarCollapsed.value ? '1' : '0')
  }

  return {
    sidebarItems,
    commands,
    settingsPages,
    searchProviders,
    dynamicPluginRoutes,
    pluginHealth,
    activeItem,
    commandPaletteOpen,
    globalSearchOpen,
    shortcutsOpen,
    morePanelOpen,
    sidebarCollapsed,
    pinnedIds,
    recentIds,
    sortedSidebarItems,
    pinnedItems,
    unpinnedItems,
    hasMoreItems,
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
    setActiveItem,
    pinPlugin,
    unpinPlugin,
    reorderPins,
    resetPins,
    toggleCommandPalette,
    toggleGlobalSearch,
    closeAll,
    openShortcuts,
    toggleMorePanel,
    closeMorePanel,
    toggleSidebar,
  }
})
