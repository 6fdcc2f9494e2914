// The export and import cards of the tasks, calendar, contacts, kanban and
// journal features.
import { t } from '@/i18n'
import { _syncHandlerRegistry } from '@/services/sync/records'
import { takeService } from '@/plugins-builtin/serviceRegistry'
import { useCalendarStore } from '@/plugins-builtin/calendar/store'
import { errorCode, externalErrorText } from '@/plugins-builtin/calendar/engine/externalService'
import { journalLockPanel, journalLocked } from '@/plugins-builtin/journal/lock'
import type { ContactService } from '@/plugins-builtin/contacts/service'
import { registerExportCard, registerImportCard } from './cards'
import { importVcardText, type ImportCounts } from './contactImport'
import { contactsVcf, eventsIcs, fetchCards, fetchContacts, fetchEvents, fetchJournal, fetchTasks } from './queries'
import { journalMarkdown, tasksMarkdown } from './writers'

/** Asks the sync handlers of these entity types to reload what their views show. */
async function reloadHandlers(...types: string[]): Promise<void> {
  for (const type of types) {
    try {
      await _syncHandlerRegistry.get(type)?.reload()
    } catch (err) {
      console.warn(`[DataExport] reload of ${type} failed:`, err)
    }
  }
}

registerExportCard({
  pluginId: 'com.zelk.tasks',
  label: 'common.tasks',
  formats: ['csv', 'markdown', 'json'],
  defaultFormat: 'csv',
  order: 20,
  fetchRows: fetchTasks,
  writers: { markdown: tasksMarkdown },
})

registerExportCard({
  pluginId: 'com.zelk.calendar',
  label: 'common.calendar',
  formats: ['ics', 'csv', 'json'],
  defaultFormat: 'ics',
  order: 30,
  fetchRows: fetchEvents,
  writers: { ics: (rows) => eventsIcs(rows) },
})

registerExportCard({
  pluginId: 'com.zelk.contacts',
  label: 'common.contacts',
  formats: ['vcf', 'csv', 'json'],
  defaultFormat: 'vcf',
  order: 40,
  fetchRows: fetchContacts,
  writers: { vcf: (rows, query) => contactsVcf(rows, query) },
})

registerExportCard({
  pluginId: 'com.zelk.kanban',
  label: { text: 'Kanban' },
  formats: ['csv', 'json'],
  defaultFormat: 'csv',
  order: 50,
  fetchRows: fetchCards,
})

registerExportCard({
  pluginId: 'com.zelk.journal',
  label: 'common.journal',
  formats: ['markdown', 'json'],
  defaultFormat: 'markdown',
  order: 60,
  fetchRows: (query) => fetchJournal(query),
  writers: { markdown: journalMarkdown },
  blocker: () => (journalLocked() ? journalLockPanel() : null),
})

registerImportCard({
  id: 'calendar',
  pluginId: 'com.zelk.calendar',
  label: 'common.calendar',
  order: 20,
  extensions: ['ics'],
  unit: 'de.unitEvents',
  hint: 'de.calendarHint',
  async importFile(file): Promise<ImportCounts> {
    let s
    try {
      s = await useCalendarStore().importIcs(file.text)
    } catch (err) {
      throw new Error(externalErrorText(errorCode(err)))
    }
    const warnings: string[] = []
    if (s.unsupportedRules) warnings.push(t('cal.icsRecurUnsupported', { n: s.unsupportedRules }))
    if (s.cancelled) warnings.push(t('io.cancelled', { n: s.cancelled }))
    await reloadHandlers('events')
    return { added: s.added, updated: s.updated, skipped: s.skipped, failed: s.failed, warnings }
  },
})

registerImportCard({
  id: 'contacts',
  pluginId: 'com.zelk.contacts',
  label: 'common.contacts',
  order: 30,
  extensions: ['vcf'],
  unit: 'de.unitContacts',
  hint: 'de.contactsHint',
  async importFile(file): Promise<ImportCounts> {
    const svc = takeService<ContactService>('contacts')
    if (!svc) throw new Error(t('de.pluginOff', { name: t('common.contacts') }))
    try {
      return await importVcardText(file.text, svc)
    } finally {
      await reloadHandlers('contacts', 'contact_groups')
    }
  },
})
