// Birthdays: dates with or without a year ("--MM-DD"), read from the forms
// address books use, their next occurrence and the age on a day.
import { daysBetween, keyOf, keyParts, type DateKey } from './dateKeys'

export interface BirthdayDate {
  year: number | null
  month: number
  day: number
}

const isLeap = (y: number) => (y % 4 === 0 && y % 100 !== 0) || y % 400 === 0
const MONTH_DAYS = [31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]

/**
 * YYYY-MM-DD, YYYYMMDD, --MM-DD or --MMDD (each dash optional), trimmed; month
 * 1–12, day within the month (29 February allowed without a year, and with a
 * year only in a leap year); a year is at least 1000. Anything else is null.
 */
export function parseBirthday(text: string | null | undefined): BirthdayDate | null {
  const s = String(text ?? '').trim()
  const m = /^(?:(\d{4})|--)-?(\d{2})-?(\d{2})$/.exec(s)
  if (!m) return null
  const year = m[1] === undefined ? null : Number(m[1])
  const month = Number(m[2])
  const day = Number(m[3])
  if (month < 1 || month > 12 || day < 1 || day > MONTH_DAYS[month - 1]!) return null
  if (year !== null) {
    if (year < 1000) return null
    if (month === 2 && day === 29 && !isLeap(year)) return null
  }
  return { year, month, day }
}

const pad = (n: number) => String(n).padStart(2, '0')

/** YYYY-MM-DD, or --MM-DD without a year. */
export function formatBirthday(date: BirthdayDate): string {
  return `${date.year === null ? '-' : String(date.year).padStart(4, '0')}-${pad(date.month)}-${pad(date.day)}`
}

/** The stored form of any accepted input, or null. */
export function normalizeBirthday(text: string | null | undefined): string | null {
  const d = parseBirthday(text)
  return d ? formatBirthday(d) : null
}

/** The birthday's date in a year; 29 February is 28 February in a common year. */
export function birthdayInYear(date: BirthdayDate, year: number): DateKey {
  const day = date.month === 2 && date.day === 29 && !isLeap(year) ? 28 : date.day
  return keyOf(year, date.month, day)
}

export interface NextBirthday {
  dateKey: DateKey
  daysUntil: number
  age: number | null
}

/** This year's birthday, or next year's when this year's is before today. */
export function nextBirthday(date: BirthdayDate, today: DateKey): NextBirthday {
  const [y] = keyParts(today)
  let key = birthdayInYear(date, y)
  if (key < today) key = birthdayInYear(date, y + 1)
  const age = date.year === null ? null : keyParts(key)[0] - date.year
  return { dateKey: key, daysUntil: daysBetween(today, key), age: age !== null && age < 0 ? null : age }
}

/** Years completed on a day; null without a year or before birth. */
export function ageOnDate(date: BirthdayDate, day: DateKey): number | null {
  if (date.year === null) return null
  const [y] = keyParts(day)
  const age = y - date.year - (birthdayInYear(date, y) > day ? 1 : 0)
  return age < 0 ? null : age
}
