// Browser mock of the native command interface, for the interface opened in an
// ordinary browser. It answers the database commands in the native shapes from
// sql.js databases kept in the browser, and the framework plugin commands with
// what a browser can do. Loaded only when the native global is absent.
import initSqlJs, { type SqlJsStatic } from 'sql.js'
import wasmUrl from 'sql.js/dist/sql-wasm.wasm?url'
import { deliver, type Backend } from '../bridge'
import type { CommandName } from '../commands'
import type { AnyHandler, MockHandlers, MockTable } from './types'
import { MockDatabases, CORE_DB, type MockWorld } from './sqlite'
import { appMetaWritePolicy } from './appMeta'
import { indexedDbStore, memoryStore, type BlobStore } from './store'
import { MOCK_KEYS, readMockValue, writeMockValue } from './keys'
import { pluginIdProblem } from '../pluginId'
import { PLUGIN_COMMANDS } from './plugins'
import { PACKAGE_COMMANDS } from './pluginPackages'
import { APP_LOCK_COMMANDS } from './appLock'
import { AUTH_TOKEN_COMMANDS, E2EE_COMMANDS } from './e2ee'
import { FEED_COMMANDS } from './feeds'
import { MAIL_COMMANDS } from './mail'
import { FILE_COMMANDS } from './files'
import { CONTENT_INDEX_COMMANDS } from './contentIndex'
import { REMINDER_COMMANDS } from './reminders'
import { errorText } from '../bridge'

/** The answer of a command a browser cannot run: the framework's "not found". */
function inNativeOnly<K extends CommandName>(...names: K[]): MockHandlers<K> {
  const out = {} as MockHandlers<K>
  for (const name of names) {
    out[name] = () => {
      throw `Command ${name} not found`
    }
  }
  return out
}

function str<A extends object>(a: A, cmd: string, key: keyof A & string): string {
  const v = (a as Record<string, unknown>)[key]
  if (v === undefined || v === null) throw `command ${cmd} missing required key ${key}`
  if (typeof v !== 'string') throw `invalid args \`${key}\` for command \`${cmd}\`: expected a string`
  return v
}

function arr<A extends object>(a: A, cmd: string, key: keyof A & string): unknown[] {
  const v = (a as Record<string, unknown>)[key]
  if (v === undefined || v === null) throw `command ${cmd} missing required key ${key}`
  if (!Array.isArray(v)) throw `invalid args \`${key}\` for command \`${cmd}\`: expected an array`
  return v
}

function pluginId(a: { readonly pluginId?: unknown }, cmd: string): string {
  const id = str(a, cmd, 'pluginId')
  const problem = pluginIdProblem(id)
  if (problem) throw problem
  return id
}

// The commands a browser can answer. A module of its own (typed with
// `satisfies MockHandlers<…>`) may be spread in here.
const HANDLERS = {
  ...PLUGIN_COMMANDS,
  ...PACKAGE_COMMANDS,
  ...APP_LOCK_COMMANDS,
  ...E2EE_COMMANDS,
  ...AUTH_TOKEN_COMMANDS,
  ...FEED_COMMANDS,
  ...MAIL_COMMANDS,
  ...FILE_COMMANDS,
  ...CONTENT_INDEX_COMMANDS,
  ...REMINDER_COMMANDS,
  db_query: (a, d) => d.query(pluginId(a, 'db_query'), str(a, 'db_query', 'sql'), arr(a, 'db_query', 'params')),
  db_execute: (a, d) => d.execute(pluginId(a, 'db_execute'), str(a, 'db_execute', 'sql'), arr(a, 'db_execute', 'params')),
  db_execute_batch: (a, d) =>
    d.executeBatch(
      pluginId(a, 'db_execute_batch'),
      arr(a, 'db_execute_batch', 'statements').map((s) => {
        const st = s as { sql?: unknown; params?: unknown }
        if (typeof st?.sql !== 'string') throw 'invalid args `statements` for command `db_execute_batch`: each statement is an object with a text "sql"'
        if (st.params !== undefined && !Array.isArray(st.params)) throw 'invalid args `statements` for command `db_execute_batch`: a statement\'s "params" is a sequence'
        return { sql: st.sql, params: (st.params as unknown[] | undefined) ?? [] }
      }),
    ),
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
  // As on the desktop here: there are no Apple Notes to read.
  apple_notes_export: () => {
    throw 'apple_notes_unsupported'
  },
  apple_notes_page: (a) => {
    for (const key of ['start', 'count'] as const) {
      const v = a[key]
      if (v === undefined || v === null) throw `command apple_notes_page missing required key ${key}`
      if (typeof v !== 'number' || !Number.isInteger(v) || v < 0) throw `invalid args \`${key}\` for command \`apple_notes_page\`: expected u64`
    }
    throw 'apple_notes_unsupported'
  },
  apple_notes_cleanup: () => null,
  set_minimize_to_tray: (a) => {
    writeMockValue(MOCK_KEYS.minimizeToTray, a.val ? '1' : '0')
    return null
  },

  'plugin:app|version': () => import.meta.env.VITE_APP_VERSION ?? '0.0.0',
  'plugin:app|name': () => 'Zelk',
  'plugin:app|identifier': () => 'com.zelk.app',
  'plugin:app|framework_version': () => 'browser',
  'plugin:event|emit': () => null,
  'plugin:path|resolve_directory': () => '/browser/cache',
  'plugin:path|join': (a) => arr(a, 'plugin:path|join', 'paths').map(String).join('/').replace(/\/+/g, '/'),
  // The links a page (or a test) put in `window.__zelkMockDeepLinks` stand for those the program was started with.
  'plugin:deep-link|get_current': () => {
    const links = (window as { __zelkMockDeepLinks?: unknown }).__zelkMockDeepLinks
    return Array.isArray(links) ? links.map(String) : null
  },
  // Files "dropped on the window" by `window.__zelkMockDesktopDrop` can each be read once.
  read_dropped_image: (a) => {
    const path = str(a, 'read_dropped_image', 'path')
    const bytes = desktopDrops.get(path)
    if (!bytes) throw 'denied'
    desktopDrops.delete(path)
    return bytes.slice().buffer
  },
  'plugin:dialog|save': () => null,
  'plugin:dialog|ask': (a) => window.confirm(str(a, 'plugin:dialog|ask', 'message')),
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
  'plugin:autostart|is_enabled': () => readMockValue(MOCK_KEYS.autostart) === '1',
  'plugin:autostart|enable': () => {
    writeMockValue(MOCK_KEYS.autostart, '1')
    return null
  },
  'plugin:autostart|disable': () => {
    writeMockValue(MOCK_KEYS.autostart, '0')
    return null
  },
  'plugin:process|restart': () => {
    window.location.reload()
    return null
  },
  // The browser has no updater: every check finds nothing newer.
  'plugin:updater|check': () => null,
  'plugin:webview|set_webview_zoom': () => null,
  'plugin:window|set_theme': () => null,
  'plugin:window|theme': () => (window.matchMedia?.('(prefers-color-scheme: dark)').matches ? 'dark' : 'light'),
  'plugin:log|log': (a) => {
    console.info(`[native log] ${typeof a.location === 'string' ? a.location : ''} ${str(a, 'plugin:log|log', 'message')}`)
    return null
  },
} satisfies Partial<MockTable>

// What only the desktop program can do (the cloud proxy, the credential
// store, backups, the user's files, plugin packages, desktop notifications):
// answered as a name the program does not know. A handler in HANDLERS (or
// spread into it) replaces the stand-in.
const NATIVE_ONLY = inNativeOnly(
  'grant_dropped_paths', 'request_path_grant', 'open_granted_file', 'reveal_granted_file',
  'files_watch_set', 'files_watch_scan',
  'launch_get_start_hidden', 'launch_set_start_hidden', 'set_interface_language', 'telemetry_take_panic', 'send_notification',
  'audit_log_write', 'audit_log_query', 'audit_log_clear', 'db_snapshot', 'db_snapshot_list', 'db_snapshot_set_dir',
  'db_snapshot_restore', 'db_snapshot_delete', 'db_snapshot_cancel_restore', 'db_recovery_status',
  'db_recovery_restore', 'db_recovery_start_fresh', 'db_recovery_retry', 'keychain_unlock', 'read_external_sqlite',
  'api_request', 'keychain_set',
  'keychain_get', 'keychain_delete', 'list_path_grants', 'revoke_path_grant',
  'get_file_metadata', 'mime_for_paths', 'file_extract_text', 'get_plugins', 'seed_plugin_registry',
  'enable_plugin', 'disable_plugin', 'remove_plugin', 'remove_plugin_from_db', 'remove_plugin_with_data',
  'reload_plugin', 'inspect_plugin_zip', 'install_plugin_from_zip', 'read_plugin_bundle', 'validate_plugin_bundle',
  'check_plugin_update', 'update_plugin', 'rollback_plugin', 'fs_read_file', 'fs_read_dir', 'fs_write_file',
  'plugin_setting_get', 'plugin_setting_set', 'plugin:app|bundle_type', 'plugin:event|emit_to',
  'plugin:event|listen', 'plugin:event|unlisten', 'plugin:path|normalize', 'plugin:path|basename',
  'plugin:path|dirname', 'plugin:path|extname', 'plugin:path|is_absolute', 'plugin:fs|exists', 'plugin:fs|mkdir',
  'plugin:fs|remove', 'plugin:fs|read_dir', 'plugin:fs|read_text_file', 'plugin:fs|read_file',
  'plugin:fs|write_text_file', 'plugin:fs|write_file', 'plugin:dialog|confirm', 'plugin:dialog|message',
  'plugin:opener|reveal_item_in_dir', 'plugin:notification|permission_state', 'plugin:process|exit',
  'plugin:updater|download_and_install', 'test_smtp_connection', 'oauth_exchange_code', 'oauth_refresh_token',
  'oauth_fetch_user_info', 'oauth_revoke_token', 'oauth_disconnect',
)

const COMMANDS = { ...NATIVE_ONLY, ...HANDLERS } satisfies MockTable

/** The names the mock answers (the type check holds them to the command map's). */
export type MockCommandName = keyof typeof COMMANDS
export const MOCK_COMMAND_NAMES = Object.keys(COMMANDS) as MockCommandName[]

export interface MockOptions {
  sql?: SqlJsStatic
  store?: BlobStore
  /** The fold and the built-in plugins (without them: a plain lower-case fold and no built-ins). */
  world?: MockWorld
}

declare global {
  interface Window {
    /** A test's fast way to fill a plugin's database: one statement, one transaction, one save (a reload shows the rows). */
    __zelkMockSeed?: (pluginId: string, sql: string, params?: unknown[]) => Promise<number>
    /** While a test leaves a promise here, every plugin write waits for it: a save held on its way. */
    __zelkMockHoldWrites?: Promise<unknown>
  }
}

const desktopDrops = new Map<string, Uint8Array>()
/**
 * A test's stand-in for files dropped on the window from the desktop: the
 * paths (with bytes for those that can be read) announced as the shell does.
 */
function installDesktopDrop(): void {
  if (typeof window === 'undefined') return
  ;(window as { __zelkMockDesktopDrop?: unknown }).__zelkMockDesktopDrop = (files: Record<string, number[] | null>, position?: { x: number; y: number }) => {
    for (const [path, bytes] of Object.entries(files)) if (bytes) desktopDrops.set(path, new Uint8Array(bytes))
    deliver('drag-drop://drop', { paths: Object.keys(files), ...(position ? { position } : {}) })
  }
}

export async function createMockBackend(opts: MockOptions = {}): Promise<Backend> {
  const sql = opts.sql ?? (await initSqlJs({ locateFile: () => wasmUrl }))
  const dbs = new MockDatabases(sql, opts.store ?? indexedDbStore() ?? memoryStore(), opts.world)
  installDesktopDrop()
  if (typeof window !== 'undefined') window.__zelkMockSeed = (pluginId, sql, params) => dbs.seed(pluginId, sql, params)
  return {
    async invoke(cmd, args) {
      const h = Object.hasOwn(COMMANDS, cmd) ? (COMMANDS as Record<string, AnyHandler>)[cmd] : undefined
      if (!h) throw `Command ${cmd} not found`
      try {
        if (cmd === 'db_execute' && typeof window !== 'undefined' && window.__zelkMockHoldWrites) await window.__zelkMockHoldWrites
        return await h(args ?? {}, dbs)
      } catch (err) {
        throw errorText(err)
      }
    },
  }
}
