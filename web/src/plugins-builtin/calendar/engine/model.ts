// The event record as the calendar reads it from `calendar_events`, the
// occurrence record the expansion produces, and the palette.
import { plainText } from '@/services/text'

export const EVENT_COLORS = ['#4f46e5', '#7c3aed', '#be185d', '#b45309', '#047857', '#2563eb', '#dc2626', '#0f766e'] as const
export const LEGACY_DEFAULT_COLOR = '#6366f1'

/** A stored colour for comparing and selecting: the legacy default and an empty value read as the first palette colour. */
export const normalizeColor = (c: string | null | undefined): string => (!c || c.toLowerCase() === LEGACY_DEFAULT_COLOR ? EVENT_COLORS[0] : c)

export interface CalendarEvent {
  id: string
  taskId: string | null
  title: string
  description: string
  startAt: string
  endAt: string
  allDay: number
  color: string
  location: string
  icalUid: string | null
  tz: string | null
  rrule: string | null
  exdates: string | null
  seriesId: string | null
  recurrenceId: string | null
  reminderMinutes: number | null
  isDeleted: boolean
  deletedAt: string | null
  createdAt: string
  updatedAt: string
}

export interface Occurrence extends CalendarEvent {
  key: string
  masterId: string
  eventId: string
  originalStart: string
  isOverride: boolean
  recurring: boolean
  external?: boolean
  sourceId?: string
}

const text = (v: unknown): string => plainText(v)
const textOrNull = (v: unknown): string | null => {
  const s = text(v)
  return s === '' ? null : s
}

function intOrNull(v: unknown): number | null {
  if (v === null || v === undefined || v === '') return null
  const n = typeof v === 'number' ? v : Number(v)
  return Number.isFinite(n) ? Math.trunc(n) : null
}

/** A `calendar_events` row (snake_case) as the event record. */
export function mapEvent(row: Record<string, unknown>): CalendarEvent {
  return {
    id: text(row.id),
    taskId: textOrNull(row.task_id),
    title: text(row.title),
    description: text(row.description),
    startAt: text(row.start_at),
    endAt: text(row.end_at),
    allDay: Number(row.all_day) === 1 ? 1 : 0,
    color: text(row.color) || EVENT_COLORS[0],
    location: text(row.location),
    icalUid: textOrNull(row.ical_uid),
    tz: textOrNull(row.tz),
    rrule: textOrNull(row.rrule),
    exdates: textOrNull(row.exdates),
    seriesId: textOrNull(row.series_id),
    recurrenceId: textOrNull(row.recurrence_id),
    reminderMinutes: intOrNull(row.reminder_minutes),
    isDeleted: Number(row.is_deleted) === 1,
    deletedAt: textOrNull(row.deleted_at),
    createdAt: text(row.created_at),
    updatedAt: text(row.updated_at),
  }
}

/** The parsed `exdates` JSON list (entries kept as text); a broken value is an empty list. */
export function parseExdates(v: string | null | undefined): string[] {
  if (!v) return []
  try {
    const list: unknown = JSON.parse(v)
    return Array.isArray(list) ? list.filter((x): x is string => typeof x === 'string') : []
  } catch {
    return []
  }
}
