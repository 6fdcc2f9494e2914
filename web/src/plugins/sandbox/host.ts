// The sandbox host: runs an installed plugin that asks for the sandbox in a
// frame of its own opaque origin ("allow-scripts allow-forms", never
// allow-same-origin), and is the frame's only way out. Every message is
// checked before anything runs: the sender must be the window of a frame this
// host made (event.source, then the frame element itself, still in the
// document), the origin the opaque "null", the envelope marker 1, and after
// `init` the frame's own channel token. Remote calls pass the method
// whitelist, the argument coercion and size limit, a rate limit, and then the
// plugin context that the host keeps for the plugin, which checks the
// plugin's declared permissions. Nothing but copied plain values ever reaches
// the frame.
import { defineComponent, h, markRaw, reactive, type Component } from 'vue'
import { t, currentLanguage } from '@/i18n'
import { errorText } from '@/native'
import { createLogger } from '@/services/logger'
import { usePluginStore } from '@/plugins/registry/store'
import type { SearchResult } from '@/stores/shellRegistry'
import { cleanupPluginContext, createPluginContext, type PluginContext } from '../context'
import { frameKeyTarget, listPluginKeys, storageKey, writePluginKey } from '../pluginKeys'
import { readDottedSettings } from '../settings'
import { isMac } from '@/services/shortcuts'
import type { SettingsSchema } from '../manifest'
import {
  LIMITS,
  TIMEOUTS,
  argArray,
  argBytes,
  argCut,
  argOptCut,
  argOptText,
  argText,
  argsLength,
  badgeIsActive,
  copyValue,
  envelope,
  isEnvelope,
  isRpcMethod,
  isShellKey,
  readBadge,
  readCommand,
  readLinkType,
  readSearchProvider,
  readSettingsPage,
  readSidebarItem,
  windowCounter,
  type Envelope,
  type RpcMethod,
} from './protocol'
import SandboxSurface from './SandboxSurface.vue'
import { currentSleepers, hideFrame, isFrameAnchored, placeFrame, releaseFrame } from './frames'
import {
  emptySnapshot,
  forgetSandboxSnapshot,
  identityKey,
  isOwnEventName,
  recordBackground,
  recordEntry,
  recordSearch,
  isSearchableQuery,
  probeRecord,
  saveSnapshot,
  type SandboxSnapshot,
} from './snapshot'

const log = createLogger('sandbox')

export const FRAME_SANDBOX = 'allow-scripts allow-forms'

export interface SandboxStartOptions {
  id: string
  version: string
  source: string
  permissions: readonly string[]
  /** The manifest's settings schema: settings.set is checked against it. */
  settingsSchema?: SettingsSchema | null
}

interface Pending {
  resolve: (v: unknown) => void
  reject: (e: Error) => void
  timer: ReturnType<typeof setTimeout>
}

interface SandboxRecord {
  id: string
  version: string
  permissions: string[]
  frame: HTMLIFrameElement
  ctx: PluginContext
  /** Sent in `init`; every later message of the frame must carry it. */
  channel: string
  pending: Map<number, Pending>
  lastRequestId: number
  subscriptions: Map<string, () => void>
  setupDone: boolean
  initSent: boolean
  /** A check of the frame after a later load is waiting for its answer. */
  pinging: boolean
  options: SandboxStartOptions
  startedAt: number
  lastUserAction: number
  lastRemoteCall: number
  searchOnly: boolean
  /** Why the plugin must keep running in the background ("sync", "timer", "badge" …). */
  background: Set<string>
  /** What the plugin registered in this run, saved once its setup is done (for a start on first use next time). */
  snapshot: SandboxSnapshot
  waits: { ready?: () => void; setup?: (ok: boolean, error: string) => void; abort?: (err: Error) => void }
  rate: ReturnType<typeof windowCounter>
  crashes: ReturnType<typeof windowCounter>
  shellKeys: ReturnType<typeof windowCounter>
}

const records = new Map<string, SandboxRecord>()
const starting = new Map<string, Promise<void>>()
const byWindow = new Map<MessageEventSource, SandboxRecord>()
/** Badge values by plugin id + ":" + sidebar item id. */
export const sandboxBadges = reactive(new Map<string, number | string | null>())

export const isSandboxRunning = (id: string): boolean => records.get(id)?.setupDone === true
export const sandboxFrame = (id: string): HTMLIFrameElement | undefined => records.get(id)?.frame

/** What the lazy start and the idle sweep read of a running (or starting) plugin. */
export interface SandboxStatus {
  /** The record itself: the same value means the same run. */
  run: object
  setupDone: boolean
  starting: boolean
  anchored: boolean
  pending: number
  startedAt: number
  lastUserAction: number
  lastRemoteCall: number
  searchOnly: boolean
  options: SandboxStartOptions
  snapshot: SandboxSnapshot
}

export function sandboxStatus(id: string): SandboxStatus | null {
  const rec = records.get(id)
  if (!rec) return null
  return {
    run: rec,
    setupDone: rec.setupDone,
    starting: starting.has(id),
    anchored: isFrameAnchored(id),
    pending: rec.pending.size,
    startedAt: rec.startedAt,
    lastUserAction: rec.lastUserAction,
    lastRemoteCall: rec.lastRemoteCall,
    searchOnly: rec.searchOnly,
    options: rec.options,
    snapshot: rec.snapshot,
  }
}

export const runningSandboxIds = (): string[] => [...records.keys()]

/** The start in progress of a plugin, shared with every caller. */
export const sandboxStart = (id: string): Promise<void> | undefined => starting.get(id)

/** After a wake: a search wakes the plugin for that search only, anything else is a use. */
export function markSandboxWoken(id: string, reason: 'user' | 'search'): void {
  const rec = records.get(id)
  if (!rec) return
  if (reason === 'search') rec.searchOnly = true
  else markUser(rec)
}

// ---- the theme --------------------------------------------------------------------

function themeOf(): { className: string; dataTheme: string | null; style: string } {
  const root = document.documentElement
  return { className: root.className, dataTheme: root.getAttribute('data-theme'), style: root.getAttribute('style') ?? '' }
}

let globalsInstalled = false

function installGlobals(): void {
  if (globalsInstalled) return
  globalsInstalled = true
  window.addEventListener('message', onMessage)
  new MutationObserver(() => {
    const theme = themeOf()
    for (const rec of records.values()) if (rec.initSent) post(rec, 'theme', { theme })
  }).observe(document.documentElement, { attributes: true, attributeFilter: ['class', 'data-theme', 'style'] })
}

function markUser(rec: SandboxRecord): void {
  rec.lastUserAction = Date.now()
  rec.searchOnly = false
}

/** Saves the snapshot after a change, but only once setup is done (setup's end saves it once). */
function noteSnapshot(rec: SandboxRecord, changed: boolean): void {
  if (changed && rec.setupDone && records.get(rec.id) === rec) saveSnapshot(rec.id, rec.snapshot, Date.now())
}

function markBackground(rec: SandboxRecord, reason: string): void {
  rec.background.add(reason)
  noteSnapshot(rec, recordBackground(rec.snapshot, reason))
}

// ---- posting and requests ---------------------------------------------------------

/**
 * Hands one of the shell's moments to the plugin's running frame (its
 * definition's onSettingsChanged, onAppResume or onNetworkOnline runs there);
 * a frame that is not running misses it, as a stopped plugin would.
 */
export function sendLifecycle(id: string, hook: 'settings-changed' | 'app-resume' | 'network-online', detail: unknown = null): void {
  const rec = records.get(id)
  if (rec) post(rec, 'lifecycle', { hook, detail: copyValue(detail) })
}

function post(rec: SandboxRecord, kind: string, fields: Record<string, unknown> = {}): void {
  try {
    rec.frame.contentWindow?.postMessage(envelope(kind, fields), '*')
  } catch (err) {
    log.warn(`[sandbox:${rec.id}] post ${kind} failed:`, err)
  }
}

/** A request to the plugin, answered by its `reply` within the limit. */
function request(rec: SandboxRecord, what: string, fields: Record<string, unknown>, opts: { timeoutMs?: number; userAction?: boolean } = {}): Promise<unknown> {
  if (opts.userAction !== false) markUser(rec)
  const id = ++rec.lastRequestId
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      rec.pending.delete(id)
      reject(new Error(t('pluginApi.thePluginDid')))
    }, opts.timeoutMs ?? TIMEOUTS.requestMs)
    rec.pending.set(id, { resolve, reject, timer })
    post(rec, 'request', { ...fields, id, what })
  })
}

/** Asks a running plugin something (the idle sweep asks "before-idle-unload"). */
export function requestSandbox(id: string, what: string, fields: Record<string, unknown> = {}, opts: { timeoutMs?: number; userAction?: boolean } = {}): Promise<unknown> {
  const rec = records.get(id)
  if (!rec) return Promise.reject(new Error(t('pluginApi.thePluginHas')))
  return request(rec, what, fields, opts)
}

// ---- the init payload ----------------------------------------------------------------

function settingsPayload(id: string): Record<string, string> {
  const out: Record<string, string> = {}
  for (const o of listPluginKeys(id)) {
    if (o.kind !== 'setting') continue
    const v = localStorage.getItem(`plugin.${id}.${o.key}`)
    if (v !== null) out[o.key] = v
  }
  return out
}

function storagePayload(id: string): Record<string, string> {
  // No earlier version of this program kept plugin data under other key
  // forms, so there is nothing to import: a table of old keys would only hand
  // another package's data to whoever installs a package under that id.
  const out: Record<string, string> = {}
  for (const o of listPluginKeys(id)) {
    if (o.kind !== 'storage') continue
    const v = localStorage.getItem(storageKey(id, o.key))
    if (v !== null) out[o.key] = v
  }
  return out
}

const STYLE_LINK = /^(https?:|asset:|zelkapp:)/

let fontFaces: Promise<string> | null = null

function readAsDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const r = new FileReader()
    r.onload = () => resolve(typeof r.result === 'string' ? r.result : '')
    r.onerror = () => reject(r.error ?? new Error('read failed'))
    r.readAsDataURL(blob)
  })
}

function collectFontFaces(rules: CSSRuleList, out: CSSFontFaceRule[]): void {
  for (const rule of Array.from(rules)) {
    if (out.length >= 12) return
    if (rule instanceof CSSFontFaceRule) out.push(rule)
    else if ('cssRules' in rule) collectFontFaces((rule as CSSGroupingRule).cssRules, out)
  }
}

/** The document's first 12 font faces with their files inlined as data addresses (the frame cannot load them). */
function inlineFontFaces(): Promise<string> {
  fontFaces ??= (async () => {
    const rules: CSSFontFaceRule[] = []
    for (const sheet of Array.from(document.styleSheets)) {
      try {
        collectFontFaces(sheet.cssRules, rules)
      } catch {
        /* a sheet of another origin */
      }
    }
    const texts: string[] = []
    for (const rule of rules) {
      let text = rule.cssText
      try {
        const urls = [...text.matchAll(/url\(\s*(['"]?)([^'")]+)\1\s*\)/g)].map((m) => m[2]!).filter((u) => !u.startsWith('data:'))
        for (const u of new Set(urls)) {
          const res = await fetch(new URL(u, rule.parentStyleSheet?.href ?? document.baseURI))
          if (!res.ok) throw new Error(String(res.status))
          text = text.split(u).join(await readAsDataUrl(await res.blob()))
        }
        texts.push(text)
      } catch {
        /* a face whose files fail is left out */
      }
    }
    return texts.join('\n')
  })()
  return fontFaces
}

async function initPayload(rec: SandboxRecord): Promise<Record<string, unknown>> {
  const links = Array.from(document.querySelectorAll<HTMLLinkElement>('link[rel~="stylesheet"]'))
    .map((l) => l.href)
    .filter((href) => STYLE_LINK.test(href))
  const inline = Array.from(document.querySelectorAll('style')).map((s) => s.textContent ?? '')
  const faces = await inlineFontFaces()
  if (faces !== '') inline.push(faces)
  return {
    pluginId: rec.id,
    version: rec.version,
    source: rec.options.source,
    settings: { ...(await readDottedSettings(rec.id)), ...settingsPayload(rec.id) },
    storage: storagePayload(rec.id),
    plugins: usePluginStore().plugins.map((r) => ({ id: r.id, name: r.name, version: r.version, icon: String(r.icon ?? ''), enabled: r.enabled === true })),
    theme: themeOf(),
    locale: currentLanguage.value,
    styles: { links, inline },
    channel: rec.channel,
  }
}

// ---- surfaces ------------------------------------------------------------------------

/** The view the shell shows for one of the plugin's surfaces ("main", "settings:" + page id). */
function surfaceView(pluginId: string, surface: string): Component {
  return markRaw(defineComponent({ name: 'PluginSandboxSurface', setup: () => () => h(SandboxSurface, { pluginId, surface }) }))
}

// ---- messages from the frame -------------------------------------------------------------

/**
 * The record a message belongs to, or null when it must be ignored: not a
 * protocol message, not from the window of a frame this host runs, not from
 * the opaque origin, or (after `init`) without the frame's channel token.
 */
export function senderOf(e: Pick<MessageEvent, 'source' | 'origin' | 'data'>): SandboxRecord | null {
  if (!e.source) return null
  const rec = byWindow.get(e.source)
  if (!rec || e.origin !== 'null' || !isEnvelope(e.data)) return null
  // The map is one check; the frame element itself is the second: it must be
  // the current record's frame, still in the document, showing that window.
  if (records.get(rec.id) !== rec || !rec.frame.isConnected || rec.frame.contentWindow !== e.source) return null
  if (rec.initSent && e.data.channel !== rec.channel) return null
  if (!rec.initSent && e.data.kind !== 'ready') return null
  return rec
}

function onMessage(e: MessageEvent): void {
  const rec = senderOf(e)
  if (!rec) return
  const msg = e.data as Envelope
  if (!rec.rate.take()) {
    if (msg.kind === 'rpc' && typeof msg.id === 'number') post(rec, 'rpc-result', { id: msg.id, ok: false, error: 'Too many requests' })
    return
  }
  const handle = Object.hasOwn(HANDLERS, msg.kind) ? HANDLERS[msg.kind] : undefined
  if (!handle) return
  try {
    handle(rec, msg)
  } catch (err) {
    log.warn(`[sandbox:${rec.id}] ${msg.kind}:`, err)
  }
}

const text = (v: unknown, max: number): string => (typeof v === 'string' ? v.slice(0, max) : '')

function badgeKey(id: string, itemId: string): string {
  return `${id}:${itemId}`
}

const HANDLERS: Record<string, (rec: SandboxRecord, msg: Envelope) => void> = {
  ready(rec) {
    rec.waits.ready?.()
  },
  setup(rec, msg) {
    if (rec.setupDone) return
    rec.waits.setup?.(msg.ok === true, text(msg.error, LIMITS.setupError))
  },
  rpc(rec, msg) {
    void runRpc(rec, msg)
  },
  'register-sidebar'(rec, msg) {
    const item = readSidebarItem(msg.item)
    if (!item) return
    const key = badgeKey(rec.id, item.id)
    noteSnapshot(rec, recordEntry(rec.snapshot, 'sidebar', { id: item.id, label: item.label, icon: item.icon, order: item.order }))
    rec.ctx.ui.registerSidebarItem({
      id: item.id,
      label: item.label,
      icon: item.icon,
      order: item.order,
      route: `/plugin/${rec.id}`,
      component: surfaceView(rec.id, `sidebar:${item.id}`),
      badge: item.hasBadge ? () => sandboxBadges.get(key) as number | null | undefined : undefined,
    })
  },
  'register-settings'(rec, msg) {
    const page = readSettingsPage(msg.page)
    if (!page) return
    noteSnapshot(rec, recordEntry(rec.snapshot, 'settings', { id: page.id, label: page.label, icon: page.icon }))
    rec.ctx.ui.registerSettingsPage({ id: page.id, label: page.label, icon: page.icon, component: surfaceView(rec.id, `settings:${page.id}`) })
  },
  'register-command'(rec, msg) {
    const cmd = readCommand(msg.cmd)
    if (!cmd) return
    noteSnapshot(rec, recordEntry(rec.snapshot, 'commands', { id: cmd.id, label: cmd.label, icon: cmd.icon, shortcut: cmd.shortcut }))
    rec.ctx.ui.registerCommand({
      ...cmd,
      handler: () => {
        markUser(rec)
        post(rec, 'command', { id: cmd.id })
      },
    })
  },
  'register-search'(rec, msg) {
    const p = readSearchProvider(msg.provider, rec.id)
    noteSnapshot(rec, recordSearch(rec.snapshot, { label: p.label, icon: p.icon }))
    rec.ctx.search.register({ label: p.label, icon: p.icon, query: (q) => searchPlugin(rec, q) })
  },
  'register-link-type'(rec, msg) {
    const def = readLinkType(msg.def)
    if (!def) return
    try {
      rec.ctx.links.registerType({
        name: def.name,
        label: def.label,
        icon: def.icon,
        resolve: async (ids) => asRecord(await request(rec, 'links.resolve', { name: def.name, ids: ids.map(String) })),
        search: async (q, limit) => argArray(await request(rec, 'links.search', { name: def.name, q, limit })) as { id?: unknown }[],
        open: (id) => {
          markUser(rec)
          post(rec, 'links-open', { name: def.name, id: String(id).slice(0, 128) })
        },
      })
      noteSnapshot(rec, recordEntry(rec.snapshot, 'linkTypes', { name: def.name, label: def.label, icon: def.icon }))
    } catch (err) {
      log.warn(`[sandbox:${rec.id}] links.registerType:`, errorText(err))
    }
  },
  badge(rec, msg) {
    if (typeof msg.itemId !== 'string') return
    const v = readBadge(msg.value)
    if (v === undefined) return
    sandboxBadges.set(badgeKey(rec.id, msg.itemId), v)
    if (badgeIsActive(v)) markBackground(rec, 'badge')
  },
  capability(rec, msg) {
    if (msg.name === 'timer') markBackground(rec, 'timer')
  },
  'events-on'(rec, msg) {
    const name = text(msg.name, 128)
    if (name === '' || rec.subscriptions.has(name)) return
    if (!isOwnEventName(rec.id, name)) markBackground(rec, 'events')
    rec.subscriptions.set(
      name,
      rec.ctx.events.on(name, (data) => post(rec, 'event', { name, data: copyValue(data) })),
    )
  },
  'events-emit'(rec, msg) {
    const name = text(msg.name, 128)
    if (name === '') return
    if (argsLength([msg.data]) > LIMITS.eventDataChars) {
      log.warn(`[sandbox:${rec.id}] event ${name} dropped: its data is larger than ${LIMITS.eventDataChars} characters`)
      return
    }
    if (isIdle(rec)) markBackground(rec, 'emit')
    rec.ctx.events.emit(name, copyValue(msg.data))
  },
  'shell-key'(rec, msg) {
    // The frame's runtime passes on only the shell's keys the user pressed;
    // the host takes them only while the frame holds this page's focus (the
    // user is typing in it), only keys of its own list and only a few per
    // second, and presses them as the page's own key on the frame element,
    // where the shell's key handlers (and their own conditions: the app lock,
    // an open dialog) take them as from any other element.
    if (!isShellKey(msg.key) || document.activeElement !== rec.frame || !rec.shellKeys.take()) return
    markUser(rec)
    const mod = msg.key !== 'Escape'
    const mac = isMac()
    rec.frame.dispatchEvent(new KeyboardEvent('keydown', { key: msg.key, ctrlKey: mod && !mac, metaKey: mod && mac, bubbles: true, cancelable: true, composed: true }))
  },
  crash(rec, msg) {
    if (!rec.crashes.take()) return
    const message = text(msg.message, LIMITS.crashMessage) || t('common.unknownError')
    const stack = `SandboxError: ${message}\n${text(msg.stack, LIMITS.crashStack)}`.slice(0, LIMITS.crashStack)
    reportSandboxCrash({ kind: 'sandbox', pluginId: rec.id, pluginVersion: rec.version, source: text(msg.source, 40), name: 'SandboxError', message, stack })
  },
  reply(rec, msg) {
    if (typeof msg.id !== 'number') return
    const p = rec.pending.get(msg.id)
    if (!p) return
    rec.pending.delete(msg.id)
    clearTimeout(p.timer)
    if (msg.ok === false) p.reject(new Error(text(msg.error, 2000) || t('pluginApi.pluginError')))
    else p.resolve(copyValue(msg.value))
  },
}

export interface SandboxCrash {
  kind: 'sandbox'
  pluginId: string
  pluginVersion: string
  source: string
  name: 'SandboxError'
  message: string
  stack: string
}

let crashSink: (c: SandboxCrash) => void = (c) => log.warn(`[sandbox:${c.pluginId}] crash (${c.source}): ${c.message}`)

/** Where crash reports of sandboxed plugins go (the error telemetry installs itself here). */
export function setSandboxCrashSink(sink: (c: SandboxCrash) => void): void {
  crashSink = sink
}

/**
 * What happens to a running plugin whose frame stopped answering: the loader
 * installs its unload, which stops the frame and marks the plugin failed with
 * the text; without it the frame is only stopped.
 */
let failureSink: (id: string, message: string) => void = (id) => stopSandbox(id)

export function setSandboxFailureSink(sink: (id: string, message: string) => void): void {
  failureSink = sink
}

/** The plugin is no longer in its frame: a start under way fails at once, a running plugin is reported failed. */
function frameLeftItsPage(rec: SandboxRecord): void {
  if (records.get(rec.id) !== rec) return
  const message = t('pluginApi.frameNavigated')
  log.warn(`[sandbox:${rec.id}] ${message}`)
  if (!rec.setupDone) {
    rec.waits.abort?.(new Error(message))
    return
  }
  failureSink(rec.id, message)
}

/**
 * The frame loaded another document. Not every load means the plugin left:
 * a navigation the shell refused, or one the frame's own page handled, leaves
 * the plugin's runtime in place. So the frame is asked; only a frame whose
 * runtime no longer answers on its channel (a new document there never holds
 * the channel) counts as gone.
 */
function checkAfterLoad(rec: SandboxRecord): void {
  if (rec.pinging || !rec.initSent || records.get(rec.id) !== rec) return
  rec.pinging = true
  request(rec, 'ping', {}, { timeoutMs: TIMEOUTS.pingMs, userAction: false }).then(
    () => {
      rec.pinging = false
    },
    () => {
      rec.pinging = false
      frameLeftItsPage(rec)
    },
  )
}

function reportSandboxCrash(c: SandboxCrash): void {
  try {
    crashSink(c)
  } catch {
    /* a report never stops the plugin */
  }
}

function asRecord(v: unknown): Record<string, { title?: unknown; subtitle?: unknown; trashed?: unknown }> {
  return typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Record<string, { title?: unknown }>) : {}
}

async function searchPlugin(rec: SandboxRecord, q: string): Promise<SearchResult[]> {
  let answer: unknown
  try {
    answer = await request(rec, 'search', { q: q.slice(0, 200) }, { userAction: false })
  } catch {
    return []
  }
  const out: SearchResult[] = []
  for (const r of argArray(answer)) {
    if (out.length >= LIMITS.searchResults) break
    const o = typeof r === 'object' && r !== null ? (r as Record<string, unknown>) : {}
    if (typeof o.id !== 'string' || typeof o.title !== 'string') continue
    const id = o.id.slice(0, 128)
    const route = typeof o.route === 'string' && o.route.startsWith('/') && !o.route.startsWith('//') ? o.route : `/plugin/${rec.id}`
    const result: SearchResult = { id, title: o.title.slice(0, 200), route }
    if (typeof o.subtitle === 'string') result.subtitle = o.subtitle.slice(0, 300)
    if (typeof o.icon === 'string') result.icon = o.icon.slice(0, 80)
    if (o.hasAction === true)
      result.action = () => {
        markUser(rec)
        post(rec, 'search-select', { id })
      }
    out.push(result)
  }
  if (isSearchableQuery(q)) probeRecord(rec.id, rec.snapshot.key, out.length, Date.now())
  return out
}

// ---- remote calls ---------------------------------------------------------------------

type RpcRun = (a: unknown[], rec: SandboxRecord) => unknown

function lsWrite(rec: SandboxRecord, key: string, value: string | null): null {
  const target = frameKeyTarget(rec.id, key)
  if (!target) throw new Error(t('pluginApi.invalidKey'))
  if (value === null) localStorage.removeItem(target.stored)
  else writePluginKey(rec.id, target.stored, value)
  return null
}

function readPickOptions(v: unknown) {
  const o = typeof v === 'object' && v !== null ? (v as Record<string, unknown>) : {}
  return {
    directory: o.directory === true,
    multiple: o.multiple === true,
    write: o.write === true,
    title: argOptText(o.title),
    extensions: argArray(o.extensions).slice(0, 20).map(String),
  }
}

function readFetchOptions(v: unknown): { method?: string; headers?: Record<string, string>; body?: string } {
  const o = typeof v === 'object' && v !== null ? (v as Record<string, unknown>) : {}
  const out: { method?: string; headers?: Record<string, string>; body?: string } = {}
  if (o.method !== undefined && o.method !== null) out.method = argText(o.method)
  if (typeof o.headers === 'object' && o.headers !== null) out.headers = Object.fromEntries(Object.entries(o.headers).map(([k, v]) => [k, argText(v)]))
  if (o.body !== undefined && o.body !== null) out.body = argText(o.body)
  return out
}

/** The host's half of every whitelisted method: the arguments coerced by position, then the context call. */
export const RPC: Record<RpcMethod, RpcRun> = {
  'db.migrate': (a, r) => r.ctx.db.migrate(argText(a[0])),
  'db.query': (a, r) => r.ctx.db.query(argText(a[0]), argArray(a[1])),
  'db.execute': (a, r) => r.ctx.db.execute(argText(a[0]), argArray(a[1])),
  'db.ftsSearch': (a, r) =>
    r.ctx.db.ftsSearch(argText(a[0]), argArray(a[1]).map(String), argArray(a[2]).map(String), argText(a[3]), typeof a[4] === 'object' && a[4] !== null ? a[4] : {}),
  'db.ftsRebuild': (a, r) => r.ctx.db.ftsRebuild(argText(a[0]), argArray(a[1]).map(String)),
  'storage.getItem': (a, r) => r.ctx.storage.getItem(argText(a[0])),
  'storage.setItem': (a, r) => r.ctx.storage.setItem(argText(a[0]), argText(a[1])),
  'storage.removeItem': (a, r) => r.ctx.storage.removeItem(argText(a[0])),
  'settings.get': (a, r) => r.ctx.settings.get(argText(a[0])),
  'settings.set': (a, r) => r.ctx.settings.set(argText(a[0]), a[1]),
  'settings.setSecret': (a, r) => r.ctx.settings.setSecret(argText(a[0]), argText(a[1])),
  'settings.getSecret': (a, r) => r.ctx.settings.getSecret(argText(a[0])),
  'settings.deleteSecret': (a, r) => r.ctx.settings.deleteSecret(argText(a[0])),
  'externalDb.query': (a, r) => r.ctx.externalDb.query(argText(a[0]) as 'home', argText(a[1]), argText(a[2])),
  'fs.readFile': (a, r) => r.ctx.fs.readFile(argText(a[0])),
  'fs.readDir': (a, r) => r.ctx.fs.readDir(argText(a[0])),
  'fs.writeFile': (a, r) => r.ctx.fs.writeFile(argText(a[0]), argBytes(a[1]) ?? new Uint8Array(0)),
  'files.pick': (a, r) => r.ctx.files.pick(readPickOptions(a[0])),
  'files.requestAccess': (a, r) => r.ctx.files.requestAccess(argText(a[0]), argOptText(a[1])),
  'files.granted': (_a, r) => r.ctx.files.granted(),
  'files.forget': (a, r) => r.ctx.files.forget(argText(a[0])),
  'files.list': (a, r) => r.ctx.files.list(argText(a[0])),
  'files.read': (a, r) => r.ctx.files.read(argText(a[0])),
  'files.readText': (a, r) => r.ctx.files.readText(argText(a[0])),
  'files.mkdir': (a, r) => r.ctx.files.mkdir(argText(a[0])),
  'files.reveal': (a, r) => r.ctx.files.reveal(argText(a[0])),
  'files.listArchive': (a, r) => r.ctx.files.listArchive(argText(a[0])),
  'files.writeText': (a, r) => r.ctx.files.writeText(argText(a[0]), argText(a[1])),
  'files.readArchiveEntry': (a, r) => r.ctx.files.readArchiveEntry(argText(a[0]), argText(a[1])),
  'ui.confirm': (a, r) => r.ctx.ui.confirm(a[0] as string),
  'ui.navigate': (a, r) => r.ctx.ui.navigate(argText(a[0])),
  'ui.openExternal': (a, r) => r.ctx.ui.openExternal(argText(a[0])),
  'ui.download': (a, r) => {
    const bytes = a[1] instanceof Uint8Array || a[1] instanceof ArrayBuffer ? argBytes(a[1]) : null
    if (!bytes) throw new Error(t('pluginApi.invalidDownloadData'))
    if (bytes.byteLength > LIMITS.download) throw new Error(t('pluginApi.fileTooLarge'))
    return r.ctx.ui.download(argText(a[0]), bytes, argOptText(a[2]) ?? '')
  },
  'clipboard.writeText': (a, r) => r.ctx.ui.copyText(argText(a[0])),
  notify: (a, r) => {
    const o = typeof a[0] === 'object' && a[0] !== null ? (a[0] as Record<string, unknown>) : {}
    r.ctx.notify({ type: argOptText(o.type), title: argCut(o.title, 200), message: argOptCut(o.message, 1000), icon: argOptText(o.icon) })
  },
  'notifications.send': (a, r) => {
    const o = typeof a[0] === 'object' && a[0] !== null ? (a[0] as Record<string, unknown>) : {}
    return r.ctx.notifications.send({ title: argCut(o.title, 200), body: argCut(o.body, 1000) })
  },
  'http.fetch': (a, r) => r.ctx.http.fetch(argText(a[0]), readFetchOptions(a[1])),
  'email.send': (a, r) => r.ctx.email.send(a[0] as Parameters<PluginContext['email']['send']>[0]),
  'oauth.getToken': (a, r) => r.ctx.oauth.getToken(argText(a[0]), argOptText(a[1]) ?? ''),
  'oauth.isConnected': (a, r) => r.ctx.oauth.isConnected(argText(a[0]), argOptText(a[1])),
  'oauth.listAccounts': (a, r) => r.ctx.oauth.listAccounts(argText(a[0])),
  'logger.info': (a, r) => r.ctx.logger.info(argCut(a[0], 2000)),
  'logger.warn': (a, r) => r.ctx.logger.warn(argCut(a[0], 2000)),
  'logger.error': (a, r) => r.ctx.logger.error(argCut(a[0], 2000)),
  'health.setStatus': (a, r) => r.ctx.health.setStatus(argText(a[0]), argOptCut(a[1], 300)),
  'health.clearStatus': (_a, r) => r.ctx.health.clearStatus(),
  'audit.write': (a, r) => r.ctx.audit.write(argCut(a[0], 120), argOptCut(a[1], 200) ?? null, a[2] !== false, argOptCut(a[3], 300) ?? null),
  'sync.register': (a, r) => r.ctx.sync.register(a[0]),
  'links.list': (a, r) => r.ctx.links.list(argText(a[0]), argText(a[1])),
  'links.pick': (a, r) => r.ctx.links.pick(argText(a[0]), argText(a[1])),
  'links.remove': (a, r) => r.ctx.links.remove(argText(a[0]), argText(a[1]), argText(a[2])),
  'links.open': (a, r) => r.ctx.links.open(argText(a[0]), argText(a[1])),
  'notes.importBatch': (a, r) => r.ctx.notes.importBatch(a[0]),
  'ls.setItem': (a, r) => {
    const key = argText(a[0])
    const value = argText(a[1])
    if (key.length < 1 || key.length > LIMITS.lsKeyChars) throw new Error(t('pluginApi.invalidKey'))
    if (value.length > LIMITS.lsValueChars) throw new Error(t('pluginApi.valueTooLarge'))
    return lsWrite(r, key, value)
  },
  'ls.removeItem': (a, r) => lsWrite(r, argText(a[0]), null),
  'ls.clear': (_a, r) => {
    for (const o of listPluginKeys(r.id)) if (o.kind === 'storage') localStorage.removeItem(storageKey(r.id, o.key))
    return null
  },
}

const IDLE_MARKS: Partial<Record<RpcMethod, string>> = {
  notify: 'notify',
  'notifications.send': 'notify',
  'http.fetch': 'fetch',
  'health.setStatus': 'health',
}

export const IDLE_AFTER_USE_MS = 10_000

/**
 * Whether the plugin counts as idle (its calls then count as background
 * work): while its setup runs, or when no view shows it and it was not used
 * in the last ten seconds.
 */
function isIdle(rec: SandboxRecord): boolean {
  if (!rec.setupDone) return true
  return !isFrameAnchored(rec.id) && (rec.lastUserAction === 0 || Date.now() - rec.lastUserAction > IDLE_AFTER_USE_MS)
}

async function runRpc(rec: SandboxRecord, msg: Envelope): Promise<void> {
  const id = msg.id
  if (typeof id !== 'number' || !Number.isFinite(id)) return
  const method = msg.method
  const reply = (fields: Record<string, unknown>) => {
    if (records.get(rec.id) === rec) post(rec, 'rpc-result', { id, ...fields })
  }
  if (!isRpcMethod(method)) {
    reply({ ok: false, error: t('pluginApi.apiNotAllowed', { method: String(method).slice(0, 120) }) })
    return
  }
  const args = argArray(msg.args)
  if (argsLength(args) > LIMITS.rpcArgsChars) {
    reply({ ok: false, error: t('pluginApi.dataTooLarge') })
    return
  }
  if (method === 'sync.register') markBackground(rec, 'sync')
  else if (isIdle(rec) && IDLE_MARKS[method]) markBackground(rec, IDLE_MARKS[method])
  rec.lastRemoteCall = Date.now()
  try {
    const value = await RPC[method](args, rec)
    reply({ ok: true, value: copyValue(value) })
  } catch (err) {
    reply({ ok: false, error: errorText(err) })
  }
}

// ---- start and stop ---------------------------------------------------------------------

function randomChannel(): string {
  const b = new Uint8Array(16)
  crypto.getRandomValues(b)
  return Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('')
}

function frameAddress(): string {
  const u = new URL('sandbox.html', document.baseURI)
  u.hash = ''
  return u.href
}

function createFrame(id: string): HTMLIFrameElement {
  const f = document.createElement('iframe')
  f.setAttribute('sandbox', FRAME_SANDBOX)
  f.setAttribute('referrerpolicy', 'no-referrer')
  f.setAttribute('allow', '')
  f.setAttribute('title', `Plugin ${id}`)
  f.dataset.pluginId = id
  f.setAttribute('style', 'position:fixed;border:0;background:transparent;color-scheme:normal;')
  hideFrame(f)
  return f
}

function waitFor<T>(rec: SandboxRecord, ms: number, timeoutText: string, arm: (done: (v: T) => void, fail: (e: Error) => void) => void): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => finish(() => reject(new Error(timeoutText))), ms)
    const finish = (f: () => void) => {
      clearTimeout(timer)
      rec.waits.abort = undefined
      f()
    }
    rec.waits.abort = (e) => finish(() => reject(e))
    arm(
      (v) => finish(() => resolve(v)),
      (e) => finish(() => reject(e)),
    )
  })
}

async function doStart(opts: SandboxStartOptions): Promise<void> {
  installGlobals()
  const frame = createFrame(opts.id)
  const rec: SandboxRecord = {
    id: opts.id,
    version: opts.version,
    permissions: [...opts.permissions],
    frame,
    ctx: createPluginContext(opts.id, opts.version, opts.settingsSchema ?? null, [...opts.permissions]),
    channel: randomChannel(),
    pending: new Map(),
    lastRequestId: 0,
    subscriptions: new Map(),
    setupDone: false,
    initSent: false,
    pinging: false,
    options: { ...opts, permissions: [...opts.permissions] },
    startedAt: Date.now(),
    lastUserAction: 0,
    lastRemoteCall: 0,
    searchOnly: false,
    background: new Set(),
    snapshot: emptySnapshot(identityKey(opts, currentLanguage.value)),
    waits: {},
    rate: windowCounter(LIMITS.messagesPerSecond, 1000),
    crashes: windowCounter(LIMITS.crashesPerWindow, LIMITS.crashWindowMs),
    shellKeys: windowCounter(LIMITS.shellKeysPerSecond, 1000),
  }
  records.set(opts.id, rec)
  // The first load is the frame's own page; each later one is checked.
  let loads = 0
  frame.addEventListener('load', () => {
    if (++loads > 1) checkAfterLoad(rec)
  })
  try {
    await waitFor<void>(rec, TIMEOUTS.readyMs, t('pluginApi.theSandboxFrame'), (done) => {
      rec.waits.ready = () => {
        rec.waits.ready = undefined
        done()
      }
      frame.src = frameAddress()
      placeFrame(opts.id, frame, {
        shown: (surface, changed) => {
          markUser(rec)
          if (changed) post(rec, 'render', { surface })
        },
        hidden: () => markUser(rec),
      })
      if (frame.contentWindow) byWindow.set(frame.contentWindow, rec)
    })
    const payload = await initPayload(rec)
    if (records.get(opts.id) !== rec) throw new Error(t('pluginApi.thePluginHas'))
    const setup = waitFor<{ ok: boolean; error: string }>(rec, TIMEOUTS.setupMs, t('pluginApi.thePluginTook'), (done) => {
      rec.waits.setup = (ok, error) => {
        rec.waits.setup = undefined
        done({ ok, error })
      }
    })
    rec.initSent = true
    post(rec, 'init', { payload })
    const result = await setup
    if (!result.ok) throw new Error(result.error || t('pluginApi.setupFailed'))
    if (records.get(opts.id) !== rec) throw new Error(t('pluginApi.thePluginHas'))
    rec.setupDone = true
    saveSnapshot(rec.id, rec.snapshot, Date.now())
  } catch (err) {
    if (records.get(opts.id) === rec) {
      // The next start is an eager one; a plugin waking from its stub keeps its proxies.
      forgetSandboxSnapshot(opts.id)
      stopSandbox(opts.id, { keepUi: currentSleepers().has(opts.id) })
    }
    throw err
  }
}

/** Starts a plugin in its frame; a start in progress is shared, a running plugin answers at once. */
export function startSandbox(opts: SandboxStartOptions): Promise<void> {
  if (records.get(opts.id)?.setupDone) return Promise.resolve()
  const running = starting.get(opts.id)
  if (running) return running
  const p = doStart(opts).finally(() => starting.delete(opts.id))
  starting.set(opts.id, p)
  return p
}

/** Tears a plugin's frame down and removes its registrations (with keepUi they stay for a restart on use). */
export function stopSandbox(id: string, opts: { keepUi?: boolean } = {}): void {
  const sleepers = currentSleepers()
  if (!opts.keepUi) sleepers.drop(id)
  const rec = records.get(id)
  if (!rec) {
    if (!opts.keepUi) cleanupPluginContext(id)
    return
  }
  records.delete(id)
  starting.delete(id)
  rec.waits.abort?.(new Error(t('pluginApi.thePluginHas')))
  post(rec, 'teardown')
  for (const off of rec.subscriptions.values()) off()
  rec.subscriptions.clear()
  for (const p of rec.pending.values()) {
    clearTimeout(p.timer)
    p.reject(new Error(t('pluginApi.thePluginHas')))
  }
  rec.pending.clear()
  releaseFrame(id, rec.frame)
  for (const [w, r] of byWindow) if (r === rec) byWindow.delete(w)
  for (const k of [...sandboxBadges.keys()]) if (k.startsWith(`${id}:`)) sandboxBadges.delete(k)
  setTimeout(() => rec.frame.remove(), TIMEOUTS.removeFrameMs)
  if (!opts.keepUi) cleanupPluginContext(id)
  else if (sleepers.has(id)) sleepers.restore(id)
}

/** Stops every frame at once (tests). */
export function stopAllSandboxes(): void {
  for (const id of [...records.keys()]) stopSandbox(id)
}
