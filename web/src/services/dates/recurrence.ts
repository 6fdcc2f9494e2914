// The recurrence rule of tasks: reading and writing its JSON text, the next
// due date, the presets of the repeat choice and the rule's label.
import { t } from '@/i18n'
import { DATE_KEY, addDays, daysInMonth, keyOf, keyParts, mondayOf, todayKey, weekdayOf, type DateKey } from './dateKeys'

export type Frequency = 'daily' | 'weekly' | 'monthly' | 'yearly'
export interface RecurrenceRule {
  f: Frequency
  n: number
  /** Weekly only: weekdays 0 (Sunday) … 6, distinct, ascending. */
  wd?: number[]
  /** Monthly and yearly only: day of month 1–31. */
  d?: number
}

export type RecurrencePreset = 'none' | 'daily' | 'weekdays' | 'weekly' | 'monthly' | 'yearly' | 'custom'
export const RECURRENCE_PRESETS: readonly RecurrencePreset[] = ['none', 'daily', 'weekdays', 'weekly', 'monthly', 'yearly', 'custom']

const FREQUENCIES: readonly string[] = ['daily', 'weekly', 'monthly', 'yearly']
const WEEKDAYS_MON_FRI = [1, 2, 3, 4, 5]
const isInt = (v: unknown, lo: number, hi: number): v is number => typeof v === 'number' && Number.isInteger(v) && v >= lo && v <= hi

/** The rule of a stored text, or null when the text is not a valid rule. */
export function parseRecurrence(text: string | null | undefined): RecurrenceRule | null {
  if (!text) return null
  let v: unknown
  try {
    v = JSON.parse(text)
  } catch {
    return null
  }
  if (typeof v !== 'object' || v === null || Array.isArray(v)) return null
  const o = v as Record<string, unknown>
  if (typeof o.f !== 'string' || !FREQUENCIES.includes(o.f)) return null
  const f = o.f as Frequency
  const n = o.n === undefined ? 1 : o.n
  if (!isInt(n, 1, 999)) return null
  const rule: RecurrenceRule = { f, n }
  if (f === 'weekly' && o.wd !== undefined) {
    if (!Array.isArray(o.wd)) return null
    const days = [...new Set(o.wd as unknown[])]
    if (days.length === 0 || !days.every((d) => isInt(d, 0, 6))) return null
    rule.wd = days.sort((a, b) => a - b)
  }
  if ((f === 'monthly' || f === 'yearly') && o.d !== undefined) {
    if (!isInt(o.d, 1, 31)) return null
    rule.d = o.d
  }
  return rule
}

/** The JSON text of a rule (keys f, n, wd, d; n only above 1), or null for no rule. */
export function serializeRecurrence(rule: RecurrenceRule | null | undefined): string | null {
  if (!rule) return null
  const out: Record<string, unknown> = { f: rule.f }
  if (rule.n > 1) out.n = rule.n
  if (rule.f === 'weekly' && rule.wd && rule.wd.length > 0) out.wd = [...new Set(rule.wd)].sort((a, b) => a - b)
  if ((rule.f === 'monthly' || rule.f === 'yearly') && rule.d !== undefined) out.d = rule.d
  return JSON.stringify(out)
}

/** Monday-first index of a Sunday-first weekday. */
const mondayFirst = (wd: number) => (wd + 6) % 7

function stepMonths(key: DateKey, months: number, anchor: number): DateKey {
  const [y, m] = keyParts(key)
  const idx = y * 12 + (m - 1) + months
  const ny = Math.floor(idx / 12)
  const nm = idx - ny * 12 + 1
  return keyOf(ny, nm, Math.min(anchor, daysInMonth(ny, nm)))
}

function step(key: DateKey, rule: RecurrenceRule, anchor: number): DateKey {
  switch (rule.f) {
    case 'daily':
      return addDays(key, rule.n)
    case 'monthly':
      return stepMonths(key, rule.n, anchor)
    case 'yearly':
      return stepMonths(key, 12 * rule.n, anchor)
    case 'weekly': {
      if (!rule.wd || rule.wd.length === 0) return addDays(key, 7 * rule.n)
      const here = mondayFirst(weekdayOf(key))
      const listed = rule.wd.map(mondayFirst).sort((a, b) => a - b)
      const later = listed.find((w) => w > here)
      if (later !== undefined) return addDays(key, later - here)
      return addDays(mondayOf(key), 7 * rule.n + listed[0]!)
    }
  }
}

export const MAX_RECURRENCE_STEPS = 100_000

/** The next due date after a due date (or today when it has none), never earlier than today. */
export function nextDueDate(dueDate: string | null | undefined, rule: RecurrenceRule, today: DateKey = todayKey()): DateKey {
  const base = dueDate && DATE_KEY.test(dueDate) ? dueDate.slice(0, 10) : today
  const [y, m, day] = keyParts(base)
  const anchor = rule.d !== undefined && rule.d > day && day === daysInMonth(y, m) ? rule.d : day
  let key = step(base, rule, anchor)
  for (let i = 1; key < today && i < MAX_RECURRENCE_STEPS; i++) key = step(key, rule, anchor)
  return key
}

const baseOf = (dueDate: string | null | undefined, today: DateKey) => (dueDate && DATE_KEY.test(dueDate) ? dueDate.slice(0, 10) : today)

/** The preset a rule shows as in the repeat choice. */
export function recurrencePreset(rule: RecurrenceRule | null, dueDate: string | null | undefined, today: DateKey = todayKey()): RecurrencePreset {
  if (!rule) return 'none'
  if (rule.n !== 1) return 'custom'
  switch (rule.f) {
    case 'daily':
      return 'daily'
    case 'monthly':
      return 'monthly'
    case 'yearly':
      return 'yearly'
    case 'weekly': {
      if (!rule.wd) return 'weekly'
      if (rule.wd.join(',') === WEEKDAYS_MON_FRI.join(',')) return 'weekdays'
      if (rule.wd.length === 1 && rule.wd[0] === weekdayOf(baseOf(dueDate, today))) return 'weekly'
      return 'custom'
    }
  }
}

/** The rule a preset choice stands for, taken from the due date (or today). */
export function presetRecurrence(preset: RecurrencePreset, dueDate: string | null | undefined, today: DateKey = todayKey()): RecurrenceRule | null {
  const base = baseOf(dueDate, today)
  const day = keyParts(base)[2]
  switch (preset) {
    case 'none':
      return null
    case 'daily':
      return { f: 'daily', n: 1 }
    case 'weekdays':
      return { f: 'weekly', n: 1, wd: [...WEEKDAYS_MON_FRI] }
    case 'weekly':
      return { f: 'weekly', n: 1 }
    case 'monthly':
      return { f: 'monthly', n: 1, d: day }
    case 'yearly':
      return { f: 'yearly', n: 1, d: day }
    case 'custom':
      return { f: 'weekly', n: 1, wd: [weekdayOf(base)] }
  }
}

const WEEKDAY_KEYS = ['tasks.rec.wd0', 'tasks.rec.wd1', 'tasks.rec.wd2', 'tasks.rec.wd3', 'tasks.rec.wd4', 'tasks.rec.wd5', 'tasks.rec.wd6'] as const
const BASE_TEXT = {
  daily: ['tasks.rec.daily', 'tasks.rec.everyNDays'],
  weekly: ['tasks.rec.weekly', 'tasks.rec.everyNWeeks'],
  monthly: ['tasks.rec.monthly', 'tasks.rec.everyNMonths'],
  yearly: ['tasks.rec.yearly', 'tasks.rec.everyNYears'],
} as const

/** The short weekday name of a Sunday-first weekday. */
export const weekdayShort = (wd: number): string => t(WEEKDAY_KEYS[wd] ?? 'tasks.rec.wd0')

/** Weekdays in Monday-first order: 1 … 6, 0. */
export const WEEKDAYS_MONDAY_FIRST: readonly number[] = [1, 2, 3, 4, 5, 6, 0]

/** The rule as a short text, e.g. "Every 2 weeks: Mon, Thu". */
export function recurrenceLabel(rule: RecurrenceRule | null): string {
  if (!rule) return t('tasks.rec.none')
  if (rule.f === 'weekly' && rule.n === 1 && rule.wd?.join(',') === WEEKDAYS_MON_FRI.join(',')) return t('tasks.rec.weekdays')
  const [one, many] = BASE_TEXT[rule.f]
  const base = rule.n === 1 ? t(one) : t(many, { n: rule.n })
  if (rule.f !== 'weekly' || !rule.wd || rule.wd.length === 0) return base
  const days = WEEKDAYS_MONDAY_FIRST.filter((d) => rule.wd!.includes(d)).map(weekdayShort)
  return `${base}: ${days.join(', ')}`
}
