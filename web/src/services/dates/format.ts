// The one formatter of the dates and times the screens show: always in the
// interface's language (its locale tag), never in the process locale or a
// fixed one, so that a backup list, a sync row and a note show one order
// ("13:45 16/12/2026" in Vietnamese, "12/16/2026, 01:45 PM" in English).
import { localeTag } from '@/i18n'

export const DATE_STYLES = {
  /** Day, month and year in digits. */
  date: { day: '2-digit', month: '2-digit', year: 'numeric' },
  /** Hour and minute with the date in digits. */
  dateTime: { hour: '2-digit', minute: '2-digit', day: '2-digit', month: '2-digit', year: 'numeric' },
  /** Hour and minute with day and month (a recent moment). */
  recent: { hour: '2-digit', minute: '2-digit', day: '2-digit', month: '2-digit' },
} as const satisfies Record<string, Intl.DateTimeFormatOptions>

export type DateStyle = keyof typeof DATE_STYLES

const formatters = new Map<string, Intl.DateTimeFormat>()

/** A moment (ms, ISO text or Date) in a style of the interface; '' for a value that is no time. */
export function formatDate(value: number | string | Date, style: DateStyle | Intl.DateTimeFormatOptions = 'date', tag: string = localeTag.value): string {
  const d = value instanceof Date ? value : new Date(value)
  if (Number.isNaN(d.getTime())) return ''
  const options = typeof style === 'string' ? DATE_STYLES[style] : style
  const key = `${tag}|${JSON.stringify(options)}`
  let f = formatters.get(key)
  if (!f) {
    f = new Intl.DateTimeFormat(tag, options)
    formatters.set(key, f)
  }
  return f.format(d)
}
