// The contacts' cards of the import and export tab: the address book as
// vCards (each with its groups and picture), CSV (the extra phones, e-mails,
// web sites and addresses as columns of their own) or JSON, read with the
// older column sets tried in turn; and the vCard and CSV imports.
import { t } from '@/i18n'
import { plainText } from '@/services/text'
import { queryWithFallbacks, toCsv, type ImportCounts, type QueryFn, type Row } from '@/services/dataTransfer'
import type { ExportCard, ImportCard } from '@/plugins/extensions/dataCards'
import { toVcards, GROUP_NAMES_SEPARATOR, type ExportRow } from './vcard'
import { groupNames, normalizeAvatar, parseExtraFields, rowGroupIds } from './fields'
import { importReadContacts, importVcardText, type ContactTarget, type ImportProgress } from './vcardImport'
import { MAIN_LABEL_COLUMNS, readContactsCsv } from './csvContacts'

// Written out in full: each older set drops columns from the middle of the list.
export const CONTACTS_SQL = [
  'c.birthday, c.extra_fields, c.last_contacted_at, g.name AS group_name, c.group_ids,',
  'c.birthday, c.extra_fields, c.last_contacted_at, g.name AS group_name,',
  'c.birthday, c.extra_fields, g.name AS group_name,',
  'g.name AS group_name,',
].map(
  (cols) =>
    `SELECT c.id, c.last_name, c.first_name, c.email, c.phone, c.company, c.job_title, c.notes, ${cols} c.created_at, c.updated_at FROM contacts c LEFT JOIN contact_groups g ON g.id = c.group_id WHERE c.deleted_at IS NULL ORDER BY c.first_name, c.last_name`,
)

export const CONTACT_AVATARS_SQL = "SELECT id, avatar FROM contacts WHERE deleted_at IS NULL AND avatar IS NOT NULL AND avatar <> ''"

/** Each exported contact row's group names, kept beside the row (not in it) for the vCard writer. */
const contactGroupNames = new WeakMap<Row, string[]>()

/** Contacts; with `group_ids`, its ids become the names joined into `group_name`, and the column is dropped. */
export async function fetchContacts(q: QueryFn): Promise<Row[]> {
  const rows = await queryWithFallbacks(q, CONTACTS_SQL)
  if (!rows.some((r) => 'group_ids' in r)) return rows
  const groups = (await q('SELECT id, name FROM contact_groups')).map((g) => ({ id: String(g.id), name: plainText(g.name) }))
  return rows.map((r) => {
    const { group_ids: ids, ...rest } = r
    const names = groupNames(rowGroupIds(ids, null), groups)
    const row: Row = { ...rest, group_name: names.length > 0 ? names.join(GROUP_NAMES_SEPARATOR) : null }
    contactGroupNames.set(row, names)
    return row
  })
}

/** The contacts as vCards, each with its group names and (when readable) its avatar. */
export async function contactsVcf(rows: readonly Row[], q: QueryFn, noName = t('contacts.noName')): Promise<string> {
  const avatars = new Map<string, string>()
  try {
    for (const r of await q(CONTACT_AVATARS_SQL)) {
      const a = normalizeAvatar(r.avatar)
      if (a) avatars.set(String(r.id), a)
    }
  } catch {
    // A contact without its picture is still worth exporting.
  }
  const cards: ExportRow[] = rows.map((r) => {
    const row: ExportRow = { ...(r as ExportRow), avatar: avatars.get(String(r.id)) ?? null }
    const names = contactGroupNames.get(r)
    return names ? { ...row, group_names: names } : row
  })
  return toVcards(cards, { noName })
}

/**
 * The rows for a spreadsheet: the stored list of extra fields (JSON) becomes
 * one column per kind and label in its place ("phone_work", "email_other",
 * "address_home"; a second value of the same kind and label "phone_work_2"),
 * the columns every contact has, in the order they first appear. The label
 * of the main phone and e-mail, where it is not the usual one, goes in
 * "main_phone_label" and "main_email_label" before them.
 */
export function contactsCsvRows(rows: readonly Row[]): Row[] {
  const columns: string[] = []
  const values = rows.map((r) => {
    const own = new Map<string, string>()
    for (const f of parseExtraFields(r.extra_fields ?? null)) {
      if (f.value === '' && f.primary !== true) continue
      const base = f.primary ? MAIN_LABEL_COLUMNS[f.kind as 'phone' | 'email'] : `${f.kind}_${f.label}`
      if (!base) continue
      let name = base
      for (let i = 2; own.has(name); i++) name = `${base}_${i}`
      own.set(name, f.primary ? f.label : f.value)
      if (!columns.includes(name)) columns.push(name)
    }
    return own
  })
  const main = Object.values(MAIN_LABEL_COLUMNS)
  columns.sort((a, b) => Number(!main.includes(a)) - Number(!main.includes(b)))
  return rows.map((r, i) => {
    const out: Row = {}
    for (const [k, v] of Object.entries(r)) {
      if (k !== 'extra_fields') out[k] = v
      else for (const c of columns) out[c] = values[i]!.get(c) ?? null
    }
    return out
  })
}

export const contactsExportCard: Omit<ExportCard, 'pluginId'> = {
  label: 'common.contacts',
  formats: ['vcf', 'csv', 'json'],
  defaultFormat: 'vcf',
  order: 40,
  fetchRows: fetchContacts,
  writers: { vcf: (rows, query) => contactsVcf(rows, query), csv: (rows) => toCsv(contactsCsvRows(rows)) },
}

/** The vCard and CSV imports into the service; the views showing contacts read them again afterwards. */
export function contactsImportCard(target: ContactTarget, reload: () => unknown): Omit<ImportCard, 'pluginId'> {
  return {
    id: 'contacts',
    label: 'common.contacts',
    order: 30,
    extensions: ['vcf', 'csv'],
    unit: 'importExport.unitContacts',
    hint: 'importExport.contactsHint',
    async importFile(file, progress): Promise<ImportCounts> {
      try {
        return /\.csv$/i.test(file.name) ? await importCsvText(file.text, target, progress) : await importVcardText(file.text, target, progress)
      } finally {
        try {
          await reload()
        } catch (err) {
          console.warn('[DataExport] reload of contacts failed:', err)
        }
      }
    },
  }
}

/** Imports the rows of a contacts CSV file, and says which of its columns were not read. */
export async function importCsvText(text: string, target: ContactTarget, progress?: ImportProgress): Promise<ImportCounts> {
  const { cards, unread } = readContactsCsv(text)
  const out = await importReadContacts(cards, target, progress ? (done, total) => progress(done / total, { done, total }) : undefined)
  if (unread.length > 0) out.warnings.push(t('contacts.csvUnread', { columns: unread.join(', ') }))
  return out
}
