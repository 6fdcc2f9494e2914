import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { useEventBus } from '@/services/eventBus'
import { usePluginStore } from '@/plugins/registry/store'
import { useShellRegistryStore } from '@/stores/shellRegistry'
import {
  activePluginId,
  decideRun,
  loadEnabledPlugins,
  loadPlugin,
  recordSandboxCrash,
  resetLoader,
  satisfiesMinVersion,
  setBuiltinEntries,
  unloadPlugin,
  type PluginDefinition,
} from '@/plugins/loader'
import PluginPage from '@/plugins/views/PluginPage.vue'
import { isPluginLoaded, loadedPluginIds } from '@/plugins/registry/loadState'
import { STORAGE_KEYS } from '@/services/storage'
import { mockBackend } from './support'
import { clearPending, pendingPayloadPreview, telemetryState } from '@/services/telemetry'
import { currentLanguage, installCatalogue } from '@/i18n'
import viTexts from '@/i18n/vi'

const entry = (folder: string, def: PluginDefinition) => [`/src/plugins-builtin/${folder}/index.ts`, async () => ({ default: def })] as const
const sidebar = (folder: string): PluginDefinition => ({
  setup: (ctx) => ctx.ui.registerSidebarItem({ id: folder, label: folder, route: `/${folder}` }),
})
const ALL = ['notes', 'tasks', 'calendar', 'kanban', 'contacts', 'journal', 'files']

beforeEach(async () => {
  await mockBackend()
  localStorage.clear()
  resetLoader()
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  vi.spyOn(console, 'info').mockImplementation(() => {})
})
afterEach(() => {
  setBuiltinEntries(null)
  vi.useRealTimers()
  location.hash = ''
})

describe('where an installed plugin may run', () => {
  const off = { requireSigned: false, requireSandbox: false }
  const secure = { requireSigned: false, requireSandbox: true }
  const strict = { requireSigned: true, requireSandbox: true }
  const cases: { id: string; status: 'verified' | 'signed' | 'unsigned' | 'invalid'; sandbox: boolean; opts: typeof off; want: string }[] = [
    { id: 'com.acme.x', status: 'invalid', sandbox: true, opts: off, want: 'Plugin "com.acme.x" rejected: invalid signature' },
    { id: 'com.acme.x', status: 'unsigned', sandbox: true, opts: secure, want: 'sandbox' },
    { id: 'com.acme.x', status: 'unsigned', sandbox: true, opts: strict, want: 'Plugin "com.acme.x" is blocked: it is unsigned and "allow signed plugins only" is on' },
    { id: 'com.acme.x', status: 'signed', sandbox: true, opts: strict, want: 'sandbox' },
    { id: 'com.acme.x', status: 'verified', sandbox: false, opts: secure, want: 'Plugin "com.acme.x" is blocked: it does not declare "sandbox": true in its plugin.json, and plugins run only in the sandbox (secure mode). Its author must set "sandbox": true and rebuild it; until then update it from the Marketplace, or remove it if no longer used.' },
    { id: 'com.zelk.extra', status: 'signed', sandbox: false, opts: secure, want: 'Plugin "com.zelk.extra" is blocked: it does not declare "sandbox": true in its plugin.json, and plugins run only in the sandbox (secure mode). Its author must set "sandbox": true and rebuild it; until then update it from the Marketplace, or remove it if no longer used.' },
    { id: 'com.zelk.extra', status: 'verified', sandbox: false, opts: secure, want: 'in-process' },
    { id: 'com.zelk.extra', status: 'signed', sandbox: false, opts: off, want: 'in-process' },
    { id: 'com.acme.x', status: 'unsigned', sandbox: false, opts: off, want: 'in-process (reduced trust)' },
    { id: 'com.acme.x', status: 'unsigned', sandbox: false, opts: { requireSigned: true, requireSandbox: false }, want: 'Plugin "com.acme.x" is blocked: it is unsigned and "allow signed plugins only" is on' },
  ]
  it.each(cases)('$id $status sandbox=$sandbox $opts → $want', (c) => {
    const d = decideRun(c.id, { signatureStatus: c.status, sandbox: c.sandbox }, c.opts)
    const got = 'refuse' in d ? d.refuse : d.run === 'sandbox' ? 'sandbox' : d.reducedTrust ? 'in-process (reduced trust)' : 'in-process'
    expect(got).toBe(c.want)
  })
})

describe('versions and the start route', () => {
  it.each([
    ['1.2.3', '1.2.3', true],
    ['1.10.0', '1.9.9', true],
    ['v2.0.0', '1.99.99', true],
    ['1.2.2', '1.2.3', false],
    ['0.0.0', '0.0.1', false],
  ])('%s satisfies >= %s: %s', (v, min, ok) => expect(satisfiesMinVersion(v, min)).toBe(ok))

  it.each([
    ['#/calendar', 'com.zelk.calendar'],
    ['#/settings?tab=plugins', 'com.zelk.notes'],
    ['', 'com.zelk.notes'],
    ['#/files', 'com.zelk.files'],
  ])('%s starts with %s', (hash, id) => expect(activePluginId(hash)).toBe(id))
})

describe('loading built-in plugins', () => {
  it('runs setup with a context, records the state, emits the events and tears down', async () => {
    const events: string[] = []
    const bus = useEventBus()
    const offs = [bus.on('plugin:loaded', (p) => events.push(`loaded ${JSON.stringify(p)}`)), bus.on('plugin:unloaded', (p) => events.push(`unloaded ${JSON.stringify(p)}`))]
    const teardown = vi.fn()
    setBuiltinEntries(Object.fromEntries([entry('notes', { ...sidebar('notes'), teardown })]))
    await usePluginStore().loadPlugins()
    await loadPlugin('com.zelk.notes', '1.14.7')
    expect(isPluginLoaded('com.zelk.notes')).toBe(true)
    expect(useShellRegistryStore().sidebarItems.has('com.zelk.notes:notes')).toBe(true)
    await loadPlugin('com.zelk.notes', '1.14.7')
    await unloadPlugin('com.zelk.notes')
    expect(teardown).toHaveBeenCalledOnce()
    expect(useShellRegistryStore().sidebarItems.size).toBe(0)
    expect(events).toEqual(['loaded {"pluginId":"com.zelk.notes","version":"1.14.7"}', 'unloaded {"pluginId":"com.zelk.notes"}'])
    offs.forEach((o) => o())
  })

  it('unloads a plugin that is still loading once its load has ended', async () => {
    let finish: (() => void) | null = null
    const teardown = vi.fn()
    setBuiltinEntries(Object.fromEntries([entry('journal', { setup: () => new Promise<void>((r) => (finish = r)), teardown })]))
    await usePluginStore().loadPlugins()
    const load = loadPlugin('com.zelk.journal', '1.0.0')
    await vi.waitFor(() => expect(finish).not.toBeNull())
    const unload = unloadPlugin('com.zelk.journal')
    finish!()
    await load
    await unload
    expect(teardown).toHaveBeenCalledOnce()
    expect(isPluginLoaded('com.zelk.journal')).toBe(false)
  })

  it('skips a plugin the trust map blocks', async () => {
    const setup = vi.fn()
    setBuiltinEntries(Object.fromEntries([entry('notes', { setup })]))
    localStorage.setItem(STORAGE_KEYS.pluginTrust, JSON.stringify({ 'com.zelk.notes': 'blocked' }))
    await loadPlugin('com.zelk.notes', '1.0.0')
    expect(setup).not.toHaveBeenCalled()
  })

  const REFUSALS = {
    en: {
      noDefinition: 'Plugin "com.zelk.notes" does not export a valid PluginDefinition',
      missing: 'Plugin "com.zelk.tasks" requires "com.acme.missing" (minVersion: 2.0.0) but it is not installed or enabled.',
      missingAny: 'Plugin "com.zelk.journal" requires "com.acme.gone" (minVersion: any) but it is not installed or enabled.',
      tooOld: 'Plugin "com.zelk.kanban" requires "com.zelk.calendar" >= 9.0.0, but loaded version is 1.11.6.',
      tooOldOnDemand: 'Plugin "com.zelk.contacts" requires "com.zelk.files" >= 2.0.0, but loaded version is 1.11.6.',
      blocked: 'Plugin "com.zelk.kanban" requires "com.zelk.journal" (minVersion: any) but it is not installed or enabled.',
    },
    vi: {
      noDefinition: 'Plugin "com.zelk.notes" không xuất PluginDefinition hợp lệ',
      missing: 'Plugin "com.zelk.tasks" cần "com.acme.missing" (phiên bản tối thiểu: 2.0.0) nhưng plugin đó chưa được cài hoặc chưa bật.',
      missingAny: 'Plugin "com.zelk.journal" cần "com.acme.gone" (phiên bản tối thiểu: bất kỳ) nhưng plugin đó chưa được cài hoặc chưa bật.',
      tooOld: 'Plugin "com.zelk.kanban" cần "com.zelk.calendar" >= 9.0.0, nhưng phiên bản đang chạy là 1.11.6.',
      tooOldOnDemand: 'Plugin "com.zelk.contacts" cần "com.zelk.files" >= 2.0.0, nhưng phiên bản đang chạy là 1.11.6.',
      blocked: 'Plugin "com.zelk.kanban" cần "com.zelk.journal" (phiên bản tối thiểu: bất kỳ) nhưng plugin đó chưa được cài hoặc chưa bật.',
    },
  }
  it.each(['en', 'vi'] as const)('refuses a definition without setup and unmet dependencies with their texts (%s)', async (lang) => {
    installCatalogue('vi', viTexts)
    currentLanguage.value = lang
    const want = REFUSALS[lang]
    const contactsSetup = vi.fn()
    setBuiltinEntries(
      Object.fromEntries([
        entry('notes', {} as PluginDefinition),
        entry('tasks', { setup: () => {}, requires_plugins: [{ id: 'com.acme.missing', minVersion: '2.0.0' }] }),
        entry('journal', { setup: () => {}, requires_plugins: [{ id: 'com.acme.gone' }] }),
        entry('kanban', { setup: () => {}, requires_plugins: [{ id: 'com.zelk.calendar', minVersion: '9.0.0' }] }),
        entry('calendar', { setup: () => {} }),
        entry('contacts', { setup: contactsSetup, requires_plugins: [{ id: 'com.zelk.files', minVersion: '2.0.0' }] }),
        entry('files', { setup: () => {} }),
      ]),
    )
    const store = usePluginStore()
    await store.loadPlugins()
    await expect(loadPlugin('com.zelk.notes', '1.0.0')).rejects.toThrow(want.noDefinition)
    await expect(loadPlugin('com.zelk.tasks', '1.0.0')).rejects.toThrow(want.missing)
    await expect(loadPlugin('com.zelk.journal', '1.0.0')).rejects.toThrow(want.missingAny)
    await loadPlugin('com.zelk.calendar', '1.11.6')
    await expect(loadPlugin('com.zelk.kanban', '1.0.0')).rejects.toThrow(want.tooOld)
    expect(store.pluginStates['com.zelk.tasks']).toBe('error')
    // The card and the plugin's page show the text as the loader made it, in the interface's language.
    expect(store.pluginErrors['com.zelk.kanban']).toBe(want.tooOld)
    // A dependency loaded on demand is held to the same minimum: files runs (at its registry version), contacts does not.
    await expect(loadPlugin('com.zelk.contacts', '1.0.0')).rejects.toThrow(want.tooOldOnDemand)
    expect(isPluginLoaded('com.zelk.files')).toBe(true)
    expect(contactsSetup).not.toHaveBeenCalled()
    // One the trust center blocks counts as missing.
    localStorage.setItem(STORAGE_KEYS.pluginTrust, JSON.stringify({ 'com.zelk.journal': 'blocked' }))
    setBuiltinEntries({ ...Object.fromEntries([entry('kanban', { setup: () => {}, requires_plugins: [{ id: 'com.zelk.journal' }] })]) })
    await expect(loadPlugin('com.zelk.kanban', '1.0.0')).rejects.toThrow(want.blocked)
  })

  it('cuts a setup that never resolves at 10 s, and the other plugins still start', async () => {
    vi.useFakeTimers()
    location.hash = '#/calendar'
    setBuiltinEntries(
      Object.fromEntries(ALL.map((f) => entry(f, f === 'kanban' ? { setup: () => new Promise(() => {}) } : sidebar(f)))),
    )
    const start = loadEnabledPlugins()
    await vi.advanceTimersByTimeAsync(0)
    const { deferred } = await start
    expect(isPluginLoaded('com.zelk.calendar')).toBe(true)
    await vi.advanceTimersByTimeAsync(100)
    expect(loadedPluginIds().length).toBe(6)
    await vi.advanceTimersByTimeAsync(10000)
    const figures = await deferred
    expect(figures).toMatchObject({ active: 1, deferred: 6, installed: 0 })
    const store = usePluginStore()
    expect(store.pluginStates['com.zelk.kanban']).toBe('error')
    expect(store.pluginErrors['com.zelk.kanban']).toBe('Plugin "com.zelk.kanban" setup() timed out after 10000ms')
    expect(loadedPluginIds().sort()).toEqual(ALL.filter((f) => f !== 'kanban').map((f) => `com.zelk.${f}`).sort())
  })
})

describe('a plugin page', () => {
  // The loader starts after the first frame: a page opened at start (a deep
  // link, the last route restored) waits for its listing instead of saying
  // the plugin is missing.
  const opened: { name: string; id: string; want: string }[] = [
    { name: 'a built-in plugin shows its view', id: 'com.zelk.tasks', want: '.feature-view' },
    { name: 'an unknown plugin says it is not found', id: 'com.acme.gone', want: '.ui-error__msg' },
  ]
  it.each(opened)('opened before the plugins are listed, $name once they are', async (c) => {
    const View = { template: '<p class="feature-view">ready</p>' }
    setBuiltinEntries(Object.fromEntries([entry('tasks', { setup: (ctx) => ctx.ui.registerSidebarItem({ id: 'tasks', label: 'Tasks', component: View }) })]))
    location.hash = '#/notes'
    const w = mount(PluginPage, { props: { pluginId: c.id }, global: { stubs: { RouterLink: true }, mocks: { $router: {} } } })
    await flushPromises()
    expect(w.find('.ui-error').exists()).toBe(false)
    expect(w.find('.ui-spinner').exists()).toBe(true)
    const { deferred } = await loadEnabledPlugins()
    await vi.waitFor(() => expect(w.find(c.want).exists()).toBe(true))
    if (c.want === '.ui-error__msg') expect(w.find(c.want).text()).toBe('Plugin not found')
    // the start's later loads end here: left running, they load the next case's plugins with its entries
    await deferred
    w.unmount()
  })

  it('of a plugin blocked in the trust center says so, with the way there, instead of loading for ever', async () => {
    localStorage.setItem(STORAGE_KEYS.pluginTrust, JSON.stringify({ 'com.zelk.tasks': 'blocked' }))
    const View = { template: '<p class="feature-view">ready</p>' }
    setBuiltinEntries(Object.fromEntries([entry('tasks', { setup: (ctx) => ctx.ui.registerSidebarItem({ id: 'tasks', label: 'Tasks', component: View }) })]))
    const w = mount(PluginPage, { props: { pluginId: 'com.zelk.tasks' }, global: { stubs: { RouterLink: true }, mocks: { $router: {} } } })
    const { deferred } = await loadEnabledPlugins()
    await vi.waitFor(() => expect(w.find('[data-state="blocked"]').exists()).toBe(true))
    expect(w.find('.ui-spinner').exists()).toBe(false)
    expect(w.text()).toContain('Open the trust center')
    await deferred
    expect(isPluginLoaded('com.zelk.tasks')).toBe(false)
    w.unmount()
  })

  it.each([
    [{}, '/notes'],
    [{ 'com.zelk.notes': 'blocked' }, '/today'],
    [{ 'com.zelk.notes': 'trusted' }, '/notes'],
  ])('the start page with trust levels %j is %s', async (levels, want) => {
    localStorage.setItem(STORAGE_KEYS.pluginTrust, JSON.stringify(levels))
    const { routes } = await import('@/app/router')
    const start = routes.find((r) => r.path === '/')!
    expect((start.redirect as () => string)()).toBe(want)
  })

  it('shows the load error in place, and the view once a retry succeeds', async () => {
    let fail = true
    const View = { template: '<p class="feature-view">ready</p>' }
    setBuiltinEntries(
      Object.fromEntries([
        entry('tasks', {
          setup: (ctx) => {
            if (fail) throw new Error('database locked')
            ctx.ui.registerSidebarItem({ id: 'tasks', label: 'Tasks', component: View })
          },
        }),
      ]),
    )
    await usePluginStore().loadPlugins()
    const w = mount(PluginPage, { props: { pluginId: 'com.zelk.tasks' }, global: { stubs: { RouterLink: true }, mocks: { $router: {} } } })
    await vi.waitFor(() => expect(w.find('.ui-error__msg').exists()).toBe(true))
    expect(w.find('.ui-error__msg').text()).toBe('database locked')
    fail = false
    await w.find('.ui-error button').trigger('click')
    await vi.waitFor(() => expect(w.find('.feature-view').exists()).toBe(true))
    await flushPromises()
    w.unmount()
  })
})

describe("a sandboxed plugin's crash", () => {
  afterEach(() => {
    telemetryState.enabled = false
    clearPending()
  })

  it('becomes an error report of the kind "sandbox" at its registry version, when reports are on', async () => {
    const crash = {
      kind: 'sandbox' as const,
      pluginId: 'com.acme.clock',
      pluginVersion: '1.0.0',
      source: 'error',
      name: 'SandboxError' as const,
      message: 'TypeError: tick is not a function',
      stack: 'SandboxError: TypeError: tick is not a function\n    at tick (index.js:3:9)',
    }
    await recordSandboxCrash(crash)
    expect(pendingPayloadPreview().reports).toEqual([])

    telemetryState.enabled = true
    const store = usePluginStore()
    store.plugins = [{ id: 'com.acme.clock', name: 'Clock', version: '1.2.0', icon: '', description: '', enabled: true, installed_at: '', has_update: false, new_version: null, hasUpdate: false, newVersion: '', changelog: '', hasBackup: false }]
    await recordSandboxCrash(crash)
    const [report] = pendingPayloadPreview().reports
    expect(report).toMatchObject({ kind: 'sandbox', plugin_id: 'com.acme.clock', plugin_version: '1.2.0', message: 'SandboxError: TypeError: tick is not a function' })
    expect(report?.stack).toContain('at tick (index.js:3:9)')
  })
})
