// Runs a development-marketplace package's entry against the real plugin
// context of an installed plugin (an empty permission list) over the browser
// mock: what it registers lands in the shell registry, its notices in the
// notification store.
import { vi } from 'vitest'
import { currentLanguage } from '@/i18n'
import { createPluginContext } from '@/plugins/context'
import type { PluginDefinition } from '@/plugins/loader'
import { useNotificationStore } from '@/stores/notifications'
import { useShellRegistryStore } from '@/stores/shellRegistry'
import { freshBackend } from '../plugins/support'

type Exported = { __ZELK_PLUGIN_EXPORT__?: unknown }

/** Imports the entry module again and takes the definition it hands over. */
export async function definitionOf(load: () => Promise<unknown>): Promise<PluginDefinition> {
  vi.resetModules()
  delete (globalThis as Exported).__ZELK_PLUGIN_EXPORT__
  await load()
  const def = (globalThis as Exported).__ZELK_PLUGIN_EXPORT__ as PluginDefinition | undefined
  if (!def || typeof def.setup !== 'function') throw new Error('the entry handed over no definition')
  return def
}

/**
 * Sets the package up as the loader would for an installed plugin, in one
 * interface language, on a fresh backend and local storage with the given
 * entries.
 */
export async function setUp(id: string, version: string, load: () => Promise<unknown>, lang: 'vi' | 'en', stored: Record<string, string> = {}) {
  await freshBackend()
  for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v)
  currentLanguage.value = lang
  const def = await definitionOf(load)
  await def.setup(createPluginContext(id, version, def.settingsSchema ?? null, []))
  const registry = useShellRegistryStore()
  const notices = useNotificationStore()
  return {
    view: () => registry.sidebarItems.get(`${id}:main`),
    command: (cmd: string) => registry.allCommands.find((c) => c.key === `${id}:${cmd}`),
    lastNotice: () => notices.notifications[0],
  }
}
