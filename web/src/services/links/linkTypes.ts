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
