// The journal's page templates: their names and texts, {date} filled with
// the day in the locale's short form.
import { t, localeTag, type MessageKey } from '@/i18n'
import { parseDateKey } from '@/services/dates'

export type TemplateId = 'blank' | 'daily-reflection' | 'gratitude' | 'bullet'

export const TEMPLATE_KEYS: Record<TemplateId, MessageKey> = {
  blank: 'journal.blank',
  'daily-reflection': 'journal.dailyReview',
  gratitude: 'journal.gratitude',
  bullet: 'journal.bullets',
}
const TEXT_KEYS: Record<TemplateId, MessageKey | null> = {
  blank: null,
  'daily-reflection': 'journal.tplReflection',
  gratitude: 'journal.tplGratitude',
  bullet: 'journal.tplBullet',
}

export function templateText(id: TemplateId, date: string): string {
  const key = TEXT_KEYS[id]
  if (!key) return ''
  return t(key, { date: new Intl.DateTimeFormat(localeTag.value, { dateStyle: 'short' }).format(parseDateKey(date)) })
}
