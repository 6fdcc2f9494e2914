// What the features' exports and imports share: the rows, the formats, CSV,
// the file name, the query that falls back to older column sets so an older
// database still exports, and an import's counts.
import { localDateKey } from '@/services/dates/dateKeys'
import { plainText } from '@/services/text'

export type Row = Record<string, unknown>
export type QueryFn = (sql: string, params?: unknown[]) => Promise<Row[]>

export type ExportFormat = 'json' | 'csv' | 'markdown' | 'ics' | 'vcf'

export const FORMAT_LABEL: Record<ExportFormat, string> = {
  json: 'JSON',
  csv: 'CSV',
  markdown: 'Markdown',
  ics: 'iCalendar (.ics)',
  vcf: 'vCard (.vcf)',
}
export const FORMAT_EXTENSION: Record<ExportFormat, string> = { json: 'json', csv: 'csv', markdown: 'md', ics: 'ics', vcf: 'vcf' }
export const FORMAT_MIME: Record<ExportFormat, string> = {
  ics: 'text/calendar',
  vcf: 'text/vcard',
  csv: 'text/csv',
  markdown: 'text/markdown',
  json: 'application/json',
}

// A spreadsheet runs a cell that begins with one of these as a formula (or,
// for "0" and a digit, drops the leading zero); an apostrophe keeps it text.
const FORMULA_START = /^[=+\-@\t\r]|^0\d/
const NEEDS_QUOTES = /[",\n\r]/

/** One CSV cell: null or absent empty, formulas disarmed, then quoted when it holds a quote, comma or line break. */
export function csvCell(value: unknown): string {
  if (value === null || value === undefined) return ''
  let s = plainText(value)
  if (FORMULA_START.test(s)) s = `'${s}`
  return NEEDS_QUOTES.test(s) ? `"${s.replace(/"/g, '""')}"` : s
}

/** The rows as CSV: a byte-order mark, the first row's keys as the header, CRLF between lines, no final break. */
export function toCsv(rows: readonly Row[]): string {
  const first = rows[0]
  if (!first) return ''
  const keys = Object.keys(first)
  // A column name is quoted like a cell: a label chosen by the user may hold a comma or a quote.
  const lines = [keys.map(csvCell).join(','), ...rows.map((r) => keys.map((k) => csvCell(r[k])).join(','))]
  return `\uFEFF${lines.join('\r\n')}`
}

/** A cell's text as it was before `csvCell` disarmed it: the apostrophe put before a formula or a leading zero goes. */
export function csvText(cell: string): string {
  return cell.startsWith("'") && FORMULA_START.test(cell.slice(1)) ? cell.slice(1) : cell
}

/**
 * The rows of a CSV text: a byte-order mark dropped, cells split at commas
 * outside double quotes (a doubled quote inside them is one), lines at CRLF,
 * LF or CR outside quotes; blank lines are skipped.
 */
export function parseCsv(text: string): string[][] {
  const rows: string[][] = []
  let row: string[] = []
  let cell = ''
  let quoted = false
  let touched = false
  const s = text.replace(/^\uFEFF/, '')
  const endRow = () => {
    if (touched || row.length > 0) rows.push([...row, cell])
    row = []
    cell = ''
    touched = false
  }
  for (let i = 0; i < s.length; i++) {
    const c = s[i]!
    if (quoted) {
      if (c !== '"') cell += c
      else if (s[i + 1] === '"') {
        cell += '"'
        i += 1
      } else quoted = false
    } else if (c === '"') {
      quoted = true
      touched = true
    } else if (c === ',') {
      row.push(cell)
      cell = ''
      touched = true
    } else if (c === '\r' || c === '\n') {
      if (c === '\r' && s[i + 1] === '\n') i += 1
      endRow()
    } else {
      cell += c
      touched = true
    }
  }
  endRow()
  return rows
}

/** "zelk_" + the plugin id's last part + "_" + the local date + "." + the extension. */
export function exportFileName(pluginId: string, format: ExportFormat, now = new Date()): string {
  const short = pluginId.split('.').pop() ?? pluginId
  return `zelk_${short}_${localDateKey(now)}.${FORMAT_EXTENSION[format]}`
}

/** The names a SELECT list gives its columns: the alias after AS, else the name after the last dot. */
export function selectedColumns(sql: string): string[] {
  const m = /^\s*SELECT\s+([\s\S]+?)\s+FROM\s/i.exec(sql)
  if (!m) return []
  return m[1]!.split(',').map((part) => {
    const p = part.trim()
    const alias = /\s+AS\s+(\w+)$/i.exec(p)
    return alias ? alias[1]! : (p.split('.').pop() ?? p)
  })
}

/**
 * The rows with their keys in the query's column order. The native side
 * answers each row as a JSON object with its keys sorted by name, and the
 * CSV header and JSON export follow the keys' order.
 */
export function inColumnOrder(rows: readonly Row[], columns: readonly string[]): Row[] {
  if (columns.length === 0) return [...rows]
  return rows.map((r) => {
    const out: Row = {}
    for (const c of columns) if (c in r) out[c] = r[c]
    for (const [k, v] of Object.entries(r)) if (!(k in out)) out[k] = v
    return out
  })
}

/** Runs the first query; each failure moves on to the next one; the last failure is what reaches the caller. */
export async function queryWithFallbacks(query: QueryFn, sqls: readonly string[]): Promise<Row[]> {
  let last: unknown = new Error('no query')
  for (const sql of sqls) {
    let rows: Row[]
    try {
      rows = await query(sql)
    } catch (err) {
      last = err
      continue
    }
    return inColumnOrder(rows, selectedColumns(sql))
  }
  throw last
}

/** What an import did: added, updated, skipped and failed items, and its warnings. */
export interface ImportCounts {
  added: number
  updated: number
  skipped: number
  failed: number
  warnings: string[]
}

export const emptyCounts = (): ImportCounts => ({ added: 0, updated: 0, skipped: 0, failed: 0, warnings: [] })

export function addCounts(a: ImportCounts, b: ImportCounts): ImportCounts {
  return { added: a.added + b.added, updated: a.updated + b.updated, skipped: a.skipped + b.skipped, failed: a.failed + b.failed, warnings: [...a.warnings, ...b.warnings] }
}
