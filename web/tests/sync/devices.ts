// Devices of one or more cloud accounts in one test: each has its own mock
// backend (database, data key, token), its own store library and local
// storage, and a small task list as its one sync source (the other synced
// features are turned off). The cloud is the
// fake service behind a loopback socket; switching devices swaps the
// process-wide registrations (backend, stores, handlers, sources).
import initSqlJs, { type SqlJsStatic } from 'sql.js'
import { createRequire } from 'node:module'
import { dirname, join } from 'node:path'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { setBackend, type Backend } from '@/native'
import type { BackupEntry } from '@/native/commands'
import { createMockBackend } from '@/native/mock/index'
import { browserMockWorld } from '@/app/browserMock'
import { memoryStore } from '@/native/mock/store'
import { CLOUD_API_BASE } from '@/services/cloud/client'
import { syncSources } from '@/plugins/extensions/syncSources'
import { SYNC_PLUGIN_ID, SYNC_SCHEMA } from '@/services/sync/syncDb'
import { queuedIds } from '@/services/sync/queue'
import { _syncHandlerRegistry, parseSyncTime, toSyncRecord, type SyncRecord } from '@/services/sync/records'
import { useAuthStore } from '@/stores/auth'
import { useSyncStore } from '@/stores/sync'
import { LINKS_PLUGIN_ID } from '@/stores/links'
import { MIGRATION_HINTS_SQL, MIGRATION_SQL } from '@/services/links/linkRepo'
import type { CloudServer } from '../cloud/cloudServer'

const require = createRequire(import.meta.url)
const sqlDir = dirname(require.resolve('sql.js/dist/sql-wasm.wasm'))
let sql: SqlJsStatic | null = null

export const ENTITY = 'tasks'

export interface Task {
  id: string
  title: string
  body: string
  updated_at: string
  deleted_at: string | null
}

export interface Device {
  name: string
  mock: Backend
  pinia: Pinia
  token: string | null
  offline: boolean
  storage: Record<string, string>
  tasks: Map<string, Task>
  /** Ids whose pulled writes fail. */
  failOn: Set<string>
  snapshots: BackupEntry[]
  /** Native commands called, api_request as method and path. */
  calls: string[]
  /** The workspace id the native start gives the database (app_meta workspace/id). */
  workspace?: string
}

let current: Device | null = null
let server: CloudServer | null = null

export function useServer(s: CloudServer | null): void {
  server = s
}

function program(dev: Device): Backend {
  return {
    async invoke(cmd, args) {
      if (cmd === 'auth_token_load') return dev.token !== null
      if (cmd === 'auth_token_clear') {
        dev.token = null
        return null
      }
      if (cmd === 'app_meta_get' && args.scope === 'workspace' && args.key === 'id') return dev.workspace ?? null
      if (cmd === 'db_snapshot_list') return { snapshots: dev.snapshots, pendingRestore: null, activeDir: null, defaultDir: '' }
      if (cmd === 'db_snapshot') {
        dev.calls.push(`db_snapshot ${String(args.label)}`)
        dev.snapshots.unshift({ name: '', path: '', label: String(args.label), createdAt: Math.floor(Date.now() / 1000), size: 0, custom: false })
        return '/backups/x.db'
      }
      if (cmd !== 'api_request') {
        dev.calls.push(cmd)
        return dev.mock.invoke(cmd, args)
      }
      const req = args.req as { url: string; method: string; headers: Record<string, string>; body: string | null; captureToken: boolean }
      const path = req.url.slice(CLOUD_API_BASE.length)
      dev.calls.push(`${req.method} ${path.split('?')[0]}`)
      if (dev.offline || !server) throw 'api_request: error sending request for url: connection refused'
      const headers: Record<string, string> = { ...req.headers }
      if (dev.token) headers.Authorization = `Bearer ${dev.token}`
      const res = await fetch(server.url + path, { method: req.method, headers, body: req.body ?? undefined })
      let body = await res.text()
      if (req.captureToken && res.ok) {
        const v = JSON.parse(body) as Record<string, unknown>
        if (typeof v.token === 'string' && v.token) {
          dev.token = v.token
          v.token = true
          body = JSON.stringify(v)
        }
      }
      return { status: res.status, body, contentType: 'application/json' }
    },
  }
}

const iso = (ms: number) => new Date(ms).toISOString()

function source(dev: Device) {
  return {
    async getSyncRecords(since: number): Promise<SyncRecord[]> {
      const queued = new Set(await queuedIds(ENTITY))
      return [...dev.tasks.values()]
        .filter((t) => since <= 0 || parseSyncTime(t.updated_at) > since || queued.has(t.id))
        .map((t) => toSyncRecord(ENTITY, t.id, { ...t }, t.updated_at, t.deleted_at))
    },
  }
}

/** Makes a device the one the process runs as. */
export function use(dev: Device): Device {
  if (current && current !== dev) {
    current.storage = { ...localStorage }
  }
  if (current !== dev) {
    localStorage.clear()
    for (const [k, v] of Object.entries(dev.storage)) localStorage.setItem(k, v)
  }
  current = dev
  window.__ZELK_NATIVE__ = { version: 1 }
  setBackend(program(dev))
  setActivePinia(dev.pinia)
  _syncHandlerRegistry.clear()
  _syncHandlerRegistry.set(ENTITY, {
    upsert(o) {
      const id = String(o.id)
      if (dev.failOn.has(id)) throw new Error(`cannot write ${id}`)
      const row = { ...o }
      delete row.__sync_resolved
      dev.tasks.set(id, row as unknown as Task)
    },
    softDelete(id, ms) {
      const t = dev.tasks.get(id)
      if (t) dev.tasks.set(id, { ...t, deleted_at: iso(ms) })
    },
    reload() {},
  })
  syncSources.removeOwner('com.zelk.tasks')
  syncSources.add('com.zelk.tasks', { pluginId: 'com.zelk.tasks', order: 20, load: () => Promise.resolve(source(dev)) })
  return dev
}

export async function newDevice(name: string): Promise<Device> {
  sql ??= await initSqlJs({ locateFile: (f: string) => join(sqlDir, f) })
  const mock = await createMockBackend({ sql, store: memoryStore(), world: browserMockWorld() })
  // The engine's tables are made once per page; each device is a page of its own.
  await mock.invoke('db_migrate', { pluginId: SYNC_PLUGIN_ID, sql: SYNC_SCHEMA })
  await mock.invoke('db_migrate', { pluginId: LINKS_PLUGIN_ID, sql: MIGRATION_SQL })
  await mock.invoke('db_execute', { pluginId: LINKS_PLUGIN_ID, sql: MIGRATION_HINTS_SQL, params: [] }).catch(() => null)
  // The device runs the tasks feature alone: the other synced features are off.
  for (const id of ['com.zelk.notes', 'com.zelk.contacts', 'com.zelk.kanban', 'com.zelk.journal', 'com.zelk.calendar']) await mock.invoke('disable_plugin', { id })
  return { name, mock, pinia: createPinia(), token: null, offline: false, storage: {}, tasks: new Map(), failOn: new Set(), snapshots: [], calls: [] }
}

const form = (email: string, password: string) => ({
  name: 'An',
  email,
  password,
  password_confirmation: password,
  device_name: 'Linux',
  device_platform: 'linux',
})

export async function register(dev: Device, email: string, password = 'Secret-pass1'): Promise<void> {
  use(dev)
  await useAuthStore().register(form(email, password))
}

export async function login(dev: Device, email: string, password = 'Secret-pass1'): Promise<void> {
  use(dev)
  await useAuthStore().login(form(email, password))
}

/** A local edit: the row with a fresh change time (later than anything before). */
let clock = 0
export function edit(dev: Device, id: string, title: string, body = ''): Task {
  clock = Math.max(clock, Date.now()) + 60_000
  const t: Task = { id, title, body, updated_at: iso(clock), deleted_at: null }
  dev.tasks.set(id, t)
  return t
}

export async function sync(dev: Device): Promise<ReturnType<typeof useSyncStore>> {
  use(dev)
  const s = useSyncStore()
  await s.fullSync()
  return s
}

export function endTest(): void {
  current = null
  delete window.__ZELK_NATIVE__
  setBackend(null)
  localStorage.clear()
}
