// Importing .ics files into the user's own calendar and exporting it: the
// file's text read, merged through the import plan, and the counts and
// warnings the settings page reports.
import { applyIcsImport, importWarnings, parseIcs, toIcs, MAX_ICS_BYTES, type ImportCounts, type ImportProgress } from './ics'
import { EVENT_ADDITIONS, applyAdditions, type CalendarDb } from './schema'
import type { EventService } from './eventService'
import { looksLikeCalendar } from './externalService'

export interface IcsImportSummary extends ImportCounts {
  unsupportedRules: number
  cancelled: number
}

export const emptySummary = (): IcsImportSummary => ({ added: 0, updated: 0, skipped: 0, failed: 0, unsupportedRules: 0, cancelled: 0 })

/** Adds one file's summary to a running total. */
export function addSummary(total: IcsImportSummary, one: IcsImportSummary): IcsImportSummary {
  const out = { ...total }
  for (const k of Object.keys(out) as (keyof IcsImportSummary)[]) out[k] += one[k]
  return out
}

/**
 * Merges one file's text into the calendar, a chunk of events per
 * transaction; events that cannot be read count as failed. `progress` hears
 * the events worked through after each chunk.
 */
export async function importIcsText(text: string, service: EventService, db: CalendarDb, progress?: ImportProgress): Promise<IcsImportSummary> {
  if (new TextEncoder().encode(text).length > MAX_ICS_BYTES) throw new Error('too_large')
  if (!looksLikeCalendar(text)) throw new Error('not_calendar')
  const file = parseIcs(text)
  await applyAdditions(db, EVENT_ADDITIONS)
  const counts = await applyIcsImport(file.events, await service.importRows(), service, progress)
  const warn = importWarnings(file)
  return { ...counts, failed: counts.failed + file.invalid + file.truncated, unsupportedRules: warn.unsupportedRules, cancelled: warn.cancelled }
}

export async function exportIcsText(service: EventService, now = new Date()): Promise<string> {
  return toIcs(await service.exportRows(), now)
}
