// The journal's month calendar: shading by words, the month's range and
// grid (weeks from Monday) and its summary.
import { addDays, daysInMonth, keyOf, mondayOf } from '@/services/dates'
import { JOURNAL_MOODS, type JournalMood } from './model'
import type { MonthStat } from './service'

export function intensityLevel(words: number): 0 | 1 | 2 | 3 | 4 {
  if (words <= 0) return 0
  if (words < 100) return 1
  if (words < 300) return 2
  if (words < 700) return 3
  return 4
}

export function monthRange(year: number, month: number): { from: string; to: string; daysInMonth: number } {
  const n = daysInMonth(year, month)
  return { from: keyOf(year, month, 1), to: keyOf(year, month, n), daysInMonth: n }
}

export function shiftMonth(year: number, month: number, delta: number): { year: number; month: number } {
  const i = year * 12 + (month - 1) + delta
  return { year: Math.floor(i / 12), month: (((i % 12) + 12) % 12) + 1 }
}

export interface MonthCell {
  date: string
  day: number
  inMonth: boolean
  isToday: boolean
  isFuture: boolean
  wordCount: number
  mood: JournalMood | null
  level: 0 | 1 | 2 | 3 | 4
}

/** Weeks of seven days from Monday covering the month; stats fill only the month's own days. */
export function monthGrid(year: number, month: number, stats: readonly MonthStat[], today: string): MonthCell[][] {
  const { from, to } = monthRange(year, month)
  const byDate = new Map(stats.map((s) => [s.date, s]))
  const weeks: MonthCell[][] = []
  let day = mondayOf(from)
  while (day <= to) {
    const week: MonthCell[] = []
    for (let i = 0; i < 7; i++) {
      const inMonth = day >= from && day <= to
      const s = inMonth ? byDate.get(day) : undefined
      week.push({
        date: day,
        day: Number(day.slice(8, 10)),
        inMonth,
        isToday: day === today,
        isFuture: day > today,
        wordCount: s?.wordCount ?? 0,
        mood: s?.mood ?? null,
        level: intensityLevel(s?.wordCount ?? 0),
      })
      day = addDays(day, 1)
    }
    weeks.push(week)
  }
  return weeks
}

export interface MonthSummary {
  daysWritten: number
  daysInMonth: number
  totalWords: number
  moodCounts: Record<JournalMood, number>
  moodTotal: number
}

export function monthSummary(year: number, month: number, stats: readonly MonthStat[]): MonthSummary {
  const { from, to, daysInMonth: n } = monthRange(year, month)
  const moodCounts = Object.fromEntries(JOURNAL_MOODS.map((m) => [m, 0])) as Record<JournalMood, number>
  let daysWritten = 0
  let totalWords = 0
  let moodTotal = 0
  for (const s of stats) {
    if (s.date < from || s.date > to) continue
    if (s.wordCount > 0) daysWritten += 1
    totalWords += s.wordCount
    if (s.mood) {
      moodCounts[s.mood] += 1
      moodTotal += 1
    }
  }
  return { daysWritten, daysInMonth: n, totalWords, moodCounts, moodTotal }
}
