// Note templates: the built-in ones of the catalogues and the user's own,
// kept as a JSON list under a user-scoped key.
import { localeTag, t } from '@/i18n'
import { readScoped, writeScoped } from './store'

export interface NoteTemplate {
  id: string
  label: string
  title: string
  content: string
}

export const CUSTOM_TEMPLATES_KEY = 'zelk:notes-custom-templates'
export const TEMPLATE_NAME_MAX = 60
export const TEMPLATE_TITLE_MAX = 200

export function builtinTemplates(now = new Date()): NoteTemplate[] {
  const tag = localeTag.value
  const long = now.toLocaleDateString(tag, { weekday: 'long', day: 'numeric', month: 'long', year: 'numeric' })
  const dayMonth = now.toLocaleDateString(tag, { day: 'numeric', month: 'short' })
  const short = now.toLocaleDateString(tag, { day: '2-digit', month: '2-digit', year: 'numeric' })
  return [
    { id: 'blank', label: t('notes.blank'), title: '', content: '' },
    { id: 'diary', label: t('notes.dailyJournal'), title: t('notes.tplDiaryTitle', { date: long }), content: t('notes.tplDiaryBody') },
    { id: 'meeting', label: t('notes.meetingMinutes'), title: t('notes.tplMeetingTitle', { date: dayMonth }), content: t('notes.tplMeetingBody', { date: short }) },
    { id: 'bug', label: t('notes.bugReport'), title: t('notes.bug'), content: t('notes.tplBugBody') },
    { id: 'todo', label: t('notes.toDoList'), title: t('notes.toDo'), content: t('notes.tplTodoBody') },
  ]
}

export function readCustomTemplates(): NoteTemplate[] {
  try {
    const v: unknown = JSON.parse(readScoped(CUSTOM_TEMPLATES_KEY) ?? '[]')
    if (!Array.isArray(v)) return []
    return v
      .filter((x): x is Record<string, unknown> => typeof x === 'object' && x !== null)
      .map((x) => ({
        id: typeof x.id === 'string' ? x.id : crypto.randomUUID(),
        label: typeof x.label === 'string' ? x.label : '',
        title: typeof x.title === 'string' ? x.title : '',
        content: typeof x.content === 'string' ? x.content : '',
      }))
      .filter((x) => x.label.trim() !== '')
  } catch {
    return []
  }
}

export function writeCustomTemplates(list: NoteTemplate[]): void {
  writeScoped(CUSTOM_TEMPLATES_KEY, JSON.stringify(list))
}
