// How a kept conflict reads in the system tab: the kind of item, its title,
// and the fields whose values differ between the local version and the one
// that won, as plain text.
import type { MessageKey } from '@/i18n'

const KIND_KEYS: Record<string, MessageKey> = {
  notes: 'common.notes',
  notebooks: 'scc.notebooks',
  tasks: 'common.tasks',
  projects: 'scc.projects',
  contacts: 'scc.contact',
  contact_groups: 'scc.contactGroups',
  kanban_boards: 'scc.kanbanBoards',
  kanban_columns: 'scc.kanbanColumns',
  kanban_cards: 'scc.kanbanCards',
  journal_entries: 'common.journal',
  events: 'scc.events',
}

/** The catalogue key of an entity type's name, or null: the type is shown as it is. */
export function kindKey(entityType: string): MessageKey | null {
  return KIND_KEYS[entityType] ?? null
}

export function parseObject(text: string | null): Record<string, unknown> | null {
  if (text === null) return null
  try {
    const v: unknown = JSON.parse(text)
    return v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null
  } catch {
    return null
  }
}

const textOf = (v: unknown): string => (typeof v === 'string' ? v.trim() : '')

/** The title of a payload: title, name, last and first name, date; '' when none. */
export function conflictTitle(payload: Record<string, unknown> | null): string {
  if (!payload) return ''
  const title = textOf(payload.title) || textOf(payload.name)
  if (title) return title
  const person = [textOf(payload.last_name), textOf(payload.first_name)].filter(Boolean).join(' ')
  return person || textOf(payload.date)
}

const SKIPPED = new Set(['id', 'created_at', 'updated_at', '__sync_resolved'])
const MAX_SHOWN = 400

/** A value as text: "—" when empty, markup stripped and white space collapsed, others as JSON, cut at 400. */
export function shownValue(v: unknown): string {
  if (v === null || v === undefined || v === '') return '—'
  const text = typeof v === 'string' ? v.replace(/<[^>]*>/g, ' ').replace(/\s+/g, ' ').trim() : JSON.stringify(v)
  if (text === '') return '—'
  return text.length > MAX_SHOWN ? `${text.slice(0, MAX_SHOWN)}…` : text
}

export interface FieldDiff {
  field: string
  mine: string
  current: string
}

/** The fields (all keys of both but the bookkeeping ones) whose JSON values differ. */
export function diffFields(mine: Record<string, unknown>, current: Record<string, unknown>): FieldDiff[] {
  const keys = [...new Set([...Object.keys(mine), ...Object.keys(current)])].filter((k) => !SKIPPED.has(k)).sort()
  return keys
    .filter((k) => JSON.stringify(mine[k] ?? null) !== JSON.stringify(current[k] ?? null))
    .map((k) => ({ field: k, mine: shownValue(mine[k]), current: shownValue(current[k]) }))
}
