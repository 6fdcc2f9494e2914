// Running one export card in a chosen format, and the line an import card
// shows for its outcome. The file dialogs, writing and downloading come in
// as `ExportIo`, so the same road runs in the window, in a browser and in tests.
import { t, type MessageKey } from '@/i18n'
import { errorText } from '@/native'
import type { ExportCard } from '@/plugins/extensions/dataCards'
import { FORMAT_EXTENSION, FORMAT_MIME, exportFileName, toCsv, type ExportFormat, type ImportCounts, type QueryFn, type Row } from '@/services/dataTransfer'

export interface ExportIo {
  query: QueryFn
  native: boolean
  /** The save dialog: the path chosen, or null when cancelled. */
  pickPath(defaultName: string, extension: string): Promise<string | null>
  writeText(path: string, text: string): Promise<void>
  download(name: string, text: string, mime: string): Promise<void>
  now?: Date
}

export type ExportResult = { ok: true; path: string } | { ok: false; error: string }

export async function serialise(card: ExportCard, format: ExportFormat, rows: Row[], query: QueryFn): Promise<string> {
  const own = card.writers?.[format]
  if (own) return own(rows, query)
  if (format === 'csv') return toCsv(rows)
  return JSON.stringify(rows, null, 2)
}

/** Fetch, serialise, then save (window) or download (browser); every failure is an answer, never a throw. */
export async function runExport(card: ExportCard, format: ExportFormat, io: ExportIo, progress: (key: MessageKey) => void = () => {}): Promise<ExportResult> {
  try {
    progress('exportRun.fetching')
    let rows: Row[]
    try {
      rows = await card.fetchRows(io.query)
    } catch (err) {
      return { ok: false, error: t('exportRun.fetchFailed', { error: errorText(err) }) }
    }
    if (rows.length === 0) return { ok: false, error: t('exportRun.empty') }
    const text = await serialise(card, format, rows, io.query)
    const name = exportFileName(card.pluginId, format, io.now)
    if (!io.native) {
      await io.download(name, text, FORMAT_MIME[format])
      return { ok: true, path: name }
    }
    progress('exportRun.pickPath')
    const path = await io.pickPath(name, FORMAT_EXTENSION[format])
    if (!path) return { ok: false, error: t('importCounts.cancelledOp') }
    progress('exportRun.writing')
    await io.writeText(path, text)
    return { ok: true, path }
  } catch (err) {
    return { ok: false, error: errorText(err) }
  }
}

/** "Saved: <file>" for a written export. */
export const savedText = (path: string) => `${t('importExport.saved')}: ${path.split('/').pop() ?? path}`

/** "Imported 3 contacts, skipped 1 duplicate." followed by the warnings. */
export function importOutcomeText(c: ImportCounts, unit: string): string {
  const parts = [t('importCounts.added', { n: c.added, unit })]
  if (c.updated) parts.push(t('calendar.icsUpdated', { n: c.updated }))
  if (c.skipped) parts.push(t('importCounts.skipped', { n: c.skipped }))
  if (c.failed) parts.push(t('importCounts.failed', { n: c.failed }))
  return [`${parts.join(', ')}.`, ...c.warnings].join(' ')
}
