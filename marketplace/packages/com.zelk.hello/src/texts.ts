// The greeting's texts in both interface languages; the plugin picks one
// through its context's i18n.
import type { DayFacts, DayPart } from './day'

export type Texts = { vi: string; en: string }
export type Pick = (t: Texts) => string

export const T = {
  title: { vi: 'Xin chào', en: 'Hello' },
  command: { vi: 'Chào hỏi theo giờ trong ngày', en: 'Say hello for the time of day' },
  version: { vi: 'Phiên bản', en: 'Version' },
} satisfies Record<string, Texts>

export const GREETING: Record<DayPart, Texts> = {
  morning: { vi: 'Chào buổi sáng', en: 'Good morning' },
  noon: { vi: 'Chào buổi trưa', en: 'Good day' },
  afternoon: { vi: 'Chào buổi chiều', en: 'Good afternoon' },
  evening: { vi: 'Chào buổi tối', en: 'Good evening' },
  night: { vi: 'Chúc ngủ ngon', en: 'Good night' },
}

/** "Tuần 23 · ngày 152/365 · còn 213 ngày"; "Week 23 · day 152 of 365 · 213 days left". */
export function factsLine(f: DayFacts, pick: Pick): string {
  return pick({
    vi: `Tuần ${f.week} · ngày ${f.dayOfYear}/${f.daysInYear} · còn ${f.daysLeft} ngày`,
    en: `Week ${f.week} · day ${f.dayOfYear} of ${f.daysInYear} · ${f.daysLeft === 1 ? '1 day' : `${f.daysLeft} days`} left`,
  })
}

/** The full date in the interface language: "Thứ Hai, 1 tháng 6, 2026"; "Monday, June 1, 2026". */
export function longDate(d: Date, localeTag: string): string {
  return new Intl.DateTimeFormat(localeTag, { weekday: 'long', day: 'numeric', month: 'long', year: 'numeric' }).format(d)
}
