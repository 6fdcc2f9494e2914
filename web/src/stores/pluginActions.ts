// The registry store's actions that change the registry: enabling and
// disabling, removal with or without the plugin's data, importing a package
// the user picks, hot reload, and the development update flow (updates from
// the native update list, rollback, automatic updates). Each reports its
// outcome as a notice.
import type { Ref } from 'vue'
import { t } from '@/i18n'
import { dialog, errorText, invoke } from '@/native'
import type { PluginInfo, PluginUpdateInfo } from '@/native/commands'
import { builtinTable, REAL_BUILTIN_IDS } from '@/plugins/builtinManifests'
import { requestConsent } from '@/plugins/consent'
import { pluginKind } from '@/plugins/kind'
import { pluginLoader, pluginSignatureStatuses } from '@/plugins/loadState'
import { isBlocked } from '@/plugins/trust'
import { useAppSettingsStore } from './appSettings'
import { useNotificationStore, type NotificationType } from './notifications'
import { useShellLayoutStore } from './shellLayout'
import { useShellRegistryStore } from './shellRegistry'
import type { PluginRow, PluginState } from './plugins'

/** The store's state and listing operations that the actions work on. */
export interface RegistryState {
  plugins: Ref<PluginRow[]>
  importing: Ref<boolean>
  checking: Ref<boolean>
  updatingId: Ref<string | null>
  rollingBackId: Ref<string | null>
  lastCheckedAt: Ref<number | null>
  setState: (id: string, state: PluginState, error?: string) => void
  dropRows: (ids: string[]) => void
  loadPlugins: () => Promise<void>
  validatePlugin: (id: string) => Promise<boolean>
}

export const BLOCKED_PREFIX = 'plugin_blocked:'
export const INVALID_PREFIX = 'plugin_invalid:'

/** The name removal notices use: the last "."-separated part of the id. */
export const shortName = (id: string): string => id.slice(id.lastIndexOf('.') + 1)

const isBuiltin = (id: string) => REAL_BUILTIN_IDS.has(id) || builtinTable.folderOf.has(id)

/** Today as YYYY-MM-DD in local time. */
function today(): string {
  const d = new Date()
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`
}

export function registryActions(s: RegistryState) {
  const row = (id: string) => s.plugins.value.find((p) => p.id === id)
  const patch = (id: string, fields: Partial<PluginRow>) => {
    s.plugins.value = s.plugins.value.map((p) => (p.id === id ? { ...p, ...fields } : p))
  }
  const notify = (type: NotificationType, title: string, message?: string) =>
    useNotificationStore().push({ type, title, message }, { native: false })

  async function enablePlugin(id: string): Promise<void> {
    if (isBlocked(id)) {
      notify('warning', t('ps.blockedTitle'), t('ps.blockedMsg', { id }))
      throw new Error(BLOCKED_PREFIX + id)
    }
    s.setState(id, 'loading')
    await invoke('enable_plugin', { id }).catch(() => {})
    if (!isBuiltin(id) && !(await s.validatePlugin(id))) {
      await invoke('disable_plugin', { id }).catch(() => {})
      await invoke('remove_plugin_from_db', { id }).catch(() => {})
      s.dropRows([id])
      notify('error', t('ps.unusableTitle'), t('ps.unusableMsg', { id }))
      throw new Error(INVALID_PREFIX + id)
    }
    patch(id, { enabled: true })
    s.setState(id, 'ready')
  }

  async function disablePlugin(id: string): Promise<void> {
    await invoke('disable_plugin', { id }).catch(() => {})
    patch(id, { enabled: false })
    s.setState(id, 'disabled')
  }

  async function removePlugin(id: string, opts: { purgeData?: boolean } = {}): Promise<void> {
    await pluginLoader()
      .then((loader) => loader.unloadPlugin(id))
      .catch(() => {})
    const { forgetSandboxSnapshot } = await import('@/plugins/sandbox/snapshot')
    forgetSandboxSnapshot(id)
    let purged = false
    if (opts.purgeData) {
      try {
        await invoke('remove_plugin_with_data', { id })
        purged = true
      } catch (err) {
        notify('error', t('ps.purgeFailed'), errorText(err))
        await invoke('remove_plugin', { id }).catch(() => {})
      }
    } else {
      await invoke('remove_plugin', { id }).catch(() => {})
    }
    s.dropRows([id])
    pluginSignatureStatuses.delete(id)
    const name = shortName(id)
    notify('info', t('ps.removedTitle'), purged ? t('ps.removedPurged', { name }) : t('ps.removedKept', { name }))
  }

  /** Pins the plugin's sidebar items when the sidebar has pins, up to the pin limit. */
  function pinSidebarItems(id: string): void {
    const layout = useShellLayoutStore()
    if (layout.pinnedIds.length === 0) return
    const most = useAppSettingsStore().settings.sidebarMaxPins
    for (const key of useShellRegistryStore().sidebarItems.keys()) if (key.startsWith(`${id}:`)) layout.pinPlugin(key, most)
  }

  /** Enables and loads a just-installed plugin, and says how that went. */
  async function activateImported(info: PluginInfo, quiet = false): Promise<boolean> {
    try {
      await enablePlugin(info.id)
      await (await pluginLoader()).loadPlugin(info.id, info.version)
      pinSidebarItems(info.id)
      if (!quiet) notify('success', t('ps.activeTitle'), t('ps.activeMsg', { name: info.name, version: info.version }))
      return true
    } catch (err) {
      const text = errorText(err)
      // The blocked and unusable refusals raised their own notices.
      if (text.startsWith(BLOCKED_PREFIX) || text.startsWith(INVALID_PREFIX)) return false
      notify('error', t('ps.loadFailTitle'), t('ps.loadFailMsg', { name: info.name, version: info.version, error: text }))
      return false
    }
  }

  /** The signature of a "com.zelk." package decides whether it is the maker's own. */
  async function importedKind(id: string) {
    if (pluginKind(id, 'verified') !== 'official') return pluginKind(id, undefined)
    try {
      const b = await invoke('read_plugin_bundle', { pluginId: id })
      pluginSignatureStatuses.set(id, b.signatureStatus)
      return pluginKind(id, b.signatureStatus)
    } catch {
      return 'independent'
    }
  }

  /** Installs a package the user picks (no checksum, no attestation) and lists it. */
  async function importPluginFromFile(): Promise<void> {
    if (s.importing.value) return
    s.importing.value = true
    let info: PluginInfo
    try {
      const picked = await dialog.open({
        title: t('plugin.importTitle'),
        filters: [{ name: 'Zelk Plugin', extensions: ['zip'] }],
        multiple: false,
        directory: false,
      })
      const zipPath = Array.isArray(picked) ? picked[0] : picked
      if (!zipPath) return
      info = await invoke('install_plugin_from_zip', { zipPath })
    } catch (err) {
      notify('error', t('ps.importFailed'), errorText(err))
      return
    } finally {
      s.importing.value = false
    }

    await adoptInstalledPackage(info)
  }

  /**
   * Lists a plugin the native installer just installed (disabled). A package
   * that replaces a listed plugin says which version replaced which and stops
   * the old code. An independent plugin is enabled only after the user agreed
   * to its permissions; the maker's verified plugins are enabled at once.
   * Answers whether the plugin was enabled and loaded; `quiet` leaves the
   * success notice to the caller.
   */
  async function adoptInstalledPackage(info: PluginInfo, quiet = false): Promise<boolean> {
    const previous = row(info.id)
    if (previous) {
      await pluginLoader()
        .then((loader) => loader.unloadPlugin(info.id))
        .catch((err) => console.error(`[PluginStore] unload of replaced "${info.id}" failed:`, err))
      notify('info', t('ps.replacedTitle'), t('ps.replacedMsg', { name: info.name, old: previous.version, new: info.version }))
    }
    // The recorded signature belonged to the code that was just replaced.
    pluginSignatureStatuses.delete(info.id)
    const fresh: PluginRow = {
      id: info.id,
      name: info.name,
      version: info.version,
      icon: info.icon,
      description: info.description,
      enabled: false,
      installed_at: previous?.installed_at ?? new Date().toISOString(),
      has_update: false,
      new_version: null,
      hasUpdate: false,
      newVersion: '',
      changelog: '',
      hasBackup: previous?.hasBackup ?? false,
    }
    s.plugins.value = previous ? s.plugins.value.map((p) => (p.id === info.id ? fresh : p)) : [...s.plugins.value, fresh]
    s.setState(info.id, 'disabled')
    await s.loadPlugins()
    s.setState(info.id, 'disabled')

    if ((await importedKind(info.id)) === 'official') return activateImported(info, quiet)
    let activated = false
    await requestConsent({ id: info.id, name: info.name, icon: info.icon }, async () => {
      activated = await activateImported(info, quiet)
    })
    return activated
  }

  /** Asks the native engine, then unloads and loads the plugin again at its listed version. */
  async function reloadPlugin(id: string): Promise<void> {
    const name = row(id)?.name || id
    s.setState(id, 'loading')
    try {
      await invoke('reload_plugin', { id })
      const version = row(id)?.version
      if (version === undefined) throw new Error(t('dpv.notActiveMsg', { id }))
      const loader = await pluginLoader()
      await loader.reloadPlugin(id, version)
      // A blocked plugin is skipped by the loader without an error.
      if (!loader.isLoaded(id)) throw new Error(t('dpv.notActiveMsg', { id }))
      s.setState(id, 'ready')
      notify('success', t('plugin.reloaded'), t('plugin.reloadedMsg', { name }))
    } catch (err) {
      const text = errorText(err)
      s.setState(id, 'error', text)
      notify('error', t('plugin.reloadFailed'), text)
    }
  }

  async function checkPluginUpdates(): Promise<void> {
    if (s.checking.value) return
    s.checking.value = true
    try {
      const answers = await Promise.all(
        s.plugins.value.map((p) =>
          invoke('check_plugin_update', { pluginId: p.id }).then(
            (u) => [p.id, u] as const,
            () => [p.id, null] as const,
          ),
        ),
      )
      for (const [id, u] of answers) if (u) patch(id, { hasUpdate: true, newVersion: u.latestVersion, changelog: u.changelog ?? '' })
      s.lastCheckedAt.value = Date.now()
      const n = s.plugins.value.filter((p) => p.hasUpdate).length
      if (n > 0) useNotificationStore().push({ type: 'info', title: t('ps.updatesTitle'), message: t('ps.updatesMsg', { n }) })
    } finally {
      s.checking.value = false
    }
  }

  /** Installs the development update of a row; the running code stays until the plugin is loaded again. */
  async function updatePlugin(id: string): Promise<void> {
    const r = row(id)
    if (!r?.hasUpdate || !r.newVersion) return
    s.updatingId.value = id
    s.setState(id, 'loading')
    const updateInfo: PluginUpdateInfo = {
      latestVersion: r.newVersion,
      changelog: r.changelog || '',
      downloadUrl: `bundled://${id}-${r.newVersion}.zip`,
      releaseDate: today(),
    }
    try {
      const info = await invoke('update_plugin', { pluginId: id, updateInfo })
      patch(id, { version: info.version, hasUpdate: false, newVersion: '', changelog: '', hasBackup: true })
      s.setState(id, 'ready')
      notify('success', t('ps.updatedTitle'), t('ps.updatedMsg', { name: r.name || id, version: info.version }))
    } catch (err) {
      const text = errorText(err)
      s.setState(id, 'error', text)
      notify('error', t('ps.updateFailed'), text)
    } finally {
      s.updatingId.value = null
    }
  }

  async function rollbackPlugin(id: string): Promise<void> {
    const name = row(id)?.name || id
    s.rollingBackId.value = id
    s.setState(id, 'loading')
    try {
      const info = await invoke('rollback_plugin', { pluginId: id })
      patch(id, { version: info.version, hasUpdate: false, hasBackup: false })
      s.setState(id, 'ready')
      notify('success', t('ps.rollbackOk'), t('ps.rollbackMsg', { name, version: info.version }))
    } catch (err) {
      const text = errorText(err)
      s.setState(id, 'error', text)
      notify('error', t('ps.rollbackFailed'), text)
    } finally {
      s.rollingBackId.value = null
    }
  }

  async function autoUpdateAll(): Promise<void> {
    await checkPluginUpdates()
    for (const p of s.plugins.value.filter((r) => r.hasUpdate)) await updatePlugin(p.id)
  }

  return {
    enablePlugin,
    disablePlugin,
    removePlugin,
    importPluginFromFile,
    adoptInstalledPackage,
    reloadPlugin,
    checkPluginUpdates,
    updatePlugin,
    rollbackPlugin,
    autoUpdateAll,
  }
}
