// The marketplace client: when the catalogue is asked again and what the
// offline copy fills, the download's file name, the update check's answer,
// and the download-and-install road (checksum first, HTTPS only, the file
// always removed, a new install waiting for consent, an update asking before
// added permissions), all against a fetch stand-in and the recorded backend.
import { describe, it, expect, beforeEach, afterEach, vi, type Mock } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { cancelConsent, consentState } from '@/plugins/consent'
import { STORAGE_KEYS } from '@/services/storage'
import { useNotificationStore } from '@/stores/notifications'
import { reloadPlugin } from '@/plugins/loader'
import { usePluginStore, type PluginRow } from '@/plugins/registry/store'
import { CATALOG_TTL_MS, MARKETPLACE_BASE, catalogueIsFresh, marketplaceBase, safeDownloadName, updatesById, useMarketplaceStore, type MarketEntry } from '@/plugins/marketplace/store'
import { freshBackend, type Recorded } from './support'

vi.mock('@/plugins/loader', async (importOriginal) => {
  const m = await importOriginal<typeof import('@/plugins/loader')>()
  return { ...m, loadPlugin: vi.fn(async () => {}), reloadPlugin: vi.fn(async () => {}) }
})

const ENTRY: MarketEntry = { id: 'org.acme.clock', name: 'Clock', version: '1.2.0', download_url: 'https://market.test/clock.zip', sha256: 'ab'.repeat(32) }
const INFO = { id: 'org.acme.clock', name: 'Clock', version: '1.2.0', icon: '', description: '', enabled: false, hasUpdate: false }

let rec: Recorded
let fetchMock: Mock<(url: string, init?: RequestInit) => Promise<Response>>
/** Files in the cache folder, as the fs stand-in keeps them. */
let files: Set<string>
const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } })
const called = (cmd: string) => rec.calls.filter(([c]) => c === cmd).map(([, a]) => a)
const notices = () => useNotificationStore().notifications.map((n) => `${n.title}${n.message ? ` — ${n.message}` : ''}`)

beforeEach(async () => {
  rec = await freshBackend()
  cancelConsent()
  fetchMock = vi.fn<(url: string, init?: RequestInit) => Promise<Response>>()
  vi.stubGlobal('fetch', fetchMock)
  files = new Set()
  rec.answers.set('plugin:fs|mkdir', () => null)
  rec.answers.set('plugin:fs|write_file', (a) => void files.add(String(a.path)))
  rec.answers.set('plugin:fs|remove', (a) => void files.delete(String(a.path)))
})
afterEach(() => {
  vi.unstubAllGlobals()
  delete window.__ZELK_NATIVE__
})

describe('when the catalogue is asked again', () => {
  const now = 10 * CATALOG_TTL_MS
  it.each([
    ['a fresh list, no query', { force: false, query: '', count: 3, lastFetched: now - 1000, heldQuery: '' }, true],
    ['forced', { force: true, query: '', count: 3, lastFetched: now - 1000, heldQuery: '' }, false],
    ['a search query', { force: false, query: 'clock', count: 3, lastFetched: now - 1000, heldQuery: '' }, false],
    ['an hour old', { force: false, query: '', count: 3, lastFetched: now - CATALOG_TTL_MS, heldQuery: '' }, false],
    ['an empty list', { force: false, query: '', count: 0, lastFetched: now - 1000, heldQuery: '' }, false],
    ['a search left on screen', { force: false, query: '', count: 3, lastFetched: now - 1000, heldQuery: 'clock' }, false],
  ])('%s: skipped %s', (_name, o, skipped) => expect(catalogueIsFresh({ ...o, now })).toBe(skipped))

  it('asks once within the hour, always for a query, and caches only the full list', async () => {
    fetchMock.mockImplementation((url: string) => Promise.resolve(json({ data: [{ ...ENTRY, name: url.includes('q=') ? 'Found' : 'Clock' }] })))
    const m = useMarketplaceStore()
    await m.fetchPlugins()
    await m.fetchPlugins()
    expect(fetchMock).toHaveBeenCalledTimes(1)
    expect(String(fetchMock.mock.calls[0]![0])).toMatch(new RegExp(`^${MARKETPLACE_BASE}/plugins\\?limit=50(&app=[^&]+)?$`))
    await m.fetchPlugins('clo ck')
    expect(fetchMock).toHaveBeenCalledTimes(2)
    expect(String(fetchMock.mock.calls[1]![0])).toContain('q=clo+ck')
    expect(m.plugins[0]!.name).toBe('Found')
    expect(JSON.parse(localStorage.getItem(STORAGE_KEYS.marketplaceCatalog)!).data[0].name).toBe('Clock')
    // The search cleared: the whole catalogue again, asked once more, then kept for the hour.
    await m.fetchPlugins()
    expect(fetchMock).toHaveBeenCalledTimes(3)
    expect(m.plugins[0]!.name).toBe('Clock')
    await m.fetchPlugins()
    expect(fetchMock).toHaveBeenCalledTimes(3)
  })
})

describe('answers that cross', () => {
  it('shows only the latest query\'s answer when an earlier one arrives after it', async () => {
    let release: (v: Response) => void = () => {}
    fetchMock.mockImplementation((url: string) =>
      url.includes('q=c')
        ? new Promise<Response>((r) => (release = r))
        : Promise.resolve(json({ data: [{ ...ENTRY, name: 'Clock' }, { ...ENTRY, id: 'org.acme.other', name: 'Other' }] })),
    )
    const m = useMarketplaceStore()
    const slow = m.fetchPlugins('c')
    await m.fetchPlugins('', true)
    expect(m.plugins.map((e) => e.name)).toEqual(['Clock', 'Other'])
    release(json({ data: [{ ...ENTRY, name: 'Clock' }] }))
    await slow
    expect(m.plugins.map((e) => e.name)).toEqual(['Clock', 'Other'])
    expect(m.loading).toBe(false)
  })
})

describe('offline', () => {
  const cache = { data: [{ ...ENTRY, name: 'Cached' }], at: 1234 }
  it.each([
    ['an empty list fills from the cache', [], cache, 'Cached', 1234],
    ['an empty list without a cache stays empty', [], null, undefined, null],
    ['a shown list stays', [{ ...ENTRY, name: 'Shown' }], cache, 'Shown', null],
  ])('%s', async (_name, shown, stored, first, cachedAt) => {
    if (stored) localStorage.setItem(STORAGE_KEYS.marketplaceCatalog, JSON.stringify(stored))
    fetchMock.mockRejectedValue(new TypeError('Failed to fetch'))
    const m = useMarketplaceStore()
    m.plugins = shown
    await m.fetchPlugins('', true)
    expect(m.error).toBe('Could not reach the Marketplace. Check your connection and try again.')
    expect(m.plugins[0]?.name).toBe(first)
    expect(m.offlineCachedAt).toBe(cachedAt)
    expect(m.loading).toBe(false)
  })

  it('a failed search does not fill from the cache', async () => {
    localStorage.setItem(STORAGE_KEYS.marketplaceCatalog, JSON.stringify(cache))
    fetchMock.mockResolvedValue(json({}, 503))
    const m = useMarketplaceStore()
    await m.fetchPlugins('x')
    expect(m.plugins).toEqual([])
    expect(m.error).not.toBeNull()
  })
})

describe('the download file name', () => {
  it.each([
    ['org.acme.clock', 'org.acme.clock'],
    ['../x', 'x'],
    ['a/b', 'ab'],
    ['.x', 'x'],
    ['...', 'plugin'],
    ['x'.repeat(300), 'x'.repeat(100)],
    ['tên plugin', 'tnplugin'],
  ])('%s → %s', (id, name) => expect(safeDownloadName(id)).toBe(name))
})

describe('the base a test build may hand the page', () => {
  it.each([
    ['https://127.0.0.1:8443/api/v1', 'https://127.0.0.1:8443/api/v1'],
    ['https://127.0.0.1:8443/api/v1/', 'https://127.0.0.1:8443/api/v1'],
    [undefined, MARKETPLACE_BASE],
    [42, MARKETPLACE_BASE],
    ['http://127.0.0.1:8443/api/v1', MARKETPLACE_BASE],
    ['https://127.0.0.1/api/v1', MARKETPLACE_BASE],
    ['https://10.0.0.5:8443/api/v1', MARKETPLACE_BASE],
    ['https://evil.test:8443/api/v1', MARKETPLACE_BASE],
    ['https://127.0.0.1.evil.test:8443/', MARKETPLACE_BASE],
    ['https://u:p@127.0.0.1:8443/api/v1', MARKETPLACE_BASE],
    ['not a url', MARKETPLACE_BASE],
  ])('%s → %s', (given, base) => expect(marketplaceBase(given)).toBe(base))
})

describe('the update check', () => {
  it.each([
    ['no updates member', {}, []],
    ['updates not a list', { updates: 'x' }, []],
    ['two updates, one without an id', { updates: [{ id: 'a.b', latest_version: '2.0.0' }, { latest_version: '1' }] }, ['a.b']],
  ])('%s', (_name, body, ids) => expect(Object.keys(updatesById(body))).toEqual(ids))

  it('an answer without updates empties the known updates; one check at a time', async () => {
    const m = useMarketplaceStore()
    fetchMock.mockResolvedValueOnce(json({ updates: [{ id: 'a.b', latest_version: '2.0.0' }] }))
    await m.checkPluginUpdates([{ id: 'a.b', version: '1.0.0' }])
    expect(m.updateList.map((u) => u.id)).toEqual(['a.b'])
    expect(notices()).toEqual(['1 plugin update available — a.b → v2.0.0'])
    expect(JSON.parse(fetchMock.mock.calls[0]![1]!.body as string).plugins).toEqual([{ id: 'a.b', version: '1.0.0' }])
    let release: (r: Response) => void = () => {}
    fetchMock.mockReturnValueOnce(new Promise<Response>((r) => (release = r)))
    const first = m.checkPluginUpdates([{ id: 'a.b', version: '1.0.0' }])
    await m.checkPluginUpdates([{ id: 'a.b', version: '1.0.0' }])
    release(json({ data: [] }))
    await first
    expect(fetchMock).toHaveBeenCalledTimes(2)
    expect(m.hasUpdates).toBe(false)
  })
})

describe('download and install', () => {
  beforeEach(() => {
    window.__ZELK_NATIVE__ = { version: 1 }
    fetchMock.mockResolvedValue(new Response(new Uint8Array([80, 75, 3, 4])))
  })

  it.each([
    ['outside the desktop shell', { ...ENTRY }, false, 'Installing is only supported in the desktop app'],
    ['no checksum', { ...ENTRY, sha256: undefined }, true, 'The package has no integrity hash (sha256) — refusing to install.'],
    ['an http address', { ...ENTRY, download_url: 'http://127.0.0.1:11434/x.zip' }, true, 'The package address is not HTTPS — refusing to download.'],
    ['a file address', { ...ENTRY, download_url: 'file:///etc/passwd' }, true, 'The package address is not HTTPS — refusing to download.'],
  ])('%s is refused before any download', async (_name, entry, native, message) => {
    if (!native) delete window.__ZELK_NATIVE__
    await useMarketplaceStore().installPlugin(entry)
    expect(fetchMock).not.toHaveBeenCalled()
    expect(notices()).toEqual([`Install failed: Clock — ${message}`])
  })

  it('a refused package leaves no file and the checksum and attestation reach the installer', async () => {
    rec.answers.set('install_plugin_from_zip', () => {
      throw 'Checksum không khớp — file có thể bị hỏng hoặc bị can thiệp'
    })
    const att = { payload: '{"v":1}', signature: 'sig' }
    await useMarketplaceStore().installPlugin({ ...ENTRY, id: '../evil', attestation: att })
    const [args] = called('install_plugin_from_zip')
    expect(args).toMatchObject({ expectedSha256: ENTRY.sha256, attestation: att })
    expect(String(args!.zipPath)).toMatch(/^\/browser\/cache\/plugin-downloads\/evil-\d+\.zip$/)
    expect(files.size).toBe(0)
    expect(notices()).toEqual(['Install failed: Clock — Checksum không khớp — file có thể bị hỏng hoặc bị can thiệp'])
  })

  it('a redirect off HTTPS is refused before anything is written', async () => {
    const redirected = new Response(new Uint8Array([1]))
    Object.defineProperty(redirected, 'url', { value: 'http://127.0.0.1:11434/x.zip' })
    fetchMock.mockResolvedValue(redirected)
    await useMarketplaceStore().installPlugin(ENTRY)
    expect(notices()).toEqual(['Install failed: Clock — The package address is not HTTPS — refusing to download.'])
    expect(called('plugin:fs|write_file')).toEqual([])
  })

  it('a failed download says its status', async () => {
    fetchMock.mockResolvedValue(new Response('', { status: 404 }))
    await useMarketplaceStore().installPlugin(ENTRY)
    expect(notices()).toEqual(['Install failed: Clock — Download failed: HTTP 404'])
    expect(called('install_plugin_from_zip')).toEqual([])
  })

  it('a new install is not enabled before the user agrees', async () => {
    rec.answers.set('install_plugin_from_zip', () => INFO)
    rec.answers.set('read_plugin_bundle', () => ({ source: '', signatureStatus: 'verified', permissions: ['network'], version: '1.2.0', contentRating: null, thirdPartyContent: false, sandbox: true }))
    const m = useMarketplaceStore()
    const done = m.installPlugin(ENTRY)
    await vi.waitFor(() => expect(consentState.open).toBe(true))
    await flushPromises()
    expect(m.installingId).toBe(ENTRY.id)
    expect(consentState.status).toBe('verified')
    expect(called('enable_plugin')).toEqual([])
    expect(files.size).toBe(0)
    cancelConsent()
    await done
    expect(called('enable_plugin')).toEqual([])
    expect(notices()).toContain('Installed Clock — v1.2.0 — installed, turned off.')
    expect(m.installingId).toBeNull()
  })

  it('an update that adds permissions asks; a refusal installs nothing and takes the backup first', async () => {
    rec.answers.set('inspect_plugin_zip', () => ({ id: ENTRY.id, version: '2.0.0', permissions: ['network', 'fs'], installedVersion: '1.2.0', addedPermissions: ['fs'] }))
    rec.answers.set('plugin:dialog|ask', () => false)
    rec.answers.set('db_snapshot_list', () => ({ dir: '/b', snapshots: [] }))
    rec.answers.set('db_snapshot', () => '/b/x.db')
    const m = useMarketplaceStore()
    m.availableUpdates = { [ENTRY.id]: { id: ENTRY.id, latest_version: '2.0.0', download_url: ENTRY.download_url, sha256: ENTRY.sha256 } }
    await m.updatePlugin(ENTRY.id)
    expect(called('plugin:dialog|ask')[0]).toMatchObject({ kind: 'warning', title: 'Plugin requests more permissions', message: 'Version 2.0.0 asks for new permissions:\nfs\n\nUpdate anyway?' })
    expect(called('install_plugin_from_zip')).toEqual([])
    expect(called('db_snapshot')).toEqual([{ label: 'cap-nhat-plugin' }])
    expect(String(called('inspect_plugin_zip')[0]!.zipPath)).toMatch(/plugin-downloads\/org\.acme\.clock-update-\d+\.zip$/)
    expect(files.size).toBe(0)
    expect(notices()).toEqual([`Update failed: ${ENTRY.id} — Update cancelled (new permissions not granted).`])
    expect(Object.keys(m.availableUpdates)).toEqual([ENTRY.id])
    expect(m.updatingId).toBeNull()
  })

  describe('an update keeps the state the user chose', () => {
    const row = (enabled: boolean): PluginRow => ({ id: ENTRY.id, name: 'Clock', version: '1.2.0', icon: '', description: '', enabled, installed_at: '', has_update: false, new_version: null, hasUpdate: false, newVersion: '', changelog: '', hasBackup: false })
    beforeEach(() => {
      vi.mocked(reloadPlugin).mockClear()
      rec.answers.set('db_snapshot_list', () => ({ dir: '/b', snapshots: [{ label: 'cap-nhat-plugin', created_at: new Date().toISOString() }] }))
      rec.answers.set('install_plugin_from_zip', () => ({ ...INFO, version: '2.0.0' }))
    })

    it.each([
      ['on, no new permissions', true, [], undefined, true, true],
      ['on, new permissions agreed', true, ['fs'], true, true, true],
      ['on, new permissions refused', true, ['fs'], false, false, false],
      ['off, no new permissions', false, [], undefined, true, false],
      ['off, new permissions agreed', false, ['fs'], true, true, false],
      ['off, new permissions refused', false, ['fs'], false, false, false],
    ])('%s', async (_name, on, added, answer, installs, reloads) => {
      usePluginStore().plugins = [row(on)]
      rec.answers.set('inspect_plugin_zip', () => ({ id: ENTRY.id, version: '2.0.0', permissions: added, installedVersion: '1.2.0', addedPermissions: added }))
      rec.answers.set('plugin:dialog|ask', () => answer)
      const m = useMarketplaceStore()
      m.availableUpdates = { [ENTRY.id]: { id: ENTRY.id, latest_version: '2.0.0', download_url: ENTRY.download_url, sha256: ENTRY.sha256 } }
      await m.updateAllPlugins()
      expect(called('plugin:dialog|ask').length).toBe(added.length > 0 ? 1 : 0)
      expect(called('install_plugin_from_zip').length).toBe(installs ? 1 : 0)
      expect(called('enable_plugin')).toEqual([])
      expect(vi.mocked(reloadPlugin).mock.calls).toEqual(reloads ? [[ENTRY.id, '2.0.0']] : [])
      const after = usePluginStore().plugins[0]!
      expect(after.enabled).toBe(on)
      expect(after.version).toBe(installs ? '2.0.0' : '1.2.0')
      expect(files.size).toBe(0)
    })
  })
})
