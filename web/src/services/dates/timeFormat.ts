// The clock times the screens show, in the time-format setting the calendar
// keeps ("12", "24", or "auto": 12-hour for English, 24-hour otherwise): the
// calendar's events and the tasks' due times read the same way.

export type TimeFormat = 'auto' | '24' | '12'
export const asTimeFormat = (v: unknown): TimeFormat => (v === '24' || v === '12' ? v : 'auto')
export const uses12h = (f: TimeFormat, language: 'vi' | 'en') => f === '12' || (f === 'auto' && language === 'en')

const timeFormatters = new Map<string, Intl.DateTimeFormat>()

/** A moment's clock time in the format and the interface language (in a zone when given). */
export function formatTime(ms: number, f: TimeFormat, language: 'vi' | 'en', zone?: string): string {
  const h12 = uses12h(f, language)
  const tag = language === 'en' ? 'en-US' : 'vi-VN'
  const id = `${tag}|${h12}|${zone ?? ''}`
  let fmt = timeFormatters.get(id)
  if (!fmt) {
    fmt = new Intl.DateTimeFormat(tag, { hour: h12 ? 'numeric' : '2-digit', minute: '2-digit', hourCycle: h12 ? 'h12' : 'h23', ...(zone ? { timeZone: zone } : {}) })
    timeFormatters.set(id, fmt)
  }
  return fmt.format(new Date(ms))
}

export const formatTimeRange = (a: number, b: number, f: TimeFormat, language: 'vi' | 'en', zone?: string) =>
  `${formatTime(a, f, language, zone)} – ${formatTime(b, f, language, zone)}`

/** A wall-clock time "HH:MM" (24-hour, as stored) in the format; any other text as it is. */
export function formatClock(hhmm: string, f: TimeFormat, language: 'vi' | 'en'): string {
  const m = /^([01]\d|2[0-3]):([0-5]\d)$/.exec(hhmm)
  if (!m) return hhmm
  return formatTime(new Date(2000, 0, 1, Number(m[1]), Number(m[2])).getTime(), f, language)
}
