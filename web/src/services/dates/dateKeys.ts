// Local calendar dates as text keys (YYYY-MM-DD), the reactive "today" and
// due-date labels. Key arithmetic runs on the calendar (year, month, day),
// never on a fixed number of milliseconds per day, so daylight-saving days
// of 23 or 25 hours cannot shift a date.
import { readonly, ref, type Ref } from 'vue'
import { t, localeTag } from '@/i18n'

export type DateKey = string

const pad = (n: number, width = 2) => String(n).padStart(width, '0')

export const DATE_KEY = /^\d{4}-\d{2}-\d{2}/

/** The local year, month and day of a date as YYYY-MM-DD. */
export function localDateKey(date: Date = new Date()): DateKey {
  return `${pad(date.getFullYear(), 4)}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`
}

export function todayKey(): DateKey {
  return localDateKey(new Date())
}

/** Year, month (1–12) and day of a key's first 10 characters; a missing month or day counts as 1. */
export function keyParts(text: string): [number, number, number] {
  const [y, m, d] = text.slice(0, 10).split('-').map((p) => parseInt(p, 10))
  const ok = (v: number | undefined, dflt: number) => (v === undefined || !Number.isFinite(v) ? dflt : v)
  return [ok(y, 1970), ok(m, 1), ok(d, 1)]
}

/** The local midnight of a key. */
export function parseDateKey(text: string): Date {
  const [y, m, d] = keyParts(text)
  const date = new Date(2000, 0, 1)
  date.setFullYear(y, m - 1, d)
  date.setHours(0, 0, 0, 0)
  return date
}

/** The key of a calendar date given by year, month (1–12, may overflow) and day (may overflow). */
export function keyOf(y: number, m: number, d: number): DateKey {
  const u = new Date(Date.UTC(2000, 0, 1))
  u.setUTCFullYear(y, m - 1, d)
  return `${pad(u.getUTCFullYear(), 4)}-${pad(u.getUTCMonth() + 1)}-${pad(u.getUTCDate())}`
}

/** The key n calendar days later (negative n goes back). */
export function addDays(key: DateKey, n: number): DateKey {
  const [y, m, d] = keyParts(key)
  return keyOf(y, m, d + n)
}

/** Whole days from a to b, counted between their local midnights. */
export function daysBetween(a: DateKey, b: DateKey): number {
  return Math.round((parseDateKey(b).getTime() - parseDateKey(a).getTime()) / 86_400_000)
}

/** Days in a month (1–12) of a year. */
export function daysInMonth(y: number, m: number): number {
  return new Date(Date.UTC(y, m, 0)).getUTCDate()
}

/** Weekday of a key, 0 = Sunday … 6 = Saturday. */
export function weekdayOf(key: DateKey): number {
  const [y, m, d] = keyParts(key)
  const u = new Date(Date.UTC(2000, 0, 1))
  u.setUTCFullYear(y, m - 1, d)
  return u.getUTCDay()
}

/** The Monday of the key's week (weeks run Monday to Sunday). */
export function mondayOf(key: DateKey): DateKey {
  return addDays(key, -((weekdayOf(key) + 6) % 7))
}

export interface DueLabel {
  label: string
  cls: '' | 'overdue' | 'today'
}

/** The label and style class of a due date seen from today. */
export function dueLabel(key: DateKey, today: DateKey = todayKey()): DueLabel {
  const diff = daysBetween(today, key)
  if (diff < 0) return { label: t('tasks.overdue'), cls: 'overdue' }
  if (diff === 0) return { label: t('common.today'), cls: 'today' }
  if (diff === 1) return { label: t('tasks.tomorrow'), cls: '' }
  return { label: new Intl.DateTimeFormat(localeTag.value, { month: 'short', day: 'numeric' }).format(parseDateKey(key)), cls: '' }
}

let today: Ref<DateKey> | null = null

function refreshToday(): void {
  const k = todayKey()
  if (today && today.value !== k) today.value = k
}

function armTodayTimer(): void {
  const now = new Date()
  const next = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1, 0, 0, 1)
  const wait = Math.min(3_600_000, Math.max(1000, next.getTime() - now.getTime()))
  setTimeout(() => {
    refreshToday()
    armTodayTimer()
  }, wait)
}

/** The reactive key of today, shared by the window; it changes once per day change. */
export function useToday(): Readonly<Ref<DateKey>> {
  if (!today) {
    today = ref(todayKey())
    armTodayTimer()
    if (typeof document !== 'undefined') {
      document.addEventListener('visibilitychange', () => {
        if (document.visibilityState === 'visible') refreshToday()
      })
    }
    if (typeof window !== 'undefined') window.addEventListener('focus', refreshToday)
  }
  return readonly(today)
}
