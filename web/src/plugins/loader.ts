// The plugin loader: seeds the native registry with the built-in plugins,
// loads the plugin of the current route first and the others when the page
// is idle, and decides for every installed plugin whether it runs in the
// sandbox frame, in the page itself, or not at all.
import * as Vue from 'vue'
import * as Pinia from 'pinia'
import { t } from '@/i18n'
import { can, invoke } from '@/native'
import { pluginErrorText } from './nativeErrors'
import { noteDeclaredPermissions } from './consent'
import { confirmDialog } from '@/services/confirm'
import { STORAGE_KEYS, readStored } from '@/services/storage'
import { useEventBus } from '@/services/eventBus'
import { useShellRegistryStore } from '@/stores/shellRegistry'
import { usePluginStore } from '@/plugins/registry/store'
import { builtinTable, pluginRegistry, REAL_BUILTIN_IDS } from './builtinManifests'
import { cleanupPluginContext, createPluginContext, type PluginContext } from './context'
import { settingsChangedEvent } from './settings'
import { settingsSchemaError, type PluginDependency, type SettingsSchema } from './manifest'
import type { PluginBundle } from '@/native/commands'
import { sendLifecycle, setSandboxCrashSink, setSandboxFailureSink, stopSandbox, type SandboxCrash, type SandboxStartOptions } from './sandbox/host'
import { startSandboxLazily } from './sandbox/lazy'
import { recordError, recordPluginSession } from '@/services/telemetry'
import { isBlocked } from './trust'
import { isPluginLoaded, loadedVersion, markFailed, markLoaded, markLoading, markUnloaded, pluginSignatureStatuses, resetLoads } from './registry/loadState'

export { pluginRegistry, REAL_BUILTIN_IDS, isBlocked, pluginSignatureStatuses, loadedVersion }

export interface PluginDefinition {
  setup: (ctx: PluginContext) => unknown
  teardown?: () => unknown
  onSettingsChanged?: (detail: Record<string, unknown>) => unknown
  onAppResume?: (first: boolean) => unknown
  onNetworkOnline?: () => unknown
  beforeIdleUnload?: () => unknown
  settingsSchema?: SettingsSchema
  requires_plugins?: PluginDependency[]
  /** Set by the loader on the definitions it generates for sandboxed plugins. */
  sandboxed?: boolean
}

export class PluginLoadError extends Error {
  constructor(message: string) {
    super(message)
    this.name = 'PluginLoadError'
  }
}

export type { PluginBundle }

export const SETUP_TIMEOUT_MS = 10000
export const SANDBOX_SETUP_TIMEOUT_MS = 60000
const log = (...a: unknown[]) => console.info('[PluginLoader]', ...a)

/** What the loader needs to stop a plugin it runs (whether and at which version it runs is in the load state). */
interface Running {
  definition: PluginDefinition
  cleanups: (() => void)[]
}

const running = new Map<string, Running>()
const loading = new Map<string, Promise<void>>()

/** Content-gate answers are kept per plugin under these prefixes. */
const gateKey = (kind: '18+' | 'third-party', id: string) => `zelk:content-gate:${kind}:${id}`

/** Forgets the plugin's content-gate answers: a plugin installed again under its id is asked again. */
export function forgetContentGates(id: string): void {
  for (const kind of ['18+', 'third-party'] as const)
    try {
      localStorage.removeItem(gateKey(kind, id))
    } catch {
      /* nothing stored */
    }
}

function local(key: string): string | null {
  try {
    return localStorage.getItem(key)
  } catch {
    return null
  }
}

export const isRequireSignedEnabled = (): boolean => readStored(STORAGE_KEYS.pluginRequireSigned) === 'true'
export const isRequireSandboxEnabled = (): boolean => readStored(STORAGE_KEYS.pluginRequireSandbox) !== 'false'


export const isLoaded = isPluginLoaded

// ---- policy -------------------------------------------------------------------

export type RunDecision = { run: 'sandbox' } | { run: 'in-process'; reducedTrust: boolean } | { refuse: string }

/**
 * Where an installed plugin's bundle may run, by its signature and sandbox
 * flag and the two options; the refusals carry their exact texts.
 */
export function decideRun(id: string, bundle: Pick<PluginBundle, 'signatureStatus' | 'sandbox'>, opts: { requireSigned: boolean; requireSandbox: boolean }): RunDecision {
  const status = bundle.signatureStatus
  if (status === 'invalid') return { refuse: t('pluginLoading.invalidSignature', { id }) }
  if (status === 'unsigned' && opts.requireSigned) return { refuse: t('pluginLoading.blockedUnsigned', { id }) }
  const reducedTrust = status === 'unsigned'
  if (bundle.sandbox) return { run: 'sandbox' }
  if (!opts.requireSandbox) return { run: 'in-process', reducedTrust }
  if (id.startsWith('com.zelk.') && status === 'verified') return { run: 'in-process', reducedTrust }
  return { refuse: t('pluginLoading.blockedSandbox', { id }) }
}

/** Major, minor and patch after the first digit; missing parts count as 0. */
export function parseVersion(v: string): [number, number, number] {
  const from = v.search(/\d/)
  const parts = (from < 0 ? '' : v.slice(from)).split('.').map((p) => parseInt(p, 10))
  const n = (i: number) => (Number.isFinite(parts[i]) ? parts[i]! : 0)
  return [n(0), n(1), n(2)]
}

export function satisfiesMinVersion(version: string, min: string): boolean {
  const [a, b, c] = parseVersion(version)
  const [x, y, z] = parseVersion(min)
  return a > x || (a === x && (b > y || (b === y && c >= z)))
}

// ---- content gate --------------------------------------------------------------

let gateChain: Promise<unknown> = Promise.resolve()

function gate(key: string, title: string, message: string, confirmText: string): Promise<boolean> {
  const run = async () => {
    if (local(key) !== null) return true
    const ok = await confirmDialog({ title, message, confirmText, cancelText: t('pluginLoading.dontOpen') })
    if (ok) {
      try {
        localStorage.setItem(key, new Date().toISOString())
      } catch {
        /* asked again next time */
      }
    }
    return ok
  }
  const p = gateChain.then(run, run)
  gateChain = p.catch(() => {})
  return p
}

async function contentGates(id: string, bundle: PluginBundle): Promise<void> {
  if (bundle.contentRating === '18+') {
    const ok = await gate(gateKey('18+', id), t('pluginLoading.adultTitle'), t('pluginLoading.adultMsg', { id }), t('pluginLoading.adultOk'))
    if (!ok) throw new PluginLoadError(t('pluginLoading.gateDeclined', { id }))
  }
  if (bundle.thirdPartyContent) {
    const ok = await gate(gateKey('third-party', id), t('pluginLoading.tpTitle'), t('pluginLoading.tpMsg', { id }), t('pluginLoading.understood'))
    if (!ok) throw new PluginLoadError(t('pluginLoading.gateDeclined', { id }))
  }
}

// ---- definitions -----------------------------------------------------------------

type EntryModules = Record<string, () => Promise<{ default?: PluginDefinition }>>
const BUILTIN_ENTRIES: EntryModules = import.meta.glob<{ default?: PluginDefinition }>('/src/plugins-builtin/*/index.ts')
let entries: EntryModules = BUILTIN_ENTRIES

/** Replaces the built-in entry modules, keyed by "/src/plugins-builtin/<folder>/index.ts" (tests); null restores them. */
export function setBuiltinEntries(e: EntryModules | null): void {
  entries = e ?? BUILTIN_ENTRIES
}

async function builtinDefinition(id: string): Promise<PluginDefinition | undefined> {
  const folder = builtinTable.folderOf.get(id)
  const load = folder ? entries[`/src/plugins-builtin/${folder}/index.ts`] : undefined
  return load ? (await load()).default : undefined
}

declare global {
  interface Window {
    __ZELK_PLUGIN_EXPORT__?: unknown
    Vue?: unknown
    Pinia?: unknown
  }
}

function asDefinition(v: unknown): PluginDefinition | undefined {
  if (typeof v !== 'object' || v === null) return undefined
  if (typeof (v as PluginDefinition).setup === 'function') return v as PluginDefinition
  const d = (v as { default?: unknown }).default
  return typeof d === 'object' && d !== null && typeof (d as PluginDefinition).setup === 'function' ? (d as PluginDefinition) : undefined
}

/** Runs a verified bundle in the page: a script blob, whose definition lands in __ZELK_PLUGIN_EXPORT__. */
async function runInProcess(id: string, source: string): Promise<PluginDefinition | undefined> {
  window.Vue ??= Vue
  window.Pinia ??= Pinia
  const url = URL.createObjectURL(new Blob([source], { type: 'application/javascript' }))
  try {
    // The definition is taken in the load event itself, which follows the
    // script's run at once: no other bundle can run in between.
    const exported = await new Promise<unknown>((resolve, reject) => {
      const el = document.createElement('script')
      el.src = url
      el.onload = () => {
        el.remove()
        const v = window.__ZELK_PLUGIN_EXPORT__
        delete window.__ZELK_PLUGIN_EXPORT__
        resolve(v)
      }
      el.onerror = () => {
        el.remove()
        reject(new Error(`script of "${id}" failed to load`))
      }
      document.head.appendChild(el)
    })
    const def = asDefinition(exported)
    if (!def) console.error(`[PluginLoader] Dynamic plugin "${id}" does not export a valid PluginDefinition`)
    return def
  } catch (err) {
    console.error(`[PluginLoader] Failed to load dynamic plugin "${id}":`, err)
    throw err
  } finally {
    URL.revokeObjectURL(url)
  }
}

/**
 * A sandboxed plugin: its setup starts its frame (on first use where it may),
 * its teardown stops it; the manifest's settings schema and needed plugins
 * apply as for any definition, and the shell's moments (settings changed,
 * the app coming back, the network back online) reach the frame.
 */
function sandboxDefinition(opts: SandboxStartOptions, requires: PluginDependency[]): PluginDefinition {
  return {
    sandboxed: true,
    settingsSchema: opts.settingsSchema ?? undefined,
    requires_plugins: requires,
    setup: () => startSandboxLazily(opts),
    teardown: () => stopSandbox(opts.id),
    onSettingsChanged: (detail) => sendLifecycle(opts.id, 'settings-changed', detail),
    onAppResume: (first) => sendLifecycle(opts.id, 'app-resume', first),
    onNetworkOnline: () => sendLifecycle(opts.id, 'network-online'),
  }
}

/** The manifest's settings schema when it is well formed (else none: nothing to check against). */
function schemaOf(id: string, given: unknown): SettingsSchema | null {
  if (given === null || given === undefined) return null
  const fault = settingsSchemaError(given)
  if (fault === null) return given as SettingsSchema
  console.warn(`[PluginLoader] Plugin "${id}": settings schema ignored — ${fault}`)
  return null
}

async function dynamicDefinition(id: string, version: string): Promise<{ definition?: PluginDefinition; permissions: string[] }> {
  if (!can('pluginPackages')) {
    console.warn(`[PluginLoader] Dynamic plugin "${id}" skipped outside the desktop shell`)
    return { permissions: [] }
  }
  const bundle = await invoke('read_plugin_bundle', { pluginId: id })
  pluginSignatureStatuses.set(id, bundle.signatureStatus)
  noteDeclaredPermissions(id, bundle)
  const decision = decideRun(id, bundle, { requireSigned: isRequireSignedEnabled(), requireSandbox: isRequireSandboxEnabled() })
  if ('refuse' in decision) throw new PluginLoadError(decision.refuse)
  if (bundle.signatureStatus === 'unsigned') console.warn(`[PluginLoader] Plugin "${id}" is unsigned — running with reduced trust`)
  await contentGates(id, bundle)
  const permissions = Array.isArray(bundle.permissions) ? bundle.permissions.filter((p) => typeof p === 'string') : []
  if (decision.run === 'sandbox') {
    const requires = Array.isArray(bundle.requiresPlugins) ? bundle.requiresPlugins.filter((d) => typeof d?.id === 'string') : []
    const opts = { id, version, source: bundle.source, permissions, settingsSchema: schemaOf(id, bundle.settings) }
    return { definition: sandboxDefinition(opts, requires), permissions }
  }
  return { definition: await runInProcess(id, bundle.source), permissions }
}

// ---- loading ---------------------------------------------------------------------

function withTimeout<T>(p: Promise<T>, ms: number, text: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined
  const expiry = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new PluginLoadError(text)), ms)
  })
  return Promise.race([p, expiry]).finally(() => clearTimeout(timer))
}

function registryRow(id: string) {
  return usePluginStore().plugins.find((r) => r.id === id)
}

async function loadDependencies(id: string, deps: PluginDependency[] | undefined): Promise<void> {
  for (const dep of deps ?? []) {
    const missing = () => new Error(t('pluginLoading.depMissing', { id, dep: dep.id, minVersion: dep.minVersion ?? t('pluginLoading.anyVersion') }))
    if (loadedVersion(dep.id) === undefined) {
      const row = registryRow(dep.id)
      if (!row?.enabled) throw missing()
      await loadPlugin(dep.id, row.version)
      // A dependency the loader skipped (blocked in the trust center) is not there either.
      if (loadedVersion(dep.id) === undefined) throw missing()
    }
    // Loaded just now or before, it must be recent enough.
    const v = loadedVersion(dep.id) || '0.0.0'
    if (dep.minVersion && !satisfiesMinVersion(v, dep.minVersion))
      throw new Error(t('pluginLoading.depTooOld', { id, dep: dep.id, minVersion: dep.minVersion, version: v }))
  }
}

function lifecycleHooks(id: string, def: PluginDefinition): (() => void)[] {
  const cleanups: (() => void)[] = []
  const on = (target: Window, name: string, fn: (e: Event) => void) => {
    target.addEventListener(name, fn)
    cleanups.push(() => target.removeEventListener(name, fn))
  }
  const safe = (what: string, fn: () => unknown) => {
    Promise.resolve()
      .then(fn)
      .catch((err) => console.error(`[PluginLoader] ${what} of "${id}" failed:`, err))
  }
  if (def.onSettingsChanged) {
    on(window, settingsChangedEvent(id), (e) => {
      const detail = (e as CustomEvent).detail
      safe('onSettingsChanged', () => def.onSettingsChanged!(typeof detail === 'object' && detail !== null ? detail : {}))
    })
  }
  if (def.onAppResume) {
    let first = true
    on(window, 'focus', () => {
      const f = first
      first = false
      safe('onAppResume', () => def.onAppResume!(f))
    })
  }
  if (def.onNetworkOnline) on(window, 'online', () => safe('onNetworkOnline', () => def.onNetworkOnline!()))
  return cleanups
}

async function doLoad(id: string, version: string): Promise<void> {
  const builtin = REAL_BUILTIN_IDS.has(id) || builtinTable.folderOf.has(id)
  let definition: PluginDefinition | undefined
  let permissions: string[] | undefined
  if (builtin) {
    definition = await builtinDefinition(id)
  } else {
    const d = await dynamicDefinition(id, version)
    definition = d.definition
    permissions = d.permissions
  }
  if (!definition || typeof definition.setup !== 'function') throw new Error(t('pluginLoading.noDefinition', { id }))
  await loadDependencies(id, definition.requires_plugins)

  const ctx = createPluginContext(id, version, definition.settingsSchema ?? null, permissions)
  const ui = useShellRegistryStore()
  if (!builtin) ui.registerDynamicPluginRoute(id, { path: `/plugin/${id}` })
  else {
    const route = builtinTable.all.find((m) => m.id === id)?.route
    if (route?.startsWith('/plugin/')) ui.registerDynamicPluginRoute(id, { path: route })
  }
  const ms = definition.sandboxed ? SANDBOX_SETUP_TIMEOUT_MS : SETUP_TIMEOUT_MS
  try {
    await withTimeout(Promise.resolve().then(() => definition.setup(ctx)), ms, t('pluginLoading.setupTimedOut', { id, ms }))
  } catch (err) {
    cleanupPluginContext(id)
    void recordError('plugin', err, { pluginId: id, pluginVersion: version })
    throw err
  }
  recordPluginSession(id, version)
  running.set(id, { definition, cleanups: lifecycleHooks(id, definition) })
  markLoaded(id, version)
  useEventBus().emit('plugin:loaded', { pluginId: id, version })
}

/** Loads one plugin (at most once at a time); a blocked or already loaded plugin is skipped. */
export async function loadPlugin(id: string, version: string): Promise<void> {
  if (isBlocked(id)) {
    console.warn(`[PluginLoader] Plugin "${id}" is blocked — skipping`)
    return
  }
  if (running.has(id)) {
    console.warn(`[PluginLoader] Plugin "${id}" is already loaded`)
    return
  }
  const underway = loading.get(id)
  if (underway) return underway
  markLoading(id)
  const p = doLoad(id, version)
    .catch((err: unknown) => {
      markFailed(id, pluginErrorText(err))
      throw err
    })
    .finally(() => loading.delete(id))
  loading.set(id, p)
  return p
}

/** Unloads a plugin; one that is still loading is unloaded once its load has ended. */
export async function unloadPlugin(id: string): Promise<void> {
  await loading.get(id)?.catch(() => {})
  const p = running.get(id)
  if (!p) return
  for (const c of p.cleanups) c()
  try {
    await p.definition.teardown?.()
  } catch (err) {
    console.error(`[PluginLoader] teardown error for "${id}":`, err)
  }
  cleanupPluginContext(id)
  running.delete(id)
  markUnloaded(id)
  useEventBus().emit('plugin:unloaded', { pluginId: id })
}

// A sandboxed plugin whose frame stopped answering is shown failed, then
// unloaded: marked first, so a view of the plugin open meanwhile shows the
// error instead of loading the plugin again.
setSandboxFailureSink((id, message) => {
  markFailed(id, message)
  void unloadPlugin(id).catch((err: unknown) => console.error(`[PluginLoader] unloading "${id}" failed:`, err))
})

/**
 * A sandboxed plugin's uncaught error, as the error reports keep it: an
 * error named "SandboxError" under the kind "sandbox", with the plugin's id
 * and its registry version. The plugin goes on running.
 */
export function recordSandboxCrash(c: SandboxCrash): Promise<void> {
  const error = new Error(c.message)
  error.name = c.name
  error.stack = c.stack
  let version = c.pluginVersion
  try {
    version = registryRow(c.pluginId)?.version ?? version
  } catch {
    /* no registry list yet: the version it was started at */
  }
  return recordError('sandbox', error, { pluginId: c.pluginId, pluginVersion: version })
}

setSandboxCrashSink((c) => void recordSandboxCrash(c))

export async function reloadPlugin(id: string, version: string): Promise<void> {
  await unloadPlugin(id)
  await loadPlugin(id, version)
}

/** The plugin the page starts on: the route of the location's hash, else notes. */
export function activePluginId(hash: string): string {
  const path = hash.startsWith('#') ? hash.slice(1) : hash
  return builtinTable.routeMap.get(path === '' ? '/' : path) ?? 'com.zelk.notes'
}

/** Settles when the page is idle (2 s at most), or after 50 ms without idle callbacks. */
export function nextIdle(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof window.requestIdleCallback === 'function') window.requestIdleCallback(() => resolve(), { timeout: 2000 })
    else setTimeout(resolve, 50)
  })
}

export interface StartupFigures {
  activeMs: number
  deferredMs: number
  active: number
  deferred: number
  installed: number
}

async function seedRegistry(): Promise<void> {
  const entry = (m: (typeof builtinTable.all)[number]) => ({ id: m.id, name: m.name || m.id, icon: typeof m.icon === 'string' ? m.icon : '', description: m.description, version: m.version })
  try {
    await invoke('seed_plugin_registry', { plugins: pluginRegistry.map(entry) })
    const unpublished = builtinTable.all.filter((m) => !m.publish)
    if (unpublished.length > 0) {
      const rows = await invoke('get_plugins')
      const present = unpublished.filter((m) => rows.some((r) => r.id === m.id))
      if (present.length > 0) await invoke('seed_plugin_registry', { plugins: present.map(entry) })
    }
  } catch (err) {
    console.warn('[PluginLoader] seed_plugin_registry failed (non-fatal):', err)
  }
}

/**
 * Start-up: seed, list, clean up invalid rows, load the active plugin and
 * wait for it; the other built-ins and then the installed plugins follow when
 * the page is idle. Answers once the active plugin is ready; `deferred`
 * settles when everything has been tried.
 */
export async function loadEnabledPlugins(): Promise<{ deferred: Promise<StartupFigures> }> {
  performance.mark('plugins:load:start')
  const native = can('pluginPackages')
  const store = usePluginStore()
  if (native) await seedRegistry()
  await store.loadPlugins()
  if (native) await store.cleanupInvalidPlugins().catch((err) => console.warn('[PluginLoader] cleanupInvalidPlugins failed:', err))

  const t0 = performance.now()
  const activeId = activePluginId(location.hash)
  const enabled = store.enabledPlugins
  const active = enabled.find((r) => r.id === activeId)
  if (active) {
    try {
      await loadPlugin(active.id, active.version)
    } catch (err) {
      console.error(`[PluginLoader] Active plugin "${activeId}" failed:`, err)
    }
  }
  performance.mark('plugins:active:ready')
  const activeMs = performance.now() - t0

  const deferred = (async (): Promise<StartupFigures> => {
    await nextIdle()
    performance.mark('plugins:deferred:start')
    const t1 = performance.now()
    const published = new Set(pluginRegistry.map((m) => m.id))
    const builtins = enabled.filter((r) => r.id !== activeId && published.has(r.id))
    await Promise.allSettled(
      builtins.map((r) => loadPlugin(r.id, r.version).catch((err) => console.error(`[PluginLoader] Builtin "${r.id}" failed:`, err))),
    )
    const installed = enabled.filter((r) => !builtinTable.folderOf.has(r.id))
    if (installed.length > 0) {
      await nextIdle()
      await Promise.allSettled(
        installed.map((r) => loadPlugin(r.id, r.version).catch((err) => console.error(`[PluginLoader] Dynamic "${r.id}" failed:`, err))),
      )
    }
    performance.mark('plugins:deferred:ready')
    const figures = {
      activeMs: Math.round(activeMs),
      deferredMs: Math.round(performance.now() - t1),
      active: active ? 1 : 0,
      deferred: builtins.length,
      installed: installed.length,
    }
    log(
      `startup: active ${figures.activeMs}ms, deferred ${figures.deferredMs}ms (active ${figures.active}, deferred built-in ${figures.deferred}, installed ${figures.installed})`,
    )
    return figures
  })()
  return { deferred }
}

/** Forgets every loaded plugin without tearing down (tests). */
export function resetLoader(): void {
  running.clear()
  loading.clear()
  resetLoads()
}
