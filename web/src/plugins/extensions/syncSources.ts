// The sync engine's sources: each synced feature registers one (through its
// plugin context) that loads, on first need, its store with the rows changed
// since a time. The features that sync say so in their manifest
// (`provides.sync_entities`, the entity types they send), so a run knows
// which sources are still to come while features start.
import type { SyncRecord, SyncSourceStore } from '@/services/sync/records'
import { builtinTable } from '../builtinManifests'
import { contributions } from './owned'

export interface SyncSource {
  /** Place in the order the engine gathers and pushes: notes 10, tasks 20, contacts 30, kanban 40, journal 50, calendar 60. */
  order: number
  /** The feature's store with its changed rows, loading it on first need. */
  load(): Promise<SyncSourceStore>
  /** Entity types whose queue the source keeps itself: the engine tells it what of them went out instead of dequeuing. */
  ownQueue?: readonly string[]
  /** After a push: the records of its own queue's types that went out, and when the push began. */
  afterPush?(done: SyncRecord[], pushStart: number): Promise<void>
}

export interface SyncSourceEntry extends SyncSource {
  pluginId: string
}

export const syncSources = contributions<SyncSourceEntry>((s) => s.pluginId)

/** The built-in features whose manifest says they sync. */
export function syncingFeatures(): string[] {
  return builtinTable.all.filter((m) => (m.provides?.sync_entities?.length ?? 0) > 0).map((m) => m.id)
}
