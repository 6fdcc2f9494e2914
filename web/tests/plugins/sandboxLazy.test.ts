// Sandboxed plugins started on first use and stopped when idle: the proxies
// a sleeping plugin leaves in the shell, waking (shared per plugin, failures
// keeping the proxies), the search proxy and the deeper search, and the idle
// sweep with its question to the plugin. The frames are answered here as the
// runtime would; the clock is Vitest's.
import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import { sandboxFrame, stopAllSandboxes, stopSandbox, type SandboxStartOptions } from '@/plugins/sandbox/host'
import {
  isSandboxStubbed,
  resetLazySandboxes,
  startSandboxLazily,
  takeDeepSearchSet,
  wakeAllSandboxes,
  wakeForDeepSearch,
  wakeSandbox,
} from '@/plugins/sandbox/lazy'
import LazySurface from '@/plugins/sandbox/LazySurface.vue'
import { MARKER } from '@/plugins/sandbox/protocol'
import { emptySnapshot, identityKey, probeKey, readSnapshot, saveSnapshot, type SandboxSnapshot } from '@/plugins/sandbox/snapshot'
import { linkTypes, pluginLinkTypeName } from '@/services/links/linkTypes'
import { useNotificationStore } from '@/stores/notifications'
import { useShellRegistryStore } from '@/stores/shellRegistry'
import { freshBackend } from './support'

type Posted = Record<string, unknown>

/** How a test plugin behaves in its frame. */
interface Behaviour {
  /** Registration messages sent during setup. */
  registers: [string, Record<string, unknown>][]
  /** An error text makes the setup fail. */
  setupError?: string
  /** The reply to a host request; undefined sends none. */
  answer?: (what: string, msg: Posted) => unknown
}

const behaviours = new Map<string, Behaviour>()
const served = new WeakSet<Window>()
const starts = new Map<string, number>()
const posted = new Map<string, Posted[]>()

function deliver(source: MessageEventSource, data: unknown): void {
  window.dispatchEvent(new MessageEvent('message', { source, origin: 'null', data }))
}

/** Takes every new frame through ready, init, its registrations and setup, and answers its requests. */
function serveNewFrames(): void {
  for (const [id, b] of behaviours) {
    const win = sandboxFrame(id)?.contentWindow
    if (!win || served.has(win)) continue
    served.add(win)
    starts.set(id, (starts.get(id) ?? 0) + 1)
    const log: Posted[] = []
    posted.set(id, log)
    let channel = ''
    const send = (kind: string, fields: Record<string, unknown> = {}) => deliver(win, { [MARKER]: 1, kind, channel, ...fields })
    win.postMessage = ((m: Posted) => {
      log.push(m)
      if (m.kind === 'init') {
        channel = (m.payload as { channel: string }).channel
        queueMicrotask(() => {
          for (const [kind, fields] of b.registers) send(kind, fields)
          send('setup', b.setupError ? { ok: false, error: b.setupError } : { ok: true })
        })
      } else if (m.kind === 'request') {
        const value = b.answer?.(String(m.what), m)
        if (value !== undefined) queueMicrotask(() => send('reply', { id: m.id, ok: true, value }))
      }
    }) as Window['postMessage']
    deliver(win, { [MARKER]: 1, kind: 'ready' })
  }
}

/** Lets the host and the frames run for a few fake milliseconds. */
async function settle(ms = 30): Promise<void> {
  for (let i = 0; i < ms; i++) {
    serveNewFrames()
    await vi.advanceTimersByTimeAsync(1)
  }
}

/** Advances the clock in steps, serving frames on the way. */
async function advance(ms: number): Promise<void> {
  const step = 1000
  for (let done = 0; done < ms; done += step) {
    serveNewFrames()
    await vi.advanceTimersByTimeAsync(Math.min(step, ms - done))
  }
  await settle()
}

const ID = 'com.lazy.cards'
const OPTS: SandboxStartOptions = { id: ID, version: '1.2.0', source: 'void "cards"', permissions: ['search:register', 'links'] }
const key = (o: SandboxStartOptions = OPTS) => identityKey(o, 'en')

/** What the cards plugin registers when it runs: its page, its command and its search (no settings page, no link type). */
const OWN: Behaviour['registers'] = [
  ['register-sidebar', { item: { id: 'main', label: 'Cards', icon: 'lucide:Layers' } }],
  ['register-command', { cmd: { id: 'new', label: 'New card' } }],
  ['register-search', { provider: { label: 'Cards', icon: 'lucide:Layers' } }],
]
const searchAnswer = (what: string, m: Posted) => (what === 'search' ? [{ id: 'c1', title: `Card ${String(m.q)}` }] : undefined)

function seed(parts: Partial<SandboxSnapshot> = {}, o: SandboxStartOptions = OPTS): void {
  saveSnapshot(o.id, {
    ...emptySnapshot(key(o)),
    sidebar: [{ id: 'main', label: 'Cards', icon: 'lucide:Layers' }],
    settings: [{ id: 'prefs', label: 'Cards settings', icon: '' }],
    commands: [{ id: 'new', label: 'New card' }],
    linkTypes: [{ name: 'card', label: 'Card', icon: '' }],
    search: { label: 'Cards', icon: '' },
    ...parts,
  }, 1)
}

const componentName = (c: unknown) => (c as { name?: string } | undefined)?.name

beforeEach(async () => {
  vi.useFakeTimers({ now: 1_000_000 })
  await freshBackend()
  linkTypes.clear()
  behaviours.clear()
  starts.clear()
  posted.clear()
  behaviours.set(ID, { registers: OWN, answer: searchAnswer })
})
afterEach(() => {
  stopAllSandboxes()
  resetLazySandboxes()
  // The stopped frames leave the page a moment later.
  vi.advanceTimersByTime(1000)
  vi.useRealTimers()
})

describe('a plugin with a usable snapshot sleeps behind proxies', () => {
  it('registers every entry of the snapshot without starting a frame', async () => {
    seed()
    await startSandboxLazily(OPTS)
    await settle()
    const ui = useShellRegistryStore()
    expect(sandboxFrame(ID)).toBeUndefined()
    expect(isSandboxStubbed(ID)).toBe(true)
    expect(ui.sidebarItems.get(`${ID}:main`)).toMatchObject({ label: 'Cards', icon: 'lucide:Layers', route: `/plugin/${ID}` })
    expect(ui.sidebarItems.get(`${ID}:main`)!.badge).toBeUndefined()
    expect(componentName(ui.sidebarItems.get(`${ID}:main`)!.component)).toBe('PluginSandboxLazySurface')
    expect(ui.settingsPages.get(`${ID}:prefs`)).toMatchObject({ label: 'Cards settings', icon: 'lucide:Puzzle' })
    expect(ui.commands.get(`${ID}:new`)).toMatchObject({ label: 'New card' })
    expect(ui.searchProviders.get(ID)).toMatchObject({ pluginLabel: 'Cards', pluginIcon: 'lucide:Puzzle' })
    expect(ui.dynamicPluginRoutes.get(ID)).toEqual({ path: `/plugin/${ID}` })
    expect(linkTypes.get(pluginLinkTypeName(ID, 'card'))).toMatchObject({ owner: ID, label: 'Card', icon: 'lucide:Puzzle', order: 50 })
  })

  it.each([
    ['start on demand is off', () => localStorage.setItem('plugin.lazy_start', 'false')],
    ['there is no snapshot', () => localStorage.clear()],
    ['the snapshot is of another build', () => seed({ key: key({ ...OPTS, version: '1.3.0' }) })],
    ['the plugin works in the background', () => seed({ background: ['timer'] })],
    ['the snapshot shows nothing', () => seed({ sidebar: [], settings: [], commands: [], linkTypes: [], search: null })],
  ])('starts at once when %s', async (_why, arrange) => {
    seed()
    arrange()
    const started = startSandboxLazily(OPTS)
    await settle()
    await started
    expect(starts.get(ID)).toBe(1)
    expect(isSandboxStubbed(ID)).toBe(false)
    expect(componentName(useShellRegistryStore().sidebarItems.get(`${ID}:main`)!.component)).toBe('PluginSandboxSurface')
  })

  it('leaves a link type owned by another plugin alone', async () => {
    const type = pluginLinkTypeName(ID, 'card')
    const other = { type, owner: 'com.other', label: 'Theirs', resolve: async () => ({}), search: async () => [], open: () => {} }
    linkTypes.set(type, other)
    seed()
    await startSandboxLazily(OPTS)
    expect(linkTypes.get(type)?.label).toBe('Theirs')
  })

  it('goes entirely when the plugin is stopped without keeping its interface', async () => {
    seed()
    await startSandboxLazily(OPTS)
    stopSandbox(ID)
    const ui = useShellRegistryStore()
    expect(isSandboxStubbed(ID)).toBe(false)
    expect([ui.sidebarItems.size, ui.settingsPages.size, ui.commands.size, ui.searchProviders.size]).toEqual([0, 0, 0, 0])
    expect(linkTypes.has(pluginLinkTypeName(ID, 'card'))).toBe(false)
  })
})

describe('waking a sleeping plugin', () => {
  it('runs the proxied command through the plugin’s own, removing only the proxies it did not replace', async () => {
    seed()
    await startSandboxLazily(OPTS)
    const ui = useShellRegistryStore()
    const run = ui.commands.get(`${ID}:new`)!.handler()
    await settle()
    await run
    expect(starts.get(ID)).toBe(1)
    expect(isSandboxStubbed(ID)).toBe(false)
    expect(posted.get(ID)!.filter((m) => m.kind === 'command')).toEqual([expect.objectContaining({ id: 'new' })])
    expect(componentName(ui.sidebarItems.get(`${ID}:main`)!.component)).toBe('PluginSandboxSurface')
    // The settings page and the link type were proxies the plugin did not register again.
    expect(ui.settingsPages.has(`${ID}:prefs`)).toBe(false)
    expect(linkTypes.has(pluginLinkTypeName(ID, 'card'))).toBe(false)
    expect(await ui.searchProviders.get(ID)!.query('ab').then((r) => r.map((x) => x.title))).toEqual(['Card ab'])
  })

  it('starts one frame for a view, a search and a command at the same time', async () => {
    seed()
    await startSandboxLazily(OPTS)
    const ui = useShellRegistryStore()
    const all = Promise.all([wakeSandbox(ID, 'user'), ui.searchProviders.get(ID)!.query('card'), ui.commands.get(`${ID}:new`)!.handler(), wakeSandbox(ID, 'search')])
    await settle()
    const [, results] = await all
    expect(starts.get(ID)).toBe(1)
    expect(document.querySelectorAll(`iframe[data-plugin-id="${ID}"]`)).toHaveLength(1)
    expect(results.map((r) => r.title)).toEqual(['Card card'])
  })

  it('refuses a plugin that is neither running nor sleeping', async () => {
    await expect(wakeSandbox('com.none', 'user')).rejects.toThrow('Plugin com.none is not enabled or not installed.')
  })

  it('keeps the proxies and raises a notice when the start fails, and a retry can still wake it', async () => {
    seed()
    await startSandboxLazily(OPTS)
    behaviours.set(ID, { registers: OWN, setupError: 'broken build', answer: searchAnswer })
    const ui = useShellRegistryStore()
    const run = ui.commands.get(`${ID}:new`)!.handler()
    await settle()
    await run
    await settle(250)
    expect(isSandboxStubbed(ID)).toBe(true)
    expect(sandboxFrame(ID)).toBeUndefined()
    expect(componentName(ui.sidebarItems.get(`${ID}:main`)!.component)).toBe('PluginSandboxLazySurface')
    expect(ui.settingsPages.has(`${ID}:prefs`)).toBe(true)
    expect(linkTypes.has(pluginLinkTypeName(ID, 'card'))).toBe(true)
    expect(useNotificationStore().notifications[0]).toMatchObject({ type: 'error', title: 'Could not load the plugin', message: 'broken build', pluginId: ID })
    // The failed start forgot the stored snapshot, so the next run of the interface starts it eagerly.
    expect(readSnapshot(ID)).toBeNull()
    behaviours.set(ID, { registers: OWN, answer: searchAnswer })
    const again = wakeSandbox(ID, 'user')
    await settle()
    await again
    expect(isSandboxStubbed(ID)).toBe(false)
  })

  it('wakes every sleeping plugin when start on demand is switched off', async () => {
    const other: SandboxStartOptions = { ...OPTS, id: 'com.lazy.notes' }
    behaviours.set(other.id, { registers: [] })
    seed()
    seed({}, other)
    await startSandboxLazily(OPTS)
    await startSandboxLazily(other)
    const all = wakeAllSandboxes()
    await settle()
    await all
    expect([isSandboxStubbed(ID), isSandboxStubbed(other.id), starts.get(ID), starts.get(other.id)]).toEqual([false, false, 1, 1])
  })
})

describe('the search proxy', () => {
  const probe = (misses: number, lastProbeAt: number) => localStorage.setItem(probeKey(ID), JSON.stringify({ key: key(), misses, lastHitAt: 0, lastProbeAt }))

  it('never wakes the plugin or offers a deeper search for a one-character query', async () => {
    seed()
    await startSandboxLazily(OPTS)
    expect(await useShellRegistryStore().searchProviders.get(ID)!.query(' a ')).toEqual([])
    await settle()
    expect([sandboxFrame(ID), takeDeepSearchSet()]).toEqual([undefined, []])
  })

  it('after fifteen misses declines and offers the plugin for a deeper search, which wakes it', async () => {
    seed()
    probe(15, Date.now() - 1000)
    await startSandboxLazily(OPTS)
    const provider = useShellRegistryStore().searchProviders.get(ID)!
    expect(await provider.query('card')).toEqual([])
    expect(sandboxFrame(ID)).toBeUndefined()
    expect(takeDeepSearchSet()).toEqual([ID])
    expect(takeDeepSearchSet()).toEqual([])
    const deep = wakeForDeepSearch([ID, 'com.not.sleeping'])
    await settle()
    await deep
    expect(starts.get(ID)).toBe(1)
    expect((await useShellRegistryStore().searchProviders.get(ID)!.query('card')).map((r) => r.title)).toEqual(['Card card'])
  })

  it('answers the woken plugin’s results and resets the misses on a hit', async () => {
    seed()
    probe(15, Date.now() - 86_400_000)
    await startSandboxLazily(OPTS)
    const results = useShellRegistryStore().searchProviders.get(ID)!.query('card')
    await settle()
    expect((await results).map((r) => [r.title, (r as { pluginLabel?: string }).pluginLabel])).toEqual([['Card card', 'Cards']])
    const state = JSON.parse(localStorage.getItem(probeKey(ID))!) as { misses: number; lastHitAt: number }
    expect([state.misses, state.lastHitAt >= 1_000_000]).toEqual([0, true])
    expect(takeDeepSearchSet()).toEqual([])
  })

  it('answers nothing when the plugin does not wake within four seconds', async () => {
    seed()
    // A frame that never reports ready: the wake stays pending.
    behaviours.delete(ID)
    await startSandboxLazily(OPTS)
    const results = useShellRegistryStore().searchProviders.get(ID)!.query('card')
    await vi.advanceTimersByTimeAsync(4_000)
    expect(await results).toEqual([])
  })
})

describe('the idle sweep', () => {
  /** A plugin woken from its stub with the given reason, the sweep running. */
  async function woken(reason: 'user' | 'search', answer?: Behaviour['answer']): Promise<void> {
    behaviours.set(ID, { registers: OWN, answer: answer ?? ((what, m) => (what === 'before-idle-unload' ? { keep: false } : searchAnswer(what, m))) })
    seed()
    await startSandboxLazily(OPTS)
    const w = wakeSandbox(ID, reason)
    await settle()
    await w
  }
  const idle = (minutes: string) => localStorage.setItem('plugin.idle_unload_min', minutes)
  const stopped = () => sandboxFrame(ID) === undefined && isSandboxStubbed(ID)

  it('stops a plugin idle past the limit and puts its proxies back', async () => {
    idle('5')
    await woken('user')
    const frame = sandboxFrame(ID)!
    await advance(4 * 60_000)
    expect(stopped()).toBe(false)
    await advance(2 * 60_000)
    expect(posted.get(ID)!.some((m) => m.kind === 'request' && m.what === 'before-idle-unload')).toBe(true)
    expect(stopped()).toBe(true)
    await settle(250)
    expect(frame.isConnected).toBe(false)
    const ui = useShellRegistryStore()
    expect(componentName(ui.sidebarItems.get(`${ID}:main`)!.component)).toBe('PluginSandboxLazySurface')
    expect(ui.commands.has(`${ID}:new`)).toBe(true)
    // The run's own snapshot (no settings page, no link type) is what the proxies follow now.
    expect(ui.settingsPages.has(`${ID}:prefs`)).toBe(false)
    expect(ui.searchProviders.get(ID)!.pluginIcon).toBe('lucide:Layers')
    // And the next use wakes it again.
    const again = ui.commands.get(`${ID}:new`)!.handler()
    await settle()
    await again
    expect(starts.get(ID)).toBe(2)
  })

  it.each([
    ['7 counts as 10 minutes', '7', 9, 11],
    ['30 minutes', '30', 29, 31],
  ])('takes %s', async (_name, stored, before, after) => {
    idle(stored)
    await woken('user')
    await advance(before * 60_000)
    expect(stopped()).toBe(false)
    await advance((after - before) * 60_000)
    expect(stopped()).toBe(true)
  })

  it('never stops a plugin with the limit at 0', async () => {
    idle('0')
    await woken('search')
    await advance(60 * 60_000)
    expect(stopped()).toBe(false)
  })

  it('stops a plugin woken only for a search after two minutes, whatever the limit', async () => {
    idle('30')
    await woken('search')
    await advance(3 * 60_000)
    expect(stopped()).toBe(true)
  })

  it('keeps a plugin that answers {keep: true}', async () => {
    idle('5')
    await woken('user', (what) => (what === 'before-idle-unload' ? { keep: true } : undefined))
    await advance(7 * 60_000)
    expect(stopped()).toBe(false)
  })

  it('stops a plugin that does not answer within five seconds', async () => {
    idle('5')
    await woken('user', () => undefined)
    await advance(5 * 60_000)
    expect(posted.get(ID)!.some((m) => m.what === 'before-idle-unload')).toBe(true)
    expect(stopped()).toBe(false)
    await advance(5_000)
    expect(stopped()).toBe(true)
  })

  it('keeps a plugin used while it was being asked', async () => {
    idle('5')
    await woken('user', () => undefined)
    await advance(5 * 60_000)
    expect(posted.get(ID)!.some((m) => m.what === 'before-idle-unload')).toBe(true)
    await wakeSandbox(ID, 'user')
    await advance(5_000)
    expect(stopped()).toBe(false)
  })

  it('leaves a plugin with start on demand switched off', async () => {
    idle('5')
    await woken('user')
    localStorage.setItem('plugin.lazy_start', 'false')
    await advance(7 * 60_000)
    expect(stopped()).toBe(false)
  })
})

describe('the lazy surface view', () => {
  it('shows the spinner, then the error with a retry, then the plugin’s view', async () => {
    seed()
    await startSandboxLazily(OPTS)
    behaviours.set(ID, { registers: OWN, setupError: 'no luck' })
    const w = mount(LazySurface, { props: { pluginId: ID, surface: 'main' } })
    expect(w.text()).toContain(`Loading plugin ${ID}…`)
    await settle(300)
    expect(w.find('[role="alert"]').text()).toContain('no luck')
    behaviours.set(ID, { registers: OWN })
    await w.find('button').trigger('click')
    await settle()
    await nextTick()
    expect(w.find('.sandbox-surface').attributes('data-plugin-id')).toBe(ID)
    w.unmount()
  })
})
