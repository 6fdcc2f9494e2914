// The sync engine between devices of an account, against the fake cloud on a
// loopback socket: what reaches the server (ciphertext only), what arrives on
// the other device, and how refusals, conflicts, paging, failures, a pause
// and a change of account are handled.
import { describe, it, expect, beforeAll, afterAll, beforeEach, afterEach, vi } from 'vitest'
import { createPinia } from 'pinia'
import { installCatalogue, currentLanguage } from '@/i18n'
import en from '@/i18n/en'
import { invoke } from '@/native'
import { queuedIds } from '@/services/sync/queue'
import { notifyLocalChange } from '@/services/sync/changeTracking'
import { _syncHandlerRegistry } from '@/services/sync/records'
import { syncDb } from '@/services/sync/syncDb'
import { useAuthStore } from '@/stores/auth'
import { useSyncStore } from '@/stores/sync'
import { useNotificationStore } from '@/stores/notifications'
import { syncSources } from '@/plugins/extensions/syncSources'
import { toSyncRecord, type SyncRecord } from '@/services/sync/records'
import { FakeCloud } from '../cloud/fakeCloud'
import { serveCloud, type CloudServer } from '../cloud/cloudServer'
import { ENTITY, edit, endTest, login, newDevice, register, sync, use, useServer, type Device } from './devices'

let server: CloudServer
let cloud: FakeCloud
const EMAIL = 'an@example.com'

// Each case signs devices in (key derivations) and runs several syncs: slow on a loaded machine.
vi.setConfig({ testTimeout: 60_000 })

beforeAll(async () => {
  installCatalogue('en', en)
  currentLanguage.value = 'en'
  cloud = new FakeCloud()
  server = await serveCloud(cloud)
  useServer(server)
})
afterAll(async () => {
  useServer(null)
  await server.close()
})
beforeEach(() => {
  cloud.accounts = []
  cloud.tokens.clear()
  cloud.spaces.clear()
  cloud.log = []
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  vi.spyOn(console, 'info').mockImplementation(() => {})
})
afterEach(() => {
  endTest()
  vi.restoreAllMocks()
})

async function pair(): Promise<[Device, Device]> {
  const a = await newDevice('A')
  const b = await newDevice('B')
  await register(a, EMAIL)
  await login(b, EMAIL)
  return [a, b]
}

const pushes = () => cloud.log.filter((r) => r.path === '/sync/push').map((r) => (r.body.records as unknown[]).length)
const stored = () => [...cloud.spaceOf(EMAIL).records.values()]
const rows = async (sql: string) => {
  return syncDb.query(sql)
}

describe('two devices of one account', () => {
  it("see each other's edits, and the server holds only ciphertext", async () => {
    const [a, b] = await pair()
    edit(a, 't1', 'Mua sữa', 'hai hộp')
    edit(a, 't2', 'Gọi mẹ')
    await sync(a)
    expect(stored()).toHaveLength(2)
    for (const r of stored()) {
      expect(r.payload).not.toContain('sữa')
      expect(r.payload).not.toContain('Gọi')
      expect(() => JSON.parse(r.payload) as unknown).toThrow()
      // a first version: its own time, no device
      expect(r.ver_device).toBe('')
    }

    await sync(b)
    expect(b.tasks.get('t1')).toMatchObject({ title: 'Mua sữa', body: 'hai hộp' })

    edit(b, 't1', 'Mua sữa tươi')
    const sb = await sync(b)
    expect(sb.status).toBe('synced')
    const bumped = stored().find((r) => r.entity_id === 't1')!
    const deviceB = await use(b).mock.invoke('app_meta_get', { scope: 'sync', key: 'device_id' })
    expect(bumped.ver_device).toBe(deviceB)

    cloud.log = []
    await sync(a)
    expect(a.tasks.get('t1')?.title).toBe('Mua sữa tươi')
    // nothing A already had goes out again
    expect(pushes()).toEqual([])
  })

  it('a content hash equal to the known one is not pushed although the time moved', async () => {
    const [a] = await pair()
    const t = edit(a, 't1', 'Same')
    await sync(a)
    cloud.log = []
    edit(a, 't1', t.title)
    a.tasks.set('t1', { ...a.tasks.get('t1')!, updated_at: t.updated_at })
    await sync(a)
    expect(pushes()).toEqual([])
  })
})

describe('the versions a push took', () => {
  it('are written in one transaction for the chunk, not one write each', async () => {
    const [a] = await pair()
    for (const id of ['t1', 't2', 't3']) edit(a, id, id)
    a.calls = []
    await sync(a)
    expect(stored()).toHaveLength(3)
    expect(a.calls.filter((c) => c === 'db_execute_batch')).toHaveLength(1)
    expect(await rows('SELECT COUNT(*) AS n FROM sync_versions')).toEqual([{ n: 3 }])
  })

  it('of a push of several groups: each group is sealed while the one before goes out, and every version is written', async () => {
    const [a] = await pair()
    for (let i = 0; i < 900; i++) edit(a, `t${i}`, `Task ${i}`)
    a.calls = []
    await sync(a)
    expect(pushes()).toEqual([400, 400, 100])
    const seals = a.calls.map((c, i) => (c === 'encrypt_payloads' ? i : -1)).filter((i) => i >= 0)
    expect(seals).toHaveLength(3)
    expect(seals[1]).toBeLessThan(a.calls.indexOf('POST /sync/push'))
    expect(await rows('SELECT COUNT(*) AS n FROM sync_versions')).toEqual([{ n: 900 }])
    expect(await queuedIds(ENTITY)).toEqual([])
  })
})

describe('a local change during a run', () => {
  it('made while a pulled row is written, it goes up in a run of its own', async () => {
    const [a, b] = await pair()
    edit(b, 't1', 'Từ B')
    await sync(b)
    use(a)
    const handler = _syncHandlerRegistry.get(ENTITY)!
    const write = handler.upsert.bind(handler)
    handler.upsert = async (o) => {
      await write(o)
      // The user adds a task on A at that very moment.
      edit(a, 't2', 'Trên A')
      notifyLocalChange({ pluginId: 'com.zelk.tasks', table: 'tasks' })
    }
    await useSyncStore().fullSync()
    expect(a.tasks.get('t1')?.title).toBe('Từ B')
    await vi.waitFor(() => expect(stored().map((r) => r.entity_id)).toContain('t2'), { timeout: 15_000, interval: 100 })
  })
})

describe('refusals', () => {
  it('halves a batch refused as too large until the big record is alone; the rest syncs and it is named', async () => {
    const [a, b] = await pair()
    for (const id of ['t1', 't2', 't3', 't4']) edit(a, id, `Task ${id}`)
    edit(a, 'big', 'Huge plan', 'x'.repeat(20_000))
    cloud.spaceOf(EMAIL).maxPushChars = 10_000
    const s = await sync(a)
    // 5 refused; its first 3 go through; the last 2 refused, then t4 alone goes and the big one alone is refused
    expect(pushes()).toEqual([5, 3, 2, 1, 1])
    expect(stored().map((r) => r.entity_id).sort()).toEqual(['t1', 't2', 't3', 't4'])
    expect(s.tooLargeItems).toEqual([{ entity_type: ENTITY, entity_id: 'big', title: 'Huge plan' }])
    const note = useNotificationStore().notifications.find((n) => n.title === 'Item too large to sync')
    expect(note?.message).toContain('Task “Huge plan”')
    expect(note?.message).toContain('15 MB')
    // kept for the next run, although the last sync time passed it
    expect(await queuedIds(ENTITY)).toEqual(['big'])
    expect(s.status).toBe('synced')
    await sync(b)
    expect([...b.tasks.keys()].sort()).toEqual(['t1', 't2', 't3', 't4'])
  })

  it('a quota refusal is reported, queued again and pushed once there is room', async () => {
    const [a, b] = await pair()
    edit(a, 't1', 'First')
    await sync(a)
    const space = cloud.spaceOf(EMAIL)
    space.quotaChars = stored()[0]!.payload.length + 10
    edit(a, 't2', 'Second')
    const s = await sync(a)
    expect(s.quotaExceeded).toMatchObject({ rejected: 1 })
    expect(useNotificationStore().notifications[0]?.title).toBe('Cloud storage is full')
    expect(await queuedIds(ENTITY)).toEqual(['t2'])
    expect(s.lastSyncAt).not.toBeNull()

    space.quotaChars = null
    await sync(a)
    expect(s.quotaExceeded).toBeNull()
    expect(await queuedIds(ENTITY)).toEqual([])
    await sync(b)
    expect(b.tasks.get('t2')?.title).toBe('Second')
  })

  it('an unverified e-mail fails the run and is flagged', async () => {
    const [a] = await pair()
    cloud.spaceOf(EMAIL).emailUnverified = true
    edit(a, 't1', 'x')
    use(a)
    const s = useSyncStore()
    await expect(s.fullSync()).rejects.toThrow('Verify your email first.')
    expect(s.emailUnverified).toBe(true)
    expect(s.status).toBe('error')
  })
})

describe('concurrent edits', () => {
  it('leave one version everywhere and a conflict with both sides that can be restored', async () => {
    const [a, b] = await pair()
    edit(a, 't1', 'Original')
    await sync(a)
    await sync(b)
    edit(a, 't1', 'Edited on A')
    edit(b, 't1', 'Edited on B')
    await sync(a)
    const sb = await sync(b)
    // B lost: the server's version wins on B, B's text is kept as a conflict
    expect(b.tasks.get('t1')?.title).toBe('Edited on A')
    expect(sb.lastPushConflicts).toEqual([{ entity_type: ENTITY, entity_id: 't1' }])
    expect(sb.conflictCount).toBe(1)
    const [c] = await sb.listConflicts()
    expect(JSON.parse(c!.loser_payload)).toMatchObject({ title: 'Edited on B' })
    expect(JSON.parse(c!.winner_payload!)).toMatchObject({ title: 'Edited on A' })

    // the same loser rejected again leaves one row
    edit(b, 't1', 'Edited on B')
    b.tasks.set('t1', { ...b.tasks.get('t1')!, title: 'Edited on B' })
    await sync(b)
    await sync(b)
    expect(await sb.listConflicts()).toHaveLength(1)

    await sb.restoreConflict(c!.id)
    await sb.fullSync()
    expect(sb.conflictCount).toBe(0)
    expect(b.tasks.get('t1')?.title).toBe('Edited on B')
    await sync(a)
    expect(a.tasks.get('t1')?.title).toBe('Edited on B')
  })

  it('a conflict whose winner has the same content disappears when it arrives', async () => {
    const [a, b] = await pair()
    edit(a, 't1', 'Original')
    await sync(a)
    await sync(b)
    // the same row written on both (an import of the same file, say)
    b.tasks.set('t1', { ...edit(a, 't1', 'Both wrote this') })
    await sync(a)
    const sb = await sync(b)
    expect(sb.conflictCount).toBe(0)
    expect(b.tasks.get('t1')?.title).toBe('Both wrote this')
  })
})

describe('pull', () => {
  it('pages through has_more, takes the backup before the first page, and keeps the cursor', async () => {
    const [a, b] = await pair()
    for (let i = 1; i <= 5; i++) edit(a, `t${i}`, `Task ${i}`)
    await sync(a)
    cloud.spaceOf(EMAIL).pageSize = 2
    cloud.log = []
    const sb = await sync(b)
    expect(cloud.log.filter((r) => r.path.startsWith('/sync/pull')).map((r) => r.path)).toEqual([
      '/sync/pull?since=0',
      '/sync/pull?since=2',
      '/sync/pull?since=4',
    ])
    expect(b.tasks.size).toBe(5)
    expect(sb.lastRevision).toBe(5)
    expect(localStorage.getItem('zelk_sync_revision')).toBe('5')
    expect(b.calls.filter((c) => c.startsWith('db_snapshot'))).toEqual(['db_snapshot dong-bo'])
    // one decrypt call per page
    expect(b.calls.filter((c) => c === 'decrypt_payloads')).toHaveLength(3)

    // a backup younger than 12 hours is enough for the next large pull
    await sb.reset()
    await sb.fullSync()
    expect(b.calls.filter((c) => c.startsWith('db_snapshot'))).toEqual(['db_snapshot dong-bo'])
  })

  it('a record that fails holds the cursor before itself until its fifth failure quarantines it', async () => {
    const [a, b] = await pair()
    for (let i = 1; i <= 5; i++) edit(a, `t${i}`, `Task ${i}`)
    await sync(a)
    b.failOn.add('t3')
    const sb = await sync(b)
    expect(sb.lastRevision).toBe(2)
    expect([...b.tasks.keys()].sort()).toEqual(['t1', 't2', 't4', 't5'])
    cloud.log = []
    await sync(b)
    expect(cloud.log.find((r) => r.path.startsWith('/sync/pull'))?.path).toBe('/sync/pull?since=2')
    expect(sb.lastRevision).toBe(2)
    for (let i = 0; i < 3; i++) await sync(b)
    // the fifth failure quarantines t3 and the cursor passes it
    expect(sb.lastRevision).toBe(5)
    expect(sb.quarantinedCount).toBe(1)
    const [q] = await sb.listQuarantined()
    expect(q).toMatchObject({ entity_id: 't3', attempts: 5, last_error: 'cannot write t3', status: 'quarantined' })
    expect(useNotificationStore().notifications.some((n) => n.title === 'Some changes could not be applied')).toBe(true)

    b.failOn.clear()
    expect(await sb.retryQuarantined()).toBe(1)
    expect(b.tasks.get('t3')?.title).toBe('Task 3')
    expect(sb.quarantinedCount).toBe(0)
  })

  it('fetches and opens the next page while one is applied, and never applies a page after one held back', async () => {
    const [a, b] = await pair()
    for (let i = 1; i <= 5; i++) edit(a, `t${i}`, `Task ${i}`)
    await sync(a)
    cloud.spaceOf(EMAIL).pageSize = 2
    b.failOn.add('t3')
    use(b)
    const h = _syncHandlerRegistry.get(ENTITY)!
    _syncHandlerRegistry.set(ENTITY, {
      ...h,
      upsert: (o) => {
        b.calls.push(`upsert ${String(o.id)}`)
        return h.upsert(o)
      },
    })
    b.calls.length = 0
    cloud.log = []
    const sb = useSyncStore()
    await sb.fullSync()
    // the second page was asked for and opened before the first was written
    const pulls = b.calls.map((c, i) => (c === 'GET /sync/pull' ? i : -1)).filter((i) => i >= 0)
    expect(pulls.length).toBe(3)
    expect(pulls[1]).toBeLessThan(b.calls.indexOf('upsert t1'))
    expect(b.calls.filter((c) => c === 'decrypt_payloads')).toHaveLength(3)
    // t3 fails on the second page: the third, fetched ahead, is not applied and the cursor stays before t3
    expect([...b.tasks.keys()].sort()).toEqual(['t1', 't2', 't4'])
    expect(sb.lastRevision).toBe(2)
    b.failOn.clear()
    await sb.fullSync()
    expect([...b.tasks.keys()].sort()).toEqual(['t1', 't2', 't3', 't4', 't5'])
    expect(sb.lastRevision).toBe(5)
  })

  it('records of a type without a handler wait in the inbox and apply once it registers', async () => {
    const [a, b] = await pair()
    edit(a, 't1', 'Later')
    await sync(a)
    use(b)
    const sb = useSyncStore()
    const { _syncHandlerRegistry } = await import('@/services/sync/records')
    const h = _syncHandlerRegistry.get(ENTITY)!
    _syncHandlerRegistry.delete(ENTITY)
    await sb.fullSync()
    expect(b.tasks.size).toBe(0)
    expect(await rows('SELECT entity_id FROM sync_inbox')).toEqual([{ entity_id: 't1' }])
    expect(sb.lastRevision).toBe(1)
    _syncHandlerRegistry.set(ENTITY, h)
    await sb.fullSync()
    expect(b.tasks.get('t1')?.title).toBe('Later')
    expect(await rows('SELECT entity_id FROM sync_inbox')).toEqual([])
  })
})

describe('when a run does not talk to the server', () => {
  it.each<{ name: string; set: () => Promise<unknown>; status: string; error: string | null }>([
    { name: 'paused after a restore', set: async () => invoke('app_meta_set', { scope: 'sync', key: 'paused', value: 'restore' }), status: 'idle', error: null },
    {
      name: 'the key locked',
      set: async () => {
        await invoke('e2ee_lock', { userId: null })
        useAuthStore().cryptoUnlocked = false
      },
      status: 'error',
      error: 'sync.noKey',
    },
    {
      name: 'the key mismatched',
      set: async () => {
        useAuthStore().keyMismatch = true
        await Promise.resolve()
      },
      status: 'error',
      error: 'sync.keyMismatch',
    },
  ])('$name', async (c) => {
    const [a] = await pair()
    use(a)
    await c.set()
    edit(a, 't1', 'x')
    cloud.log = []
    const s = useSyncStore()
    await s.fullSync()
    expect(cloud.log).toEqual([])
    expect(s.status).toBe(c.status)
    expect(s.syncError).toBe(c.error)
  })

  it('an empty pause flag does not pause, and resuming syncs at once', async () => {
    const [a] = await pair()
    use(a)
    await invoke('app_meta_set', { scope: 'sync', key: 'paused', value: '' })
    edit(a, 't1', 'x')
    const s = useSyncStore()
    await s.fullSync()
    expect(stored()).toHaveLength(1)

    await invoke('app_meta_set', { scope: 'sync', key: 'paused', value: 'restore' })
    setActiveFresh(a)
    const s2 = useSyncStore()
    edit(a, 't2', 'y')
    await s2.fullSync()
    expect(s2.pausedReason).toBe('restore')
    expect(stored()).toHaveLength(1)
    await s2.resumeAfterRestore()
    expect(s2.pausedReason).toBeNull()
    expect(stored()).toHaveLength(2)
    // a second page load is no longer paused
    setActiveFresh(a)
    edit(a, 't3', 'z')
    await useSyncStore().fullSync()
    expect(stored()).toHaveLength(3)
  })
})

describe('a database replaced under the page', () => {
  it.each([
    // Another workspace id: the database's own cursor, so the records come back.
    { name: 'another workspace starts from its own cursor', next: 'w-new', since: 0 },
    // The same one: a mirror ahead of the database is kept, as before.
    { name: 'the same workspace keeps the mirror ahead of it', next: 'w-b', since: 3 },
  ])('$name', async ({ next, since }) => {
    const [a, b] = await pair()
    for (let i = 1; i <= 3; i++) edit(a, `t${i}`, `Task ${i}`)
    await sync(a)
    b.workspace = 'w-b'
    const sb = await sync(b)
    await sb.initSyncState()
    expect(localStorage.getItem('zelk_sync_workspace')).toBe('w-b')
    // The database comes back with its cursor at 0.
    await invoke('app_meta_set', { scope: 'sync', key: 'last_revision', value: '0' })
    b.workspace = next
    setActiveFresh(b)
    const again = useSyncStore()
    await again.initSyncState()
    cloud.log = []
    await again.fullSync()
    expect(cloud.log.find((r) => r.path.startsWith('/sync/pull'))?.path).toBe(`/sync/pull?since=${since}`)
    expect(again.lastRevision).toBe(3)
    expect(localStorage.getItem('zelk_sync_workspace')).toBe(next)
  })
})

/** A page reload of the device: new stores, the same database and key. */
function setActiveFresh(dev: Device): void {
  const token = dev.token
  const auth = useAuthStore()
  const snapshot = { user: auth.user, hasToken: auth.hasToken, cryptoUnlocked: auth.cryptoUnlocked }
  dev.pinia = createPinia()
  use(dev)
  const fresh = useAuthStore()
  fresh.user = snapshot.user
  fresh.hasToken = snapshot.hasToken
  fresh.cryptoUnlocked = snapshot.cryptoUnlocked
  dev.token = token
}

describe('a change of account', () => {
  it('the next account receives every local row and its own records, also after a session the server ended', async () => {
    const other = 'binh@example.com'
    const [a] = await pair()
    edit(a, 't1', 'Mine')
    await sync(a)

    // another account with a record of its own, made on another device
    const c = await newDevice('C')
    await register(c, other)
    edit(c, 'c1', 'From the other account')
    await sync(c)

    // signed out by the user, then into the other account
    use(a)
    await useAuthStore().logout()
    expect(useSyncStore().lastRevision).toBe(0)
    // the merge base stays until another account's first run
    expect(await rows('SELECT COUNT(*) AS n FROM sync_versions')).toEqual([{ n: 1 }])
    await login(a, other)
    await sync(a)
    expect([...cloud.spaceOf(other).records.values()].map((r) => r.entity_id).sort()).toEqual(['c1', 't1'])
    expect(a.tasks.get('c1')?.title).toBe('From the other account')

    // signed out by the server (401), then into a new account: it gets everything this device holds
    cloud.expireTokens = 'Unauthenticated.'
    await useAuthStore().fetchMe()
    cloud.expireTokens = null
    expect(useAuthStore().isAuthenticated).toBe(false)
    expect(useSyncStore().lastRevision).toBe(0)
    expect(await rows('SELECT COUNT(*) AS n FROM sync_versions')).toEqual([{ n: 2 }])
    await register(a, 'chi@example.com')
    await sync(a)
    expect([...cloud.spaceOf('chi@example.com').records.values()].map((r) => r.entity_id).sort()).toEqual(['c1', 't1'])
  })
})

describe('the sources', () => {
  it('a synced feature still starting leaves the run incomplete: the last sync time waits for its source', async () => {
    const [a] = await pair()
    edit(a, 't1', 'Một')
    await use(a).mock.invoke('enable_plugin', { id: 'com.zelk.journal' })
    const s = await sync(a)
    expect(s.status).toBe('synced')
    expect(s.lastSyncAt).toBeNull()
    syncSources.add('com.zelk.journal', { pluginId: 'com.zelk.journal', order: 50, load: async () => ({ getSyncRecords: async () => [] }) })
    try {
      // The engine tries again by itself once the feature has started: nothing changed, nobody asked.
      await vi.waitFor(() => expect(useSyncStore().lastSyncAt).not.toBeNull(), { timeout: 10_000, interval: 50 })
    } finally {
      syncSources.removeOwner('com.zelk.journal')
    }
  })

  it('one that keeps its own queue is told what of its types went out, and the shared queue is left alone for them', async () => {
    const [a] = await pair()
    const told: [string[], number][] = []
    const row = { id: 'n1', title: 'Ghi chú', updated_at: new Date(Date.now() + 120_000).toISOString(), deleted_at: null }
    syncSources.add('com.zelk.notes', {
      pluginId: 'com.zelk.notes',
      order: 10,
      ownQueue: ['notes'],
      load: async () => ({ getSyncRecords: async (): Promise<SyncRecord[]> => [toSyncRecord('notes', row.id, row, row.updated_at, null)] }),
      afterPush: async (done, pushStart) => void told.push([done.map((r) => `${r.entity_type}/${r.entity_id}`), pushStart]),
    })
    try {
      await use(a).mock.invoke('enable_plugin', { id: 'com.zelk.notes' })
      edit(a, 't1', 'Một')
      const before = Date.now()
      await sync(a)
      expect(told).toHaveLength(1)
      expect(told[0]![0]).toEqual(['notes/n1'])
      expect(told[0]![1]).toBeGreaterThanOrEqual(before)
      expect(stored().map((r) => r.entity_type).sort()).toEqual(['notes', 'tasks'])
    } finally {
      syncSources.removeOwner('com.zelk.notes')
    }
  })
})
