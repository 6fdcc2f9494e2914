// The links store: the entity links of every item, kept under the pseudo
// plugin id com.zelk.links and synchronised as "entity_links", plus the link
// picker's one pending request.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { invoke } from '@/native'
import type { JsonValue } from '@/native/commands'
import { LinkRepo, LINK_ENTITY, MIGRATION_HINTS_SQL, MIGRATION_SQL, endKey, type Hints, type LinkEntry, type RelinkMove } from '@/services/links/linkRepo'
import { getLinkType, type LinkEnd } from '@/services/links/linkTypes'
import { enqueueSync } from '@/services/sync/queue'
import { changedOrQueued, toSyncRecord, type SyncRecord } from '@/services/sync/records'

export const LINKS_PLUGIN_ID = 'com.zelk.links'

/** True until the table cannot be prepared. */
export const linksAvailable = ref(true)

const linksDb = {
  async query(sql: string, params: unknown[] = []): Promise<Record<string, unknown>[]> {
    const rows: unknown = await invoke('db_query', { pluginId: LINKS_PLUGIN_ID, sql, params: params as JsonValue[] })
    return Array.isArray(rows) ? (rows as Record<string, unknown>[]) : []
  },
  async execute(sql: string, params: unknown[] = []): Promise<unknown> {
    return invoke('db_execute', { pluginId: LINKS_PLUGIN_ID, sql, params: params as JsonValue[] })
  },
}

let prepared: Promise<LinkRepo> | null = null

/** The repository, its table prepared once; a failed preparation is tried again at the next use. */
export function linkRepo(): Promise<LinkRepo> {
  prepared ??= (async () => {
    try {
      await invoke('db_migrate', { pluginId: LINKS_PLUGIN_ID, sql: MIGRATION_SQL })
      await invoke('db_execute', { pluginId: LINKS_PLUGIN_ID, sql: MIGRATION_HINTS_SQL, params: [] }).catch(() => {})
      linksAvailable.value = true
      return new LinkRepo(linksDb, (id) => enqueueSync(LINK_ENTITY, id))
    } catch (err) {
      linksAvailable.value = false
      prepared = null
      throw err
    }
  })()
  return prepared
}

/** This device's sync id (empty when it cannot be read). */
export async function syncDeviceId(): Promise<string> {
  try {
    const v = await invoke('app_meta_get', { scope: 'sync', key: 'device_id' })
    return typeof v === 'string' ? v.slice(0, 64) : ''
  } catch {
    return ''
  }
}

/** Hints for the ends whose type keeps its items on this device. */
async function localHints(ends: LinkEnd[]): Promise<Hints | undefined> {
  const local = ends.filter((e) => getLinkType(e.type)?.localOnly)
  if (local.length === 0) return undefined
  const device = await syncDeviceId()
  if (device === '') return undefined
  const hints: Hints = {}
  for (const e of local) {
    try {
      const title = (await getLinkType(e.type)!.resolve([e.id]))[e.id]?.title?.trim()
      if (title) hints[endKey(e)] = { t: title, d: device }
    } catch {
      /* an end that cannot be resolved gets no hint */
    }
  }
  return hints
}

export const useLinksStore = defineStore('links', () => {
  const rev = ref(0)
  const bump = () => void rev.value++

  async function listFor(end: LinkEnd): Promise<LinkEntry[]> {
    try {
      return await (await linkRepo()).listFor(end)
    } catch {
      return []
    }
  }
  async function add(a: LinkEnd, b: LinkEnd): Promise<string | null> {
    const repo = await linkRepo()
    const id = await repo.add(a, b, await localHints([a, b]))
    bump()
    return id
  }
  async function remove(linkId: string): Promise<void> {
    await (await linkRepo()).remove(linkId)
    bump()
  }
  async function relink(type: string, oldId: string, newId: string): Promise<number> {
    const n = await (await linkRepo()).relink(type, oldId, newId)
    if (n > 0) bump()
    return n
  }
  async function relinkMoves(type: string, oldId: string, newId: string): Promise<RelinkMove[]> {
    const moves = await (await linkRepo()).relinkMoves(type, oldId, newId)
    if (moves.length > 0) bump()
    return moves
  }
  async function undoRelink(type: string, oldId: string, newId: string, moves: readonly RelinkMove[]): Promise<void> {
    if (moves.length === 0) return
    await (await linkRepo()).undoRelink(type, oldId, newId, moves)
    bump()
  }
  async function updateHint(type: string, id: string, title: string): Promise<void> {
    try {
      const n = await (await linkRepo()).updateHint({ type, id }, title, await syncDeviceId())
      if (n > 0) bump()
    } catch {
      /* hints are best effort */
    }
  }
  async function getSyncRecords(sinceMs = 0): Promise<SyncRecord[] | null> {
    let repo: LinkRepo
    try {
      repo = await linkRepo()
    } catch {
      return null
    }
    const cond = await changedOrQueued(LINK_ENTITY, sinceMs, { hasDeletedAt: true })
    const rows = await repo.rowsForSync(cond.sql, cond.params)
    return rows.map((r) => {
      const row = {
        id: r.id,
        a_type: r.a_type,
        a_id: r.a_id,
        b_type: r.b_type,
        b_id: r.b_id,
        created_at: r.created_at,
        updated_at: r.updated_at,
        deleted_at: r.deleted_at ?? null,
        hints: r.hints ?? null,
      }
      return toSyncRecord(LINK_ENTITY, String(r.id), row, r.updated_at as string, (r.deleted_at as string | null) ?? null)
    })
  }
  return { rev, bump, listFor, add, remove, relink, relinkMoves, undoRelink, updateHint, getSyncRecords }
})

// ---- the picker ---------------------------------------------------------------
// In its own module (the shell's picker reads it from the first screen on,
// without this store and its repository).
export { finishLinkPick, linkPickerState, requestLinkPick } from './linkPicker'
