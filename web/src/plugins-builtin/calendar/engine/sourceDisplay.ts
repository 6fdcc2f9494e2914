// Pure helpers of the subscribed-calendar views: the short label of a feed
// URL, the label of a refresh interval, the colour offered to a new
// subscription, the when line of a feed occurrence and the zone line shared
// with the event editor.
import { t } from '@/i18n'
import { parseDateKey } from '@/services/dates'
import { EVENT_COLORS } from './model'
import { formatTime, formatTimeRange, type TimeFormat } from './display'
import { dateKeyIn, eventDays, gmtLabel, parseInstant, zoneCity, zoneDiffers, zoneOffset, type TimedLike } from './time'

/** Host and path; a path over 18 characters as its first 12 and "…"; a text that is not a URL as its first 24 characters. */
export function shortUrlLabel(url: string): string {
  try {
    const u = new URL(url)
    const path = u.pathname === '/' ? '' : u.pathname
    return u.host + (path.length > 18 ? `${path.slice(0, 12)}…` : path)
  } catch {
    return url.slice(0, 24)
  }
}

export const intervalLabel = (minutes: number): string =>
  minutes % 1440 === 0 ? t('calendar.ext.everyDay') : t('calendar.ext.everyH', { n: Math.round(minutes / 60) })

/** The palette colour preselected for the next subscription. */
export const nextSourceColor = (sourceCount: number): string => EVENT_COLORS[(sourceCount + 5) % EVENT_COLORS.length]!

const fullDate = (key: string, tag: string) => parseDateKey(key).toLocaleDateString(tag, { weekday: 'long', day: 'numeric', month: 'long', year: 'numeric' })

/** The when line of an occurrence: full dates, "all day", the time range or both ends with their dates. */
export function whenLine(o: TimedLike, f: TimeFormat, language: 'vi' | 'en'): string {
  const tag = language === 'en' ? 'en-US' : 'vi-VN'
  const { first, last } = eventDays(o)
  if (o.allDay) return first === last ? `${fullDate(first, tag)} · ${t('calendar.allDay')}` : `${fullDate(first, tag)} – ${fullDate(last, tag)}`
  const s = parseInstant(o.startAt)
  const e = Math.max(s, parseInstant(o.endAt))
  if (dateKeyIn(s) === dateKeyIn(e)) return `${fullDate(dateKeyIn(s), tag)} · ${formatTimeRange(s, e, f, language)}`
  return `${fullDate(dateKeyIn(s), tag)} ${formatTime(s, f, language)} – ${fullDate(dateKeyIn(e), tag)} ${formatTime(e, f, language)}`
}

/** The times in the event's own zone, when that zone differs from the device's at its start; '' otherwise. */
export function zoneLine(o: TimedLike, f: TimeFormat, language: 'vi' | 'en', device: string): string {
  const z = o.tz
  if (o.allDay || !z || z === 'UTC' || z === 'Etc/UTC' || !zoneDiffers({ startAt: o.startAt, tz: z }, device)) return ''
  const range = formatTimeRange(parseInstant(o.startAt), parseInstant(o.endAt), f, language, z)
  return t('calendar.tzLine', { range, city: zoneCity(z), tz: gmtLabel(zoneOffset(parseInstant(o.startAt), z) ?? 0) })
}
