// Compact relative time of the notification panel and lists.
import { t, localeTag } from '@/i18n'

// One date format per language, made once: making it again for every row of a list drawn while it
// scrolls cost more than the rest of the row.
const dayFormats = new Map<string, Intl.DateTimeFormat>()
export function dayFormat(locale: string): Intl.DateTimeFormat {
  let f = dayFormats.get(locale)
  if (!f) {
    f = new Intl.DateTimeFormat(locale)
    dayFormats.set(locale, f)
  }
  return f
}

export function relativeTimeCompact(ms: number, now = Date.now()): string {
  const s = (now - ms) / 1000
  if (s < 60) return t('relativeTime.justNow')
  if (s < 3600) return t('relativeTime.minAgo', { n: Math.floor(s / 60) })
  if (s < 86400) return t('relativeTime.hourAgo', { n: Math.floor(s / 3600) })
  return dayFormat(localeTag.value).format(new Date(ms))
}
