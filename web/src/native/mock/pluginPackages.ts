// The mock's plugin packages. A browser has no files to pick, so the packages
// a test offers are described in local storage (path → package), and the open
// dialog answers the path stored for it. Installing one keeps its bundle in
// the mock's core database and writes its registry row disabled, as the
// program does; the bundle commands then answer for it.
import type { Database } from 'sql.js'
import type { MockTable } from './types'
import type { PluginBundle, PluginInfo } from '../commands'
import { MOCK_KEYS, readMockValue } from './keys'
import { pluginIdProblem } from '../pluginId'
import { CORE_DB } from './sqlite'
import { core, rows, text, validId, write } from './plugins'

/** A package as a test describes it. */
export interface MockPackage {
  id: string
  name: string
  version: string
  icon?: string
  description?: string
  permissions?: string[]
  sandbox?: boolean
  signatureStatus?: PluginBundle['signatureStatus']
  source?: string
  permissionReasons?: Record<string, string>
  settings?: Record<string, unknown>
  requiresPlugins?: { id: string; minVersion?: string }[]
}

const PACKAGES_SCHEMA = 'CREATE TABLE IF NOT EXISTS mock_plugin_packages (id TEXT PRIMARY KEY, package TEXT NOT NULL)'
/** Built-ins whose data the program never deletes. */
const KEEP_DATA = new Set(['com.zelk.journal', 'com.zelk.calendar', 'com.zelk.contacts'])

function shelf(): Record<string, MockPackage> {
  try {
    const v: unknown = JSON.parse(readMockValue(MOCK_KEYS.pluginPackages) ?? '{}')
    return typeof v === 'object' && v !== null ? (v as Record<string, MockPackage>) : {}
  } catch {
    return {}
  }
}

async function packages(db: Promise<Database>): Promise<Database> {
  const d = await db
  d.run(PACKAGES_SCHEMA)
  return d
}

async function installed(dbs: Parameters<typeof core>[0], id: string): Promise<MockPackage | null> {
  const r = rows(await packages(core(dbs)), 'SELECT package FROM mock_plugin_packages WHERE id = ?', [id])[0]
  return r ? (JSON.parse(String(r.package)) as MockPackage) : null
}

const NO_PACKAGES = 'Plugin packages are not available in the browser'

export const PACKAGE_COMMANDS = {
  'plugin:dialog|open': () => readMockValue(MOCK_KEYS.openDialog),
  async install_plugin_from_zip(a, d) {
    const path = text(a, 'install_plugin_from_zip', 'zipPath')
    const pkg = Object.hasOwn(shelf(), path) ? shelf()[path]! : null
    if (!pkg) throw 'No such file or directory (os error 2)'
    const problem = pluginIdProblem(pkg.id)
    if (problem) throw problem
    const db = await packages(core(d))
    db.run('INSERT OR REPLACE INTO mock_plugin_packages (id, package) VALUES (?, ?)', [pkg.id, JSON.stringify(pkg)])
    const info: PluginInfo = {
      id: pkg.id,
      name: pkg.name,
      version: pkg.version,
      icon: pkg.icon ?? '🧩',
      description: pkg.description ?? '',
      enabled: false,
      hasUpdate: false,
    }
    db.run(
      `INSERT INTO plugin_registry (id, name, icon, description, version, enabled, source) VALUES (?, ?, ?, ?, ?, 0, 'zip')
       ON CONFLICT(id) DO UPDATE SET name = excluded.name, icon = excluded.icon, description = excluded.description,
       version = excluded.version, enabled = 0`,
      [info.id, info.name, info.icon, info.description, info.version],
    )
    await d.persist(CORE_DB)
    return info
  },
  async read_plugin_bundle(a, d) {
    const pkg = await installed(d, validId(a, 'read_plugin_bundle'))
    if (!pkg) throw NO_PACKAGES
    return {
      source: pkg.source ?? '',
      signatureStatus: pkg.signatureStatus ?? 'unsigned',
      permissions: pkg.permissions ?? [],
      version: pkg.version,
      contentRating: null,
      thirdPartyContent: false,
      sandbox: pkg.sandbox ?? false,
      permissionReasons: pkg.permissionReasons ?? {},
      settings: pkg.settings ?? null,
      requiresPlugins: pkg.requiresPlugins ?? [],
    }
  },
  async validate_plugin_bundle(a, d) {
    if (!(await installed(d, validId(a, 'validate_plugin_bundle')))) throw NO_PACKAGES
    return true
  },
  async remove_plugin_with_data(a, d) {
    const id = text(a, 'remove_plugin_with_data', 'id')
    if (KEEP_DATA.has(id)) throw 'Không thể xoá dữ liệu của plugin có sẵn'
    const problem = pluginIdProblem(id)
    if (problem) throw problem
    const db = await core(d)
    if (rows(db, 'SELECT id FROM plugin_registry WHERE id = ?', [id]).length === 0) throw 'Plugin chưa cài — không xoá dữ liệu'
    // Each plugin's tables live in a mock database of its own.
    const own = await d.open(id)
    for (const r of rows(own, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'")) own.run(`DROP TABLE IF EXISTS "${String(r.name).replace(/"/g, '""')}"`)
    await d.persist(id)
    db.run('DELETE FROM plugin_settings WHERE plugin_id = ?', [id])
    return write(d, 'DELETE FROM plugin_registry WHERE id = ?', [id])
  },
  reload_plugin: (a) => {
    text(a, 'reload_plugin', 'id')
    return null
  },
  // A browser has no development update list.
  check_plugin_update: (a) => {
    validId(a, 'check_plugin_update')
    return null
  },
} satisfies Partial<MockTable>
