// How tasks look: priority colours and choices, reminder choices and their
// texts, due times, and the project colours.
import { t, currentLanguage } from '@/i18n'
import type { MessageKey } from '@/i18n'
import type { TaskPriority } from './taskService'
import { formatClock, type TimeFormat } from '@/services/dates/timeFormat'

export const PRIORITY_CHOICES: readonly TaskPriority[] = ['none', 'low', 'medium', 'high']
export const PRIORITY_COLOR: Record<TaskPriority, string> = {
  none: 'var(--fg-soft)',
  low: 'var(--success)',
  medium: 'var(--warning)',
  high: 'var(--danger)',
}
export const PRIORITY_BORDER: Record<TaskPriority, string> = { ...PRIORITY_COLOR, none: 'var(--border)' }
export const priorityLabel = (p: TaskPriority): string => t(`priority.${p}` as MessageKey)

export const PROJECT_COLORS = ['#4f46e5', '#7c3aed', '#be185d', '#b45309', '#047857', '#2563eb', '#dc2626', '#0f766e'] as const
export function nextProjectColor(current: string): string {
  const i = (PROJECT_COLORS as readonly string[]).indexOf(current)
  return PROJECT_COLORS[i < 0 ? 0 : (i + 1) % PROJECT_COLORS.length]!
}

/** Reminder choices in order: at the due time (null), minutes before, no reminder (-1). */
export const REMINDER_CHOICES: readonly (number | null)[] = [null, 5, 15, 30, 60, 120, 1440, -1]
export function reminderLabel(minutes: number | null): string {
  if (minutes === null) return t('tasks.remind.atTime')
  if (minutes < 0) return t('tasks.remind.off')
  if (minutes >= 1440) return t('tasks.remind.day')
  if (minutes >= 60) return t('tasks.remind.hours', { n: minutes / 60 })
  return t('tasks.remind.minutes', { n: minutes })
}

export const VALID_TIME = /^([01]\d|2[0-3]):[0-5]\d$/

/** A due time "HH:MM" in the calendar's time format ("12", "24" or "auto": 12-hour for English). */
export const formatDueTime = (hhmm: string, format: TimeFormat): string => formatClock(hhmm, format, currentLanguage.value)
