// The registry store's actions against the browser mock: what each one asks
// the native side, what it leaves in the list and the loader, and the notice
// it raises; a package is imported disabled and enabled only after consent.
import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest'
import { listPluginKeys, settingKey, storageKey } from '@/plugins/pluginKeys'
import { flushPromises } from '@vue/test-utils'
import { usePluginStore } from '@/plugins/registry/store'
import { usePluginActions } from '@/plugins/registry/actions'
import { useNotificationStore } from '@/stores/notifications'
import * as loader from '@/plugins/loader'
import { pluginKind } from '@/plugins/kind'
import { blockPlugin } from '@/plugins/block'
import { isBlocked } from '@/plugins/trust'
import { agreeConsent, cancelConsent, consentState } from '@/plugins/consent'
import { STORAGE_KEYS } from '@/services/storage'
import type { MockPackage } from '@/native/mock/pluginPackages'
import { MOCK_KEYS } from '@/native/mock/keys'
import { freshBackend, type Recorded } from '../support'

vi.mock('@/plugins/loader', async (importOriginal) => {
  const m = await importOriginal<typeof import('@/plugins/loader')>()
  return { ...m, loadPlugin: vi.fn(m.loadPlugin), unloadPlugin: vi.fn(m.unloadPlugin) }
})
const loadPlugin = vi.mocked(loader.loadPlugin)
const unloadPlugin = vi.mocked(loader.unloadPlugin)

let rec: Recorded
const entry = (folder: string, def: loader.PluginDefinition) => [`/src/plugins-builtin/${folder}/index.ts`, async () => ({ default: def })] as const

function offer(path: string, pkg: MockPackage) {
  const shelf = JSON.parse(localStorage.getItem(MOCK_KEYS.pluginPackages) ?? '{}') as Record<string, MockPackage>
  localStorage.setItem(MOCK_KEYS.pluginPackages, JSON.stringify({ ...shelf, [path]: pkg }))
  localStorage.setItem(MOCK_KEYS.openDialog, path)
}
const ACME: MockPackage = { id: 'com.acme.clock', name: 'Clock', version: '1.0.0', permissions: ['network', 'database:read'], sandbox: true }
const notices = () => useNotificationStore().notifications.map((n) => `${n.type}: ${n.title}${n.message ? ` — ${n.message}` : ''}`)
const called = (cmd: string) => rec.calls.filter(([c]) => c === cmd).map(([, a]) => a)
const row = (id: string) => usePluginStore().plugins.find((p) => p.id === id)

/** Starts an import and waits until it asks for consent (or ends); answers the import's own promise, wrapped. */
async function startImport(): Promise<{ done: Promise<void> }> {
  const done = usePluginActions().importPluginFromFile()
  let ended = false
  void done.then(() => (ended = true))
  await vi.waitFor(() => expect(consentState.open || ended).toBe(true))
  await flushPromises()
  return { done }
}

beforeEach(async () => {
  rec = await freshBackend()
  vi.spyOn(console, 'info').mockImplementation(() => {})
  loader.resetLoader()
  const real = await vi.importActual<typeof loader>('@/plugins/loader')
  loadPlugin.mockReset().mockImplementation(real.loadPlugin)
  unloadPlugin.mockReset().mockImplementation(real.unloadPlugin)
  cancelConsent()
  await usePluginStore().loadPlugins()
})
afterEach(() => loader.setBuiltinEntries(null))

describe('the kind of a plugin', () => {
  it.each([
    ['com.zelk.notes', undefined, 'builtin'],
    ['com.zelk.journal', 'unsigned', 'builtin'],
    ['com.zelk.weather', 'verified', 'official'],
    ['com.zelk.weather', 'signed', 'independent'],
    ['com.zelk.weather', 'unsigned', 'independent'],
    ['com.zelk.weather', undefined, 'independent'],
    ['com.acme.clock', 'verified', 'independent'],
    ['com.zelkx.clock', 'verified', 'independent'],
  ] as const)('%s with status %s is %s', (id, status, kind) => expect(pluginKind(id, status)).toBe(kind))
})

describe('enabling and disabling', () => {
  it('refuses a blocked plugin before any native call', async () => {
    localStorage.setItem(STORAGE_KEYS.pluginTrust, JSON.stringify({ 'com.zelk.tasks': 'blocked' }))
    rec.calls.length = 0
    await expect(usePluginActions().enablePlugin('com.zelk.tasks')).rejects.toThrow('plugin_blocked:com.zelk.tasks')
    expect(rec.calls).toEqual([])
    expect(notices()).toEqual(['warning: Plugin blocked — Tasks is blocked in Settings → Privacy → Trust levels. Unblock it there before turning it on.'])
  })

  it('refuses a blocked package it installs before asking for consent', async () => {
    localStorage.setItem(STORAGE_KEYS.pluginTrust, JSON.stringify({ 'com.acme.clock': 'blocked' }))
    offer('/p/clock.zip', ACME)
    await usePluginActions().importPluginFromFile()
    expect(consentState.open).toBe(false)
    expect(called('enable_plugin')).toEqual([])
    expect(row('com.acme.clock')?.enabled).toBe(false)
    expect(notices()).toEqual(['warning: Plugin blocked — Clock is blocked in Settings → Privacy → Trust levels. Unblock it there before turning it on.'])
  })

  it('drops an installed plugin whose bundle no longer validates', async () => {
    offer('/p/clock.zip', ACME)
    const { done: p } = await startImport()
    cancelConsent()
    await p
    rec.failWith.set('validate_plugin_bundle', 'bundle missing')
    await expect(usePluginActions().enablePlugin('com.acme.clock')).rejects.toThrow('plugin_invalid:com.acme.clock')
    expect(row('com.acme.clock')).toBeUndefined()
    expect(usePluginStore().pluginStates['com.acme.clock']).toBeUndefined()
    expect(called('remove_plugin_from_db')).toEqual([{ id: 'com.acme.clock' }])
    expect(notices()[0]).toBe('error: Plugin can\'t be used — Clock has no valid bundle — removed from the list. Import it again from the .zip file.')
  })

  it('keeps installed plugins whose check the bridge could not carry, and drops only the ones it answered invalid', async () => {
    offer('/p/clock.zip', ACME)
    const { done: p } = await startImport()
    cancelConsent()
    await p
    const store = usePluginStore()
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    // what a fetch cancelled by a reload rejects with, not a text from the native side
    rec.answers.set('validate_plugin_bundle', () => {
      throw new TypeError('Load cancelled')
    })
    expect(await store.cleanupInvalidPlugins()).toEqual([])
    expect(row('com.acme.clock')).toBeDefined()
    expect(called('remove_plugin_from_db')).toEqual([])
    rec.answers.delete('validate_plugin_bundle')
    rec.failWith.set('validate_plugin_bundle', "Cannot read plugin.json for 'com.acme.clock' — plugin may not be installed")
    expect(await store.cleanupInvalidPlugins()).toEqual(['com.acme.clock'])
    expect(row('com.acme.clock')).toBeUndefined()
    expect(called('remove_plugin_from_db')).toEqual([{ id: 'com.acme.clock' }])
  })

  it('enables a built-in without validating it and without loading it; disabling does not unload', async () => {
    const store = usePluginStore()
    await usePluginActions().disablePlugin('com.zelk.tasks')
    expect(row('com.zelk.tasks')?.enabled).toBe(false)
    expect(store.pluginStates['com.zelk.tasks']).toBe('disabled')
    await usePluginActions().enablePlugin('com.zelk.tasks')
    expect(row('com.zelk.tasks')?.enabled).toBe(true)
    expect(store.pluginStates['com.zelk.tasks']).toBe('ready')
    expect(called('validate_plugin_bundle')).toEqual([])
    expect(loadPlugin).not.toHaveBeenCalled()
    expect(unloadPlugin).not.toHaveBeenCalled()
  })
})

describe('importing a package', () => {
  it('lists an independent package disabled and asks before enabling; cancelling leaves it off', async () => {
    offer('/p/clock.zip', ACME)
    const { done: p } = await startImport()
    expect(consentState).toMatchObject({ open: true, id: 'com.acme.clock', name: 'Clock', status: 'unsigned', permissions: ['network', 'database:read'] })
    expect(row('com.acme.clock')).toMatchObject({ enabled: false, version: '1.0.0' })
    expect(usePluginStore().pluginStates['com.acme.clock']).toBe('disabled')
    cancelConsent()
    await p
    expect(called('enable_plugin')).toEqual([])
    expect(loadPlugin).not.toHaveBeenCalled()
    expect(row('com.acme.clock')?.enabled).toBe(false)
    expect((await rec.backend.invoke('get_plugins', {}) as { id: string; enabled: boolean }[]).find((r) => r.id === 'com.acme.clock')?.enabled).toBe(false)
  })

  it('enables and loads the package once the user agrees, at its installed version', async () => {
    offer('/p/clock.zip', ACME)
    loadPlugin.mockImplementationOnce(async () => {})
    const { done: p } = await startImport()
    await agreeConsent()
    await p
    expect(called('enable_plugin')).toEqual([{ id: 'com.acme.clock' }])
    expect(loadPlugin).toHaveBeenCalledWith('com.acme.clock', '1.0.0')
    expect(row('com.acme.clock')?.enabled).toBe(true)
    expect(consentState.open).toBe(false)
    expect(notices()[0]).toBe('success: Plugin enabled — Clock v1.0.0 is ready to use.')
  })

  it('reports a load failure after consent with the error', async () => {
    offer('/p/clock.zip', ACME)
    loadPlugin.mockRejectedValueOnce(new Error('setup exploded'))
    const { done: p } = await startImport()
    await agreeConsent()
    await p
    expect(notices()[0]).toBe('error: Plugin failed to load — Clock v1.0.0 — Error: setup exploded')
  })

  it('says which version replaced which, stops the old code and asks again', async () => {
    offer('/p/clock.zip', ACME)
    loadPlugin.mockImplementationOnce(async () => {})
    let p = (await startImport()).done
    await agreeConsent()
    await p
    loader.pluginSignatureStatuses.set('com.acme.clock', 'signed')
    unloadPlugin.mockClear()

    offer('/p/clock2.zip', { ...ACME, version: '1.1.0', permissions: ['network', 'fs:read'] })
    p = (await startImport()).done
    expect(unloadPlugin).toHaveBeenCalledWith('com.acme.clock')
    expect(notices()).toContain('info: Plugin replaced — Clock: replaced v1.0.0 with v1.1.0.')
    expect(notices()).not.toContain(expect.stringContaining('already in the list'))
    expect(row('com.acme.clock')).toMatchObject({ version: '1.1.0', enabled: false })
    expect(usePluginStore().plugins.filter((r) => r.id === 'com.acme.clock')).toHaveLength(1)
    expect(consentState).toMatchObject({ open: true, permissions: ['network', 'fs:read'], status: 'unsigned' })
    cancelConsent()
    await p
    expect(row('com.acme.clock')?.enabled).toBe(false)
  })

  it.each([
    { status: 'verified' as const, asks: false },
    { status: 'signed' as const, asks: true },
  ])('a "com.zelk." package with status $status asks for consent: $asks', async ({ status, asks }) => {
    offer('/p/w.zip', { id: 'com.zelk.weather', name: 'Weather', version: '2.0.0', signatureStatus: status, sandbox: true })
    loadPlugin.mockImplementationOnce(async () => {})
    const { done: p } = await startImport()
    expect(consentState.open).toBe(asks)
    if (asks) await agreeConsent()
    await p
    expect(loadPlugin).toHaveBeenCalledWith('com.zelk.weather', '2.0.0')
  })

  it('ends silently on a cancelled dialog and reports an installation failure', async () => {
    const actions = usePluginActions()
    await actions.importPluginFromFile()
    expect(called('install_plugin_from_zip')).toEqual([])
    expect(notices()).toEqual([])
    localStorage.setItem(MOCK_KEYS.openDialog, '/p/missing.zip')
    await actions.importPluginFromFile()
    expect(notices()).toEqual(['error: Could not import the plugin — No such file or directory (os error 2)'])
    expect(actions.importing).toBe(false)
  })
})

describe('removing a plugin', () => {
  async function installed() {
    offer('/p/clock.zip', ACME)
    const { done: p } = await startImport()
    cancelConsent()
    await p
    localStorage.setItem('zelk:sandbox-snap:com.acme.clock', '{"v":1}')
    localStorage.setItem('zelk:sandbox-search:com.acme.clock', '{}')
    for (let i = 0; i < 15; i++) localStorage.setItem(storageKey('com.acme.clock', `k${i}`), 'x'.repeat(1000))
    localStorage.setItem(settingKey('com.acme.clock', 'theme'), '"dark"')
    localStorage.setItem(storageKey('com.acme.clockwork', 'k'), 'other')
    // Rights and answers the user gave it: folders, a trust level, the content gates.
    localStorage.setItem('zelk:plugin-file-grants:com.acme.clock', JSON.stringify([{ path: '/home/u/Docs', dir: true, write: false }]))
    localStorage.setItem('zelk:plugin-file-grants:com.acme.clockwork', '[]')
    localStorage.setItem(STORAGE_KEYS.pluginTrust, JSON.stringify({ 'com.acme.clock': 'trusted', 'com.acme.clockwork': 'blocked' }))
    localStorage.setItem('zelk:content-gate:18+:com.acme.clock', 'x')
    localStorage.setItem('zelk:content-gate:third-party:com.acme.clock', 'x')
    useNotificationStore().clearAll()
    rec.calls.length = 0
  }

  it.each([
    { purgeData: false, fail: undefined, native: ['remove_plugin'], notice: ['info: Plugin removed — Clock was removed from the list (data kept).'] },
    { purgeData: true, fail: undefined, native: ['remove_plugin_with_data'], notice: ['info: Plugin removed — Clock was removed along with all its data.'] },
    {
      purgeData: true,
      fail: 'database is locked',
      native: ['remove_plugin_with_data', 'remove_plugin'],
      notice: ['info: Plugin removed — Clock was removed from the list (data kept).', "error: Could not delete the plugin's data — database is locked"],
    },
  ])('purgeData $purgeData, purge failure $fail', async ({ purgeData, fail, native, notice }) => {
    await installed()
    if (fail) rec.failWith.set('remove_plugin_with_data', fail)
    await usePluginActions().removePlugin('com.acme.clock', { purgeData })
    expect(unloadPlugin).toHaveBeenCalledWith('com.acme.clock')
    expect(rec.calls.map(([c]) => c).filter((c) => c.startsWith('remove_'))).toEqual(native)
    expect(row('com.acme.clock')).toBeUndefined()
    expect(notices()).toEqual(notice)
    expect(localStorage.getItem('zelk:sandbox-snap:com.acme.clock')).toBeNull()
    expect(localStorage.getItem('zelk:sandbox-search:com.acme.clock')).toBeNull()
    // The plugin's local keys go with its data, and stay when its data stays.
    const purged = purgeData && !fail
    expect(listPluginKeys('com.acme.clock').length).toBe(purged ? 0 : 16)
    expect(localStorage.getItem(storageKey('com.acme.clockwork', 'k'))).toBe('other')
    const gone = (key: string) => expect(localStorage.getItem(key) === null).toBe(purged)
    gone('zelk:plugin-file-grants:com.acme.clock')
    gone('zelk:content-gate:18+:com.acme.clock')
    gone('zelk:content-gate:third-party:com.acme.clock')
    expect(JSON.parse(localStorage.getItem(STORAGE_KEYS.pluginTrust)!)).toEqual(purged ? { 'com.acme.clockwork': 'blocked' } : { 'com.acme.clock': 'trusted', 'com.acme.clockwork': 'blocked' })
    expect(localStorage.getItem('zelk:plugin-file-grants:com.acme.clockwork')).toBe('[]')
  })
})

describe('blocking a plugin', () => {
  it.each([
    { refused: false, error: null, blocked: true },
    // The trust map could not be written: said so, and the plugin is still stopped and disabled.
    { refused: true, error: "The trust level could not be saved: the page's storage is full or unavailable", blocked: false },
  ])('storage refusing the map: $refused', async ({ refused, error, blocked }) => {
    offer('/p/clock.zip', ACME)
    const { done } = await startImport()
    await agreeConsent()
    await done
    rec.calls.length = 0
    const keep = localStorage.setItem.bind(localStorage)
    if (refused)
      vi.spyOn(Storage.prototype, 'setItem').mockImplementation((k: string, v: string) => {
        if (k === STORAGE_KEYS.pluginTrust) throw new DOMException('full', 'QuotaExceededError')
        keep(k, v)
      })
    const outcome = blockPlugin('com.acme.clock').then(
      () => null,
      (err: unknown) => (err instanceof Error ? err.message : String(err)),
    )
    expect(await outcome).toBe(error)
    expect(isBlocked('com.acme.clock')).toBe(blocked)
    expect(unloadPlugin).toHaveBeenCalledWith('com.acme.clock')
    expect(called('disable_plugin')).toEqual([{ id: 'com.acme.clock' }])
    expect(row('com.acme.clock')?.enabled).toBe(false)
    vi.restoreAllMocks()
  })
})

describe('hot reload and development updates', () => {
  function countingNotes() {
    const counts = { setup: 0, teardown: 0 }
    loader.setBuiltinEntries(
      Object.fromEntries([entry('notes', { setup: () => void counts.setup++, teardown: () => void counts.teardown++ })]),
    )
    return counts
  }

  it('unloads and loads the plugin again at its listed version before saying it reloaded', async () => {
    const counts = countingNotes()
    const version = row('com.zelk.notes')!.version
    await loader.loadPlugin('com.zelk.notes', version)
    await usePluginActions().reloadPlugin('com.zelk.notes')
    expect(called('reload_plugin')).toEqual([{ id: 'com.zelk.notes' }])
    expect(counts).toEqual({ setup: 2, teardown: 1 })
    expect(loader.loadedVersion('com.zelk.notes')).toBe(version)
    expect(usePluginStore().pluginStates['com.zelk.notes']).toBe('ready')
    expect(notices()).toEqual([`success: Plugin reloaded — Reloaded ${row('com.zelk.notes')!.name}.`])
  })

  it.each([
    { what: 'the native request fails', prepare: () => rec.failWith.set('reload_plugin', 'engine busy'), error: 'engine busy' },
    {
      what: 'the plugin is blocked',
      prepare: () => localStorage.setItem(STORAGE_KEYS.pluginTrust, JSON.stringify({ 'com.zelk.notes': 'blocked' })),
      error: 'Plugin com.zelk.notes is not enabled or not installed.',
    },
  ])('reports a failure when $what', async ({ prepare, error }) => {
    countingNotes()
    await loader.loadPlugin('com.zelk.notes', row('com.zelk.notes')!.version)
    prepare()
    await usePluginActions().reloadPlugin('com.zelk.notes')
    expect(usePluginStore().pluginStates['com.zelk.notes']).toBe('error')
    expect(usePluginStore().pluginErrors['com.zelk.notes']).toBe(error)
    expect(notices()).toEqual([`error: Could not reload the plugin — ${error}`])
  })

  it('checks every row at once, marks the updates and ignores a second check while one runs', async () => {
    rec.answers.set('check_plugin_update', (a) =>
      a.pluginId === 'com.zelk.notes' ? { latestVersion: '9.0.0', changelog: '## New\n- faster', downloadUrl: '', releaseDate: '' } : null,
    )
    const store = usePluginStore()
    const first = usePluginActions().checkPluginUpdates()
    await usePluginActions().checkPluginUpdates()
    await first
    expect(called('check_plugin_update')).toHaveLength(store.plugins.length)
    expect(row('com.zelk.notes')).toMatchObject({ hasUpdate: true, newVersion: '9.0.0', changelog: '## New\n- faster' })
    expect(store.updateCount).toBe(1)
    expect(usePluginActions().lastCheckedAt).not.toBeNull()
    expect(notices()).toEqual(['info: Plugin updates available — 1 plugin has a new version. Go to Settings → Plugins to update.'])
  })

  it('installs an update without reloading the running code', async () => {
    const counts = countingNotes()
    const old = row('com.zelk.notes')!.version
    await loader.loadPlugin('com.zelk.notes', old)
    rec.answers.set('check_plugin_update', (a) => (a.pluginId === 'com.zelk.notes' ? { latestVersion: '9.0.0', changelog: '', downloadUrl: '', releaseDate: '' } : null))
    rec.answers.set('update_plugin', () => ({ id: 'com.zelk.notes', name: 'Notes', version: '9.0.0', icon: '', description: '', enabled: true, hasUpdate: false }))
    const actions = usePluginActions()
    await actions.autoUpdateAll()
    const [args] = called('update_plugin') as { pluginId: string; updateInfo: Record<string, string> }[]
    expect(args!.updateInfo).toMatchObject({ latestVersion: '9.0.0', changelog: '', downloadUrl: 'bundled://com.zelk.notes-9.0.0.zip' })
    expect(args!.updateInfo.releaseDate).toMatch(/^\d{4}-\d{2}-\d{2}$/)
    expect(row('com.zelk.notes')).toMatchObject({ version: '9.0.0', hasUpdate: false, newVersion: '', hasBackup: true })
    expect(actions.updatingId).toBeNull()
    expect(counts).toEqual({ setup: 1, teardown: 0 })
    expect(loader.loadedVersion('com.zelk.notes')).toBe(old)
    expect(notices()[0]).toBe('success: Plugin updated — Notes was updated to v9.0.0. Reload to apply.')
  })

  it.each([
    { name: 'no added permission', enabled: true, after: ['database:read'], answer: null, asked: false, version: '9.0.0', rolledBack: false },
    { name: 'an added permission agreed to', enabled: true, after: ['database:read', 'network'], answer: true, asked: true, version: '9.0.0', rolledBack: false },
    { name: 'an added permission refused', enabled: true, after: ['database:read', 'network'], answer: false, asked: true, version: '1.0.0', rolledBack: true },
    // A plugin that is off asks when it is turned on.
    { name: 'a plugin that is off', enabled: false, after: ['database:read', 'network'], answer: null, asked: false, version: '9.0.0', rolledBack: false },
  ])('a development update with $name', async (c) => {
    const store = usePluginStore()
    store.plugins = store.plugins.map((p) => (p.id === 'com.zelk.notes' ? { ...p, name: 'Notes', version: '1.0.0', enabled: c.enabled, hasUpdate: true, newVersion: '9.0.0' } : p))
    let updated = false
    rec.answers.set('read_plugin_bundle', () => ({ source: '', signatureStatus: 'unsigned', version: updated ? '9.0.0' : '1.0.0', permissions: updated ? c.after : ['database:read'] }))
    rec.answers.set('update_plugin', () => {
      updated = true
      return { id: 'com.zelk.notes', name: 'Notes', version: '9.0.0', icon: '', description: '', enabled: c.enabled, hasUpdate: false }
    })
    rec.answers.set('rollback_plugin', () => ({ id: 'com.zelk.notes', name: 'Notes', version: '1.0.0', icon: '', description: '', enabled: c.enabled, hasUpdate: false }))
    if (c.answer !== null) rec.answers.set('plugin:dialog|ask', () => c.answer)
    await usePluginActions().updatePlugin('com.zelk.notes')
    expect(called('plugin:dialog|ask').length > 0).toBe(c.asked)
    if (c.asked) expect(called('plugin:dialog|ask')[0]).toMatchObject({ message: 'Version 9.0.0 asks for new permissions:\nnetwork\n\nUpdate anyway?' })
    expect(called('rollback_plugin').length > 0).toBe(c.rolledBack)
    expect(row('com.zelk.notes')!.version).toBe(c.version)
    expect(store.pluginStates['com.zelk.notes']).toBe('ready')
  })

  it.each([
    { answer: { version: '1.0.0' }, fail: undefined, state: 'ready', notice: 'success: Plugin rolled back — Notes was restored to v1.0.0.' },
    { answer: null, fail: "No backup found for plugin 'com.zelk.notes' — cannot rollback", state: 'error', notice: "error: Could not roll back the plugin — No backup found for plugin 'com.zelk.notes' — cannot rollback" },
  ])('rolls back: $state', async ({ answer, fail, state, notice }) => {
    const store = usePluginStore()
    store.plugins = store.plugins.map((p) => (p.id === 'com.zelk.notes' ? { ...p, name: 'Notes', hasBackup: true } : p))
    if (answer) rec.answers.set('rollback_plugin', () => ({ id: 'com.zelk.notes', name: 'Notes', icon: '', description: '', enabled: true, hasUpdate: false, ...answer }))
    if (fail) rec.failWith.set('rollback_plugin', fail)
    await usePluginActions().rollbackPlugin('com.zelk.notes')
    expect(store.pluginStates['com.zelk.notes']).toBe(state)
    expect(usePluginActions().rollingBackId).toBeNull()
    expect(notices()).toEqual([notice])
    if (answer) expect(row('com.zelk.notes')).toMatchObject({ version: '1.0.0', hasBackup: false })
  })
})
