// The actions that change the plugin registry: enabling and disabling,
// removal with or without the plugin's data, importing a package the user
// picks, hot reload, and the development update flow (updates from the native
// update list, rollback, automatic updates). Each reports its outcome as a
// notice and writes the plugin's load state; the rows are the registry
// store's (./store).
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { t } from '@/i18n'
import { dialog, invoke } from '@/native'
import { pluginErrorText } from '@/plugins/nativeErrors'
import type { PluginInfo, PluginUpdateInfo } from '@/native/commands'
import { builtinTable, REAL_BUILTIN_IDS } from '@/plugins/builtinManifests'
import { noteDeclaredPermissions, pluginDeclaredPermissions, requestConsent } from '@/plugins/consent'
import { pluginKind } from '@/plugins/kind'
import { clearPluginKeys } from '@/plugins/pluginKeys'
import { forgetGrants } from '@/plugins/fileAccess'
import { forgetDottedKeys } from '@/plugins/settings'
import { pluginLoader } from '@/plugins/loaderModule'
import { isPluginLoaded, markFailed, markLoading, markOff, markSettled, pluginSignatureStatuses } from './loadState'
import { forgetTrustLevel, isBlocked } from '@/plugins/trust'
import { readStored, STORAGE_KEYS } from '@/services/storage'
import { useAppSettingsStore } from '@/stores/appSettings'
import { useNotificationStore, type NotificationType } from '@/stores/notifications'
import { useShellLayoutStore } from '@/stores/shellLayout'
import { useShellRegistryStore } from '@/stores/shellRegistry'
import { pluginDisplayName } from './names'
import { usePluginStore, type PluginRow } from './store'

export const BLOCKED_PREFIX = 'plugin_blocked:'
export const INVALID_PREFIX = 'plugin_invalid:'

/** Where the trust levels are set, named as the settings show it: "Settings → Privacy → Trust levels". */
export const trustSettingPlace = (): string => [t('settings.title'), t('settings.tabPrivacy'), t('settings.trustLevels')].join(' → ')

const isBuiltin = (id: string) => REAL_BUILTIN_IDS.has(id) || builtinTable.folderOf.has(id)

/** Today as YYYY-MM-DD in local time. */
function today(): string {
  const d = new Date()
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`
}

export const usePluginActions = defineStore('pluginActions', () => {
  const importing = ref(false)
  const checking = ref(false)
  const updatingId = ref<string | null>(null)
  const rollingBackId = ref<string | null>(null)
  const lastCheckedAt = ref<number | null>(null)
  const store = () => usePluginStore()

  const row = (id: string) => store().plugins.find((p) => p.id === id)
  const patch = (id: string, fields: Partial<PluginRow>) => {
    store().plugins = store().plugins.map((p) => (p.id === id ? { ...p, ...fields } : p))
  }
  const notify = (type: NotificationType, title: string, message?: string) =>
    useNotificationStore().push({ type, title, message }, { native: false })

  /**
   * A plugin the trust center blocks is refused with its notice, before
   * anything else is asked or done; answers whether it was refused.
   */
  function refuseIfBlocked(id: string): boolean {
    if (!isBlocked(id)) return false
    notify('warning', t('pluginStore.blockedTitle'), t('pluginStore.blockedMsg', { name: pluginDisplayName(id), place: trustSettingPlace() }))
    return true
  }

  async function enablePlugin(id: string): Promise<void> {
    if (refuseIfBlocked(id)) throw new Error(BLOCKED_PREFIX + id)
    markLoading(id)
    await invoke('enable_plugin', { id }).catch(() => {})
    if (!isBuiltin(id) && !(await store().validatePlugin(id))) {
      const name = pluginDisplayName(id)
      await invoke('disable_plugin', { id }).catch(() => {})
      await invoke('remove_plugin_from_db', { id }).catch(() => {})
      store().dropRows([id])
      notify('error', t('pluginStore.unusableTitle'), t('pluginStore.unusableMsg', { name }))
      throw new Error(INVALID_PREFIX + id)
    }
    patch(id, { enabled: true })
    markSettled(id)
  }

  async function disablePlugin(id: string): Promise<void> {
    await invoke('disable_plugin', { id }).catch(() => {})
    patch(id, { enabled: false })
    markOff(id)
  }

  async function removePlugin(id: string, opts: { purgeData?: boolean } = {}): Promise<void> {
    const name = pluginDisplayName(id)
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
        notify('error', t('pluginStore.purgeFailed'), pluginErrorText(err))
        await invoke('remove_plugin', { id }).catch(() => {})
      }
    } else {
      await invoke('remove_plugin', { id }).catch(() => {})
    }
    // Its data gone, nothing of it stays in the page either: its local keys
    // (storage and setting copies), the folders handed to it, its trust
    // level and its content-gate answers. A package installed later under
    // the same id asks for all of them again.
    if (purged) {
      clearPluginKeys(id)
      forgetDottedKeys(id)
      forgetGrants(id)
      forgetTrustLevel(id)
      await pluginLoader()
        .then((loader) => loader.forgetContentGates(id))
        .catch(() => {})
    }
    store().dropRows([id])
    pluginSignatureStatuses.delete(id)
    pluginDeclaredPermissions.delete(id)
    notify('info', t('pluginStore.removedTitle'), purged ? t('pluginStore.removedPurged', { name }) : t('pluginStore.removedKept', { name }))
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
      if (!quiet) notify('success', t('pluginStore.activeTitle'), t('pluginStore.activeMsg', { name: info.name, version: info.version }))
      return true
    } catch (err) {
      const text = pluginErrorText(err)
      // The blocked and unusable refusals raised their own notices.
      if (text.startsWith(BLOCKED_PREFIX) || text.startsWith(INVALID_PREFIX)) return false
      notify('error', t('pluginStore.loadFailTitle'), t('pluginStore.loadFailMsg', { name: info.name, version: info.version, error: text }))
      return false
    }
  }

  /** The signature of a "com.zelk." package decides whether it is the maker's own. */
  async function importedKind(id: string) {
    if (pluginKind(id, 'verified') !== 'official') return pluginKind(id, undefined)
    try {
      const b = await invoke('read_plugin_bundle', { pluginId: id })
      pluginSignatureStatuses.set(id, b.signatureStatus)
      noteDeclaredPermissions(id, b)
      return pluginKind(id, b.signatureStatus)
    } catch {
      return 'independent'
    }
  }

  /** Installs a package the user picks (no checksum, no attestation) and lists it. */
  async function importPluginFromFile(): Promise<void> {
    if (importing.value) return
    importing.value = true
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
      notify('error', t('pluginStore.importFailed'), pluginErrorText(err))
      return
    } finally {
      importing.value = false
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
      notify('info', t('pluginStore.replacedTitle'), t('pluginStore.replacedMsg', { name: info.name, old: previous.version, new: info.version }))
    }
    // The recorded signature belonged to the code that was just replaced.
    pluginSignatureStatuses.delete(info.id)
    pluginDeclaredPermissions.delete(info.id)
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
    store().plugins = previous ? store().plugins.map((p) => (p.id === info.id ? fresh : p)) : [...store().plugins, fresh]
    markOff(info.id)
    await store().loadPlugins()
    markOff(info.id)

    if ((await importedKind(info.id)) === 'official') return activateImported(info, quiet)
    if (refuseIfBlocked(info.id)) return false
    let activated = false
    await requestConsent({ id: info.id, name: info.name, icon: info.icon }, async () => {
      activated = await activateImported(info, quiet)
    })
    return activated
  }

  /** Asks the native engine, then unloads and loads the plugin again at its listed version. */
  async function reloadPlugin(id: string): Promise<void> {
    const name = row(id)?.name || id
    markLoading(id)
    try {
      await invoke('reload_plugin', { id })
      const version = row(id)?.version
      if (version === undefined) throw new Error(t('pluginPage.notActiveMsg', { id }))
      const loader = await pluginLoader()
      await loader.reloadPlugin(id, version)
      // A blocked plugin is skipped by the loader without an error.
      if (!isPluginLoaded(id)) throw new Error(t('pluginPage.notActiveMsg', { id }))
      markSettled(id)
      notify('success', t('plugin.reloaded'), t('plugin.reloadedMsg', { name }))
    } catch (err) {
      const text = pluginErrorText(err)
      markFailed(id, text)
      notify('error', t('plugin.reloadFailed'), text)
    }
  }

  async function checkPluginUpdates(): Promise<void> {
    if (checking.value) return
    checking.value = true
    try {
      const answers = await Promise.all(
        store().plugins.map((p) =>
          invoke('check_plugin_update', { pluginId: p.id }).then(
            (u) => [p.id, u] as const,
            () => [p.id, null] as const,
          ),
        ),
      )
      for (const [id, u] of answers) if (u) patch(id, { hasUpdate: true, newVersion: u.latestVersion, changelog: u.changelog ?? '' })
      lastCheckedAt.value = Date.now()
      const n = store().plugins.filter((p) => p.hasUpdate).length
      if (n > 0) useNotificationStore().push({ type: 'info', title: t('pluginStore.updatesTitle'), message: t('pluginStore.updatesMsg', { n }) })
    } finally {
      checking.value = false
    }
  }

  /** The permissions the installed package of a plugin asks for, or null when it cannot be read. */
  async function bundlePermissions(id: string): Promise<string[] | null> {
    try {
      const b = await invoke('read_plugin_bundle', { pluginId: id })
      noteDeclaredPermissions(id, b)
      return [...b.permissions]
    } catch {
      return null
    }
  }

  /** Installs the development update of a row; the running code stays until the plugin is loaded again. */
  async function updatePlugin(id: string): Promise<void> {
    const r = row(id)
    if (!r?.hasUpdate || !r.newVersion) return
    updatingId.value = id
    markLoading(id)
    const updateInfo: PluginUpdateInfo = {
      latestVersion: r.newVersion,
      changelog: r.changelog || '',
      downloadUrl: `bundled://${id}-${r.newVersion}.zip`,
      releaseDate: today(),
    }
    try {
      const before = r.enabled ? await bundlePermissions(id) : null
      const info = await invoke('update_plugin', { pluginId: id, updateInfo })
      // An enabled plugin would run the new version's added permissions at its
      // next load: they are asked for now, and a "no" puts the old version back.
      const added = before ? ((await bundlePermissions(id)) ?? []).filter((p) => !before.includes(p)) : []
      if (added.length > 0) {
        const yes = await dialog.ask(t('marketplace.addedPerms', { version: info.version, perms: added.join('\n• ') }), {
          title: t('marketplace.addedPermsTitle'),
          kind: 'warning',
          okLabel: t('marketplace.update'),
          cancelLabel: t('common.cancel'),
        })
        if (!yes) {
          const back = await invoke('rollback_plugin', { pluginId: id })
          patch(id, { version: back.version, hasBackup: false })
          markSettled(id)
          notify('info', t('pluginStore.updateFailed'), t('marketplace.updateCancelled'))
          return
        }
      }
      patch(id, { version: info.version, hasUpdate: false, newVersion: '', changelog: '', hasBackup: true })
      markSettled(id)
      notify('success', t('pluginStore.updatedTitle'), t('pluginStore.updatedMsg', { name: r.name || id, version: info.version }))
    } catch (err) {
      const text = pluginErrorText(err)
      markFailed(id, text)
      notify('error', t('pluginStore.updateFailed'), text)
    } finally {
      updatingId.value = null
    }
  }

  async function rollbackPlugin(id: string): Promise<void> {
    const name = row(id)?.name || id
    rollingBackId.value = id
    markLoading(id)
    try {
      const info = await invoke('rollback_plugin', { pluginId: id })
      patch(id, { version: info.version, hasUpdate: false, hasBackup: false })
      markSettled(id)
      notify('success', t('pluginStore.rollbackOk'), t('pluginStore.rollbackMsg', { name, version: info.version }))
    } catch (err) {
      const text = pluginErrorText(err)
      markFailed(id, text)
      notify('error', t('pluginStore.rollbackFailed'), text)
    } finally {
      rollingBackId.value = null
    }
  }

  async function autoUpdateAll(): Promise<void> {
    await checkPluginUpdates()
    for (const p of store().plugins.filter((r) => r.hasUpdate)) await updatePlugin(p.id)
  }

  return {
    importing,
    checking,
    updatingId,
    rollingBackId,
    lastCheckedAt,
    refuseIfBlocked,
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
})

/** With automatic updates on: checks and installs the plugin updates once the page is next idle (after the start). */
export async function autoUpdateAfterStart(): Promise<void> {
  if (readStored(STORAGE_KEYS.pluginAutoUpdate) !== 'true') return
  console.info('[PluginLoader]', '🔄 Auto-update enabled — checking for plugin updates...')
  await (await pluginLoader()).nextIdle()
  await usePluginActions().autoUpdateAll()
}
