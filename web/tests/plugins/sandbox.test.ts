// The sandbox host's side of the frame boundary: which messages it takes and
// from whom, how remote-call arguments are coerced and limited, and which
// local-storage keys a plugin's frame owns.
import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest'
import { RPC, isSandboxRunning, requestSandbox, sandboxFrame, sendLifecycle, setSandboxCrashSink, setSandboxFailureSink, startSandbox, stopAllSandboxes, type SandboxCrash } from '@/plugins/sandbox/host'
import SandboxSurface from '@/plugins/sandbox/SandboxSurface.vue'
import { mount } from '@vue/test-utils'
import { LIMITS, MARKER, RPC_METHODS, TIMEOUTS, readBadge, readLinkType, readSidebarItem, shellKeyOf } from '@/plugins/sandbox/protocol'
import { useEventBus } from '@/services/eventBus'
import { createPluginContext } from '@/plugins/context'
import { frameKeyTarget } from '@/plugins/pluginKeys'
import { probeKey, readSnapshot, snapshotKey } from '@/plugins/sandbox/snapshot'
import { useShellRegistryStore } from '@/stores/shellRegistry'
import { freshBackend } from './support'

type Posted = Record<string, unknown>

interface Frame {
  id: string
  win: Window
  posted: Posted[]
  channel: string
  started: Promise<void>
}

async function until(pred: () => boolean): Promise<void> {
  for (let i = 0; i < 200 && !pred(); i++) await new Promise((r) => setTimeout(r, 1))
  if (!pred()) throw new Error('condition not reached')
}

function deliver(source: MessageEventSource | null, data: unknown, origin = 'null'): void {
  window.dispatchEvent(new MessageEvent('message', { source, origin, data }))
}

const msg = (f: Frame, kind: string, fields: Record<string, unknown> = {}) => ({ [MARKER]: 1, kind, channel: f.channel, ...fields })

/** A start taken through ready up to the init message, as the runtime would, with setup not yet reported. */
async function initialised(id: string, permissions: string[] = []): Promise<Frame> {
  const started = startSandbox({ id, version: '1.0.0', source: 'void 0', permissions })
  const win = sandboxFrame(id)!.contentWindow!
  const posted: Posted[] = []
  win.postMessage = ((m: Posted) => void posted.push(m)) as Window['postMessage']
  const f: Frame = { id, win, posted, channel: '', started }
  deliver(win, { [MARKER]: 1, kind: 'ready' })
  await until(() => posted.some((m) => m.kind === 'init'))
  f.channel = (posted.find((m) => m.kind === 'init')!.payload as { channel: string }).channel
  return f
}

/** Starts a plugin's frame and takes it through ready, init and setup as the runtime would. */
async function running(id: string, permissions: string[] = []): Promise<Frame> {
  const f = await initialised(id, permissions)
  deliver(f.win, msg(f, 'setup', { ok: true }))
  await f.started
  f.posted.length = 0
  return f
}

let nextId = 1
/** Sends one remote call and answers its result, or null when the host ignored the message. */
async function rpc(f: Frame, data: Record<string, unknown>, source: MessageEventSource | null = f.win, origin = 'null'): Promise<Posted | null> {
  const id = typeof data.id === 'number' ? data.id : nextId++
  deliver(source, { id, ...data }, origin)
  for (let i = 0; i < 30; i++) {
    const got = f.posted.find((m) => m.kind === 'rpc-result' && m.id === id)
    if (got) return got
    await new Promise((r) => setTimeout(r, 1))
  }
  return null
}

beforeEach(async () => {
  await freshBackend()
})
afterEach(() => stopAllSandboxes())

describe('the host takes messages only from its own frames', () => {
  it('answers or ignores a remote call by its sender, origin, envelope and channel', async () => {
    const a = await running('com.a')
    const b = await running('com.b')
    const call = { method: 'health.clearStatus', args: [] }
    const cases: { name: string; source: MessageEventSource | null; origin?: string; data: Record<string, unknown>; answered: boolean }[] = [
      { name: 'its own frame', source: a.win, data: msg(a, 'rpc', call), answered: true },
      { name: 'no marker', source: a.win, data: { kind: 'rpc', channel: a.channel, ...call }, answered: false },
      { name: 'marker as text', source: a.win, data: { ...msg(a, 'rpc', call), [MARKER]: '1' }, answered: false },
      { name: 'an origin that is not opaque', source: a.win, origin: 'http://localhost:3000', data: msg(a, 'rpc', call), answered: false },
      { name: 'the page itself', source: window, data: msg(a, 'rpc', call), answered: false },
      { name: 'no source', source: null, data: msg(a, 'rpc', call), answered: false },
      { name: 'another frame forging the channel', source: b.win, data: msg(a, 'rpc', call), answered: false },
      { name: 'a wrong channel', source: a.win, data: { ...msg(a, 'rpc', call), channel: 'x' }, answered: false },
      { name: 'no channel', source: a.win, data: { [MARKER]: 1, kind: 'rpc', ...call }, answered: false },
    ]
    for (const c of cases) {
      const got = await rpc(a, c.data, c.source, c.origin)
      expect(got !== null, c.name).toBe(c.answered)
    }
    // b's frame, speaking as itself, gets its own answer and nothing reaches a's.
    a.posted.length = 0
    expect(await rpc(b, msg(b, 'rpc', call))).toMatchObject({ ok: true })
    expect(a.posted).toEqual([])
  })

  it('ignores calls without a finite numeric id and refuses methods outside the whitelist', async () => {
    const a = await running('com.a')
    for (const id of ['1', NaN, Infinity, null]) {
      deliver(a.win, msg(a, 'rpc', { id, method: 'health.clearStatus', args: [] }))
    }
    await new Promise((r) => setTimeout(r, 5))
    expect(a.posted).toEqual([])
    for (const method of ['ls.key', '__proto__', 'constructor', 'toString', 'db.runMigrations', 'ui.registerSidebarItem', 42]) {
      const got = await rpc(a, msg(a, 'rpc', { method, args: [] }))
      expect(got, String(method)).toMatchObject({ ok: false, error: `API not allowed: ${String(method)}` })
    }
  })

  it('checks every call against the plugin permissions on the host side', async () => {
    const a = await running('com.a', ['database:read'])
    const denied = (perm: string, api: string) => `[com.a] ⛔ Permission denied: "${perm}" required to call ${api}(). Declare it in plugin.json permissions[].`
    const cases: { method: string; args: unknown[]; error?: string }[] = [
      { method: 'db.query', args: ['SELECT 1 AS one'] },
      { method: 'db.execute', args: ['CREATE TABLE t (a)'], error: denied('database:write', 'db.execute') },
      { method: 'http.fetch', args: ['http://127.0.0.1:9/'], error: denied('network', 'http.fetch') },
      { method: 'settings.getSecret', args: ['k'], error: denied('keychain:read', 'settings.getSecret') },
      { method: 'fs.readFile', args: ['a.txt'], error: denied('fs:read', 'fs.readFile') },
      { method: 'email.send', args: [{ to: ['a@b.c'], subject: 's', body: 'b' }], error: denied('email:send', 'email.send') },
      { method: 'sync.register', args: [{}], error: denied('sync:register', 'sync.register') },
      { method: 'oauth.getToken', args: ['google', 'x'], error: denied('oauth:read', 'oauth.getToken') },
    ]
    for (const c of cases) {
      const got = await rpc(a, msg(a, 'rpc', { method: c.method, args: c.args }))
      if (c.error) expect(got, c.method).toMatchObject({ ok: false, error: c.error })
      else expect(got, c.method).toMatchObject({ ok: true })
    }
  })

  it('refuses arguments past the size limit and calls past the rate limit', async () => {
    const a = await running('com.a')
    expect(await rpc(a, msg(a, 'rpc', { method: 'logger.info', args: ['x'.repeat(33554433)] }))).toMatchObject({ ok: false, error: 'Data too large' })
    vi.spyOn(Date, 'now').mockReturnValue(1_000_000)
    let refused = 0
    for (let i = 0; i < 2100; i++) deliver(a.win, msg(a, 'rpc', { id: 100000 + i, method: 'health.clearStatus', args: [] }))
    // Every call gets an answer; wait for all of them rather than a fixed time, which a loaded machine overruns.
    const answered = () => a.posted.filter((m) => m.kind === 'rpc-result' && Number(m.id) >= 100000).length
    await vi.waitFor(() => expect(answered()).toBe(2100), { timeout: 20000, interval: 20 })
    refused = a.posted.filter((m) => m.kind === 'rpc-result' && m.error === 'Too many requests').length
    expect(refused).toBeGreaterThanOrEqual(100)
    expect(refused).toBeLessThan(2100)
  }, 30000)

  it('settles a reply only in the pending requests of the frame that was asked', async () => {
    const a = await running('com.a')
    const b = await running('com.b')
    const asked = requestSandbox('com.a', 'search', { q: 'x' })
    const req = a.posted.find((m) => m.kind === 'request')!
    let settled: unknown = 'pending'
    void asked.then((v) => (settled = v))
    deliver(b.win, msg(b, 'reply', { id: req.id, ok: true, value: 'forged' }))
    deliver(a.win, msg(a, 'reply', { id: Number(req.id) + 1, ok: true, value: 'unknown id' }))
    await new Promise((r) => setTimeout(r, 5))
    expect(settled).toBe('pending')
    deliver(a.win, msg(a, 'reply', { id: req.id, ok: true, value: ['real'] }))
    deliver(a.win, msg(a, 'reply', { id: req.id, ok: true, value: 'replayed' }))
    expect(await asked).toEqual(['real'])
  })

  it('ignores ready and setup once set up, and keeps at most 20 crash reports a minute', async () => {
    const crashes: SandboxCrash[] = []
    setSandboxCrashSink((c) => crashes.push(c))
    const a = await running('com.a')
    deliver(a.win, msg(a, 'ready'))
    deliver(a.win, msg(a, 'setup', { ok: false, error: 'late' }))
    expect(sandboxFrame('com.a')).toBeDefined()
    let now = 5_000_000
    vi.spyOn(Date, 'now').mockImplementation(() => now)
    for (let i = 0; i < 25; i++) deliver(a.win, msg(a, 'crash', { source: 'error', message: `E${i}`, stack: 's' }))
    expect(crashes).toHaveLength(20)
    expect(crashes[0]).toMatchObject({ kind: 'sandbox', pluginId: 'com.a', name: 'SandboxError', message: 'E0', stack: 'SandboxError: E0\ns' })
    now += 60001
    deliver(a.win, msg(a, 'crash', { source: 'error', message: 'later' }))
    expect(crashes).toHaveLength(21)
  })

  it('takes registrations within their limits and drops malformed ones', async () => {
    const a = await running('com.a')
    const ui = useShellRegistryStore()
    deliver(a.win, msg(a, 'register-sidebar', { item: { id: 'x'.repeat(65), label: 'Too long' } }))
    deliver(a.win, msg(a, 'register-sidebar', { item: { id: 'main', label: 'Main', icon: 'y'.repeat(81), order: Infinity } }))
    deliver(a.win, msg(a, 'register-command', { cmd: { id: 'go', label: '' } }))
    expect([...ui.sidebarItems.keys()]).toEqual(['com.a:main'])
    expect(ui.sidebarItems.get('com.a:main')).toMatchObject({ label: 'Main', icon: 'lucide:Puzzle', order: undefined, route: '/plugin/com.a' })
    expect(ui.commands.size).toBe(0)
  })

  it('emits an event within its size limit only, and never to the built-in features', async () => {
    const a = await running('com.a')
    const bus = useEventBus()
    const heard: string[] = []
    const offs = [
      bus.on('notes:create', () => heard.push('shell')),
      createPluginContext('com.zelk.notes', '1.0.0').events.on('notes:create', () => heard.push('notes')),
      createPluginContext('com.b', '1.0.0', null, []).events.on('com.a:ping', (d) => heard.push(`plugin ${String((d as string).length)}`)),
    ]
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    deliver(a.win, msg(a, 'events-emit', { name: 'notes:create', data: { title: 'x', content: '<img src="https://127.0.0.1/leak">' } }))
    deliver(a.win, msg(a, 'events-emit', { name: 'ping', data: 'x'.repeat(1048570) }))
    deliver(a.win, msg(a, 'events-emit', { name: 'ping', data: 'x'.repeat(1048577) }))
    for (const off of offs) off()
    expect(heard).toEqual(['plugin 1048570'])
  })
})

describe('a frame that loads another document', () => {
  const pings = (f: Frame) => f.posted.filter((m) => m.kind === 'request' && m.what === 'ping')
  const load = (f: Frame) => sandboxFrame(f.id)!.dispatchEvent(new Event('load'))

  afterEach(() => vi.useRealTimers())

  it('keeps a plugin whose runtime still answers, and reports one that does not, or answers off its channel', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const failed: string[] = []
    setSandboxFailureSink((id) => failed.push(id))
    const cases = [
      { id: 'com.kept', answer: (f: Frame, id: unknown) => deliver(f.win, msg(f, 'reply', { id, ok: true, value: 'pong' })), fails: false },
      { id: 'com.gone', answer: () => {}, fails: true },
      { id: 'com.fresh', answer: (f: Frame, id: unknown) => deliver(f.win, { [MARKER]: 1, kind: 'reply', channel: '', id, ok: true, value: 'pong' }), fails: true },
    ]
    const frames = []
    for (const c of cases) frames.push(await running(c.id))
    vi.useFakeTimers()
    for (const [i, c] of cases.entries()) {
      const f = frames[i]!
      load(f) // the frame's own page
      expect(pings(f), c.id).toEqual([])
      load(f)
      load(f) // a second load while the first check waits asks nothing more
      expect(pings(f).length, c.id).toBe(1)
      c.answer(f, pings(f)[0]!.id)
    }
    await vi.advanceTimersByTimeAsync(TIMEOUTS.pingMs + 10)
    expect(failed).toEqual(cases.filter((c) => c.fails).map((c) => c.id))
    expect(isSandboxRunning('com.kept')).toBe(true)
  })

  it('fails a start under way whose frame stops answering', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const f = await initialised('com.s')
    vi.useFakeTimers()
    load(f)
    load(f)
    const outcome = f.started.catch((e: Error) => e.message)
    await vi.advanceTimersByTimeAsync(TIMEOUTS.pingMs + 10)
    expect(await outcome).toBe("The plugin's frame left its page and no longer answers")
  })
})

describe('the snapshot a running plugin leaves', () => {
  it('is saved only once setup is done, then on each real change', async () => {
    let now = 1_000
    vi.spyOn(Date, 'now').mockImplementation(() => now)
    const a = await initialised('com.a')
    deliver(a.win, msg(a, 'register-sidebar', { item: { id: 'main', label: 'Main' } }))
    deliver(a.win, msg(a, 'register-command', { cmd: { id: 'go', label: 'Go' } }))
    expect(localStorage.getItem(snapshotKey('com.a'))).toBeNull()
    deliver(a.win, msg(a, 'setup', { ok: true }))
    await a.started
    expect(readSnapshot('com.a')).toMatchObject({
      savedAt: 1_000,
      sidebar: [{ id: 'main', label: 'Main', icon: 'lucide:Puzzle' }],
      commands: [{ id: 'go', label: 'Go' }],
      background: [],
    })
    now = 2_000
    deliver(a.win, msg(a, 'register-sidebar', { item: { id: 'main', label: 'Main' } }))
    expect(readSnapshot('com.a')!.savedAt).toBe(1_000)
    deliver(a.win, msg(a, 'badge', { itemId: 'main', value: 3 }))
    expect(readSnapshot('com.a')).toMatchObject({ savedAt: 2_000, background: ['badge'] })
  })

  it('is forgotten, with the probe state, when a start fails', async () => {
    localStorage.setItem(snapshotKey('com.a'), JSON.stringify({ v: 1, key: 'old' }))
    localStorage.setItem(probeKey('com.a'), '{}')
    const a = await initialised('com.a')
    deliver(a.win, msg(a, 'setup', { ok: false, error: 'broken' }))
    await expect(a.started).rejects.toThrow('broken')
    expect([localStorage.getItem(snapshotKey('com.a')), localStorage.getItem(probeKey('com.a'))]).toEqual([null, null])
  })
})

describe('registration and badge shapes', () => {
  it.each([
    [{ id: 'a', label: 'A', hasBadge: 1 }, { id: 'a', label: 'A', icon: 'lucide:Puzzle', hasBadge: false }],
    [{ id: 'a', label: 'A', order: 3, hasBadge: true, icon: 'lucide:Box' }, { id: 'a', label: 'A', icon: 'lucide:Box', order: 3, hasBadge: true }],
    [{ id: '', label: 'A' }, null],
    [{ id: 'a', label: 'L'.repeat(81) }, null],
    ['not an object', null],
  ])('sidebar item %j', (input, want) => expect(readSidebarItem(input)).toEqual(want))

  it.each([
    [{ name: 'deal', label: 'Deal', icon: 'lucide:Box' }, { name: 'deal', label: 'Deal', icon: 'lucide:Box' }],
    [{ name: 'd'.repeat(22) }, { name: 'd'.repeat(22), label: '', icon: '' }],
    // A name past the longest the rule allows goes no further (no error text quoting it).
    [{ name: 'd'.repeat(23) }, null],
    [{ name: 'd'.repeat(100_000_000) }, null],
  ])('link type %#', (input, want) => expect(readLinkType(input)).toEqual(want))

  it.each([
    [null, null],
    [0, 0],
    [7, 7],
    ['x'.repeat(16), 'x'.repeat(16)],
    ['x'.repeat(17), undefined],
    [NaN, undefined],
    [{}, undefined],
  ])('badge %j', (input, want) => expect(readBadge(input)).toEqual(want))
})

describe('shell keys pressed in a frame', () => {
  const press = (key: string, mods: Partial<Record<'ctrlKey' | 'metaKey' | 'shiftKey' | 'altKey', boolean>> = {}) => ({ key, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...mods })

  it.each([
    [press('k', { ctrlKey: true }), 'k'],
    [press('P', { metaKey: true }), 'p'],
    [press('b', { ctrlKey: true }), 'b'],
    [press('/', { ctrlKey: true }), '/'],
    [press('Escape'), 'Escape'],
    // Another modifier makes it another key: a plugin command's Mod+Shift+K, the lock's Mod+Shift+L.
    [press('K', { ctrlKey: true, shiftKey: true }), null],
    [press('l', { ctrlKey: true, shiftKey: true }), null],
    [press('k', { ctrlKey: true, altKey: true }), null],
    [press('Escape', { ctrlKey: true }), null],
    [press('k'), null],
    [press('a', { ctrlKey: true }), null],
    [press('Enter', { ctrlKey: true }), null],
  ])('the runtime passes on %j as %j', (e, want) => expect(shellKeyOf(e)).toBe(want))

  it('reach the page only from the focused frame, for keys of the list and a few per second', async () => {
    const a = await running('com.a')
    const b = await running('com.b')
    const seen: string[] = []
    const listen = (e: KeyboardEvent) => seen.push(`${e.ctrlKey || e.metaKey ? 'Mod+' : ''}${e.key}@${(e.target as HTMLElement).dataset.pluginId ?? '?'}`)
    window.addEventListener('keydown', listen)
    try {
      const send = (f: Frame, key: unknown, from: MessageEventSource | null = f.win) => deliver(from, msg(f, 'shell-key', { key }))
      const focus = (f: Frame | null) => (f ? sandboxFrame(f.id)!.focus() : (document.activeElement as HTMLElement | null)?.blur())
      const cases: { name: string; focused: Frame | null; from: Frame; key: unknown; want: string[] }[] = [
        { name: 'Mod+K from the focused frame', focused: a, from: a, key: 'k', want: ['Mod+k@com.a'] },
        { name: 'Mod+/ from the focused frame', focused: a, from: a, key: '/', want: ['Mod+/@com.a'] },
        { name: 'Escape from the focused frame', focused: a, from: a, key: 'Escape', want: ['Escape@com.a'] },
        { name: 'no frame focused', focused: null, from: a, key: 'k', want: [] },
        { name: 'another frame focused', focused: b, from: a, key: 'p', want: [] },
        { name: 'a key outside the list', focused: a, from: a, key: 'Delete', want: [] },
        { name: 'an upper-case letter', focused: a, from: a, key: 'K', want: [] },
        { name: 'not text', focused: a, from: a, key: { toString: () => 'k' }, want: [] },
      ]
      for (const c of cases) {
        seen.length = 0
        focus(c.focused)
        send(c.from, c.key)
        expect(seen, c.name).toEqual(c.want)
      }
      // The page itself forging the frame's message is not the frame.
      focus(a)
      seen.length = 0
      deliver(window, msg(a, 'shell-key', { key: 'k' }))
      expect(seen).toEqual([])
      // A flood of keys from a frame that sent none yet: only the per-second share is pressed.
      const c = await running('com.c')
      focus(c)
      seen.length = 0
      for (let i = 0; i < 50; i++) send(c, 'b')
      expect(seen).toEqual(Array(LIMITS.shellKeysPerSecond).fill('Mod+b@com.c'))
    } finally {
      window.removeEventListener('keydown', listen)
    }
  })
})

describe('what an installed plugin declares reaches its frame', () => {
  it('each sidebar item shows its own view, and the page the first', async () => {
    const f = await running('com.a')
    for (const id of ['inbox', 'archive']) deliver(f.win, msg(f, 'register-sidebar', { item: { id, label: id } }))
    const ui = useShellRegistryStore()
    await until(() => ui.sidebarItems.has('com.a:archive'))
    const surfaceOf = (key: string) => mount(ui.sidebarItems.get(key)!.component!).findComponent(SandboxSurface).props('surface')
    expect([surfaceOf('com.a:inbox'), surfaceOf('com.a:archive')]).toEqual(['sidebar:inbox', 'sidebar:archive'])
  })

  it('settings are checked against the manifest schema', async () => {
    const started = startSandbox({ id: 'com.s', version: '1', source: '', permissions: [], settingsSchema: { limit: { type: 'number', min: 1, max: 10 } } })
    const win = sandboxFrame('com.s')!.contentWindow!
    const posted: Posted[] = []
    win.postMessage = ((m: Posted) => void posted.push(m)) as Window['postMessage']
    deliver(win, { [MARKER]: 1, kind: 'ready' })
    await until(() => posted.some((m) => m.kind === 'init'))
    const f: Frame = { id: 'com.s', win, posted, channel: (posted.find((m) => m.kind === 'init')!.payload as { channel: string }).channel, started }
    deliver(win, msg(f, 'setup', { ok: true }))
    await started
    expect(await rpc(f, msg(f, 'rpc', { method: 'settings.set', args: ['limit', 99] }))).toMatchObject({ ok: false, error: 'Setting "limit" must be <= 10' })
    expect(await rpc(f, msg(f, 'rpc', { method: 'settings.set', args: ['limit', 5] }))).toMatchObject({ ok: true })
  })

  it.each([
    ['settings-changed', { limit: 5 }],
    ['app-resume', true],
    ['network-online', null],
  ] as const)('the shell hands %s to the running frame', async (hook, detail) => {
    const f = await running('com.a')
    sendLifecycle('com.a', hook, detail)
    expect(f.posted.find((m) => m.kind === 'lifecycle')).toMatchObject({ hook, detail })
  })
})

describe('remote-call arguments are coerced by position', () => {
  /** A context that records the path and arguments of the one call made. */
  function recorder() {
    const calls: [string, unknown[]][] = []
    const make = (path: string): unknown =>
      new Proxy(() => {}, {
        get: (_t, p) => make(path === '' ? String(p) : `${path}.${String(p)}`),
        apply: (_t, _this, args) => {
          calls.push([path, args])
          return null
        },
      })
    return { calls, rec: { id: 'com.a', ctx: make('') } as never }
  }
  const cases: { method: keyof typeof RPC; args: unknown[]; call: [string, unknown[]] }[] = [
    { method: 'db.query', args: ['SELECT 1', 'not an array'], call: ['db.query', ['SELECT 1', []]] },
    { method: 'db.execute', args: [undefined, [1]], call: ['db.execute', ['', [1]]] },
    { method: 'storage.setItem', args: [5, { a: 1 }], call: ['storage.setItem', ['5', '[object Object]']] },
    { method: 'settings.set', args: ['k', { deep: [1] }], call: ['settings.set', ['k', { deep: [1] }]] },
    { method: 'logger.warn', args: ['w'.repeat(3000)], call: ['logger.warn', ['w'.repeat(2000)]] },
    { method: 'notify', args: [{ title: 't'.repeat(300), message: 5, type: 'info' }], call: ['notify', [{ type: 'info', title: 't'.repeat(200), message: '5', icon: undefined }]] },
    { method: 'notifications.send', args: [{ title: null, body: 'b'.repeat(1200) }], call: ['notifications.send', [{ title: '', body: 'b'.repeat(1000) }]] },
    { method: 'audit.write', args: ['a'.repeat(130), null, 0], call: ['audit.write', ['a'.repeat(120), null, true, null]] },
    { method: 'audit.write', args: ['a', 'r', false, 'e'], call: ['audit.write', ['a', 'r', false, 'e']] },
    { method: 'health.setStatus', args: ['busy', 'm'.repeat(400)], call: ['health.setStatus', ['busy', 'm'.repeat(300)]] },
    {
      method: 'files.pick',
      args: [{ directory: 'yes', multiple: true, write: 1, title: 3, extensions: Array.from({ length: 25 }, (_, i) => i) }],
      call: ['files.pick', [{ directory: false, multiple: true, write: false, title: '3', extensions: Array.from({ length: 20 }, (_, i) => String(i)) }]],
    },
    { method: 'http.fetch', args: ['https://x.test/', { method: 'post', headers: { a: 1 }, body: 2, extra: true }], call: ['http.fetch', ['https://x.test/', { method: 'post', headers: { a: '1' }, body: '2' }]] },
    { method: 'fs.writeFile', args: ['a.bin', [1, 256, 257]], call: ['fs.writeFile', ['a.bin', new Uint8Array([1, 0, 1])]] },
  ]
  it.each(cases)('$method $args', async ({ method, args, call }) => {
    const { calls, rec } = recorder()
    await RPC[method](args, rec)
    expect(calls).toEqual([call])
  })

  it.each([
    ['ui.download', ['f.txt', 'not bytes'], 'Invalid download data'],
    ['ui.download', ['f.txt', [1, 2]], 'Invalid download data'],
    ['ui.download', ['f.txt', new ArrayBuffer(104857601)], 'File too large (max 100 MB)'],
    ['ls.setItem', ['', 'v'], 'Invalid key'],
    ['ls.setItem', ['k'.repeat(513), 'v'], 'Invalid key'],
    ['ls.setItem', ['k', 'v'.repeat(2097153)], 'Value too large'],
  ] as const)('%s refuses %#', async (method, args, error) => {
    const { rec } = recorder()
    await expect(async () => RPC[method]([...args], rec)).rejects.toThrow(error)
  })

  it('has a host half for exactly the whitelisted methods', () => {
    expect(Object.keys(RPC).sort()).toEqual([...RPC_METHODS].sort())
  })
})

describe('a plugin frame owns only its own local-storage keys', () => {
  it.each([
    ['com.a', 'plugin.com.a.theme', { kind: 'setting', stored: 'plugin.com.a.theme' }],
    ['com.a', 'draft', { kind: 'storage', stored: 'plugin.com.a.__kv__.draft' }],
    ['com.a', 'plugin.com.a.__kv__.x', { kind: 'storage', stored: 'plugin.com.a.__kv__.plugin.com.a.__kv__.x' }],
    ['com.a', 'plugin.com.b.theme', { kind: 'storage', stored: 'plugin.com.a.__kv__.plugin.com.b.theme' }],
    // "com.a.b" is another plugin: its settings and storage are out of com.a's reach.
    ['com.a', 'plugin.com.a.b.theme', null],
    ['com.a', 'plugin.com.a.b.__kv__.x', null],
    ['com.a', 'plugin.com.a.', null],
    ['com.a.b', 'plugin.com.a.b.theme', { kind: 'setting', stored: 'plugin.com.a.b.theme' }],
  ] as const)('%s writing %s', (id, key, want) => expect(frameKeyTarget(id, key)).toEqual(want))

  it('hands a new frame the settings set before, dotted keys too', async () => {
    const first = await running('com.a')
    for (const [key, value] of [['ui.theme', 'dark'], ['size', 3], ['editor.font.size', 14]] as const)
      expect(await rpc(first, msg(first, 'rpc', { method: 'settings.set', args: [key, value] }))).toMatchObject({ ok: true })
    stopAllSandboxes()
    const again = await initialised('com.a')
    again.started.catch(() => {})
    const payload = again.posted.find((m) => m.kind === 'init')!.payload as { settings: Record<string, string> }
    expect(payload.settings).toEqual({ 'ui.theme': '"dark"', size: '3', 'editor.font.size': '14' })
  })

  it('hands a frame only its own settings and storage, and clears only its own storage', async () => {
    localStorage.setItem('plugin.com.a.theme', '"dark"')
    localStorage.setItem('plugin.com.a.__kv__.note', 'mine')
    localStorage.setItem('plugin.com.a.b.theme', '"light"')
    localStorage.setItem('plugin.com.a.b.__kv__.note', 'theirs')
    const started = startSandbox({ id: 'com.a', version: '1', source: '', permissions: [] })
    const win = sandboxFrame('com.a')!.contentWindow!
    const posted: Posted[] = []
    win.postMessage = ((m: Posted) => void posted.push(m)) as Window['postMessage']
    deliver(win, { [MARKER]: 1, kind: 'ready' })
    await until(() => posted.some((m) => m.kind === 'init'))
    const payload = posted.find((m) => m.kind === 'init')!.payload as { settings: unknown; storage: unknown; channel: string }
    expect(payload.settings).toEqual({ theme: '"dark"' })
    expect(payload.storage).toEqual({ note: 'mine' })
    const f: Frame = { id: 'com.a', win, posted, channel: payload.channel, started }
    deliver(win, msg(f, 'setup', { ok: true }))
    await started
    expect(await rpc(f, msg(f, 'rpc', { method: 'ls.setItem', args: ['plugin.com.a.b.theme', '"hacked"'] }))).toMatchObject({ ok: false, error: 'Invalid key' })
    expect(await rpc(f, msg(f, 'rpc', { method: 'ls.removeItem', args: ['plugin.com.a.b.__kv__.note'] }))).toMatchObject({ ok: false })
    expect(await rpc(f, msg(f, 'rpc', { method: 'ls.clear', args: [] }))).toMatchObject({ ok: true })
    expect(localStorage.getItem('plugin.com.a.__kv__.note')).toBeNull()
    expect(localStorage.getItem('plugin.com.a.b.theme')).toBe('"light"')
    expect(localStorage.getItem('plugin.com.a.b.__kv__.note')).toBe('theirs')
    expect(localStorage.getItem('plugin.com.a.theme')).toBe('"dark"')
  })
})
