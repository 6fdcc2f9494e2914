// What the Today page's cards share: the "overdue since" text of an item's
// date (the card's own classes come with the page).
import { t } from '@/i18n'
import { daysBetween } from '@/services/dates'

export function overdueText(dueKey: string, today: string): string {
  const n = daysBetween(dueKey, today)
  return t('today.overdue', { when: n === 1 ? t('today.sinceYesterday') : t('today.days', { n }) })
}
