// The built-in manifests compiled into the interface, keyed by their path
// ("/src/plugins-builtin/<folder>/plugin.json"), and what the loader derives
// from them: the published list, the seven ids, the route map, the folder of
// each id and the English overlay of names and descriptions.
import { readManifest, type PluginManifest } from './manifest'

const RAW = import.meta.glob<unknown>('/src/plugins-builtin/*/plugin.json', { eager: true, import: 'default' })

export interface BuiltinTable {
  /** Every readable built-in manifest, published or not. */
  all: PluginManifest[]
  /** Manifests whose `publish` is not false. */
  published: PluginManifest[]
  /** Manifest id → its folder under plugins-builtin. */
  folderOf: Map<string, string>
  /** Route (or "/plugin/" + id) → id, for published manifests only. */
  routeMap: Map<string, string>
  /** id → the `en` entry of `i18n`. */
  englishOverlay: Map<string, { name?: string; description?: string }>
}

/** Builds the table from manifest texts keyed by path; unreadable manifests are left out with a warning. */
export function buildBuiltinTable(raw: Record<string, unknown>): BuiltinTable {
  const table: BuiltinTable = { all: [], published: [], folderOf: new Map(), routeMap: new Map(), englishOverlay: new Map() }
  for (const path of Object.keys(raw).sort()) {
    const folder = /\/plugins-builtin\/([^/]+)\/plugin\.json$/.exec(path)?.[1]
    if (!folder) continue
    const r = readManifest(raw[path])
    if (!r.ok) {
      console.warn(`[PluginLoader] built-in manifest ${path} ignored: ${r.error}`)
      continue
    }
    const m = r.manifest
    table.all.push(m)
    table.folderOf.set(m.id, folder)
    const en = m.i18n?.en
    if (en) table.englishOverlay.set(m.id, en)
    if (!m.publish) continue
    table.published.push(m)
    table.routeMap.set(m.route, m.id)
  }
  return table
}

export const builtinTable = buildBuiltinTable(RAW)

/** The published built-in manifests. */
export const pluginRegistry: readonly PluginManifest[] = builtinTable.published

/** The ids of the seven built-in features. */
export const REAL_BUILTIN_IDS: ReadonlySet<string> = new Set([
  'com.zelk.notes',
  'com.zelk.tasks',
  'com.zelk.calendar',
  'com.zelk.kanban',
  'com.zelk.contacts',
  'com.zelk.journal',
  'com.zelk.files',
])

export function builtinManifest(id: string): PluginManifest | undefined {
  return builtinTable.all.find((m) => m.id === id)
}
