// The runtime inside a plugin's sandbox frame (built as the one classic
// script sandbox-runtime.js, with its own Vue and Pinia). It receives the
// plugin's code from the host, runs it, hands it a plugin context whose every
// method is a remote call to the host, replaces the browser facilities an
// opaque-origin page cannot use (storage, network, downloads, clipboard,
// notifications, navigation) by remote calls, mounts the plugin's views and
// reports crashes. It talks only to its parent window.
import * as Vue from 'vue'
import * as Pinia from 'pinia'
import type { Component } from 'vue'
import { LIMITS, asText, copyValue, envelope, isEnvelope, shellKeyOf, windowCounter, type Envelope } from './protocol'
import { frameKeyTarget } from '../pluginKeys'
import { runMigrations, type Migration, type MigrationOptions } from '../schemaMigrations'
import { errorText } from '@/services/errors'
import { pluginLinkTypeName } from '@/services/links/linkTypes'

type Fn = (...a: unknown[]) => unknown
type Texts = { vi: string; en?: string }

const host = window.parent
const postToHost = host.postMessage.bind(host)
const original = {
  setTimeout: window.setTimeout.bind(window),
  setInterval: window.setInterval.bind(window),
  fetch: window.fetch?.bind(window),
  createObjectURL: URL.createObjectURL.bind(URL),
  revokeObjectURL: URL.revokeObjectURL.bind(URL),
  // eslint-disable-next-line @typescript-eslint/unbound-method -- called with its element below
  anchorClick: HTMLAnchorElement.prototype.click,
  execCommand: document.execCommand.bind(document),
}
/** The page style's nonce: every style the runtime or the plugin adds carries it. */
const NONCE = document.querySelector<HTMLStyleElement>('style[nonce]')?.nonce ?? ''

const state = {
  pluginId: '',
  channel: '',
  version: '',
  settings: new Map<string, string>(),
  storage: new Map<string, string>(),
  session: new Map<string, string>(),
  locale: 'vi' as 'vi' | 'en',
  plugins: [] as { id: string; name: string; version: string; icon: string; enabled: boolean }[],
  definition: null as null | { setup: Fn; teardown?: Fn; beforeIdleUnload?: Fn; onSettingsChanged?: Fn; onAppResume?: Fn; onNetworkOnline?: Fn },
  views: new Map<string, Component>(),
  commands: new Map<string, Fn>(),
  linkTypes: new Map<string, { resolve: Fn; search: Fn; open: Fn }>(),
  searchQuery: null as null | ((q: string) => unknown),
  searchActions: new Map<string, Fn>(),
  handlers: new Map<string, Set<Fn>>(),
  pending: new Map<number, { resolve: (v: unknown) => void; reject: (e: Error) => void }>(),
  nextId: 1,
  app: null as Vue.App | null,
  surface: null as string | null,
  badgeStops: [] as (() => void)[],
  health: { status: 'idle' } as { status: string; message?: string; updatedAt?: number },
}

const pinia = Pinia.createPinia()
Pinia.setActivePinia(pinia)
const pick = (t: Texts) => (state.locale === 'en' && t.en !== undefined ? t.en : t.vi)
const tag = () => `[${state.pluginId}]`

function send(kind: string, fields: Record<string, unknown> = {}): void {
  postToHost(envelope(kind, { ...fields, channel: state.channel }), '*')
}

function rpc(method: string, ...args: unknown[]): Promise<unknown> {
  const id = state.nextId++
  return new Promise((resolve, reject) => {
    state.pending.set(id, { resolve, reject })
    send('rpc', { id, method, args: args.map(copyValue) })
  })
}
const call =
  (method: string) =>
  (...args: unknown[]) =>
    rpc(method, ...args)
const quiet = (p: Promise<unknown>) => void p.catch(() => {})

// ---- styles and theme ------------------------------------------------------------

const withNonce = <T extends Node>(node: T): T => {
  if ((node instanceof HTMLStyleElement || node instanceof HTMLLinkElement) && NONCE !== '' && !node.nonce) node.nonce = NONCE
  return node
}

function wrapInsertion(): void {
  const proto = Node.prototype
  /* eslint-disable @typescript-eslint/unbound-method -- the originals are called with their node below */
  const append = proto.appendChild
  const before = proto.insertBefore
  const replace = proto.replaceChild
  /* eslint-enable @typescript-eslint/unbound-method */
  proto.appendChild = function <T extends Node>(this: Node, n: T): T {
    return append.call(this, withNonce(n)) as T
  }
  proto.insertBefore = function <T extends Node>(this: Node, n: T, ref: Node | null): T {
    return before.call(this, withNonce(n), ref) as T
  }
  proto.replaceChild = function <T extends Node>(this: Node, n: Node, old: T): T {
    return replace.call(this, withNonce(n), old) as T
  }
  for (const name of ['append', 'prepend', 'before', 'after', 'replaceWith'] as const) {
    // eslint-disable-next-line @typescript-eslint/unbound-method -- applied to its element below
    const fn: (...n: (Node | string)[]) => void = Element.prototype[name]
    Element.prototype[name] = function (this: Element, ...nodes: (Node | string)[]) {
      return fn.apply(this, nodes.map((n) => (typeof n === 'string' ? n : withNonce(n))))
    }
  }
}

function addStyles(styles: unknown): void {
  const s = typeof styles === 'object' && styles !== null ? (styles as { links?: unknown; inline?: unknown }) : {}
  for (const href of Array.isArray(s.links) ? s.links : []) {
    if (typeof href !== 'string') continue
    const l = document.createElement('link')
    l.rel = 'stylesheet'
    l.href = href
    document.head.appendChild(withNonce(l))
  }
  for (const css of Array.isArray(s.inline) ? s.inline : []) {
    if (typeof css !== 'string') continue
    const el = document.createElement('style')
    el.textContent = css
    document.head.appendChild(withNonce(el))
  }
}

function applyTheme(theme: unknown): void {
  const th = typeof theme === 'object' && theme !== null ? (theme as { className?: unknown; dataTheme?: unknown; style?: unknown }) : {}
  const root = document.documentElement
  root.className = typeof th.className === 'string' ? th.className : ''
  if (typeof th.dataTheme === 'string') root.setAttribute('data-theme', th.dataTheme)
  else root.removeAttribute('data-theme')
  // Through the style object: a style attribute would need 'unsafe-inline'.
  if (typeof th.style === 'string' && th.style !== '') root.style.cssText = th.style
  else root.removeAttribute('style')
}

// ---- facilities ----------------------------------------------------------------------

function storageShim(read: (k: string) => string | null, write: (k: string, v: string) => void, remove: (k: string) => void, clear: () => void, keys: () => string[]): Storage {
  const api = {
    getItem: (k: string) => read(String(k)),
    setItem: (k: string, v: string) => write(String(k), String(v)),
    removeItem: (k: string) => remove(String(k)),
    clear,
    key: (i: number) => keys()[i] ?? null,
    get length() {
      return keys().length
    },
  }
  return new Proxy(api, {
    get: (t, p) => (typeof p === 'string' && !(p in t) ? (read(p) ?? undefined) : (t as Record<string | symbol, unknown>)[p]),
    set: (t, p, v) => {
      if (typeof p === 'string' && !(p in t)) write(p, String(v))
      return true
    },
    deleteProperty: (_t, p) => {
      if (typeof p === 'string') remove(p)
      return true
    },
    has: (t, p) => p in t || (typeof p === 'string' && read(p) !== null),
    ownKeys: () => keys(),
    getOwnPropertyDescriptor: (_t, p) => (typeof p === 'string' && read(p) !== null ? { value: read(p), enumerable: true, configurable: true, writable: true } : undefined),
  })
}

function frameLocalStorage(): Storage {
  const id = state.pluginId
  const read = (k: string) => {
    const target = frameKeyTarget(id, k)
    if (!target) return null
    return target.kind === 'setting' ? (state.settings.get(k.slice(`plugin.${id}.`.length)) ?? null) : (state.storage.get(k) ?? null)
  }
  const write = (k: string, v: string) => {
    const target = frameKeyTarget(id, k)
    if (!target) throw new DOMException(pick({ vi: 'Khoá không hợp lệ', en: 'Invalid key' }), 'SecurityError')
    if (v.length > LIMITS.lsValueChars) throw new DOMException(pick({ vi: 'Giá trị quá lớn', en: 'Value too large' }), 'QuotaExceededError')
    if (target.kind === 'setting') state.settings.set(k.slice(`plugin.${id}.`.length), v)
    else state.storage.set(k, v)
    quiet(rpc('ls.setItem', k, v))
  }
  const remove = (k: string) => {
    const target = frameKeyTarget(id, k)
    if (!target) return
    if (target.kind === 'setting') state.settings.delete(k.slice(`plugin.${id}.`.length))
    else state.storage.delete(k)
    quiet(rpc('ls.removeItem', k))
  }
  const clear = () => {
    state.storage.clear()
    quiet(rpc('ls.clear'))
  }
  return storageShim(read, write, remove, clear, () => [...state.storage.keys()])
}

function sessionShim(): Storage {
  const m = state.session
  return storageShim(
    (k) => m.get(k) ?? null,
    (k, v) => void m.set(k, v),
    (k) => void m.delete(k),
    () => m.clear(),
    () => [...m.keys()],
  )
}

const blobs = new Map<string, Blob>()

function decodeData(url: string): Blob | null {
  const m = /^data:([^,]*?)(;base64)?,(.*)$/s.exec(url)
  if (!m) return null
  const type = m[1] || 'text/plain;charset=US-ASCII'
  try {
    if (m[2]) {
      const bin = atob(m[3]!)
      return new Blob([Uint8Array.from(bin, (c) => c.charCodeAt(0))], { type })
    }
    return new Blob([decodeURIComponent(m[3]!)], { type })
  } catch {
    return null
  }
}

/** A blob or data address answered inside the frame; null when it is neither. */
function localBlob(url: string): Blob | null | undefined {
  if (url.startsWith('blob:')) return blobs.get(url) ?? null
  if (url.startsWith('data:')) return decodeData(url)
  return undefined
}

const abortError = () => new DOMException(pick({ vi: 'Đã huỷ', en: 'Aborted' }), 'AbortError')

async function frameFetch(input: RequestInfo | URL, init?: RequestInit): Promise<Response> {
  const req = new Request(input, init)
  if (req.signal.aborted) throw abortError()
  const local = localBlob(req.url)
  if (local === null) throw new TypeError('Failed to fetch')
  if (local) return new Response(local, { status: 200, headers: { 'Content-Type': local.type } })
  const method = req.method.toUpperCase()
  const headers: Record<string, string> = {}
  req.headers.forEach((v, k) => (headers[k] = v))
  const body = method === 'GET' || method === 'HEAD' ? '' : await req.text()
  const opts: Record<string, unknown> = { method, headers }
  if (body !== '') opts.body = body
  const aborted = new Promise<never>((_, reject) => req.signal.addEventListener('abort', () => reject(abortError()), { once: true }))
  const answer = (await Promise.race([rpc('http.fetch', req.url, opts), aborted])) as { status?: unknown; headers?: unknown; body?: unknown } | null
  const a = answer ?? {}
  const status = typeof a.status === 'number' && a.status >= 200 && a.status <= 599 ? a.status : 502
  const empty = status === 204 || status === 205 || status === 304 || method === 'HEAD'
  const resHeaders = typeof a.headers === 'object' && a.headers !== null ? (a.headers as Record<string, string>) : {}
  const res = new Response(empty ? null : asText(a.body ?? ''), { status, headers: resHeaders })
  Object.defineProperty(res, 'url', { value: req.url })
  return res
}

const EXTERNAL = /^(https?:|mailto:)/i

async function downloadAnchor(a: HTMLAnchorElement): Promise<void> {
  const href = a.href
  const blob = localBlob(href)
  if (!blob) {
    console.warn(`${tag()} Could not load: ${href.slice(0, 60)}`)
    return
  }
  const bytes = new Uint8Array(await blob.arrayBuffer())
  await rpc('ui.download', a.getAttribute('download') || 'download', bytes, blob.type || undefined)
}

/** Handles an anchor the way the frame may: downloads and outside links go to the host. True when handled. */
function handleAnchor(a: HTMLAnchorElement): boolean {
  if (a.hasAttribute('download')) {
    void downloadAnchor(a).catch((err) => console.warn(`${tag()} download failed:`, err))
    return true
  }
  if (EXTERNAL.test(a.href)) {
    quiet(rpc('ui.openExternal', a.href))
    return true
  }
  return false
}

function define(target: object, name: string, value: unknown): void {
  try {
    Object.defineProperty(target, name, { value, configurable: true, writable: true })
  } catch {
    /* left as it is */
  }
}

function replaceFacilities(): void {
  define(window, 'localStorage', frameLocalStorage())
  define(window, 'sessionStorage', sessionShim())
  URL.createObjectURL = (obj: Blob | MediaSource) => {
    const url = original.createObjectURL(obj)
    if (obj instanceof Blob) blobs.set(url, obj)
    return url
  }
  URL.revokeObjectURL = (url: string) => {
    original.revokeObjectURL(url)
    original.setTimeout(() => blobs.delete(url), 10000)
  }
  define(window, 'fetch', frameFetch)
  define(window, 'open', (url?: string | URL) => {
    const u = url === undefined ? '' : String(url)
    if (EXTERNAL.test(u)) quiet(rpc('ui.openExternal', u))
    return null
  })
  document.addEventListener(
    'click',
    (e) => {
      const a = (e.target as Element | null)?.closest?.('a')
      if (a instanceof HTMLAnchorElement && handleAnchor(a)) e.preventDefault()
    },
    true,
  )
  // Forms are for the plugin's own handlers: a submission never navigates the
  // frame (the page's policy refuses every form target as well).
  document.addEventListener('submit', (e) => e.preventDefault(), true)
  HTMLFormElement.prototype.submit = function () {}
  HTMLAnchorElement.prototype.click = function (this: HTMLAnchorElement) {
    if (!handleAnchor(this)) original.anchorClick.call(this)
  }
  define(navigator, 'clipboard', {
    writeText: (s: string) => rpc('clipboard.writeText', String(s)).then(() => undefined),
    readText: () => Promise.reject(new DOMException(pick({ vi: 'Plugin không được đọc clipboard', en: 'Plugins cannot read the clipboard' }), 'NotAllowedError')),
    read: () => Promise.reject(new DOMException(pick({ vi: 'Plugin không được đọc clipboard', en: 'Plugins cannot read the clipboard' }), 'NotAllowedError')),
    write: () => Promise.reject(new DOMException(pick({ vi: 'Chỉ hỗ trợ writeText', en: 'Only writeText is supported' }), 'NotAllowedError')),
  })
  define(document, 'execCommand', (cmd: string, ui?: boolean, value?: string) => {
    if (String(cmd).toLowerCase() !== 'copy') return original.execCommand(cmd, ui, value)
    const el = document.activeElement
    const selected =
      el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement
        ? el.value.slice(el.selectionStart ?? 0, el.selectionEnd ?? 0)
        : String(window.getSelection() ?? '')
    quiet(rpc('clipboard.writeText', selected))
    return true
  })
  class FrameNotification {
    static permission = 'granted'
    static requestPermission = async () => 'granted'
    constructor(title: string, options: { body?: string } = {}) {
      quiet(rpc('notifications.send', { title: String(title), body: String(options?.body ?? '') }))
    }
    close() {}
  }
  define(window, 'Notification', FrameNotification)
  window.addEventListener('hashchange', () => {
    if (!location.hash.startsWith('#/')) return
    quiet(rpc('ui.navigate', location.hash.slice(1)))
    try {
      history.replaceState(null, '', location.pathname + location.search)
    } catch {
      location.hash = ''
    }
  })
  let timerMarked = false
  const markTimer = () => {
    if (timerMarked) return
    timerMarked = true
    send('capability', { name: 'timer' })
  }
  // The plugin's code runs from a blob, which the frame's page counts as
  // another origin: an error a timer of it throws would reach the page's
  // error event only as "Script error.". Caught here, it is reported with
  // its own message and stack.
  const caught = (fn: TimerHandler): TimerHandler =>
    typeof fn !== 'function'
      ? fn
      : (...a: unknown[]) => {
          try {
            ;(fn as Fn)(...a)
          } catch (err) {
            reportUncaught(err)
          }
        }
  define(window, 'setInterval', (fn: TimerHandler, ms?: number, ...rest: unknown[]) => {
    markTimer()
    return original.setInterval(caught(fn), ms, ...rest)
  })
  define(window, 'setTimeout', (fn: TimerHandler, ms?: number, ...rest: unknown[]) => {
    if (typeof ms === 'number' && ms >= 15000) markTimer()
    return original.setTimeout(caught(fn), ms, ...rest)
  })
}

// ---- the plugin context ---------------------------------------------------------------

interface SidebarItemDef {
  id: string
  label: string
  icon?: unknown
  order?: number
  component?: Component
  badge?: () => unknown
}

/** A registration's id or label past the host's limits is refused here, in words, instead of vanishing on the host's side. */
function checkLength(api: string, field: string, value: unknown, most: number): void {
  const text = typeof value === 'string' ? value : ''
  if (text.length >= 1 && text.length <= most) return
  throw new Error(pick({ vi: `${api}: ${field} phải có từ 1 đến ${most} ký tự`, en: `${api}: ${field} must have 1 to ${most} characters` }))
}

/**
 * The context as the plugin sees it: a member the sandbox does not offer
 * (one kept for the built-in features, or a misspelt one) answers an error
 * that names it, instead of a bare "undefined is not a function".
 */
function withNamedGaps<T extends object>(target: T, path: string): T {
  return new Proxy(target, {
    get(t, prop, receiver) {
      if (typeof prop !== 'string' || prop in t || prop.startsWith('__') || prop === 'then' || prop === 'toJSON') return Reflect.get(t, prop, receiver)
      throw new Error(
        pick({
          vi: `${path}.${prop} không có trong plugin cài thêm (chạy trong sandbox): phần này chỉ dành cho các tính năng có sẵn`,
          en: `${path}.${prop} is not available to installed plugins (they run in the sandbox): it is kept for the built-in features`,
        }),
      )
    },
  })
}

function buildContext() {
  const id = state.pluginId
  const db = {
    migrate: call('db.migrate'),
    query: (sql: string, params: unknown[] = []) => rpc('db.query', sql, params),
    execute: (sql: string, params: unknown[] = []) => rpc('db.execute', sql, params),
    ftsSearch: (table: string, ftsFields: string[], returnFields: string[], query: string, options: unknown = {}) => rpc('db.ftsSearch', table, ftsFields, returnFields, query, options),
    ftsRebuild: call('db.ftsRebuild'),
    // A failed step stops the plugin's setup with its text (and is logged),
    // instead of showing later as a missing table.
    async runMigrations(migrations: Migration[], options: MigrationOptions = {}) {
      const result = await runMigrations(db as never, migrations, options)
      if (result.failed) {
        const { version, error } = result.failed
        quiet(rpc('logger.error', `Migration v${version} failed: ${error}`))
        throw new Error(pick({ vi: `Bước chuyển đổi dữ liệu v${version} thất bại: ${error}`, en: `Migration v${version} failed: ${error}` }))
      }
      return result
    },
    generateId: () => crypto.randomUUID(),
  }
  const ui = {
    confirm: call('ui.confirm'),
    navigate: call('ui.navigate'),
    download: (name: string, bytes: Uint8Array | ArrayBuffer, mime?: string) => rpc('ui.download', name, bytes, mime),
    copyText: call('clipboard.writeText'),
    openExternal: call('ui.openExternal'),
    registerSidebarItem(item: SidebarItemDef) {
      checkLength('ui.registerSidebarItem', 'id', item.id, 64)
      checkLength('ui.registerSidebarItem', 'label', item.label, 80)
      // Each item has a view of its own; "main" (the plugin's page) is the first's.
      if (item.component) {
        const view = Vue.markRaw(item.component)
        state.views.set(`sidebar:${String(item.id)}`, view)
        if (!state.views.has('main')) state.views.set('main', view)
      }
      const badge = item.badge
      if (typeof badge === 'function') {
        state.badgeStops.push(
          Vue.watchEffect(() => {
            let v: unknown = null
            try {
              v = badge()
            } catch {
              v = null
            }
            send('badge', { itemId: String(item.id), value: typeof v === 'number' || typeof v === 'string' ? v : null })
          }),
        )
      }
      send('register-sidebar', { item: { id: item.id, label: item.label, icon: typeof item.icon === 'string' ? item.icon : undefined, order: item.order, hasBadge: typeof badge === 'function' } })
    },
    registerSettingsPage(page: { id: string; label: string; icon?: unknown; component?: Component }) {
      checkLength('ui.registerSettingsPage', 'id', page.id, 64)
      checkLength('ui.registerSettingsPage', 'label', page.label, 80)
      if (page.component) state.views.set(`settings:${page.id}`, Vue.markRaw(page.component))
      send('register-settings', { page: { id: page.id, label: page.label, icon: typeof page.icon === 'string' ? page.icon : undefined } })
    },
    registerCommand(cmd: { id: string; label: string; icon?: unknown; shortcut?: string; handler: Fn }) {
      checkLength('ui.registerCommand', 'id', cmd.id, 96)
      checkLength('ui.registerCommand', 'label', cmd.label, 120)
      state.commands.set(String(cmd.id), cmd.handler)
      send('register-command', { cmd: { id: cmd.id, label: cmd.label, icon: typeof cmd.icon === 'string' ? cmd.icon : undefined, shortcut: cmd.shortcut } })
    },
    registerContextMenu: () => console.info(`${tag()} Context menus are not supported in the sandbox`),
    cleanup: () => {},
  }
  const logger = {
    info: (m: unknown) => {
      console.info(tag(), m)
      quiet(rpc('logger.info', String(m)))
    },
    warn: (m: unknown) => {
      console.warn(tag(), m)
      quiet(rpc('logger.warn', String(m)))
    },
    error: (m: unknown, err?: unknown) => {
      console.error(tag(), m, ...(err === undefined ? [] : [err]))
      quiet(rpc('logger.error', err === undefined ? String(m) : `${String(m)} — ${errorText(err)}`))
    },
  }
  const locale = state.locale
  return {
    id,
    version: state.version,
    meta: { id, name: id, version: state.version, icon: '', description: '', enabled: true, installedAt: new Date().toISOString() },
    storage: { getItem: call('storage.getItem'), setItem: call('storage.setItem'), removeItem: call('storage.removeItem') },
    ui,
    db: withNamedGaps(db, 'ctx.db'),
    sync: { register: (d: unknown) => quiet(rpc('sync.register', d)) },
    events: {
      emit: (name: string, data?: unknown) => send('events-emit', { name: String(name), data: copyValue(data) }),
      on(name: string, handler: Fn) {
        const n = String(name)
        let set = state.handlers.get(n)
        if (!set) {
          set = new Set()
          state.handlers.set(n, set)
          send('events-on', { name: n })
        }
        set.add(handler)
        return () => set.delete(handler)
      },
    },
    settings: {
      get(key: string, ...fallback: unknown[]) {
        if (fallback.length === 0) return rpc('settings.get', key)
        const text = state.settings.get(String(key))
        if (text === undefined) return fallback[0]
        try {
          return JSON.parse(text) as unknown
        } catch {
          return fallback[0]
        }
      },
      async set(key: string, value: unknown) {
        await rpc('settings.set', key, value)
        state.settings.set(String(key), JSON.stringify(value) ?? 'null')
      },
      setSecret: call('settings.setSecret'),
      getSecret: call('settings.getSecret'),
      deleteSecret: call('settings.deleteSecret'),
    },
    email: { send: call('email.send') },
    fs: { readFile: call('fs.readFile'), readDir: call('fs.readDir'), writeFile: call('fs.writeFile') },
    files: Object.fromEntries(
      ['pick', 'requestAccess', 'granted', 'forget', 'list', 'read', 'readText', 'mkdir', 'reveal', 'listArchive', 'writeText', 'readArchiveEntry'].map((m) => [m, call(`files.${m}`)]),
    ),
    externalDb: { query: call('externalDb.query') },
    notes: { importBatch: call('notes.importBatch') },
    logger,
    links: {
      registerType(def: { name: string; label?: string; icon?: string; resolve: Fn; search: Fn; open: Fn }) {
        const name = String(def.name)
        state.linkTypes.set(name, def)
        send('register-link-type', { def: { name, label: def.label, icon: def.icon } })
        // The full type name the shell stores links under, as in the page.
        return pluginLinkTypeName(id, name)
      },
      list: call('links.list'),
      pick: call('links.pick'),
      remove: call('links.remove'),
      open: call('links.open'),
    },
    i18n: Object.freeze({ locale, localeTag: locale === 'en' ? 'en-US' : 'vi-VN', pick }),
    search: {
      register(provider: { label?: string; icon?: string; query: (q: string) => unknown }) {
        state.searchQuery = provider.query
        send('register-search', { provider: { label: provider.label, icon: provider.icon } })
      },
    },
    notifications: { send: call('notifications.send') },
    notify(notice: { type?: string; title: string; message?: string; icon?: string; action?: unknown }) {
      const { action, ...rest } = notice ?? ({} as typeof notice)
      if (action !== undefined) console.warn(`${tag()} notify(): action buttons are not supported in the sandbox`)
      quiet(rpc('notify', rest))
    },
    health: {
      setStatus(status: string, message?: string) {
        state.health = { status, message, updatedAt: Date.now() }
        quiet(rpc('health.setStatus', status, message))
      },
      clearStatus() {
        state.health = { status: 'idle' }
        quiet(rpc('health.clearStatus'))
      },
      getStatus: () => state.health,
    },
    oauth: {
      getToken: call('oauth.getToken'),
      listAccounts() {
        console.warn(`${tag()} synchronous oauth.listAccounts() is not available in the sandbox`)
        return []
      },
      isConnected: () => false,
      onAccountChanged: () => () => {},
    },
    plugins: {
      isInstalled: (pid: string) => state.plugins.some((p) => p.id === pid),
      isEnabled: (pid: string) => state.plugins.some((p) => p.id === pid && p.enabled),
      getMeta(pid: string) {
        const p = state.plugins.find((x) => x.id === pid)
        return p ? { id: p.id, name: p.name, version: p.version, icon: p.icon } : null
      },
    },
    http: { fetch: (url: string, options: unknown = {}) => rpc('http.fetch', url, options ?? {}) },
    audit: { write: (action: string, resource?: string, success = true, error?: string) => quiet(rpc('audit.write', action, resource, success, error)) },
  }
}

// ---- running the plugin ----------------------------------------------------------------

// Runs the plugin's code. Code that does not parse, or throws while it runs,
// still "loads" as a script: its error reaches the window (with the script's
// address, or with none when the engine hides it as "Script error."), and
// counts as a failure to run, like a script that never loaded.
function loadCode(source: string): Promise<unknown> {
  return new Promise((resolve, reject) => {
    const url = original.createObjectURL(new Blob([source], { type: 'text/javascript' }))
    const el = document.createElement('script')
    let thrown: unknown = null
    const onError = (e: ErrorEvent) => {
      if (e.filename === url || e.filename === '') thrown = e.error ?? e.message
    }
    const cannotRun = () => new Error(pick({ vi: 'Không chạy được mã plugin', en: 'Could not run the plugin code' }))
    const done = () => {
      window.removeEventListener('error', onError)
      el.remove()
      original.revokeObjectURL(url)
    }
    window.addEventListener('error', onError)
    el.src = url
    el.onload = () => {
      done()
      const w = window as unknown as { __ZELK_PLUGIN_EXPORT__?: unknown }
      const v = w.__ZELK_PLUGIN_EXPORT__
      delete w.__ZELK_PLUGIN_EXPORT__
      if (thrown !== null) {
        console.error(`${tag()} plugin code failed:`, thrown)
        reject(cannotRun())
      } else resolve(v)
    }
    el.onerror = () => {
      done()
      reject(cannotRun())
    }
    document.head.appendChild(el)
  })
}

function asDefinition(v: unknown): typeof state.definition {
  const has = (x: unknown): x is { setup: Fn } => typeof x === 'object' && x !== null && typeof (x as { setup?: unknown }).setup === 'function'
  if (has(v)) return v
  const d = typeof v === 'object' && v !== null ? (v as { default?: unknown }).default : undefined
  return has(d) ? d : null
}

async function start(payload: Record<string, unknown>): Promise<void> {
  state.pluginId = asText(payload.pluginId ?? '')
  state.version = asText(payload.version ?? '')
  state.locale = payload.locale === 'en' ? 'en' : 'vi'
  const settings = typeof payload.settings === 'object' && payload.settings !== null ? (payload.settings as Record<string, unknown>) : {}
  for (const [k, v] of Object.entries(settings)) state.settings.set(k, String(v))
  const storage = typeof payload.storage === 'object' && payload.storage !== null ? (payload.storage as Record<string, unknown>) : {}
  for (const [k, v] of Object.entries(storage)) state.storage.set(k, String(v))
  state.plugins = Array.isArray(payload.plugins) ? (payload.plugins as typeof state.plugins) : []
  document.documentElement.lang = state.locale
  document.title = state.pluginId
  addStyles(payload.styles)
  applyTheme(payload.theme)
  replaceFacilities()
  try {
    const def = asDefinition(await loadCode(asText(payload.source ?? '')))
    if (!def) throw new Error(pick({ vi: 'Plugin không export PluginDefinition hợp lệ', en: "The plugin doesn't export a valid PluginDefinition" }))
    state.definition = def
    await def.setup(withNamedGaps(buildContext(), 'ctx'))
    send('setup', { ok: true })
  } catch (err) {
    send('setup', { ok: false, error: errorText(err) })
  }
}

const root = () => document.getElementById('root')!

function render(surface: unknown): void {
  const s = typeof surface === 'string' ? surface : null
  if (s !== null && s === state.surface && state.app) return
  state.app?.unmount()
  state.app = null
  state.surface = s
  root().replaceChildren()
  if (s === null) return
  const comp = state.views.get(s)
  if (!comp) {
    const empty = document.createElement('div')
    empty.className = 'sbx-empty'
    empty.textContent = pick({ vi: 'Plugin đang chạy — không có giao diện cho mục này.', en: 'The plugin is running — it has no view for this item.' })
    root().appendChild(empty)
    return
  }
  const app = Vue.createApp(comp)
  app.use(pinia)
  app.config.errorHandler = (err) => {
    console.error(`${tag()} view error:`, err)
    reportCrash('vue', err)
  }
  app.mount(root())
  state.app = app
}

async function answer(msg: Envelope): Promise<unknown> {
  const what = msg.what
  // The host asks after each later load of the frame whether the plugin still runs here.
  if (what === 'ping') return 'pong'
  if (what === 'before-idle-unload') {
    let keep = false
    try {
      keep = (await state.definition?.beforeIdleUnload?.()) === false
    } catch (err) {
      console.warn(`${tag()} beforeIdleUnload failed:`, err)
      keep = true
    }
    for (let waited = 0; state.pending.size > 0 && waited < 3000; waited += 25) await new Promise((r) => original.setTimeout(r, 25))
    if (state.pending.size > 0) keep = true
    return { keep }
  }
  if (what === 'links.resolve' || what === 'links.search') {
    const name = asText(msg.name ?? '')
    const lt = state.linkTypes.get(name)
    if (!lt) throw new Error(pick({ vi: `Chưa khai báo loại liên kết "${name}"`, en: `Link type "${name}" is not registered` }))
    return what === 'links.resolve' ? lt.resolve(Array.isArray(msg.ids) ? msg.ids : []) : lt.search(asText(msg.q ?? ''), msg.limit)
  }
  const results = state.searchQuery ? await state.searchQuery(asText(msg.q ?? '')) : []
  state.searchActions.clear()
  return (Array.isArray(results) ? results : []).map((r: Record<string, unknown>) => {
    const { action, onSelect, ...rest } = r ?? {}
    void onSelect
    if (typeof action === 'function') {
      state.searchActions.set(String(rest.id), action as Fn)
      return { ...rest, hasAction: true }
    }
    return rest
  })
}

function runLogged(what: string, fn: () => unknown): void {
  Promise.resolve()
    .then(fn)
    .catch((err) => console.error(`${tag()} ${what}`, err))
}

const ON: Record<string, (msg: Envelope) => void> = {
  init(msg) {
    if (state.pluginId !== '') return
    const payload = typeof msg.payload === 'object' && msg.payload !== null ? (msg.payload as Record<string, unknown>) : {}
    state.channel = typeof payload.channel === 'string' ? payload.channel : ''
    void start(payload)
  },
  'rpc-result'(msg) {
    if (typeof msg.id !== 'number') return
    const p = state.pending.get(msg.id)
    if (!p) return
    state.pending.delete(msg.id)
    if (msg.ok === true) p.resolve(msg.value)
    else p.reject(new Error(typeof msg.error === 'string' && msg.error !== '' ? msg.error : pick({ vi: 'Lỗi', en: 'Error' })))
  },
  render(msg) {
    render(msg.surface)
  },
  command(msg) {
    const fn = state.commands.get(String(msg.id))
    if (fn) runLogged(`command ${String(msg.id)} failed:`, fn)
  },
  request(msg) {
    const id = msg.id
    answer(msg).then(
      (value) => send('reply', { id, ok: true, value: copyValue(value) }),
      (err) => send('reply', { id, ok: false, error: errorText(err) }),
    )
  },
  event(msg) {
    for (const h of state.handlers.get(String(msg.name)) ?? []) runLogged(`event ${String(msg.name)} handler failed:`, () => h(msg.data))
  },
  'links-open'(msg) {
    const lt = state.linkTypes.get(String(msg.name))
    if (lt) runLogged('opening a linked item failed:', () => lt.open(String(msg.id)))
  },
  'search-select'(msg) {
    const fn = state.searchActions.get(String(msg.id))
    if (fn) runLogged('search result action failed:', fn)
  },
  theme(msg) {
    applyTheme(msg.theme)
  },
  lifecycle(msg) {
    const d = state.definition
    if (!d) return
    if (msg.hook === 'settings-changed' && d.onSettingsChanged) {
      const detail = typeof msg.detail === 'object' && msg.detail !== null ? msg.detail : {}
      // The frame's own copy follows what changed.
      for (const [k, v] of Object.entries(detail as Record<string, unknown>)) state.settings.set(k, JSON.stringify(v) ?? 'null')
      runLogged('onSettingsChanged failed:', () => d.onSettingsChanged!(detail))
    } else if (msg.hook === 'app-resume' && d.onAppResume) {
      runLogged('onAppResume failed:', () => d.onAppResume!(msg.detail === true))
    } else if (msg.hook === 'network-online' && d.onNetworkOnline) {
      runLogged('onNetworkOnline failed:', () => d.onNetworkOnline!())
    }
  },
  teardown() {
    for (const stop of state.badgeStops) stop()
    state.badgeStops = []
    Promise.resolve()
      .then(() => state.definition?.teardown?.())
      .catch(() => {})
      .finally(() => render(null))
  },
}

const crashes = windowCounter(LIMITS.crashesPerWindow, LIMITS.crashWindowMs)

function reportCrash(source: string, err: unknown): void {
  if (state.pluginId === '' || !crashes.take()) return
  const e = err instanceof Error ? err : new Error(String(err))
  send('crash', { source, message: `${e.name}: ${e.message}`.slice(0, LIMITS.crashMessage), stack: String(e.stack ?? '').slice(0, LIMITS.crashStack) })
}

window.addEventListener('message', (e) => {
  if (e.source !== host || !isEnvelope(e.data)) return
  const handle = Object.hasOwn(ON, e.data.kind) ? ON[e.data.kind] : undefined
  handle?.(e.data)
})
/** An error the plugin's code threw and nothing caught: its log line and its crash report. */
function reportUncaught(err: unknown): void {
  if (state.pluginId === '') return
  quiet(rpc('logger.error', `Uncaught error: ${err instanceof Error ? `${err.name}: ${err.message}` : errorText(err)}`))
  reportCrash('error', err)
}

window.addEventListener('error', (e) => reportUncaught(e.error ?? e.message))
// The shell's keys (Mod+K, Mod+P, Mod+B, Mod+/, Escape) pressed in the
// plugin's view go to the page that hosts the frame, after the plugin's own
// elements had their turn: a key the plugin used (preventDefault) stays here,
// and Mod+B in an editable element is its bold, as in the shell.
window.addEventListener('keydown', (e) => {
  if (state.pluginId === '' || !e.isTrusted || e.defaultPrevented || e.isComposing) return
  const key = shellKeyOf(e)
  if (key === null) return
  if (key === 'b' && e.target instanceof HTMLElement && e.target.isContentEditable) return
  if (key !== 'Escape') e.preventDefault()
  send('shell-key', { key })
})
window.addEventListener('unhandledrejection', (e) => {
  if (state.pluginId === '') return
  quiet(rpc('logger.error', `Unhandled promise rejection: ${String(e.reason)}`))
  reportCrash('promise', e.reason)
})

// Only a frame's runtime starts: loaded into a top-level page it does nothing.
if (host !== window) {
  const g = window as unknown as Record<string, unknown>
  g.Vue = Vue
  g.Pinia = Pinia
  g.__ZELK_SANDBOX__ = true
  wrapInsertion()
  send('ready')
}
