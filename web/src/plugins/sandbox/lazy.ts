// Start on first use and stop when idle, for sandboxed plugins. A plugin with
// a usable snapshot of what it registered last time (and no background work)
// is not started at all: stand-ins ("proxies") take the place of its sidebar
// items, settings pages, commands, search provider and link types, and the
// first use of any of them starts ("wakes") the plugin. A running plugin that
// sits idle past the chosen limit is asked whether it may go, then stopped
// and replaced by the same proxies.
import { defineComponent, h, markRaw, toRaw, type Component } from 'vue'
import { currentLanguage, t } from '@/i18n'
import { errorText } from '@/native'
import { getLinkType, linkTypes, PLUGIN_LINK_NAME, pluginLinkTypeName, unregisterLinkTypesOf } from '@/services/links/linkTypes'
import { createLogger } from '@/services/logger'
import { useShellRegistryStore, type SearchResult } from '@/stores/shellRegistry'
import { createPluginContext, type PluginContext } from '../context'
import {
  markSandboxWoken,
  requestSandbox,
  runningSandboxIds,
  sandboxStart,
  sandboxStatus,
  startSandbox,
  stopSandbox,
  type SandboxStartOptions,
} from './host'
import { setSleepers } from './frames'
import LazySurface from './LazySurface.vue'
import {
  decideLazy,
  identityKey,
  idleLimitMs,
  isSearchableQuery,
  lazyStartEnabled,
  probeAllows,
  readSnapshot,
  type SandboxSnapshot,
} from './snapshot'

const log = createLogger('sandbox-lazy')

export const SWEEP_EVERY_MS = 60_000
export const UNLOAD_ASK_MS = 5_000
export const SEARCH_WAKE_MS = 4_000
const FALLBACK_ICON = 'lucide:Puzzle'

type Reason = 'user' | 'search'

/** What stands in for a plugin that is not running: its start options, snapshot and the proxies it registered. */
interface Stub {
  options: SandboxStartOptions
  snapshot: SandboxSnapshot
  ctx: PluginContext
  /** Each proxy as stored in its registry (registry key → the stored object), to tell it from the plugin's own later. */
  sidebar: Map<string, object>
  settings: Map<string, object>
  commands: Map<string, object>
  search: object | null
  linkTypes: Map<string, object>
}

const stubs = new Map<string, Stub>()
const wakes = new Map<string, Promise<void>>()
const deepSearch = new Set<string>()
let sweepTimer: ReturnType<typeof setInterval> | null = null
const sweeping = new Set<string>()

export const isSandboxStubbed = (id: string): boolean => stubs.has(id)

// Lets the host's stop drop a stub or put its proxies back, and a surface wake
// its plugin.
setSleepers({
  has: (id) => stubs.has(id),
  drop: (id) => void stubs.delete(id),
  restore: (id) => {
    const stub = stubs.get(id)
    if (stub) restoreProxies(stub)
  },
  wake: (id, reason) => wakeSandbox(id, reason),
})

const currentKey = (opts: SandboxStartOptions): string => identityKey(opts, currentLanguage.value)

/** The view a proxy shows: a spinner while the plugin wakes, then the plugin's own surface. */
function lazyView(pluginId: string, surface: string): Component {
  return markRaw(defineComponent({ name: 'PluginSandboxLazySurface', setup: () => () => h(LazySurface, { pluginId, surface }) }))
}

function withLimit<T>(p: Promise<T>, ms: number): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(t('pluginApi.thePluginDid'))), ms)
    p.then(
      (v) => {
        clearTimeout(timer)
        resolve(v)
      },
      (e: unknown) => {
        clearTimeout(timer)
        reject(e instanceof Error ? e : new Error(errorText(e)))
      },
    )
  })
}

function wakeFailed(stub: Stub, err: unknown): void {
  log.warn(`[sandbox:${stub.options.id}] wake failed:`, errorText(err))
  stub.ctx.notify({ type: 'error', title: t('pluginPage.loadFailed'), message: errorText(err) })
}

// ---- proxies --------------------------------------------------------------------------

function registerProxies(stub: Stub): void {
  const ui = useShellRegistryStore()
  const id = stub.options.id
  const snap = stub.snapshot
  const key = snap.key
  ui.registerDynamicPluginRoute(id, { path: `/plugin/${id}` })

  for (const item of snap.sidebar) {
    ui.registerSidebarItem(id, {
      id: item.id,
      label: item.label,
      icon: item.icon || FALLBACK_ICON,
      order: item.order,
      route: `/plugin/${id}`,
      component: lazyView(id, `sidebar:${item.id}`),
    })
    stub.sidebar.set(`${id}:${item.id}`, toRaw(ui.sidebarItems.get(`${id}:${item.id}`)!))
  }
  for (const page of snap.settings) {
    ui.registerSettingsPage(id, { id: page.id, label: page.label, icon: page.icon || FALLBACK_ICON, component: lazyView(id, `settings:${page.id}`) })
    stub.settings.set(`${id}:${page.id}`, toRaw(ui.settingsPages.get(`${id}:${page.id}`)!))
  }
  for (const cmd of snap.commands) {
    const full = `${id}:${cmd.id}`
    const handler = async () => {
      try {
        await wakeSandbox(id, 'user')
      } catch (err) {
        wakeFailed(stub, err)
        return
      }
      const own = ui.commands.get(full)
      if (own && own.handler !== handler) await own.handler()
    }
    ui.registerCommand(id, { id: cmd.id, label: cmd.label, icon: cmd.icon, shortcut: cmd.shortcut, handler })
    stub.commands.set(full, toRaw(ui.commands.get(full)!))
  }
  if (snap.search) {
    const query = async (q: string): Promise<SearchResult[]> => {
      if (!probeAllows(id, key, q, Date.now())) {
        if (isSearchableQuery(q) && stubs.has(id)) deepSearch.add(id)
        return []
      }
      try {
        await withLimit(wakeSandbox(id, 'search'), SEARCH_WAKE_MS)
      } catch {
        return []
      }
      const own = ui.searchProviders.get(id)
      if (!own || own.query === query) return []
      return own.query(q)
    }
    const label = snap.search.label
    const icon = snap.search.icon || FALLBACK_ICON
    ui.registerSearchProvider(id, { pluginId: id, pluginLabel: label, pluginIcon: icon, query: async (q) => (await query(q)).map((r) => ({ ...r, pluginId: id, pluginLabel: label, pluginIcon: icon })) })
    stub.search = toRaw(ui.searchProviders.get(id)!)
  }
  for (const lt of snap.linkTypes) registerLinkProxy(stub, lt.name, lt.label, lt.icon)
}

function registerLinkProxy(stub: Stub, name: string, label: string, icon: string): void {
  const id = stub.options.id
  if (typeof name !== 'string' || !PLUGIN_LINK_NAME.test(name)) return
  const type = pluginLinkTypeName(id, name)
  const taken = linkTypes.get(type)
  if (taken && taken.owner !== id) return
  const own = () => {
    const e = getLinkType(type)
    return e && toRaw(e) !== stub.linkTypes.get(type) ? e : undefined
  }
  try {
    stub.ctx.links.registerType({
      name,
      label: label || name,
      icon: icon || FALLBACK_ICON,
      resolve: async (ids: string[]) => {
        try {
          await wakeSandbox(id, 'search')
          return (await own()?.resolve(ids)) ?? {}
        } catch {
          return {}
        }
      },
      search: async (q: string, limit: number) => {
        try {
          await wakeSandbox(id, 'search')
          return (await own()?.search(q, limit)) ?? []
        } catch {
          return []
        }
      },
      open: async (itemId: string) => {
        try {
          await wakeSandbox(id, 'user')
        } catch (err) {
          wakeFailed(stub, err)
          return
        }
        await own()?.open(itemId)
      },
    })
    stub.linkTypes.set(type, toRaw(linkTypes.get(type)!))
  } catch (err) {
    log.warn(`[sandbox:${id}] link type ${name}:`, errorText(err))
  }
}

/** After a wake: removes the registrations that are still proxies; the plugin's own replacements stay. */
function removeProxies(stub: Stub): void {
  const ui = useShellRegistryStore()
  const drop = (map: Map<string, unknown>, kept: Map<string, object>) => {
    for (const [key, proxy] of kept) if (map.has(key) && toRaw(map.get(key)) === proxy) map.delete(key)
  }
  drop(ui.sidebarItems, stub.sidebar)
  drop(ui.settingsPages, stub.settings)
  drop(ui.commands, stub.commands)
  drop(linkTypes, stub.linkTypes)
  const id = stub.options.id
  if (stub.search && toRaw(ui.searchProviders.get(id)) === stub.search) ui.unregisterSearchProvider(id)
}

/**
 * Once the frame is gone: the plugin's link types and search provider go,
 * the proxies come, and the plugin's sidebar items, settings pages and
 * commands that the snapshot does not list go too.
 */
function restoreProxies(stub: Stub): void {
  const ui = useShellRegistryStore()
  const id = stub.options.id
  unregisterLinkTypesOf(id)
  ui.unregisterSearchProvider(id)
  for (const m of [stub.sidebar, stub.settings, stub.commands, stub.linkTypes]) m.clear()
  stub.search = null
  registerProxies(stub)
  const prefix = `${id}:`
  const extra = (map: Map<string, unknown>, kept: Map<string, object>) => {
    for (const key of [...map.keys()]) if (key.startsWith(prefix) && !kept.has(key)) map.delete(key)
  }
  extra(ui.sidebarItems, stub.sidebar)
  extra(ui.settingsPages, stub.settings)
  extra(ui.commands, stub.commands)
}

function newStub(options: SandboxStartOptions, snapshot: SandboxSnapshot): Stub {
  return {
    options: { ...options, permissions: [...options.permissions] },
    snapshot,
    ctx: createPluginContext(options.id, options.version, null, [...options.permissions]),
    sidebar: new Map(),
    settings: new Map(),
    commands: new Map(),
    search: null,
    linkTypes: new Map(),
  }
}

// ---- start and wake -----------------------------------------------------------------------

/**
 * The setup of a sandboxed plugin: with a usable snapshot the plugin gets
 * proxies and its setup counts as done at once; otherwise it starts now.
 */
export async function startSandboxLazily(opts: SandboxStartOptions): Promise<void> {
  startIdleSweep()
  if (stubs.has(opts.id)) return
  if (sandboxStatus(opts.id)) return startSandbox(opts)
  const snap = readSnapshot(opts.id)
  if (!decideLazy(snap, currentKey(opts), lazyStartEnabled()).lazy) return startSandbox(opts)
  const stub = newStub(opts, snap!)
  stubs.set(opts.id, stub)
  registerProxies(stub)
}

/** Starts a stubbed plugin and takes its proxies away; a start or wake in progress is shared. */
export function wakeSandbox(id: string, reason: Reason): Promise<void> {
  const waking = wakes.get(id) ?? sandboxStart(id)
  if (waking) return waking
  if (sandboxStatus(id)) {
    if (reason === 'user') markSandboxWoken(id, 'user')
    return Promise.resolve()
  }
  const stub = stubs.get(id)
  if (!stub) return Promise.reject(new Error(t('pluginPage.notActiveMsg', { id })))
  const p = (async () => {
    await startSandbox(stub.options)
    if (stubs.get(id) !== stub) return
    stubs.delete(id)
    removeProxies(stub)
    markSandboxWoken(id, reason)
  })().finally(() => wakes.delete(id))
  wakes.set(id, p)
  return p
}

/** Wakes every stubbed plugin (start on demand switched off). */
export async function wakeAllSandboxes(): Promise<void> {
  const results = await Promise.allSettled([...stubs.keys()].map((id) => wakeSandbox(id, 'user')))
  for (const r of results) if (r.status === 'rejected') log.warn('wake failed:', errorText(r.reason))
}

/** The plugins whose proxy declined a search since the last call; taking them clears the set. */
export function takeDeepSearchSet(): string[] {
  const ids = [...deepSearch]
  deepSearch.clear()
  return ids
}

/** Wakes, for a search, those of the given plugins that are still stubbed. */
export async function wakeForDeepSearch(ids: readonly string[]): Promise<void> {
  await Promise.allSettled(ids.filter((id) => stubs.has(id)).map((id) => wakeSandbox(id, 'search')))
}

// ---- the idle sweep -------------------------------------------------------------------------

function startIdleSweep(): void {
  if (sweepTimer !== null) return
  sweepTimer = setInterval(() => void sweepIdleSandboxes(), SWEEP_EVERY_MS)
}

/** Whether a running plugin may be stopped now: lazy start on, a limit, set up, not busy, lazy by its snapshot, idle long enough. */
function mayUnload(id: string, now: number): boolean {
  const st = sandboxStatus(id)
  if (!st || !st.setupDone || st.starting || wakes.has(id) || st.anchored || st.pending > 0) return false
  const limit = idleLimitMs(st.searchOnly)
  if (limit <= 0) return false
  if (!decideLazy(st.snapshot, currentKey(st.options), true).lazy) return false
  return now - Math.max(st.startedAt, st.lastUserAction, st.lastRemoteCall) >= limit
}

async function sweepOne(id: string, now: number): Promise<void> {
  const before = sandboxStatus(id)
  if (!before || !mayUnload(id, now)) return
  let keep = false
  try {
    const answer = await requestSandbox(id, 'before-idle-unload', {}, { timeoutMs: UNLOAD_ASK_MS, userAction: false })
    keep = typeof answer === 'object' && answer !== null && (answer as { keep?: unknown }).keep === true
  } catch {
    /* a failed or late answer allows the unload */
  }
  if (keep) return
  const after = sandboxStatus(id)
  if (!after || after.run !== before.run || after.anchored || after.pending > 0 || after.lastUserAction > now || wakes.has(id)) return
  stubs.set(id, newStub(after.options, structuredClone(toRaw(after.snapshot))))
  stopSandbox(id, { keepUi: true })
}

/** One pass of the idle sweep (every minute while the interface runs). */
export async function sweepIdleSandboxes(now = Date.now()): Promise<void> {
  if (!lazyStartEnabled()) return
  const ids = runningSandboxIds().filter((id) => !sweeping.has(id))
  for (const id of ids) sweeping.add(id)
  await Promise.all(ids.map((id) => sweepOne(id, now).finally(() => sweeping.delete(id))))
}

/** Forgets every stub, wake and the sweep (tests). */
export function resetLazySandboxes(): void {
  stubs.clear()
  wakes.clear()
  deepSearch.clear()
  sweeping.clear()
  if (sweepTimer !== null) clearInterval(sweepTimer)
  sweepTimer = null
}
