// A seeded world for the sync simulation: N devices, each a real sync
// engine (built through its public construction, with this world's
// transport, database seams and clock) over its own browser-mock SQLite with
// the real notes and tasks services and their sync handlers; one fake cloud
// shared by all; a simulated clock (Date follows it) and a simulated network
// that fails, loses answers, lets another device run in the middle of a
// request, or kills a device mid-run. One seed decides every choice.
import initSqlJs, { type BindParams, type SqlJsStatic, type Statement } from 'sql.js'
import { createRequire } from 'node:module'
import { dirname, join } from 'node:path'
import { ref } from 'vue'
import { vi } from 'vitest'
import { setBackend, type Backend } from '@/native'
import { createMockBackend } from '@/native/mock/index'
import { browserMockWorld } from '@/app/browserMock'
import { MockDatabases } from '@/native/mock/sqlite'
import type { BlobStore } from '@/native/mock/store'
import { createPluginContext } from '@/plugins/context'
import { tasksSyncBatch } from '@/plugins-builtin/tasks/syncBatch'
import { runMigrations } from '@/plugins/schemaMigrations'
import { NoteService, notesMigrations, NOTES_PLUGIN_ID } from '@/plugins-builtin/notes/service'
import { collectSyncRecords, registerNotesSyncHandlers } from '@/plugins-builtin/notes/sync'
import { setupTasksSchema } from '@/plugins-builtin/tasks/schema'
import { TaskService, payloadOf } from '@/plugins-builtin/tasks/taskService'
import { createSyncEngine, type SyncEngine } from '@/services/sync/engine'
import type { SyncSourceEntry } from '@/services/sync/engineCore'
import { setLocalChangeListener } from '@/services/sync/changeTracking'
import * as ledger from '@/services/sync/ledger'
import { dequeueSync, enqueueSync, recordTombstones, tombstonesSince } from '@/services/sync/queue'
import { _syncHandlerRegistry, toSyncRecord, type SyncHandler, type SyncRecord } from '@/services/sync/records'
import { SYNC_PLUGIN_ID, SYNC_SCHEMA, syncDb } from '@/services/sync/syncDb'
import { SyncHttpError, type PushResult, type SyncTransport } from '@/services/sync/transport'
import { FakeCloud } from '../../cloud/fakeCloud'
import { endSeedPage } from './page'

const require = createRequire(import.meta.url)
const sqlDir = dirname(require.resolve('sql.js/dist/sql-wasm.wasm'))
let sqlJs: SqlJsStatic | null = null

/** The databases the devices opened: closed once their seed is checked (each holds memory of its own). */
const opened: { close(): void }[] = []

/** Prepared statements a database keeps for their text; past this it prepares the rest each time. */
const KEPT_STATEMENTS = 400

/**
 * sql.js with every database it opens kept in `opened`. Each database keeps
 * its prepared statements by their text, as a statement cache does: the
 * mock prepares each statement anew and frees it after its one use, and the
 * parsing cost more than the running. A kept statement is only reset by its
 * user's free; it is prepared afresh while in use (a statement run inside
 * another's rows), and SQLite prepares it again itself after a schema change.
 */
async function trackedSql(): Promise<SqlJsStatic> {
  if (sqlJs) return sqlJs
  const real = await initSqlJs({ locateFile: (f: string) => join(sqlDir, f) })
  class Tracked extends real.Database {
    private kept = new Map<string, Statement>()
    private busy = new Set<Statement>()

    constructor(...args: ConstructorParameters<typeof real.Database>) {
      super(...args)
      // The file lives in memory for one seed and has one connection: its
      // journal is kept in memory and its lock held, so a statement does
      // not look for a journal file and read the file's header again.
      // Transactions and their rollback stay SQLite's own.
      this.run('PRAGMA journal_mode = MEMORY; PRAGMA locking_mode = EXCLUSIVE')
      opened.push(this)
    }

    override prepare(sql: string, params?: BindParams): Statement {
      if (params != null) return super.prepare(sql, params)
      const have = this.kept.get(sql)
      if (have && !this.busy.has(have)) {
        this.busy.add(have)
        return have
      }
      const stmt = super.prepare(sql)
      if (have || this.kept.size >= KEPT_STATEMENTS) return stmt
      this.kept.set(sql, stmt)
      this.busy.add(stmt)
      stmt.free = () => {
        this.busy.delete(stmt)
        stmt.reset()
        return true
      }
      return stmt
    }

    override close(): void {
      for (const stmt of this.kept.values()) (Object.getPrototypeOf(stmt) as Statement).free.call(stmt)
      this.kept.clear()
      this.busy.clear()
      super.close()
    }
  }
  sqlJs = { ...real, Database: Tracked }
  return sqlJs
}

/** Closes the databases of the seed that ended. */
export function closeDatabases(): void {
  for (const db of opened.splice(0)) {
    try {
      db.close()
    } catch {
      /* already closed */
    }
  }
}

// ---- the seed ------------------------------------------------------------------

export interface Rng {
  next(): number
  int(n: number): number
  chance(p: number): boolean
  pick<T>(xs: readonly T[]): T
}

/** mulberry32: small, fast and the same everywhere. */
export function rng(seed: number): Rng {
  let a = seed >>> 0
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0
    let t = a
    t = Math.imul(t ^ (t >>> 15), t | 1)
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61)
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296
  }
  return {
    next,
    int: (n) => Math.floor(next() * n),
    chance: (p) => next() < p,
    pick: (xs) => xs[Math.floor(next() * xs.length)]!,
  }
}

// ---- devices -------------------------------------------------------------------

export type Kind = 'tasks' | 'notes'

/** One write made by a user: the item, its kind, its content token (null: deleted), where and when. */
export interface Write {
  kind: Kind
  id: string
  token: string | null
  device: string
  at: number
}

export interface SimDevice {
  name: string
  backend: Backend
  /** The engine's stored state (the database's app_meta rows of the sync scope). */
  meta: Map<string, string>
  /** The page's own storage. */
  storage: Map<string, string>
  engine: SyncEngine
  /** Bumped by each restart: the engine of an older epoch is dead. */
  epoch: number
  /** Resolves when the device is killed (its run is abandoned where it stands). */
  killed: Promise<void>
  kill: () => void
  signedIn: ReturnType<typeof ref<boolean>>
  token: string | null
  online: boolean
  listener: (() => void) | null
  tasks: TaskService
  notes: NoteService
  handlers: Map<string, SyncHandler>
  sources: SyncSourceEntry[]
  /** Restarted: the new engine reads its stored state before its next run. */
  pendingStart: boolean
  /** The engine's timers on the simulated clock (the seeded runs never fire them; a schedule test does). */
  timers: { at: number; run: () => void }[]
  /** The page's network-back listener. */
  onOnline: (() => void) | null
}

export interface World {
  seed: number
  r: Rng
  cloud: FakeCloud
  devices: SimDevice[]
  now: number
  writes: Write[]
  steps: string[]
  /** Faults are off once the world heals. */
  healed: boolean
  /** Items the cloud refuses (quota) while set. */
  refused: Set<string>
  email: string
  password: string
  /** Nested runs of another device inside a request: kept to one level. */
  depth: number
  current: SimDevice | null
  seq: number
  /** A scripted case's own doings at a request of a device, before it leaves or once its answer is in. */
  script: ((d: SimDevice, what: string, phase: 'before' | 'after') => Promise<void>) | null
}

const KILL = new Promise<never>(() => {})

function log(w: World, text: string): void {
  w.steps.push(`${w.steps.length}: ${text}`)
}

/** Makes a device the one the process runs as (the commands, the change listener). */
export function use(w: World, d: SimDevice): void {
  w.current = d
  setBackend(d.backend)
  setLocalChangeListener(() => d.listener?.())
  vi.setSystemTime(w.now)
}

export function tick(w: World, ms: number): void {
  w.now += ms
  vi.setSystemTime(w.now)
}

const b64 = (s: string) => Buffer.from(s, 'utf8').toString('base64')
const unb64 = (s: string) => Buffer.from(s, 'base64').toString('utf8')

function loginToken(w: World): string {
  const a = w.cloud.handle({ method: 'POST', path: '/auth/login', token: null, body: { email: w.email, password: w.password } })
  const token = (JSON.parse(a.body) as { token?: string }).token
  if (!token) throw new Error(`login failed: ${a.body}`)
  return token
}

/** The sync endpoints over the fake cloud, with the network's faults; a dead epoch never answers. */
function transport(w: World, d: SimDevice, epoch: number): SyncTransport {
  const call = async (method: string, path: string, body: Record<string, unknown>) => {
    await beforeRequest(w, d, `${method} ${path.split('?')[0]}`)
    if (d.epoch !== epoch) return KILL
    use(w, d)
    if (!d.online) throw new Error('api_request: error sending request for url: connection refused')
    const a = w.cloud.handle({ method, path, token: d.token, body: JSON.parse(JSON.stringify(body)) as Record<string, unknown> })
    // An answer takes a millisecond at least, as over any real network: no
    // device reads another's edit within the millisecond it was made.
    tick(w, 1)
    if (a.status === 401) {
      // The session ended on the server: the program signs out.
      log(w, `${d.name} session ended (401)`)
      await signOut(w, d)
    }
    if (!w.healed && w.r.chance(0.04)) {
      log(w, `${d.name} answer of ${method} ${path.split('?')[0]} lost`)
      throw new Error('api_request: connection reset by peer')
    }
    if (w.script) await w.script(d, `${method} ${path.split('?')[0]}`, 'after')
    await afterAnswer(w, d)
    if (d.epoch !== epoch) return KILL
    use(w, d)
    return { status: a.status, body: JSON.parse(a.body) as Record<string, unknown> }
  }
  return {
    async push(records) {
      const a = await call('POST', '/sync/push', { records })
      if (a.status !== 200) throw new SyncHttpError(typeof a.body.message === 'string' ? a.body.message : `Push failed: HTTP ${a.status}`, a.status, typeof a.body.code === 'string' ? a.body.code : null)
      const given = Array.isArray(a.body.results) ? (a.body.results as PushResult[]) : []
      return { results: records.map((_, i) => given[i] ?? { status: 'missing' }), body: a.body }
    },
    async pull(since, entityType) {
      const q = new URLSearchParams({ since: String(since) })
      if (entityType) q.set('entity_type', entityType)
      const a = await call('GET', `/sync/pull?${q.toString()}`, {})
      if (a.status !== 200) throw new SyncHttpError(`Pull failed: HTTP ${a.status}`, a.status)
      return { records: (a.body.records ?? []) as SyncRecord[], has_more: a.body.has_more === true }
    },
    async gen() {
      const a = await call('GET', '/sync/gen', {})
      if (a.status !== 200) throw new SyncHttpError(`gen poll failed: ${a.status}`, a.status)
      return a.body.gen
    },
    status: async () => null,
    request: async () => new Response('{}'),
  }
}

/** What may happen while a request is on its way: a local edit, another device's run, a kill, a failure. */
async function beforeRequest(w: World, d: SimDevice, what: string): Promise<void> {
  if (w.script) await w.script(d, what, 'before')
  if (w.healed) return
  const r = w.r
  if (r.chance(0.2)) {
    log(w, `${d.name} edits during ${what}`)
    await localEdit(w, d)
  }
  if (w.depth === 0 && r.chance(0.12)) {
    const other = r.pick(w.devices.filter((x) => x !== d))
    log(w, `${other.name} runs during ${d.name}'s ${what}`)
    w.depth++
    try {
      await syncRun(w, other)
    } finally {
      w.depth--
    }
  }
  if (r.chance(0.03)) {
    log(w, `${d.name} killed during ${what}`)
    restart(w, d)
    return
  }
  if (r.chance(0.05)) {
    log(w, `${d.name} signs out during ${what}`)
    await signOut(w, d)
  }
  if (r.chance(0.05)) {
    log(w, `${d.name} request ${what} fails`)
    use(w, d)
    throw new Error('api_request: error sending request for url: timed out')
  }
  if (r.chance(0.3)) tick(w, r.int(3))
}

/** What may happen once an answer arrived, before the engine reads it. */
async function afterAnswer(w: World, d: SimDevice): Promise<void> {
  if (w.healed) return
  if (w.r.chance(0.04)) {
    log(w, `${d.name} signs out while an answer is read`)
    await signOut(w, d)
  }
  if (w.r.chance(0.1)) {
    log(w, `${d.name} edits while an answer is read`)
    await localEdit(w, d)
  }
}

function refusalKey(type: string, id: string): string {
  return `${type}\u0000${id}`
}

/** The databases of a device whose features are set up, as files: each device starts from a copy. */
let template: Map<string, Uint8Array> | null = null

/**
 * A device's mock backend. Its databases live in memory for the whole seed
 * (a restart keeps them), so the mock's saving of the whole file after each
 * write, which only the browser's storage needs, is left out: it would
 * cost more than the simulation itself.
 */
async function newBackend(): Promise<Backend> {
  const sql = await trackedSql()
  const files = template
  const store: BlobStore = { load: async (n) => (files?.has(n) ? new Uint8Array(files.get(n)!) : null), save: async () => {} }
  const inner = await createMockBackend({ sql, store, world: browserMockWorld() })
  // The features' audit entries play no part in sync.
  return { invoke: (cmd, args) => (cmd === 'audit_log_write' ? Promise.resolve(null as never) : inner.invoke(cmd, args)) }
}

async function setUpFeatures(backend: Backend): Promise<void> {
  await backend.invoke('db_migrate', { pluginId: SYNC_PLUGIN_ID, sql: SYNC_SCHEMA })
  const notesCtx = createPluginContext(NOTES_PLUGIN_ID, '1.0.0')
  const migrated = await runMigrations(notesCtx.db, notesMigrations(notesCtx), { table: 'notes_meta' })
  if (migrated.failed) throw new Error(`notes migration ${migrated.failed.version}: ${migrated.failed.error}`)
  await setupTasksSchema(createPluginContext('com.zelk.tasks', '1.9.6').db, { error: (...a: unknown[]) => console.error(...a) })
}

/** Sets the features up once and keeps their database files as the template of every device. */
async function makeTemplate(): Promise<void> {
  if (template) return
  const sql = await trackedSql()
  const files = new Map<string, Uint8Array>()
  const store: BlobStore = { load: async () => null, save: async (n, b) => void files.set(n, b) }
  const backend = await createMockBackend({ sql, store, world: browserMockWorld() })
  setBackend(backend)
  await setUpFeatures(backend)
  template = files
  // The template's own databases are done with.
  closeDatabases()
  vi.spyOn(MockDatabases.prototype, 'persist').mockResolvedValue(undefined)
}

function buildEngine(w: World, d: SimDevice): SyncEngine {
  const epoch = d.epoch
  return createSyncEngine({
    transport: transport(w, d, epoch),
    db: {
      meta: {
        get: async (k) => d.meta.get(k) ?? null,
        set: async (k, v) => {
          if (d.epoch === epoch) d.meta.set(k, v)
        },
      },
      ledger,
      queue: { dequeueSync, enqueueSync, recordTombstones, tombstonesSince },
      seal: async (ps) => ps.map(b64),
      open: async (cs) => cs.map((c) => ({ ok: true, value: unb64(c), error: null })),
      pluginStates: async () => new Map([['com.zelk.notes', true], ['com.zelk.tasks', true]]),
      snapshotIfStale: async () => null,
      workspaceId: async () => `ws-${d.name}`,
    },
    clock: {
      now: () => w.now,
      setTimeout: (run, ms) => {
        const t = { at: w.now + ms, run: () => (d.epoch === epoch ? run() : undefined) }
        d.timers.push(t)
        return t
      },
      clearTimeout: (t) => {
        d.timers = d.timers.filter((x) => x !== t)
      },
    },
    account: { signedIn: () => d.signedIn.value === true, cryptoUnlocked: () => true, keyMismatch: () => false, accountId: () => (d.signedIn.value ? w.email : null) },
    sources: () => d.sources,
    syncingPlugins: () => ['com.zelk.notes', 'com.zelk.tasks'],
    handlers: d.handlers,
    onLocalChange: (l) => {
      if (d.epoch === epoch) d.listener = () => l()
    },
    notify: () => {},
    fireAutomation: () => {},
    page: {
      online: () => true,
      hidden: () => false,
      onVisible: () => {},
      onOnline: (run) => {
        if (d.epoch === epoch) d.onOnline = run
      },
    },
    storage: {
      read: (k) => d.storage.get(k) ?? null,
      write: (k, v) => {
        if (d.epoch === epoch) d.storage.set(k, v)
      },
    },
    newId: () => `dev-${d.name}-${epoch}`,
  })
}

async function newDevice(w: World, name: string): Promise<SimDevice> {
  await makeTemplate()
  const backend = await newBackend()
  setBackend(backend)
  const notes = new NoteService(createPluginContext(NOTES_PLUGIN_ID, '1.0.0'))
  const tasks = new TaskService(createPluginContext('com.zelk.tasks', '1.9.6').db)
  // The features' own handlers as their start registers them.
  _syncHandlerRegistry.clear()
  registerNotesSyncHandlers(notes, { list: () => {}, trash: () => {} })
  const handlers = new Map(_syncHandlerRegistry)
  _syncHandlerRegistry.clear()
  // Pulled tasks take the chunked road as the tasks store registers it (one record at a time where a chunk is refused).
  handlers.set('tasks', {
    upsert: (o) => tasks.upsertFromRemote(o),
    softDelete: (id, ms) => tasks.softDeleteFromRemote(id, ms),
    reload: () => {},
    batch: tasksSyncBatch(createPluginContext('com.zelk.tasks', '1.9.6').db),
  })
  handlers.set('tasks_purged', { upsert: () => undefined, softDelete: (id) => tasks.purgeFromRemote(id), reload: () => {} })
  const sources: SyncSourceEntry[] = [
    {
      pluginId: 'com.zelk.notes',
      ownQueue: ['notes', 'notebooks'],
      load: async () => ({ getSyncRecords: (since: number) => collectSyncRecords(notes, since) }),
      async afterPush(done, pushStart) {
        await notes.cleanupNotebookTombstones()
        const ids = (type: string) => done.filter((r) => r.entity_type === type).map((r) => r.entity_id)
        await notes.dequeueAfterPush(ids('notes'), ids('notebooks'), pushStart)
      },
    },
    {
      pluginId: 'com.zelk.tasks',
      load: async () => ({
        async getSyncRecords(since: number) {
          const rows = await tasks.getTasksForSync(since)
          const text = (v: unknown) => (typeof v === 'string' ? v : null)
          return rows.map((r) => toSyncRecord('tasks', String(r.id), payloadOf('tasks', r), text(r.updated_at), text(r.deleted_at)))
        },
      }),
    },
  ]
  let kill = () => {}
  const d: SimDevice = {
    name,
    backend,
    meta: new Map(),
    storage: new Map(),
    engine: null as unknown as SyncEngine,
    epoch: 0,
    killed: new Promise<void>((res) => (kill = res)),
    kill,
    signedIn: ref(false),
    token: null,
    online: true,
    listener: null,
    tasks,
    notes,
    handlers,
    sources,
    pendingStart: false,
    timers: [],
    onOnline: null,
  }
  d.kill = kill
  d.engine = buildEngine(w, d)
  use(w, d)
  await d.engine.initSyncState()
  return d
}

/** The device's process ends where it stands and starts again over the same database. */
export function restart(w: World, d: SimDevice): void {
  d.epoch++
  d.kill()
  d.killed = new Promise<void>((res) => (d.kill = res))
  d.listener = null
  d.engine = buildEngine(w, d)
  d.pendingStart = true
}

async function started(w: World, d: SimDevice): Promise<void> {
  if (!d.pendingStart) return
  d.pendingStart = false
  use(w, d)
  await d.engine.initSyncState()
}

export async function signOut(w: World, d: SimDevice): Promise<void> {
  if (!d.signedIn.value) return
  d.signedIn.value = false
  d.token = null
  use(w, d)
  await d.engine.resetForSignOut()
}

export async function signIn(w: World, d: SimDevice): Promise<void> {
  if (d.signedIn.value) return
  d.token = loginToken(w)
  d.signedIn.value = true
}

/** One sync run on a device, abandoned when the device is killed meanwhile. */
export async function syncRun(w: World, d: SimDevice): Promise<void> {
  await started(w, d)
  use(w, d)
  const killed = d.killed
  const run = d.engine.fullSync().catch(() => {})
  await Promise.race([run, killed])
  await started(w, d)
  if (w.current !== d) use(w, d)
}

/**
 * Moves the clock to the device's next timer and fires it (its run goes on
 * until it settles or the device is killed); answers the wait, or null when
 * none is set.
 */
export async function fireNextTimer(w: World, d: SimDevice): Promise<number | null> {
  const next = [...d.timers].sort((x, y) => x.at - y.at)[0]
  if (!next) return null
  const wait = next.at - w.now
  d.timers = d.timers.filter((x) => x !== next)
  w.now = Math.max(w.now, next.at)
  use(w, d)
  next.run()
  await settle(w, d)
  return wait
}

/** Waits, without starting one, for a run the engine started by itself to end (or for none to start). */
export async function settle(w: World, d: SimDevice): Promise<void> {
  let seen = false
  for (let i = 0; i < 5000; i++) {
    // The page's timers are held (page.ts): a turn of the event loop is a setImmediate.
    await new Promise((r) => setImmediate(r))
    if (d.engine.state.status.value === 'syncing') seen = true
    else if (seen || i >= 20) break
  }
  use(w, d)
}

// ---- local edits -----------------------------------------------------------------

const KINDS: Kind[] = ['tasks', 'notes']

async function liveIds(d: SimDevice, kind: Kind): Promise<string[]> {
  const sql = kind === 'tasks' ? 'SELECT id FROM tasks WHERE deleted_at IS NULL ORDER BY id' : 'SELECT id FROM notes WHERE is_deleted = 0 ORDER BY id'
  const rows = await d.backend.invoke('db_query', { pluginId: kind === 'tasks' ? 'com.zelk.tasks' : NOTES_PLUGIN_ID, sql, params: [] })
  return (rows as { id: string }[]).map((r) => String(r.id))
}

/** A create, edit or delete on the device, as its user makes it; remembered as the write it is. */
export async function localEdit(w: World, d: SimDevice): Promise<void> {
  use(w, d)
  const kind = w.r.pick(KINDS)
  const ids = await liveIds(d, kind)
  const token = `w${++w.seq}`
  const what = ids.length === 0 || w.r.chance(0.25) ? 'create' : w.r.chance(0.2) ? 'delete' : 'edit'
  if (what === 'create') {
    const id = kind === 'tasks' ? (await d.tasks.createTask({ title: token })).id : (await d.notes.createNote({ title: token, content: `<p>${token}</p>` })).id
    w.writes.push({ kind, id, token, device: d.name, at: w.now })
    log(w, `${d.name} creates ${kind} ${id} = ${token}`)
    return
  }
  const id = w.r.pick(ids)
  if (what === 'delete') {
    if (kind === 'tasks') await d.tasks.softDeleteTask(id)
    else await d.notes.deleteNote(id)
    w.writes.push({ kind, id, token: null, device: d.name, at: w.now })
    log(w, `${d.name} deletes ${kind} ${id}`)
    return
  }
  if (kind === 'tasks') await d.tasks.updateTask(id, { title: token })
  else await d.notes.updateNote(id, { title: token, content: `<p>${token}</p>` })
  w.writes.push({ kind, id, token, device: d.name, at: w.now })
  log(w, `${d.name} edits ${kind} ${id} = ${token}`)
}

/** A scripted write: a new item (no id) or an edit or delete (token null) of one, remembered as the users' writes are. */
export async function write(w: World, d: SimDevice, kind: Kind, id: string | null, token: string | null): Promise<string> {
  use(w, d)
  if (id === null) {
    const t = token ?? `w${++w.seq}`
    id = kind === 'tasks' ? (await d.tasks.createTask({ title: t })).id : (await d.notes.createNote({ title: t, content: `<p>${t}</p>` })).id
  } else if (token === null) {
    if (kind === 'tasks') await d.tasks.softDeleteTask(id)
    else await d.notes.deleteNote(id)
  } else if (kind === 'tasks') await d.tasks.updateTask(id, { title: token })
  else await d.notes.updateNote(id, { title: token, content: `<p>${token}</p>` })
  w.writes.push({ kind, id, token, device: d.name, at: w.now })
  log(w, `${d.name} writes ${kind} ${id} = ${token ?? 'deleted'}`)
  return id
}

// ---- the world -------------------------------------------------------------------

export async function createWorld(seed: number, deviceCount = 3): Promise<World> {
  const w: World = {
    seed,
    r: rng(seed),
    cloud: new FakeCloud(),
    devices: [],
    now: Date.UTC(2026, 2, 1, 9, 0, 0),
    writes: [],
    steps: [],
    healed: false,
    refused: new Set(),
    email: 'an@example.com',
    password: 'Secret-pass1',
    depth: 0,
    current: null,
    seq: 0,
    script: null,
  }
  // Every id the program makes comes from the seed, so that a replay is the same run.
  let ids = 0
  vi.spyOn(crypto, 'randomUUID').mockImplementation(() => `00000000-0000-4000-8000-${(++ids).toString(16).padStart(12, '0')}` as `${string}-${string}-${string}-${string}-${string}`)
  w.cloud.handle({ method: 'POST', path: '/auth/register', token: null, body: { name: 'An', email: w.email, password: w.password } })
  w.cloud.refuse = (type, id) => w.refused.has(refusalKey(type, id))
  for (let i = 0; i < deviceCount; i++) {
    const d = await newDevice(w, String.fromCharCode(65 + i))
    w.devices.push(d)
    await signIn(w, d)
  }
  return w
}

/** One random step of the world. */
export async function step(w: World): Promise<void> {
  const r = w.r
  const d = r.pick(w.devices)
  tick(w, r.chance(0.3) ? 0 : 1 + r.int(5000))
  const p = r.next()
  if (p < 0.4) return localEdit(w, d)
  if (p < 0.7) {
    log(w, `${d.name} syncs`)
    return syncRun(w, d)
  }
  if (p < 0.78) {
    d.online = !d.online
    log(w, `${d.name} ${d.online ? 'back online' : 'offline'}`)
    return
  }
  if (p < 0.84) {
    if (d.signedIn.value) {
      log(w, `${d.name} signs out`)
      return signOut(w, d)
    }
    log(w, `${d.name} signs in`)
    return signIn(w, d)
  }
  if (p < 0.87) {
    log(w, `the cloud ends ${d.name}'s session`)
    if (d.token) w.cloud.tokens.delete(d.token)
    return
  }
  if (p < 0.93) {
    const all = w.writes.filter((x) => x.token !== null)
    if (all.length === 0) return
    const x = r.pick(all)
    const key = refusalKey(x.kind, x.id)
    if (w.refused.has(key)) {
      w.refused.delete(key)
      log(w, `the cloud takes ${x.kind} ${x.id} again`)
    } else {
      w.refused.add(key)
      log(w, `the cloud refuses ${x.kind} ${x.id} (quota)`)
    }
    return
  }
  if (p < 0.96) {
    log(w, `${d.name} restarts`)
    restart(w, d)
    return started(w, d)
  }
  tick(w, 60_000 + r.int(600_000))
}

/** Every fault healed, every device online and signed in, syncing until nothing moves. */
export async function heal(w: World): Promise<boolean> {
  w.healed = true
  w.refused.clear()
  w.script = null
  log(w, 'heal')
  for (const d of w.devices) {
    d.online = true
    await started(w, d)
    if (d.token && !w.cloud.tokens.has(d.token)) {
      // A device whose session ended finds it out at its next request.
      use(w, d)
      await syncRun(w, d)
    }
    await signIn(w, d)
  }
  let last = ''
  for (let round = 0; round < 8; round++) {
    for (const d of w.devices) {
      tick(w, 1000)
      await syncRun(w, d)
    }
    const now = await fingerprint(w)
    if (now === last) return true
    last = now
  }
  return false
}

async function fingerprint(w: World): Promise<string> {
  const parts = [String(w.cloud.spaceOf(w.email).revision)]
  for (const d of w.devices) parts.push(JSON.stringify(await itemsOf(w, d)))
  return parts.join('|')
}

// ---- what each device holds --------------------------------------------------------

export interface Held {
  /** Live items: kind:id → content token. */
  live: Record<string, string>
  /** Items held deleted (trash). */
  deleted: string[]
}

export async function itemsOf(w: World, d: SimDevice): Promise<Held> {
  use(w, d)
  const live: Record<string, string> = {}
  const deleted: string[] = []
  const t = (await d.backend.invoke('db_query', { pluginId: 'com.zelk.tasks', sql: 'SELECT id, title, deleted_at FROM tasks ORDER BY id', params: [] })) as Record<string, unknown>[]
  for (const row of t) {
    if (row.deleted_at === null) live[`tasks:${String(row.id)}`] = String(row.title)
    else deleted.push(`tasks:${String(row.id)}`)
  }
  const n = (await d.backend.invoke('db_query', { pluginId: NOTES_PLUGIN_ID, sql: 'SELECT id, title, is_deleted FROM notes ORDER BY id', params: [] })) as Record<string, unknown>[]
  for (const row of n) {
    if (Number(row.is_deleted) === 0) live[`notes:${String(row.id)}`] = String(row.title)
    else deleted.push(`notes:${String(row.id)}`)
  }
  return { live, deleted }
}

/** The payloads every device keeps as conflicts, by kind:id. */
async function conflictsOf(w: World): Promise<Map<string, string[]>> {
  const out = new Map<string, string[]>()
  for (const d of w.devices) {
    use(w, d)
    for (const c of await syncDb.query('SELECT entity_type, entity_id, loser_payload, winner_payload FROM sync_conflicts')) {
      const k = `${String(c.entity_type)}:${String(c.entity_id)}`
      out.set(k, [...(out.get(k) ?? []), String(c.loser_payload), typeof c.winner_payload === 'string' ? c.winner_payload : ''])
    }
  }
  return out
}

async function queued(w: World, d: SimDevice): Promise<string[]> {
  use(w, d)
  const engine = (await syncDb.query('SELECT entity_type, entity_id FROM sync_queue')).map((r) => `${String(r.entity_type)}:${String(r.entity_id)}`)
  const own = (await d.backend.invoke('db_query', { pluginId: NOTES_PLUGIN_ID, sql: 'SELECT entity_type, entity_id FROM sync_queue', params: [] })) as Record<string, unknown>[]
  return [...engine, ...own.map((r) => `${String(r.entity_type)}:${String(r.entity_id)}`)]
}

export interface Verdict {
  divergent: string[]
  lost: string[]
  stuck: string[]
}

/** The invariants once healed: the devices agree, the last write of each item is held or kept as a conflict, queues are empty. */
export async function check(w: World, quiet: boolean): Promise<Verdict> {
  const v: Verdict = { divergent: [], lost: [], stuck: [] }
  if (!quiet) v.stuck.push('the devices never became quiet')
  const held = []
  for (const d of w.devices) held.push(await itemsOf(w, d))
  const first = JSON.stringify(held[0]!.live)
  held.forEach((h, i) => {
    if (JSON.stringify(h.live) !== first) v.divergent.push(`${w.devices[i]!.name} holds ${JSON.stringify(h.live)}, ${w.devices[0]!.name} ${first}`)
  })
  const conflicts = await conflictsOf(w)
  const lastOf = new Map<string, Write>()
  for (const x of w.writes) lastOf.set(`${x.kind}:${x.id}`, x)
  for (const [k, x] of lastOf) {
    const live = held[0]!.live[k]
    const kept = (conflicts.get(k) ?? []).some((p) => (x.token === null ? /"deleted_at":"\d|"is_deleted":1/.test(p) : p.includes(`"${x.token}"`)))
    if (x.token === null) {
      if (live !== undefined && !kept) v.lost.push(`${k}: deleted by ${x.device} last, yet live as ${live} without a conflict`)
    } else if (live !== x.token && !kept) {
      v.lost.push(`${k}: last written ${x.token} by ${x.device}, held as ${live ?? 'deleted'} without a conflict`)
    }
  }
  for (const d of w.devices) {
    const q = await queued(w, d)
    if (q.length > 0) v.stuck.push(`${d.name} still queues ${q.join(', ')}`)
  }
  return v
}

export async function runSeed(seed: number, steps = 40): Promise<{ w: World; v: Verdict }> {
  const w = await createWorld(seed)
  for (let i = 0; i < steps; i++) await step(w)
  const quiet = await heal(w)
  const v = await check(w, quiet)
  closeDatabases()
  endSeedPage()
  return { w, v }
}
