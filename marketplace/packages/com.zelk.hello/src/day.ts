// What the greeting says about the day: the part of the day by the hour, the
// ISO 8601 week, the day of the year and the days left in it, all in the
// user's local time.

export type DayPart = 'morning' | 'noon' | 'afternoon' | 'evening' | 'night'

/** 5–10 morning, 11–12 noon, 13–17 afternoon, 18–21 evening, else night. */
export function dayPart(hour: number): DayPart {
  if (hour >= 5 && hour < 11) return 'morning'
  if (hour >= 11 && hour < 13) return 'noon'
  if (hour >= 13 && hour < 18) return 'afternoon'
  if (hour >= 18 && hour < 22) return 'evening'
  return 'night'
}

const DAY_MS = 86_400_000

/** Days since 1 January of the date's year (0 on 1 January), counted on the calendar, not by hours. */
function ordinal(d: Date): number {
  return Math.round((Date.UTC(d.getFullYear(), d.getMonth(), d.getDate()) - Date.UTC(d.getFullYear(), 0, 1)) / DAY_MS)
}

export const isLeapYear = (y: number): boolean => (y % 4 === 0 && y % 100 !== 0) || y % 400 === 0

/**
 * The ISO week of the date: weeks begin on Monday and week 1 holds the
 * year's first Thursday, so 1 January may belong to the last week of the year
 * before and 31 December to week 1 of the next.
 */
export function isoWeek(d: Date): { year: number; week: number } {
  // The Thursday of the date's week decides the week's year.
  const day = (d.getDay() + 6) % 7
  const thursday = new Date(Date.UTC(d.getFullYear(), d.getMonth(), d.getDate() - day + 3))
  const year = thursday.getUTCFullYear()
  const week = 1 + Math.floor((thursday.getTime() - Date.UTC(year, 0, 1)) / (7 * DAY_MS))
  return { year, week }
}

export interface DayFacts {
  part: DayPart
  week: number
  weekYear: number
  dayOfYear: number
  daysInYear: number
  daysLeft: number
}

export function dayFacts(now: Date): DayFacts {
  const days = isLeapYear(now.getFullYear()) ? 366 : 365
  const dayOfYear = ordinal(now) + 1
  const { year, week } = isoWeek(now)
  return { part: dayPart(now.getHours()), week, weekYear: year, dayOfYear, daysInYear: days, daysLeft: days - dayOfYear }
}
