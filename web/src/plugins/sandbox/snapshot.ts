// What a sandboxed plugin registered the last time it ran (its snapshot),
// the identity of the build it came from, whether the plugin may start on
// first use instead of at once, the search probe that keeps a sleeping
// plugin's search cheap, and the idle limit after which a running one is
// stopped again. Everything here is plain data over local storage; the host
// and the lazy start use it.
//
// The keys live outside every plugin's reach: a frame's storage writes land
// under "plugin." + id + ".__kv__.", so a plugin can never forge its own
// snapshot or probe state.
import { fnv1a32 } from '@/services/links/linkTypes'

export const SNAPSHOT_PREFIX = 'zelk:sandbox-snap:'
export const PROBE_PREFIX = 'zelk:sandbox-search:'
export const LIST_LIMIT = 32

export const snapshotKey = (id: string): string => SNAPSHOT_PREFIX + id
export const probeKey = (id: string): string => PROBE_PREFIX + id

export interface SnapSidebar {
  id: string
  label: string
  icon: string
  order?: number
}
export interface SnapSettings {
  id: string
  label: string
  icon: string
}
export interface SnapCommand {
  id: string
  label: string
  icon?: string
  shortcut?: string
}
export interface SnapLinkType {
  name: string
  label: string
  icon: string
}
export interface SnapSearch {
  label: string
  icon: string
}

export interface SandboxSnapshot {
  v: 1
  key: string
  savedAt: number
  sidebar: SnapSidebar[]
  settings: SnapSettings[]
  commands: SnapCommand[]
  linkTypes: SnapLinkType[]
  search: SnapSearch | null
  background: string[]
}

export interface BuildIdentity {
  version: string
  source: string
  permissions: readonly string[]
}

/** version | locale | FNV-1a of the code:its length | the sorted permissions. */
export function identityKey(build: BuildIdentity, locale: string): string {
  const permissions = [...build.permissions].sort().join(',')
  return `${build.version}|${locale}|${fnv1a32(build.source)}:${build.source.length}|${permissions}`
}

export const emptySnapshot = (key: string): SandboxSnapshot => ({
  v: 1,
  key,
  savedAt: 0,
  sidebar: [],
  settings: [],
  commands: [],
  linkTypes: [],
  search: null,
  background: [],
})

const list = <T>(v: unknown): T[] => (Array.isArray(v) ? (v.slice(0, LIST_LIMIT) as T[]) : [])

/**
 * The stored snapshot of a plugin, or null when there is none that counts
 * (not version 1, no text key, unreadable). A `background` that is not an
 * array reads as ["sync"], so a damaged record never starts lazily.
 */
export function readSnapshot(id: string, store: Storage = localStorage): SandboxSnapshot | null {
  let raw: unknown
  try {
    const text = store.getItem(snapshotKey(id))
    if (text === null) return null
    raw = JSON.parse(text)
  } catch {
    return null
  }
  if (typeof raw !== 'object' || raw === null) return null
  const o = raw as Record<string, unknown>
  if (o.v !== 1 || typeof o.key !== 'string') return null
  return {
    v: 1,
    key: o.key,
    savedAt: typeof o.savedAt === 'number' && Number.isFinite(o.savedAt) ? o.savedAt : 0,
    sidebar: list(o.sidebar),
    settings: list(o.settings),
    commands: list(o.commands),
    linkTypes: list(o.linkTypes),
    search: typeof o.search === 'object' && o.search !== null && !Array.isArray(o.search) ? (o.search as SnapSearch) : null,
    background: Array.isArray(o.background) ? o.background.filter((b): b is string => typeof b === 'string') : ['sync'],
  }
}

/** Saves a snapshot with `savedAt` = now; storage errors are ignored (the plugin then starts eagerly). */
export function saveSnapshot(id: string, snap: SandboxSnapshot, now: number, store: Storage = localStorage): void {
  snap.savedAt = now
  try {
    store.setItem(snapshotKey(id), JSON.stringify(snap))
  } catch {
    /* a full or refused store: the next start is eager */
  }
}

/** Forgets a plugin's snapshot and its search-probe state (a failed start, a removed plugin). */
export function forgetSandboxSnapshot(id: string, store: Storage = localStorage): void {
  try {
    store.removeItem(snapshotKey(id))
    store.removeItem(probeKey(id))
  } catch {
    /* nothing to forget */
  }
}

type ListName = 'sidebar' | 'settings' | 'commands' | 'linkTypes'
const MATCH: Record<ListName, string> = { sidebar: 'id', settings: 'id', commands: 'id', linkTypes: 'name' }

/**
 * Records one registration: an entry equal to the stored one (same JSON
 * text) changes nothing, a different one with the same id (name for link
 * types) replaces it, a new one is appended unless the list is full.
 * Answers whether the snapshot changed.
 */
export function recordEntry<L extends ListName>(snap: SandboxSnapshot, name: L, entry: SandboxSnapshot[L][number]): boolean {
  const items = snap[name] as unknown as Record<string, unknown>[]
  const field = MATCH[name]
  const e = entry as unknown as Record<string, unknown>
  const at = items.findIndex((x) => x[field] === e[field])
  if (at >= 0) {
    if (JSON.stringify(items[at]) === JSON.stringify(e)) return false
    items[at] = { ...e }
    return true
  }
  if (items.length >= LIST_LIMIT) return false
  items.push({ ...e })
  return true
}

export function recordSearch(snap: SandboxSnapshot, search: SnapSearch): boolean {
  if (snap.search && JSON.stringify(snap.search) === JSON.stringify(search)) return false
  snap.search = { ...search }
  return true
}

export function recordBackground(snap: SandboxSnapshot, reason: string): boolean {
  if (snap.background.includes(reason)) return false
  snap.background.push(reason)
  return true
}

export type LazyDecision = { lazy: true } | { lazy: false; reason: 'setting-off' | 'no-snapshot' | 'stale' | 'background' | 'nothing-to-show' }

/** Whether a plugin may wait for its first use, tested in this order. */
export function decideLazy(snap: SandboxSnapshot | null, key: string, lazyOn: boolean): LazyDecision {
  if (!lazyOn) return { lazy: false, reason: 'setting-off' }
  if (!snap) return { lazy: false, reason: 'no-snapshot' }
  if (snap.key !== key) return { lazy: false, reason: 'stale' }
  if (snap.background.length > 0) return { lazy: false, reason: 'background' }
  const shows = snap.sidebar.length + snap.settings.length + snap.commands.length + snap.linkTypes.length > 0 || snap.search !== null
  if (!shows) return { lazy: false, reason: 'nothing-to-show' }
  return { lazy: true }
}

/** "Start on demand": on unless stored as "false". */
export function lazyStartEnabled(store: Storage = localStorage): boolean {
  try {
    return store.getItem('plugin.lazy_start') !== 'false'
  } catch {
    return true
  }
}

const IDLE_CHOICES = new Set(['0', '5', '10', '30'])
export const SEARCH_ONLY_LIMIT_MS = 120_000

/**
 * How long a running plugin may sit idle before it is stopped, in ms; 0
 * means never. The stored minutes are one of 0, 5, 10, 30; anything else
 * counts as 10. A plugin woken only for a search gets at most two minutes.
 */
export function idleLimitMs(searchOnly: boolean, store: Storage = localStorage): number {
  let stored: string | null = null
  try {
    stored = store.getItem('plugin.idle_unload_min')
  } catch {
    /* the default */
  }
  const minutes = stored !== null && IDLE_CHOICES.has(stored) ? Number(stored) : 10
  const limit = minutes * 60_000
  if (limit === 0) return 0
  return searchOnly ? Math.min(SEARCH_ONLY_LIMIT_MS, limit) : limit
}

// ---- the search probe ------------------------------------------------------------------

export const PROBE_MISSES = 15
export const PROBE_WINDOW_MS = 86_400_000

interface ProbeState {
  key: string
  misses: number
  lastHitAt: number
  lastProbeAt: number
}

const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0)

function readProbe(id: string, key: string, store: Storage): ProbeState {
  const fresh: ProbeState = { key, misses: 0, lastHitAt: 0, lastProbeAt: 0 }
  try {
    const o = JSON.parse(store.getItem(probeKey(id)) ?? 'null') as Record<string, unknown> | null
    if (!o || typeof o !== 'object' || o.key !== key) return fresh
    return { key, misses: num(o.misses), lastHitAt: num(o.lastHitAt), lastProbeAt: num(o.lastProbeAt) }
  } catch {
    return fresh
  }
}

function writeProbe(id: string, state: ProbeState, store: Storage): void {
  try {
    store.setItem(probeKey(id), JSON.stringify(state))
  } catch {
    /* ignored: the probe then allows more */
  }
}

/** A query of at least two characters (trimmed): the only ones that may wake a plugin or be recorded. */
export const isSearchableQuery = (q: string): boolean => q.trim().length >= 2

/**
 * Whether a query may wake a sleeping plugin for its search: below 15
 * misses always; from then on at most once per 24 hours (allowing it
 * stores the time of the probe).
 */
export function probeAllows(id: string, key: string, q: string, now: number, store: Storage = localStorage): boolean {
  if (!isSearchableQuery(q)) return false
  const state = readProbe(id, key, store)
  if (state.misses < PROBE_MISSES) return true
  if (now - state.lastProbeAt < PROBE_WINDOW_MS) return false
  writeProbe(id, { ...state, lastProbeAt: now }, store)
  return true
}

/** After a woken plugin answered: a hit resets the misses, an empty answer adds one. */
export function probeRecord(id: string, key: string, results: number, now: number, store: Storage = localStorage): void {
  const state = readProbe(id, key, store)
  writeProbe(id, results > 0 ? { ...state, misses: 0, lastHitAt: now } : { ...state, misses: state.misses + 1 }, store)
}

// ---- own event names -------------------------------------------------------------------

const SHARED_PARTS = new Set([
  'zelk', 'app', 'update', 'plugin', 'sync', 'ui', 'settings', 'auth', 'links', 'link', 'search', 'today',
  'notes', 'tasks', 'kanban', 'files', 'contacts', 'calendar', 'journal',
])

/** An event of the plugin's own: named after its id, or after the id's last part unless that part is a shared word. */
export function isOwnEventName(id: string, name: string): boolean {
  if (name.startsWith(`${id}:`)) return true
  const last = id.slice(id.lastIndexOf('.') + 1)
  return last !== '' && !SHARED_PARTS.has(last) && name.startsWith(`${last}:`)
}
