// Compact relative time of the notification panel and lists.
import { t, localeTag } from '@/i18n'

export function relativeTimeCompact(ms: number, now = Date.now()): string {
  const s = (now - ms) / 1000
  if (s < 60) return t('relativeTime.justNow')
  if (s < 3600) return t('relativeTime.minAgo', { n: Math.floor(s / 60) })
  if (s < 86400) return t('relativeTime.hourAgo', { n: Math.floor(s / 3600) })
  return new Date(ms).toLocaleDateString(localeTag.value)
}
