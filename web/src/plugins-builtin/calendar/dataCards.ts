// The calendar's cards of the import and export tab: the events as an
// iCalendar file, CSV or JSON (older column sets tried in turn), and the
// import of .ics files with its warnings.
import { t } from '@/i18n'
import { queryWithFallbacks, type ImportCounts, type QueryFn, type Row } from '@/services/dataTransfer'
import type { ExportCard, ImportCard } from '@/plugins/extensions/dataCards'
import { mapEvent } from './engine/model'
import { toIcs, type ImportProgress } from './engine/ics'
import { errorCode, externalErrorText } from './engine/externalService'
import type { IcsImportSummary } from './engine/icsFiles'

const eventsSql = (cols: string) =>
  `SELECT id, title, description, location, start_at, end_at, all_day, ${cols}created_at, updated_at FROM calendar_events WHERE COALESCE(is_deleted, 0) = 0 AND deleted_at IS NULL ORDER BY start_at`
export const EVENTS_SQL = [eventsSql('tz, rrule, exdates, series_id, recurrence_id, '), eventsSql('tz, '), eventsSql('')]

export const fetchEvents = (q: QueryFn) => queryWithFallbacks(q, EVENTS_SQL)

/** The events as an iCalendar file. */
export const eventsIcs = (rows: readonly Row[], now = new Date()) => toIcs(rows.map(mapEvent), now)

export const calendarExportCard: Omit<ExportCard, 'pluginId'> = {
  label: 'common.calendar',
  formats: ['ics', 'csv', 'json'],
  defaultFormat: 'ics',
  order: 30,
  fetchRows: fetchEvents,
  writers: { ics: (rows) => eventsIcs(rows) },
}

/** What the import needs of the calendar's store. */
export interface IcsTarget {
  /** `progress` hears the file's events worked through, after each chunk written. */
  importIcs(text: string, progress?: ImportProgress): Promise<IcsImportSummary>
  /** The views showing events read them again. */
  reload(): unknown
}

export function calendarImportCard(target: IcsTarget): Omit<ImportCard, 'pluginId'> {
  return {
    id: 'calendar',
    label: 'common.calendar',
    order: 20,
    extensions: ['ics'],
    unit: 'importExport.unitEvents',
    hint: 'importExport.calendarHint',
    async importFile(file, progress): Promise<ImportCounts> {
      let s
      try {
        s = await target.importIcs(file.text, (done, total) => progress?.(total > 0 ? done / total : 1, { done, total }))
      } catch (err) {
        throw new Error(externalErrorText(errorCode(err)))
      }
      const warnings: string[] = []
      if (s.unsupportedRules) warnings.push(t('calendar.icsRecurUnsupported', { n: s.unsupportedRules }))
      if (s.cancelled) warnings.push(t('importCounts.cancelled', { n: s.cancelled }))
      try {
        await target.reload()
      } catch (err) {
        console.warn('[DataExport] reload of events failed:', err)
      }
      return { added: s.added, updated: s.updated, skipped: s.skipped, failed: s.failed, warnings }
    },
  }
}
