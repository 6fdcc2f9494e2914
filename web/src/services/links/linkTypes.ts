// The shared registry of link types: each feature (or plugin) says how to
// find its items by id, search them and open one; the link list and the
// picker work only through these entries.
import { reactive, type Component } from 'vue'

export interface LinkEnd {
  type: string
  id: string
}

export interface ResolvedItem {
  title: string
  subtitle?: string
  trashed?: boolean
}

export interface LinkSearchHit {
  id: string
  title: string
  subtitle?: string
}

export interface LinkType {
  type: string
  label: string
  icon?: string | Component
  order?: number
  /** Items that never leave their device (hints name them elsewhere). */
  localOnly?: boolean
  /** The plugin id, for types registered through a plugin context. */
  owner?: string
  resolve: (ids: string[]) => Promise<Record<string, ResolvedItem>>
  search: (query: string, limit: number) => Promise<LinkSearchHit[]>
  open: (id: string) => void | Promise<void>
}

export const linkTypes = reactive(new Map<string, LinkType>())

/** Registers (or replaces) a type; answers the function that removes this same entry again. */
export function registerLinkType(entry: LinkType): () => void {
  linkTypes.set(entry.type, entry)
  return () => {
    if (linkTypes.get(entry.type)?.resolve === entry.resolve) linkTypes.delete(entry.type)
  }
}

export function unregisterLinkTypesOf(pluginId: string): void {
  for (const [type, e] of [...linkTypes.entries()]) if (e.owner === pluginId) linkTypes.delete(type)
}

export function getLinkType(type: string): LinkType | undefined {
  return linkTypes.get(type)
}

export function listLinkTypes(): LinkType[] {
  return [...linkTypes.values()].sort((a, b) => (a.order ?? 99) - (b.order ?? 99))
}

/** A LIKE pattern that matches the text literally anywhere (use with ESCAPE '\'). */
export function likePattern(text: string): string {
  return `%${text.trim().slice(0, 100).replace(/[\\%_]/g, (c) => `\\${c}`)}%`
}

/** What a picker's search needs of its feature's database: the full-text search with marks folded. */
export interface FoldedSearchDb {
  ftsSearch(table: string, ftsFields: string[], returnFields: string[], query: string, options?: { filter?: Record<string, unknown> | null; limit?: number }): Promise<Record<string, unknown>[]>
}

/** How many rows the folded search offers a picker's query to choose from. */
export const PICKER_FOLDED_MAX = 200

/**
 * The condition of a link picker's search: the text anywhere in one of the
 * columns (LIKE, as typed), or the row among those the full-text index finds
 * with the marks folded, as the global search does ("bao cao" finds "Báo
 * cáo"). `fts` names the table and fields of the feature's own search index
 * (the same fields, so the index is shared) and its filter; `id` the id
 * column in the caller's statement. A failed index search leaves the LIKE.
 * A query holding "%" or "_" is matched by the LIKE alone: those characters
 * count as themselves there, while the index drops them and would find
 * "500" for "50%".
 */
export async function pickerMatch(
  db: FoldedSearchDb,
  query: string,
  opts: { fts: { table: string; fields: string[]; filter: Record<string, unknown> }; like: string[]; id: string },
): Promise<{ sql: string; params: unknown[] }> {
  let ids: string[] = []
  if (!/[%_]/.test(query)) {
    try {
      const rows = await db.ftsSearch(opts.fts.table, opts.fts.fields, ['id'], query, { filter: opts.fts.filter, limit: PICKER_FOLDED_MAX })
      ids = rows.map((r) => String(r.id))
    } catch {
      /* the LIKE alone */
    }
  }
  const pattern = likePattern(query)
  const parts = opts.like.map((c) => `${c} LIKE ? ESCAPE '\\'`)
  if (ids.length > 0) parts.push(`${opts.id} IN (${ids.map(() => '?').join(', ')})`)
  return { sql: `(${parts.join(' OR ')})`, params: [...opts.like.map(() => pattern), ...ids] }
}

/** FNV-1a 32-bit over UTF-16 code units, as 8 lower-case hex digits. */
export function fnv1a32(text: string): string {
  let h = 2166136261
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i)
    h = Math.imul(h, 16777619) >>> 0
  }
  return h.toString(16).padStart(8, '0')
}

export const PLUGIN_LINK_NAME = /^[a-z][a-z0-9_]{0,21}$/

/** The full type name of a plugin's own link type: "p" + hash of the id + "_" + name. */
export const pluginLinkTypeName = (pluginId: string, name: string): string => `p${fnv1a32(pluginId)}_${name}`
