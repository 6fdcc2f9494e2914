// Browser mock of the native command interface, for the interface opened in an
// ordinary browser. It answers the database commands in the native shapes from
// sql.js databases kept in the browser, and the framework plugin commands with
// what a browser can do. Loaded only when the native global is absent.
import initSqlJs, { type SqlJsStatic } from 'sql.js'
import wasmUrl from 'sql.js/dist/sql-wasm.wasm?url'
import type { Args, Backend } from '../bridge'
import { MockDatabases, CORE_DB } from './sqlite'
import { appMetaWritePolicy } from './appMeta'
import { indexedDbStore, memoryStore, type BlobStore } from './store'

type Handler = (a: Args, dbs: MockDatabases) => Promise<unknown> | unknown

function str(a: Args, cmd: string, key: string): string {
  const v = a[key]
  if (v === undefined || v === null) throw `command ${cmd} missing required key ${key}`
  if (typeof v !== 'string') throw `invalid args \`${key}\` for command \`${cmd}\`: expected a string`
  return v
}

function arr(a: Args, cmd: string, key: string): unknown[] {
  const v = a[key]
  if (v === undefined || v === null) throw `command ${cmd} missing required key ${key}`
  if (!Array.isArray(v)) throw `invalid args \`${key}\` for command \`${cmd}\`: expected an array`
  return v
}

const PLUGIN_ID = /^[a-z0-9][a-z0-9._-]{0,127}$/i

function pluginId(a: Args, cmd: string): string {
  const id = str(a, cmd, 'pluginId')
  if (!PLUGIN_ID.test(id) || id === CORE_DB) throw `invalid plugin id: ${id}`
  return id
}

const local = {
  get: (k: string) => (typeof localStorage === 'undefined' ? null : localStorage.getItem(k)),
  set: (k: string, v: string) => typeof localStorage !== 'undefined' && localStorage.setItem(k, v),
}

const COMMANDS: Record<string, Handler> = {
  db_query: (a, d) => d.query(pluginId(a, 'db_query'), str(a, 'db_query', 'sql'), arr(a, 'db_query', 'params')),
  db_execute: (a, d) => d.execute(pluginId(a, 'db_execute'), str(a, 'db_execute', 'sql'), arr(a, 'db_execute', 'params')),
  db_migrate: (a, d) => d.migrate(pluginId(a, 'db_migrate'), str(a, 'db_migrate', 'sql')),
  db_fts_search: (a, d) =>
    d.ftsSearch(
      pluginId(a, 'db_fts_search'),
      str(a, 'db_fts_search', 'table'),
      arr(a, 'db_fts_search', 'ftsFields').map(String),
      arr(a, 'db_fts_search', 'returnFields').map(String),
      str(a, 'db_fts_search', 'query'),
      (a.filter as Record<string, unknown> | null | undefined) ?? null,
      typeof a.limit === 'number' ? a.limit : 10,
    ),
  db_fts_rebuild: (a) => {
    pluginId(a, 'db_fts_rebuild')
    return null
  },
  async app_meta_get(a, d) {
    const db = await d.open(CORE_DB)
    const rows = db.exec('SELECT value FROM app_meta WHERE scope = ?1 AND key = ?2', [
      str(a, 'app_meta_get', 'scope'),
      str(a, 'app_meta_get', 'key'),
    ])
    return (rows[0]?.values[0]?.[0] as string | undefined) ?? null
  },
  async app_meta_set(a, d) {
    const scope = str(a, 'app_meta_set', 'scope')
    const key = str(a, 'app_meta_set', 'key')
    const value = str(a, 'app_meta_set', 'value')
    const cls = appMetaWritePolicy(scope, key)
    if (cls === 'refused') throw `app_meta ${scope}/${key} không được ghi từ frontend`
    const db = await d.open(CORE_DB)
    if (cls === 'write-once') {
      const cur = db.exec('SELECT value FROM app_meta WHERE scope = ?1 AND key = ?2', [scope, key])[0]?.values[0]?.[0]
      if (cur !== undefined) {
        if (cur === value) return null
        throw `app_meta ${scope}/${key} chỉ ghi 1 lần`
      }
    }
    db.run('INSERT OR REPLACE INTO app_meta (scope, key, value) VALUES (?1, ?2, ?3)', [scope, key, value])
    await d.persist(CORE_DB)
    return null
  },
  set_minimize_to_tray: (a) => {
    local.set('zelk-mock:minimize-to-tray', a.val ? '1' : '0')
    return null
  },
  get_minimize_to_tray: () => local.get('zelk-mock:minimize-to-tray') === '1',

  'plugin:app|version': () => import.meta.env.VITE_APP_VERSION ?? '0.0.0',
  'plugin:app|name': () => 'Zelk',
  'plugin:app|identifier': () => 'com.zelk.app',
  'plugin:app|framework_version': () => 'browser',
  'plugin:event|emit': () => null,
  'plugin:path|resolve_directory': () => '/browser/cache',
  'plugin:path|join': (a) => arr(a, 'plugin:path|join', 'paths').map(String).join('/').replace(/\/+/g, '/'),
  'plugin:deep-link|get_current': () => null,
  'plugin:dialog|open': () => null,
  'plugin:dialog|save': () => null,
  'plugin:dialog|ask': (a) => window.confirm(String(a.message ?? '')),
  'plugin:opener|open_url': (a) => {
    const url = str(a, 'plugin:opener|open_url', 'url')
    if (!/^(https?:|mailto:|tel:)/i.test(url)) throw `Not allowed to open url ${url}`
    window.open(url, '_blank', 'noopener,noreferrer')
    return null
  },
  'plugin:notification|is_permission_granted': () =>
    typeof Notification === 'undefined' ? false : Notification.permission === 'granted',
  'plugin:notification|request_permission': async () =>
    typeof Notification === 'undefined' ? 'denied' : Notification.requestPermission(),
  'plugin:autostart|is_enabled': () => local.get('zelk-mock:autostart') === '1',
  'plugin:autostart|enable': () => {
    local.set('zelk-mock:autostart', '1')
    return null
  },
  'plugin:autostart|disable': () => {
    local.set('zelk-mock:autostart', '0')
    return null
  },
  'plugin:process|restart': () => {
    window.location.reload()
    return null
  },
  'plugin:webview|set_webview_zoom': () => null,
  'plugin:window|set_theme': () => null,
  'plugin:window|theme': () => (window.matchMedia?.('(prefers-color-scheme: dark)').matches ? 'dark' : 'light'),
  'plugin:log|log': (a) => {
    console.info(`[native log] ${String(a.location ?? '')} ${String(a.message ?? '')}`)
    return null
  },
}

export interface MockOptions {
  sql?: SqlJsStatic
  store?: BlobStore
}

export async function createMockBackend(opts: MockOptions = {}): Promise<Backend> {
  const sql = opts.sql ?? (await initSqlJs({ locateFile: () => wasmUrl }))
  const dbs = new MockDatabases(sql, opts.store ?? indexedDbStore() ?? memoryStore())
  return {
    async invoke(cmd, args) {
      const h = Object.hasOwn(COMMANDS, cmd) ? COMMANDS[cmd] : undefined
      if (!h) throw `Command ${cmd} not found`
      try {
        return await h(args ?? {}, dbs)
      } catch (err) {
        throw typeof err === 'string' ? err : err instanceof Error ? err.message : String(err)
      }
    },
  }
}
