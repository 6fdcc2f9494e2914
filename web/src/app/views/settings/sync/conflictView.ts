// How a kept conflict reads in the system tab: the kind of item, its title,
// and the fields whose values differ between the local version and the one
// that won, named by their labels in the interface language, as plain text.
import type { MessageKey } from '@/i18n'

const KIND_KEYS: Record<string, MessageKey> = {
  notes: 'common.notes',
  notebooks: 'syncConflicts.notebooks',
  tasks: 'common.tasks',
  projects: 'syncConflicts.projects',
  contacts: 'syncConflicts.contact',
  contact_groups: 'syncConflicts.contactGroups',
  kanban_boards: 'syncConflicts.kanbanBoards',
  kanban_columns: 'syncConflicts.kanbanColumns',
  kanban_cards: 'syncConflicts.kanbanCards',
  journal_entries: 'common.journal',
  events: 'syncConflicts.events',
}

// The synced fields of the built-in features by their record names.
const FIELD_KEYS: Record<string, MessageKey> = {
  title: 'syncConflicts.fieldName.title',
  content: 'syncConflicts.fieldName.content',
  notebook_id: 'syncConflicts.fieldName.notebook_id',
  is_pinned: 'syncConflicts.fieldName.is_pinned',
  is_deleted: 'syncConflicts.fieldName.is_deleted',
  deleted_at: 'syncConflicts.fieldName.deleted_at',
  color: 'syncConflicts.fieldName.color',
  tags: 'syncConflicts.fieldName.tags',
  name: 'syncConflicts.fieldName.name',
  parent_id: 'syncConflicts.fieldName.parent_id',
  sort_order: 'syncConflicts.fieldName.sort_order',
  project_id: 'syncConflicts.fieldName.project_id',
  notes: 'syncConflicts.fieldName.notes',
  status: 'syncConflicts.fieldName.status',
  priority: 'syncConflicts.fieldName.priority',
  due_date: 'syncConflicts.fieldName.due_date',
  completed_at: 'syncConflicts.fieldName.completed_at',
  recurrence: 'syncConflicts.fieldName.recurrence',
  due_time: 'syncConflicts.fieldName.due_time',
  reminder_minutes: 'syncConflicts.fieldName.reminder_minutes',
  task_id: 'syncConflicts.fieldName.task_id',
  text: 'syncConflicts.fieldName.text',
  done: 'syncConflicts.fieldName.done',
  group_id: 'syncConflicts.fieldName.group_id',
  group_ids: 'syncConflicts.fieldName.group_ids',
  first_name: 'syncConflicts.fieldName.first_name',
  last_name: 'syncConflicts.fieldName.last_name',
  email: 'syncConflicts.fieldName.email',
  phone: 'syncConflicts.fieldName.phone',
  company: 'syncConflicts.fieldName.company',
  job_title: 'syncConflicts.fieldName.job_title',
  extra_fields: 'syncConflicts.fieldName.extra_fields',
  birthday: 'syncConflicts.fieldName.birthday',
  last_contacted_at: 'syncConflicts.fieldName.last_contacted_at',
  date: 'syncConflicts.fieldName.date',
  mood: 'syncConflicts.fieldName.mood',
  word_count: 'syncConflicts.fieldName.word_count',
  images: 'syncConflicts.fieldName.images',
  swimlane: 'syncConflicts.fieldName.swimlane',
  board_id: 'syncConflicts.fieldName.board_id',
  wip_limit: 'syncConflicts.fieldName.wip_limit',
  archived_at: 'syncConflicts.fieldName.archived_at',
  column_id: 'syncConflicts.fieldName.column_id',
  description: 'syncConflicts.fieldName.description',
  card_id: 'syncConflicts.fieldName.card_id',
  label_id: 'syncConflicts.fieldName.label_id',
  start_at: 'syncConflicts.fieldName.start_at',
  end_at: 'syncConflicts.fieldName.end_at',
  all_day: 'syncConflicts.fieldName.all_day',
  location: 'syncConflicts.fieldName.location',
  ical_uid: 'syncConflicts.fieldName.ical_uid',
  tz: 'syncConflicts.fieldName.tz',
  rrule: 'syncConflicts.fieldName.rrule',
  exdates: 'syncConflicts.fieldName.exdates',
  series_id: 'syncConflicts.fieldName.series_id',
  recurrence_id: 'syncConflicts.fieldName.recurrence_id',
  url: 'syncConflicts.fieldName.url',
  kind: 'syncConflicts.fieldName.kind',
  country: 'syncConflicts.fieldName.country',
  enabled: 'syncConflicts.fieldName.enabled',
  refresh_minutes: 'syncConflicts.fieldName.refresh_minutes',
}

/** A field's label: the catalogue's for a known one, else its record name (a plugin's own field). */
export function fieldLabel(field: string, translate: (key: MessageKey) => string): string {
  const key = Object.hasOwn(FIELD_KEYS, field) ? FIELD_KEYS[field] : undefined
  return key ? translate(key) : field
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
