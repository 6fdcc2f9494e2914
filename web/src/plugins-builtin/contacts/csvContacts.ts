// Reading the contacts' own CSV export back: one contact per row, the columns
// by the names the export gives them (the extra phones, e-mails, web sites
// and addresses as "<kind>_<label>", a second value of one label with "_2",
// the main phone's and e-mail's labels as "main_phone_label" and
// "main_email_label", the groups joined by "; " in "group_name"). Cells
// lose the apostrophe the export puts before a formula or a leading zero.
// Columns the export writes but a contact has no place for (its created
// and changed times) are passed over; any other column is named back so
// the import can say what it did not read.
import { csvText, parseCsv } from '@/services/dataTransfer'
import { FIELD_KINDS, defaultFieldLabel, normalizeFieldLabel, parseExtraFields, type ExtraField, type FieldKind } from './fields'
import { GROUP_NAMES_SEPARATOR, type ReadContact } from './vcard'

/** The columns of the main phone's and e-mail's labels. */
export const MAIN_LABEL_COLUMNS: Record<'phone' | 'email', string> = { phone: 'main_phone_label', email: 'main_email_label' }

const TEXT_COLUMNS = {
  first_name: 'firstName',
  last_name: 'lastName',
  email: 'email',
  phone: 'phone',
  company: 'company',
  job_title: 'jobTitle',
  notes: 'notes',
  birthday: 'birthday',
  last_contacted_at: 'lastContactedAt',
} as const
type TextColumn = keyof typeof TEXT_COLUMNS

/** Written by the export, with no place in a contact: a contact imported is created now. */
const PASSED_OVER = new Set(['created_at', 'updated_at'])

type Column =
  | { kind: 'text'; field: (typeof TEXT_COLUMNS)[TextColumn] }
  | { kind: 'id' }
  | { kind: 'groups' }
  | { kind: 'mainLabel'; of: 'phone' | 'email' }
  | { kind: 'extra'; field: FieldKind; label: string }
  | { kind: 'skip' }
  | { kind: 'unknown' }

function columnOf(name: string, all: ReadonlySet<string>): Column {
  if (Object.hasOwn(TEXT_COLUMNS, name)) return { kind: 'text', field: TEXT_COLUMNS[name as TextColumn] }
  if (name === 'id') return { kind: 'id' }
  if (name === 'group_name') return { kind: 'groups' }
  if (name === MAIN_LABEL_COLUMNS.phone) return { kind: 'mainLabel', of: 'phone' }
  if (name === MAIN_LABEL_COLUMNS.email) return { kind: 'mainLabel', of: 'email' }
  if (PASSED_OVER.has(name)) return { kind: 'skip' }
  const kind = FIELD_KINDS.find((k) => name.startsWith(`${k}_`) && name.length > k.length + 1)
  if (!kind) return { kind: 'unknown' }
  // "phone_work_2" is the second "phone_work"; a label that itself ends in "_2" has no first column beside it.
  const numbered = /^(.*)_(\d+)$/.exec(name)
  const base = numbered && Number(numbered[2]) >= 2 && all.has(numbered[1]!) ? numbered[1]! : name
  return { kind: 'extra', field: kind, label: normalizeFieldLabel(base.slice(kind.length + 1), kind) }
}

export interface CsvContacts {
  cards: ReadContact[]
  /** The header's names the reader has no place for. */
  unread: string[]
}

export function readContactsCsv(text: string): CsvContacts {
  const [header = [], ...rows] = parseCsv(String(text ?? ''))
  const names = header.map((h) => csvText(h).trim())
  const all = new Set(names)
  const columns = names.map((n) => columnOf(n, all))
  const unread = names.filter((n, i) => n !== '' && columns[i]!.kind === 'unknown')
  const cards: ReadContact[] = []
  for (const row of rows) {
    const c: ReadContact = { firstName: '', lastName: '', email: '', phone: '', company: '', jobTitle: '', notes: '', group: '', groups: [], photo: '', extraFields: [], birthday: '', sourceId: '', lastContactedAt: '' }
    const labels: Partial<Record<'phone' | 'email', string>> = {}
    const extras: ExtraField[] = []
    columns.forEach((col, i) => {
      const v = csvText(row[i] ?? '').trim()
      if (v === '') return
      if (col.kind === 'text') c[col.field] = v
      else if (col.kind === 'id') c.sourceId = v
      else if (col.kind === 'groups') c.groups = [...new Set(v.split(GROUP_NAMES_SEPARATOR).map((g) => g.trim()).filter((g) => g !== ''))]
      else if (col.kind === 'mainLabel') labels[col.of] = v
      else if (col.kind === 'extra') extras.push({ kind: col.field, label: col.label, value: v })
    })
    c.group = c.groups[0] ?? ''
    const markers: ExtraField[] = (['phone', 'email'] as const).flatMap((k) => {
      const label = labels[k] === undefined ? '' : normalizeFieldLabel(labels[k], k)
      return label !== '' && label !== defaultFieldLabel(k) ? [{ kind: k, label, value: '', primary: true as const }] : []
    })
    c.extraFields = parseExtraFields([...markers, ...extras])
    const named = c.firstName || c.lastName || c.email || c.phone || c.company
    if (named || c.sourceId || extras.length > 0 || c.notes) cards.push(c)
  }
  return { cards, unread }
}
