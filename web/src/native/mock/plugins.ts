// The mock's plugin-platform and neighbouring commands: the registry (pre-
// filled with the published built-ins, as a browser has no seeding step),
// plugin settings, the audit log, secrets (in memory only), each plugin's
// private folder, and the commands a browser cannot perform, answered as the
// program answers a refusal.
import type { Database } from 'sql.js'
import type { Args } from '../bridge'
import type { MockTable } from './types'
import type { AuditLogRow, PluginRegistryRow } from '../commands'
import { pluginIdProblem } from '../pluginId'
import { CORE_DB, type MockDatabases } from './sqlite'

const REGISTRY_SCHEMA = `
CREATE TABLE IF NOT EXISTS plugin_registry (
  id TEXT PRIMARY KEY, name TEXT NOT NULL, icon TEXT NOT NULL DEFAULT '🧩', description TEXT NOT NULL DEFAULT '',
  version TEXT NOT NULL, enabled INTEGER NOT NULL DEFAULT 1, installed_at TEXT NOT NULL DEFAULT (datetime('now')),
  source TEXT NOT NULL DEFAULT 'builtin');
CREATE TABLE IF NOT EXISTS plugin_settings (plugin_id TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY (plugin_id, key));
CREATE TABLE IF NOT EXISTS plugin_audit_log (id INTEGER PRIMARY KEY AUTOINCREMENT, plugin_id TEXT NOT NULL, action TEXT NOT NULL,
  resource TEXT, payload_hash TEXT, timestamp INTEGER NOT NULL, success INTEGER NOT NULL, error TEXT);`

export function need(a: Args, cmd: string, key: string): unknown {
  const v = a[key]
  if (v === undefined || v === null) throw `command ${cmd} missing required key ${key}`
  return v
}
export function text(a: Args, cmd: string, key: string): string {
  const v = need(a, cmd, key)
  if (typeof v !== 'string') throw `invalid args \`${key}\` for command \`${cmd}\`: invalid type: ${typeof v}, expected a string`
  return v
}
function optText(a: Args, cmd: string, key: string): string | null {
  return a[key] === undefined || a[key] === null ? null : text(a, cmd, key)
}
export function validId(a: Args, cmd: string, key = 'pluginId'): string {
  const id = text(a, cmd, key)
  const problem = pluginIdProblem(id)
  if (problem) throw problem
  return id
}

const prepared = new WeakSet<Database>()

export async function core(dbs: MockDatabases): Promise<Database> {
  const db = await dbs.open(CORE_DB)
  if (!prepared.has(db)) {
    db.exec(REGISTRY_SCHEMA)
    for (const m of dbs.world.builtins) {
      db.run("INSERT OR IGNORE INTO plugin_registry (id, name, icon, description, version, enabled, source) VALUES (?, ?, ?, ?, ?, 1, 'builtin')", [
        m.id,
        m.name,
        m.icon,
        m.description,
        m.version,
      ])
    }
    prepared.add(db)
  }
  return db
}

export function rows(db: Database, sql: string, params: (string | number | null)[] = []): Record<string, unknown>[] {
  const st = db.prepare(sql)
  try {
    st.bind(params)
    const out: Record<string, unknown>[] = []
    while (st.step()) out.push(st.getAsObject())
    return out
  } finally {
    st.free()
  }
}

export async function write(dbs: MockDatabases, sql: string, params: (string | number | null)[]): Promise<null> {
  const db = await core(dbs)
  db.run(sql, params)
  await dbs.persist(CORE_DB)
  return null
}

const TRAVERSAL = ['../', '..\\', '%2e%2e', '%252e', '..%2f', '..%5c']
const utf8 = new TextEncoder()

function checkSettingValue(value: string): void {
  if (utf8.encode(value).length > 4096) throw 'Setting value too large (max 4096 bytes)'
  if (value.includes('\0')) throw 'Setting value must not contain null bytes'
  const lower = value.toLowerCase()
  if (TRAVERSAL.some((p) => lower.includes(p))) throw 'Setting value contains disallowed path traversal pattern'
  if (lower.startsWith('file://') || lower.startsWith('file:\\')) throw 'Setting value must not contain file:// URIs'
}

/** A private-folder path: relative, without "..", "." first, or a drive. */
function privatePath(p: string): string {
  const stripped = p.replace(/\\/g, '/').replace(/^\/+/, '')
  if (stripped.includes('..') || /^[A-Za-z]:/.test(stripped) || stripped.startsWith('./')) throw `Path traversal not allowed: ${p}`
  return stripped.split('/').filter((s) => s !== '' && s !== '.').join('/')
}

const secrets = new Map<string, string>()
const files = new Map<string, Uint8Array>()

/** A granted-path command: a browser has no grants, so every path is refused as the program refuses it. */
const notGranted = (cmd: string) => (a: Args): never => {
  throw `path_not_granted:${text(a, cmd, 'path')}`
}

export const PLUGIN_COMMANDS = {
  async get_plugins(_a, d) {
    const db = await core(d)
    return rows(db, 'SELECT id, name, version, icon, description, enabled, installed_at FROM plugin_registry ORDER BY name').map(
      (r): PluginRegistryRow => ({
        id: String(r.id),
        name: String(r.name),
        version: String(r.version),
        icon: String(r.icon),
        description: String(r.description),
        enabled: r.enabled === 1,
        installed_at: String(r.installed_at),
        has_update: false,
        new_version: null,
      }),
    )
  },
  async seed_plugin_registry(a, d) {
    const list = need(a, 'seed_plugin_registry', 'plugins')
    if (!Array.isArray(list)) throw 'invalid args `plugins` for command `seed_plugin_registry`: expected a sequence'
    const db = await core(d)
    for (const p of list as Record<string, unknown>[]) {
      const f = ['id', 'name', 'icon', 'description', 'version'].map((k) => {
        if (typeof p[k] !== 'string') throw `invalid args \`plugins\` for command \`seed_plugin_registry\`: missing field \`${k}\``
        return p[k]
      })
      db.run(
        `INSERT INTO plugin_registry (id, name, icon, description, version, enabled, source) VALUES (?, ?, ?, ?, ?, 1, 'builtin')
         ON CONFLICT(id) DO UPDATE SET name = excluded.name, icon = excluded.icon, description = excluded.description, version = excluded.version
         WHERE source = 'builtin'`,
        f,
      )
      db.run('UPDATE plugin_registry SET enabled = 1 WHERE id = ?', [f[0]!])
    }
    await d.persist(CORE_DB)
    return null
  },
  enable_plugin: (a, d) => write(d, 'UPDATE plugin_registry SET enabled = 1 WHERE id = ?', [text(a, 'enable_plugin', 'id')]),
  disable_plugin: (a, d) => write(d, 'UPDATE plugin_registry SET enabled = 0 WHERE id = ?', [text(a, 'disable_plugin', 'id')]),
  remove_plugin: (a, d) => write(d, 'DELETE FROM plugin_registry WHERE id = ?', [text(a, 'remove_plugin', 'id')]),
  remove_plugin_from_db: (a, d) => write(d, 'DELETE FROM plugin_registry WHERE id = ?', [text(a, 'remove_plugin_from_db', 'id')]),
  validate_plugin_bundle: (a) => {
    validId(a, 'validate_plugin_bundle')
    throw 'Plugin packages are not available in the browser'
  },
  read_plugin_bundle: (a) => {
    validId(a, 'read_plugin_bundle')
    throw 'Plugin packages are not available in the browser'
  },
  async plugin_setting_get(a, d) {
    const id = validId(a, 'plugin_setting_get')
    const key = text(a, 'plugin_setting_get', 'key')
    const r = rows(await core(d), 'SELECT value FROM plugin_settings WHERE plugin_id = ? AND key = ?', [id, key])[0]
    return (r?.value as string | undefined) ?? null
  },
  async plugin_setting_set(a, d) {
    const id = text(a, 'plugin_setting_set', 'pluginId')
    const key = text(a, 'plugin_setting_set', 'key')
    const value = text(a, 'plugin_setting_set', 'value')
    const problem = pluginIdProblem(id)
    if (problem) throw problem
    if (key === '') throw 'Setting key must not be empty'
    if (utf8.encode(key).length > 256) throw 'Setting key too long (max 256 chars)'
    checkSettingValue(value)
    return write(d, 'INSERT OR REPLACE INTO plugin_settings (plugin_id, key, value) VALUES (?, ?, ?)', [id, key, value])
  },
  audit_log_write: (a, d) =>
    write(d, 'INSERT INTO plugin_audit_log (plugin_id, action, resource, payload_hash, timestamp, success, error) VALUES (?, ?, ?, ?, ?, ?, ?)', [
      text(a, 'audit_log_write', 'pluginId'),
      text(a, 'audit_log_write', 'action'),
      optText(a, 'audit_log_write', 'resource'),
      optText(a, 'audit_log_write', 'payloadHash'),
      Date.now(),
      need(a, 'audit_log_write', 'success') === true ? 1 : 0,
      optText(a, 'audit_log_write', 'error'),
    ]),
  /** As the program does: fewer than 7 days is refused, so the last week is always kept. */
  async audit_log_clear(a, d) {
    const days = need(a, 'audit_log_clear', 'days')
    if (typeof days !== 'number' || !Number.isInteger(days)) throw 'invalid args `days` for command `audit_log_clear`: expected an integer'
    if (days < 7) throw 'Phải giữ tối thiểu 7 ngày log kiểm toán'
    const db = await core(d)
    db.run('DELETE FROM plugin_audit_log WHERE timestamp < ?', [Date.now() - days * 86_400_000])
    const n = db.getRowsModified()
    await d.persist(CORE_DB)
    return n
  },
  async audit_log_query(a, d) {
    const limit = typeof a.limit === 'number' ? a.limit : 200
    const id = optText(a, 'audit_log_query', 'pluginId')
    const db = await core(d)
    const list = id
      ? rows(db, 'SELECT * FROM plugin_audit_log WHERE plugin_id = ? ORDER BY timestamp DESC, id DESC LIMIT ?', [id, limit])
      : rows(db, 'SELECT * FROM plugin_audit_log ORDER BY timestamp DESC, id DESC LIMIT ?', [limit])
    return list.map(
      (r): AuditLogRow => ({
        id: Number(r.id),
        plugin_id: String(r.plugin_id),
        action: String(r.action),
        resource: (r.resource as string | null) ?? null,
        timestamp: Number(r.timestamp),
        success: r.success === 1,
        error: (r.error as string | null) ?? null,
      }),
    )
  },
  keychain_set: (a) => {
    secrets.set(`${text(a, 'keychain_set', 'service')}\u0000${text(a, 'keychain_set', 'account')}`, text(a, 'keychain_set', 'secret'))
    return null
  },
  keychain_get: (a) => secrets.get(`${text(a, 'keychain_get', 'service')}\u0000${text(a, 'keychain_get', 'account')}`) ?? null,
  keychain_delete: (a) => {
    secrets.delete(`${text(a, 'keychain_delete', 'service')}\u0000${text(a, 'keychain_delete', 'account')}`)
    return null
  },
  fs_read_file: (a) => {
    const id = validId(a, 'fs_read_file')
    const p = privatePath(text(a, 'fs_read_file', 'path'))
    const bytes = files.get(`${id}/${p}`)
    if (!bytes) throw 'No such file or directory (os error 2)'
    return Array.from(bytes)
  },
  fs_write_file: (a) => {
    const id = validId(a, 'fs_write_file')
    const p = privatePath(text(a, 'fs_write_file', 'path'))
    const data = need(a, 'fs_write_file', 'data')
    if (!Array.isArray(data) || !data.every((b) => Number.isInteger(b) && b >= 0 && b <= 255))
      throw 'invalid args `data` for command `fs_write_file`: expected a sequence of u8'
    files.set(`${id}/${p}`, Uint8Array.from(data as number[]))
    return null
  },
  fs_read_dir: (a) => {
    const id = validId(a, 'fs_read_dir')
    const p = privatePath(text(a, 'fs_read_dir', 'path'))
    const prefix = p === '' ? `${id}/` : `${id}/${p}/`
    const names = new Set<string>()
    for (const k of files.keys()) if (k.startsWith(prefix)) names.add(k.slice(prefix.length).split('/')[0]!)
    return [...names].sort()
  },
  send_notification: (a) => {
    const p = need(a, 'send_notification', 'payload') as { title?: unknown; body?: unknown }
    if (typeof Notification !== 'undefined' && Notification.permission === 'granted') new Notification(typeof p.title === 'string' ? p.title : '', { body: typeof p.body === 'string' ? p.body : '' })
    return null
  },
  http_fetch: async (a) => {
    const url = text(a, 'http_fetch', 'url')
    if (!/^https?:\/\//i.test(url)) throw 'invalid_url'
    const res = await fetch(url, {
      method: text(a, 'http_fetch', 'method'),
      headers: (a.headers as Record<string, string> | null) ?? undefined,
      body: optText(a, 'http_fetch', 'body'),
    })
    const headers: Record<string, string> = {}
    res.headers.forEach((v, k) => (headers[k] = v))
    if (a.binary !== true) return { status: res.status, headers, body: await res.text() }
    let bytes = ''
    for (const b of new Uint8Array(await res.arrayBuffer())) bytes += String.fromCharCode(b)
    return { status: res.status, headers, body: btoa(bytes) }
  },
  send_email: () => {
    throw 'SMTP chưa được cấu hình. Vào Settings → Hệ thống → Email để cài đặt.'
  },
  read_external_sqlite: () => {
    throw 'External databases are not available in the browser'
  },
  // No native dialogs and no grants in a browser: a pick is cancelled, a request refused.
  pick_and_grant: () => [],
  request_plugin_path_grant: (a) => {
    validId(a, 'request_plugin_path_grant')
    text(a, 'request_plugin_path_grant', 'path')
    return false
  },
  list_granted_dir: notGranted('list_granted_dir'),
  read_native_file_preview: notGranted('read_native_file_preview'),
  write_granted_text_file: notGranted('write_granted_text_file'),
  mkdir_granted: notGranted('mkdir_granted'),
  archive_list: notGranted('archive_list'),
  archive_read_entry: notGranted('archive_read_entry'),
} satisfies Partial<MockTable>
