// The shell's layout: which overlay is open (command palette, global search,
// shortcuts, the sidebar's "more" panel), the active sidebar item, and the
// sidebar preferences kept in storage (collapsed, pins, recent items).
import { defineStore } from 'pinia'
import { computed, ref, watch } from 'vue'
import { STORAGE_KEYS, readStored, readStoredList, removeStored, writeStored, writeStoredList } from '@/services/storage'
import { useShellRegistryStore } from './shellRegistry'

export const useShellLayoutStore = defineStore('shellLayout', () => {
  const registry = useShellRegistryStore()
  const activeItem = ref<string | null>(null)
  const commandPaletteOpen = ref(false)
  const globalSearchOpen = ref(false)
  const shortcutsOpen = ref(false)
  const morePanelOpen = ref(false)
  const sidebarCollapsed = ref(readStored(STORAGE_KEYS.sidebarCollapsed) === '1')
  const pinnedIds = ref<string[]>(readStoredList(STORAGE_KEYS.sidebarPins))
  const recentIds = ref<string[]>(readStoredList(STORAGE_KEYS.sidebarRecent).slice(0, 3))

  /** The pinned items in pin order; with no pins, every item. */
  const pinnedItems = computed(() => {
    const items = registry.sortedSidebarItems
    if (pinnedIds.value.length === 0) return items
    const byId = new Map(items.map((i) => [i.id, i]))
    return pinnedIds.value.map((id) => byId.get(id)).filter((i): i is NonNullable<typeof i> => !!i)
  })
  const unpinnedItems = computed(() =>
    pinnedIds.value.length === 0 ? [] : registry.sortedSidebarItems.filter((i) => !pinnedIds.value.includes(i.id)),
  )
  const hasMoreItems = computed(() => pinnedIds.value.length > 0 && unpinnedItems.value.length > 0)

  function setPins(list: string[]) {
    pinnedIds.value = list
    writeStoredList(STORAGE_KEYS.sidebarPins, list)
  }

  /** Sidebar items that are gone: dropped from the pins; the active one moves to the first item left. */
  function forgetItems(removed: readonly string[]) {
    const pins = pinnedIds.value.filter((id) => !removed.includes(id))
    if (pins.length !== pinnedIds.value.length) setPins(pins)
    if (activeItem.value && removed.includes(activeItem.value)) activeItem.value = registry.sortedSidebarItems[0]?.id ?? null
  }
  // The layout follows the registry: items a plugin's clean-up removed are
  // forgotten as they go (the registry knows nothing of the layout).
  watch(
    () => [...registry.sidebarItems.keys()],
    (now, before) => {
      const removed = before.filter((id) => !now.includes(id))
      if (removed.length > 0) forgetItems(removed)
    },
    { flush: 'sync' },
  )

  function setActiveItem(id: string | null) {
    activeItem.value = id
    if (!id) return
    recentIds.value = [id, ...recentIds.value.filter((x) => x !== id)].slice(0, 3)
    writeStoredList(STORAGE_KEYS.sidebarRecent, recentIds.value)
  }

  function pinPlugin(id: string, most = 8) {
    if (pinnedIds.value.includes(id) || pinnedIds.value.length >= most) return
    setPins([...pinnedIds.value, id])
  }
  const unpinPlugin = (id: string) => setPins(pinnedIds.value.filter((x) => x !== id))
  const reorderPins = (list: string[]) => setPins([...list])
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
    activeItem,
    commandPaletteOpen,
    globalSearchOpen,
    shortcutsOpen,
    morePanelOpen,
    sidebarCollapsed,
    pinnedIds,
    recentIds,
    pinnedItems,
    unpinnedItems,
    hasMoreItems,
    forgetItems,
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
