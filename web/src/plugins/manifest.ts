// The plugin manifest (plugin.json): its fields with their defaults, the
// fifteen permission names, the settings-schema form shared by manifests and
// plugin definitions, and the reader that turns a parsed plugin.json into a
// manifest record or a clear error.
import { t, type MessageKey } from '@/i18n'
import { pluginIdProblem } from '@/native/pluginId'

export const PERMISSIONS = [
  'database:read',
  'database:write',
  'sync:register',
  'fs:read',
  'fs:write',
  'notifications',
  'search:register',
  'links',
  'email:send',
  'network',
  'keychain:read',
  'keychain:write',
  'oauth:read',
  'external-db:read',
  'notes:import',
] as const

export type Permission = (typeof PERMISSIONS)[number]

/** Catalogue key of each known permission's label. */
const PERMISSION_LABEL_KEYS: Record<Permission, MessageKey> = {
  'database:read': 'permissions.dbRead',
  'database:write': 'permissions.dbWrite',
  'sync:register': 'permissions.sync',
  'fs:read': 'permissions.fsRead',
  'fs:write': 'permissions.fsWrite',
  notifications: 'permissions.notify',
  'search:register': 'permissions.search',
  links: 'permissions.links',
  'email:send': 'permissions.email',
  network: 'permissions.network',
  'keychain:read': 'permissions.kcRead',
  'keychain:write': 'permissions.kcWrite',
  'oauth:read': 'permissions.oauth',
  'external-db:read': 'permissions.extDb',
  'notes:import': 'permissions.notesImport',
}

const SENSITIVE_PREFIXES = ['network', 'fs', 'keychain', 'sync', 'oauth']

export function isKnownPermission(name: string): name is Permission {
  return Object.hasOwn(PERMISSION_LABEL_KEYS, name)
}

/** The consent dialog flags these; an unknown name is never sensitive. */
export function isSensitivePermission(name: string): boolean {
  if (!isKnownPermission(name)) return false
  const lower = name.toLowerCase()
  return SENSITIVE_PREFIXES.some((p) => lower.startsWith(p))
}

/** The label of a known permission; any other name is shown as it is. */
export function permissionLabel(name: string): string {
  return isKnownPermission(name) ? t(PERMISSION_LABEL_KEYS[name]) : name
}

// ---- settings schema --------------------------------------------------------

export type SettingType = 'string' | 'number' | 'boolean'

export interface SettingSpec {
  type: SettingType
  default?: unknown
  label?: string
  enum?: string[]
  maxLength?: number
  min?: number
  max?: number
}

export type SettingsSchema = Record<string, SettingSpec>

// ---- manifest ----------------------------------------------------------------

export type PluginIconSpec =
  | string
  | { type: 'svg'; content: string }
  | { type: 'svg-file' | 'image'; path: string }
  | { type: 'url'; href: string }

export interface PluginDependency {
  id: string
  minVersion?: string
}

export interface PluginManifest {
  id: string
  name: string
  version: string
  minAppVersion?: string
  description: string
  i18n?: Record<string, { name?: string; description?: string }>
  author?: string
  icon: PluginIconSpec
  main?: string
  permissions: string[]
  permission_reasons: Record<string, string>
  settings?: SettingsSchema
  provides?: { sync_entities?: string[] }
  requires_plugins: PluginDependency[]
  publish: boolean
  route: string
  category: string
  sandbox: boolean
  content_rating?: string
  third_party_content: boolean
  publicKey?: string
}

export type ManifestResult = { ok: true; manifest: PluginManifest } | { ok: false; error: string }

const VERSION = /^\d+\.\d+\.\d+$/

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v)
const isStringArray = (v: unknown): v is string[] => Array.isArray(v) && v.every((x) => typeof x === 'string')

/** Checks one settings schema; answers the first fault or null. */
export function settingsSchemaError(schema: unknown): string | null {
  if (!isObject(schema)) return 'settings must be an object'
  for (const [key, spec] of Object.entries(schema)) {
    if (!isObject(spec)) return `setting "${key}" must be an object`
    const type = spec.type
    if (type !== 'string' && type !== 'number' && type !== 'boolean') return `setting "${key}" has an unknown type`
    if (spec.enum !== undefined && (type !== 'string' || !isStringArray(spec.enum))) return `setting "${key}": enum must list texts of a string setting`
    if (spec.maxLength !== undefined && (type !== 'string' || typeof spec.maxLength !== 'number' || !(spec.maxLength >= 0)))
      return `setting "${key}": maxLength must be a non-negative number of a string setting`
    for (const b of ['min', 'max'] as const) {
      if (spec[b] !== undefined && (type !== 'number' || typeof spec[b] !== 'number' || !Number.isFinite(spec[b])))
        return `setting "${key}": ${b} must be a finite number of a number setting`
    }
    if (spec.label !== undefined && typeof spec.label !== 'string') return `setting "${key}": label must be a text`
  }
  return null
}

function iconOf(v: unknown): PluginIconSpec | null {
  if (v === undefined) return ''
  if (typeof v === 'string') return v
  if (isObject(v)) {
    if (v.type === 'svg' && typeof v.content === 'string') return { type: 'svg', content: v.content }
    if ((v.type === 'svg-file' || v.type === 'image') && typeof v.path === 'string') return { type: v.type, path: v.path }
    if (v.type === 'url' && typeof v.href === 'string') return { type: 'url', href: v.href }
  }
  return null
}

/**
 * Reads a parsed plugin.json: checks each field's type, applies the defaults
 * (name = id, version "1.0.0", route "/plugin/" + id, publish true, …) and
 * answers the manifest or the first fault.
 */
export function readManifest(raw: unknown): ManifestResult {
  const bad = (error: string): ManifestResult => ({ ok: false, error })
  if (!isObject(raw)) return bad('manifest must be a JSON object')
  if (typeof raw.id !== 'string' || raw.id === '') return bad('manifest has no id')
  const id = raw.id
  const idErr = pluginIdProblem(id)
  if (idErr) return bad(idErr)

  const optText = (k: string): string | undefined | null => (raw[k] === undefined ? undefined : typeof raw[k] === 'string' ? raw[k] : null)
  for (const k of ['name', 'version', 'minAppVersion', 'description', 'author', 'main', 'route', 'category', 'content_rating', 'publicKey']) {
    if (optText(k) === null) return bad(`${k} must be a text`)
  }
  const version = (raw.version as string | undefined) ?? '1.0.0'
  if (!VERSION.test(version)) return bad(`version "${version}" must be major.minor.patch`)
  const route = (raw.route as string | undefined) ?? `/plugin/${id}`
  if (!route.startsWith('/')) return bad(`route "${route}" must begin with "/"`)

  const permissions = raw.permissions ?? []
  if (!isStringArray(permissions)) return bad('permissions must be an array of texts')
  // The same permission rule the program applies when it installs a package.
  // (`main` is not checked here: a built-in feature's names its source, which
  // the interface's build compiles in; an installed package's must be built
  // JavaScript, which the program checks at install.)
  const unknown = permissions.find((p) => !isKnownPermission(p))
  if (unknown !== undefined) return bad(`permissions: unknown permission "${unknown}" (known: ${PERMISSIONS.join(', ')})`)
  const reasons = raw.permission_reasons ?? {}
  if (!isObject(reasons) || !Object.values(reasons).every((v) => typeof v === 'string')) return bad('permission_reasons must map names to texts')
  if (raw.settings !== undefined) {
    const e = settingsSchemaError(raw.settings)
    if (e) return bad(e)
  }
  const icon = iconOf(raw.icon)
  if (icon === null) return bad('icon has an unknown form')
  for (const k of ['publish', 'sandbox', 'third_party_content']) {
    if (raw[k] !== undefined && typeof raw[k] !== 'boolean') return bad(`${k} must be true or false`)
  }
  const deps = raw.requires_plugins ?? []
  if (!Array.isArray(deps) || !deps.every((d) => isObject(d) && typeof d.id === 'string' && (d.minVersion === undefined || typeof d.minVersion === 'string')))
    return bad('requires_plugins must list {id, minVersion}')
  if (raw.provides !== undefined && (!isObject(raw.provides) || (raw.provides.sync_entities !== undefined && !isStringArray(raw.provides.sync_entities))))
    return bad('provides.sync_entities must be an array of texts')
  if (raw.i18n !== undefined && (!isObject(raw.i18n) || !Object.values(raw.i18n).every(isObject))) return bad('i18n must map locales to {name, description}')

  const manifest: PluginManifest = {
    id,
    name: (raw.name as string | undefined) ?? id,
    version,
    description: (raw.description as string | undefined) ?? '',
    icon,
    permissions: [...permissions],
    permission_reasons: { ...(reasons as Record<string, string>) },
    requires_plugins: (deps as PluginDependency[]).map((d) => ({ ...d })),
    publish: (raw.publish as boolean | undefined) ?? true,
    route,
    category: (raw.category as string | undefined) ?? '',
    sandbox: (raw.sandbox as boolean | undefined) ?? false,
    third_party_content: (raw.third_party_content as boolean | undefined) ?? false,
  }
  for (const k of ['minAppVersion', 'author', 'main', 'content_rating', 'publicKey'] as const) {
    if (typeof raw[k] === 'string') manifest[k] = raw[k]
  }
  if (raw.settings !== undefined) manifest.settings = raw.settings as SettingsSchema
  if (raw.provides !== undefined) manifest.provides = raw.provides
  if (raw.i18n !== undefined) manifest.i18n = raw.i18n as PluginManifest['i18n']
  return { ok: true, manifest }
}
