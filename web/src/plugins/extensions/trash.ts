// The trash's sources: each feature with soft-deleted items registers one
// (through its plugin context) that names itself, and opens, on first need,
// the list of its trashed items with the restore and purge of one item.
import type { Component } from 'vue'
import type { MessageKey } from '@/i18n'
import { contributions } from './owned'

/** One trashed item as its feature shows it. */
export interface TrashItem {
  id: string
  /** The title shown (the feature's own word for an empty one). */
  title: string
  deletedAt: string | null
  /** What the row's meta line shows before and after "Deleted <date>". */
  before?: string | null
  after?: string | null
}

export interface TrashList {
  /** Whether the feature's service is there, so its items can be read. */
  ready(): boolean
  load(): Promise<void>
  items(): TrashItem[]
  restore(id: string): Promise<void>
  purge(id: string): Promise<void>
}

export interface TrashSource {
  /** The source in the trash's filter (`/trash?filter=<id>`) and in its row keys. */
  id: string
  label: MessageKey
  icon: Component
  order: number
  /** The feature's trashed items, loading its store on first need. */
  open(): Promise<TrashList>
}

export const trashSources = contributions<TrashSource>((s) => s.id)
