// The plugin marketplace client: the catalogue (kept for an hour, with an
// offline copy), an entry's details, the update check of installed plugins,
// and installing or updating a package. A package is downloaded over HTTPS
// into the cache folder and handed to the native installer with the checksum
// and the maker's attestation the catalogue gave; the installer verifies
// both. A new install is listed disabled and enabled only after the consent
// dialog (the maker's verified plugins at once); an update that adds
// permissions asks first, and keeps the plugin on or off as the user left it.
// The downloaded file is always removed afterwards.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { t } from '@/i18n'
import { app, can, dialog, fs, invoke, path } from '@/native'
import { pluginErrorText } from '@/plugins/nativeErrors'
import type { Attestation, PluginInfo } from '@/native/commands'
import { pluginLoader } from '@/plugins/loaderModule'
import { snapshotIfStale } from '@/services/backups'
import { CLOUD_API_BASE } from '@/services/cloud/client'
import { STORAGE_KEYS, readStored, writeStored } from '@/services/storage'
import { useNotificationStore } from '@/stores/notifications'
import { pluginDisplayName } from '@/plugins/registry/names'
import { usePluginStore } from '@/plugins/registry/store'
import { usePluginActions } from '@/plugins/registry/actions'

/** The marketplace's API base: the cloud service's own (a build setting). */
export const MARKETPLACE_BASE = CLOUD_API_BASE

/**
 * The base the catalogue is asked at: a test build's loopback stand-in when
 * the program hands one to the page (https on 127.0.0.1 with a port, nothing
 * else is taken), otherwise the marketplace's own.
 */
export function marketplaceBase(given: unknown = typeof window === 'undefined' ? undefined : window.__ZELK_NATIVE__?.marketplaceBase): string {
  if (typeof given !== 'string') return MARKETPLACE_BASE
  try {
    const u = new URL(given)
    const loopback = u.protocol === 'https:' && u.hostname === '127.0.0.1' && u.port !== '' && !u.username && !u.password && !u.search && !u.hash
    return loopback ? given.replace(/\/+$/, '') : MARKETPLACE_BASE
  } catch {
    return MARKETPLACE_BASE
  }
}
/** A catalogue fetched without a query is kept this long. */
export const CATALOG_TTL_MS = 3_600_000
/** The folder of the application cache that downloads go to. */
export const DOWNLOAD_DIR = 'plugin-downloads'
/** Label and age of the database backup taken before an update. */
export const UPDATE_BACKUP_LABEL = 'cap-nhat-plugin'
const UPDATE_BACKUP_HOURS = 1
/** The start-up update check runs this long after start. */
export const STARTUP_CHECK_DELAY_MS = 90_000
const TIMEOUT = { catalogue: 8000, details: 8000, updates: 10000, package: 60000 } as const

export interface VersionHistoryEntry {
  version: string
  is_stable?: boolean
  created_at?: string
  changelog?: string
}

/** A catalogue entry, as the marketplace answers it (fields the interface reads). */
export interface MarketEntry {
  id: string
  name: string
  version: string
  description?: string
  long_description?: string
  author?: string
  icon?: string
  thumbnail?: string
  tags?: string[]
  installs?: number
  rating?: number
  rating_count?: number
  min_app_version?: string
  screenshots?: string[]
  version_history?: VersionHistoryEntry[]
  official?: boolean
  third_party_content?: boolean
  download_url?: string
  sha256?: string
  attestation?: Attestation | null
}

export interface MarketUpdate {
  id: string
  latest_version: string
  download_url?: string
  sha256?: string
  attestation?: Attestation | null
}

export interface CatalogCache {
  data: MarketEntry[]
  at: number
}

/**
 * The download's file name from the server's id: only A-Z a-z 0-9 . _ -, no
 * leading dot, at most 100 characters ("plugin" when nothing is left).
 */
export function safeDownloadName(name: string): string {
  const kept = name
    .replace(/[^A-Za-z0-9._-]/g, '')
    .replace(/^\.+/, '')
    .slice(0, 100)
  return kept === '' ? 'plugin' : kept
}

/**
 * Whether a catalogue request can be skipped: no force, no query, and the
 * list held is the whole catalogue (not a search's answer), younger than an
 * hour. A list a search left is asked again, so clearing the search box
 * brings the whole catalogue back.
 */
export function catalogueIsFresh(o: { force: boolean; query: string; count: number; lastFetched: number; now: number; heldQuery: string }): boolean {
  return !o.force && o.query === '' && o.heldQuery === '' && o.count > 0 && o.now - o.lastFetched < CATALOG_TTL_MS
}

export function isHttpsUrl(url: string): boolean {
  try {
    return new URL(url).protocol === 'https:'
  } catch {
    return false
  }
}

/** The list of a catalogue answer: its `data`, or the body itself when it is a list. */
export function catalogueEntries(body: unknown): MarketEntry[] {
  const list = Array.isArray(body) ? body : (body as { data?: unknown } | null)?.data
  if (!Array.isArray(list)) throw new Error(t('marketplace.badResponse'))
  return list.filter((e): e is MarketEntry => typeof e === 'object' && e !== null && typeof (e as MarketEntry).id === 'string')
}

/** The update check's answer by id; an answer without `updates` has none. */
export function updatesById(body: unknown): Record<string, MarketUpdate> {
  const list = (body as { updates?: unknown } | null)?.updates
  const out: Record<string, MarketUpdate> = {}
  if (!Array.isArray(list)) return out
  for (const u of list) if (u && typeof u === 'object' && typeof (u as MarketUpdate).id === 'string') out[(u as MarketUpdate).id] = u as MarketUpdate
  return out
}

export function readCatalogCache(): CatalogCache | null {
  try {
    const v = JSON.parse(readStored(STORAGE_KEYS.marketplaceCatalog) ?? 'null') as Partial<CatalogCache> | null
    if (!v || !Array.isArray(v.data) || typeof v.at !== 'number') return null
    return { data: v.data, at: v.at }
  } catch {
    return null
  }
}

async function requestJson(url: string, ms: number, init: RequestInit = {}): Promise<unknown> {
  const res = await fetch(url, { ...init, signal: AbortSignal.timeout(ms) })
  if (!res.ok) throw new Error(`HTTP ${res.status}`)
  return res.json()
}

let appVersion: Promise<string> | null = null
/** The running version, read once per run (empty when unavailable). */
function runningVersion(): Promise<string> {
  appVersion ??= app.getVersion().then(
    (v) => (typeof v === 'string' ? v : ''),
    () => '',
  )
  return appVersion
}

export interface DownloadOptions {
  sha256?: string
  attestation?: Attestation | null
  /** An update: ask before added permissions, and reload the running plugin. */
  reload?: boolean
}

export const useMarketplaceStore = defineStore('marketplace', () => {
  const plugins = ref<MarketEntry[]>([])
  const loading = ref(false)
  const error = ref<string | null>(null)
  const lastFetched = ref(0)
  const offlineCachedAt = ref<number | null>(null)
  /** The query whose answer `plugins` holds ('' for the whole catalogue or its offline copy). */
  let heldQuery = ''
  /** The number of the latest catalogue request: only its answer is shown (typing asks once per key, answers may cross). */
  let latestRequest = 0
  const availableUpdates = ref<Record<string, MarketUpdate>>({})
  const checkingUpdates = ref(false)
  const installingId = ref<string | null>(null)
  const updatingId = ref<string | null>(null)

  const updateList = computed(() => Object.values(availableUpdates.value))
  const hasUpdates = computed(() => updateList.value.length > 0)

  const notify = (type: 'info' | 'success' | 'error', title: string, message?: string, action?: { label: string; handler: () => void }) =>
    useNotificationStore().push({ type, title, message, pluginId: 'system', action }, { native: false })

  async function fetchPlugins(query = '', force = false): Promise<void> {
    if (catalogueIsFresh({ force, query, count: plugins.value.length, lastFetched: lastFetched.value, now: Date.now(), heldQuery })) return
    const mine = ++latestRequest
    loading.value = true
    error.value = null
    try {
      const version = await runningVersion()
      const params = new URLSearchParams()
      if (query) params.set('q', query)
      params.set('limit', '50')
      if (version) params.set('app', version)
      const entries = catalogueEntries(await requestJson(`${marketplaceBase()}/plugins?${params}`, TIMEOUT.catalogue))
      if (mine !== latestRequest) return
      plugins.value = entries
      heldQuery = query
      lastFetched.value = Date.now()
      offlineCachedAt.value = null
      if (!query) writeStored(STORAGE_KEYS.marketplaceCatalog, JSON.stringify({ data: entries, at: Date.now() } satisfies CatalogCache))
    } catch (err) {
      console.warn('[Marketplace] API unreachable:', err)
      if (mine !== latestRequest) return
      error.value = t('marketplace.offline')
      if (plugins.value.length === 0 && !query) {
        const cache = readCatalogCache()
        if (cache) {
          plugins.value = cache.data
          heldQuery = ''
          offlineCachedAt.value = cache.at
        }
      }
    } finally {
      if (mine === latestRequest) loading.value = false
    }
  }

  async function fetchPluginDetail(id: string): Promise<MarketEntry | null> {
    try {
      const version = await runningVersion()
      const q = version ? `?app=${encodeURIComponent(version)}` : ''
      const body = await requestJson(`${marketplaceBase()}/plugins/${encodeURIComponent(id)}${q}`, TIMEOUT.details)
      const entry = (body as { data?: unknown } | null)?.data ?? body
      return entry && typeof entry === 'object' ? (entry as MarketEntry) : null
    } catch (err) {
      console.warn('[Marketplace] fetchPluginDetail failed:', err)
      return null
    }
  }

  async function checkPluginUpdates(installed: { id: string; version: string }[]): Promise<void> {
    if (checkingUpdates.value || installed.length === 0) return
    checkingUpdates.value = true
    try {
      const version = await runningVersion()
      const body = await requestJson(`${marketplaceBase()}/plugins/check-updates`, TIMEOUT.updates, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ plugins: installed.map(({ id, version }) => ({ id, version })), ...(version ? { app_version: version } : {}) }),
      })
      availableUpdates.value = updatesById(body)
      const list = updateList.value
      if (list.length > 0)
        notify('info', t('marketplace.updatesTitle', { n: list.length }), list.map((u) => `${pluginDisplayName(u.id)} → v${u.latest_version}`).join(', '), {
          label: t('marketplace.viewNow'),
          handler: () => {
            window.location.hash = '#/settings?tab=plugins'
          },
        })
    } catch (err) {
      console.warn('[Marketplace] update check failed:', err)
    } finally {
      checkingUpdates.value = false
    }
  }

  /** Downloads the package, installs it natively and lists, enables or reloads it. */
  async function downloadAndInstallPlugin(url: string, name: string, o: DownloadOptions = {}): Promise<PluginInfo> {
    if (!can('pluginPackages')) throw new Error(t('marketplace.desktopOnly'))
    if (!o.sha256) throw new Error(t('marketplace.noSha'))
    if (!isHttpsUrl(url)) throw new Error(t('marketplace.httpsOnly'))
    // A redirect must not lead the download off HTTPS either.
    const res = await fetch(url, { signal: AbortSignal.timeout(TIMEOUT.package) })
    if (res.url && !isHttpsUrl(res.url)) throw new Error(t('marketplace.httpsOnly'))
    if (!res.ok) throw new Error(t('marketplace.downloadFailed', { status: res.status }))
    const bytes = new Uint8Array(await res.arrayBuffer())

    const dir = await path.join(await path.appCacheDir(), DOWNLOAD_DIR)
    await fs.mkdir(dir, true)
    const file = await path.join(dir, `${safeDownloadName(name)}-${Date.now()}.zip`)
    let info: PluginInfo
    try {
      await fs.writeFile(file, bytes)
      if (o.reload) {
        const seen = await invoke('inspect_plugin_zip', { zipPath: file })
        if (seen.addedPermissions.length > 0) {
          const yes = await dialog.ask(t('marketplace.addedPerms', { version: seen.version, perms: seen.addedPermissions.join('\n• ') }), {
            title: t('marketplace.addedPermsTitle'),
            kind: 'warning',
            okLabel: t('marketplace.update'),
            cancelLabel: t('common.cancel'),
          })
          if (!yes) throw new Error(t('marketplace.updateCancelled'))
        }
      }
      info = await invoke('install_plugin_from_zip', { zipPath: file, expectedSha256: o.sha256, attestation: o.attestation ?? null })
    } finally {
      await fs.remove(file).catch(() => {})
    }

    const registry = usePluginActions()
    if (o.reload) return applyUpdate(info)
    const activated = await registry.adoptInstalledPackage(info, true)
    return { ...info, enabled: activated }
  }

  /**
   * An installed update keeps the state the user chose: a plugin that was on
   * runs the new code (unloaded and loaded again), one that was off stays off
   * and unloaded, its row only taking the new version.
   */
  async function applyUpdate(info: PluginInfo): Promise<PluginInfo> {
    const store = usePluginStore()
    const wasOn = store.plugins.find((p) => p.id === info.id)?.enabled === true
    store.plugins = store.plugins.map((p) => (p.id === info.id ? { ...p, version: info.version } : p))
    if (!wasOn) return { ...info, enabled: false }
    await (await pluginLoader()).reloadPlugin(info.id, info.version)
    return { ...info, enabled: true }
  }

  async function installPlugin(entry: MarketEntry): Promise<void> {
    if (installingId.value || !entry.download_url) return
    installingId.value = entry.id
    try {
      const info = await downloadAndInstallPlugin(entry.download_url, entry.id, { sha256: entry.sha256, attestation: entry.attestation })
      notify('success', t('marketplace.installed', { name: info.name }), t(info.enabled ? 'marketplace.activated' : 'marketplace.installedOff', { version: info.version }))
    } catch (err) {
      notify('error', t('marketplace.installFailed', { name: entry.name || entry.id }), pluginErrorText(err))
    } finally {
      installingId.value = null
    }
  }

  async function updatePlugin(id: string): Promise<void> {
    const u = availableUpdates.value[id]
    if (!u?.download_url || updatingId.value) return
    updatingId.value = id
    try {
      await snapshotIfStale(UPDATE_BACKUP_LABEL, UPDATE_BACKUP_HOURS)
      const info = await downloadAndInstallPlugin(u.download_url, `${id}-update`, { sha256: u.sha256, attestation: u.attestation, reload: true })
      const rest = { ...availableUpdates.value }
      delete rest[id]
      availableUpdates.value = rest
      notify('success', t('marketplace.updated', { name: info.name || pluginDisplayName(id) }), `v${info.version}`)
    } catch (err) {
      notify('error', t('marketplace.updateFailed', { name: pluginDisplayName(id) }), pluginErrorText(err))
    } finally {
      updatingId.value = null
    }
  }

  async function updateAllPlugins(): Promise<void> {
    for (const id of Object.keys(availableUpdates.value)) await updatePlugin(id)
  }

  return {
    plugins,
    loading,
    error,
    lastFetched,
    offlineCachedAt,
    availableUpdates,
    checkingUpdates,
    installingId,
    updatingId,
    hasUpdates,
    updateList,
    fetchPlugins,
    fetchPluginDetail,
    checkPluginUpdates,
    downloadAndInstallPlugin,
    installPlugin,
    updatePlugin,
    updateAllPlugins,
  }
})

/** The start-up check: once, 90 s after start, with every registry row's id and version. Answers a stop function. */
export function scheduleMarketplaceUpdateCheck(): () => void {
  const timer = setTimeout(() => {
    const rows = usePluginStore().plugins.map((p) => ({ id: p.id, version: p.version }))
    void useMarketplaceStore().checkPluginUpdates(rows)
  }, STARTUP_CHECK_DELAY_MS)
  return () => clearTimeout(timer)
}
