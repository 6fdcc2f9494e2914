// The contact record and its field rules: extra fields with their labels and
// primary markers, group id lists, birthdays, last-contacted times, avatars,
// and the name, phone and search helpers the contacts feature shares.
import { foldForSearch } from '@/services/fold'
import { plainText } from '@/services/text'
import { normalizeBirthday } from '@/services/dates/birthdays'

export const FIELD_KINDS = ['phone', 'email', 'url', 'address'] as const
export type FieldKind = (typeof FIELD_KINDS)[number]
export const FIELD_LABELS = ['mobile', 'work', 'home', 'other'] as const

export const MAX_EXTRA_FIELDS = 50
export const MAX_EXTRA_VALUE = 500
export const MAX_LABEL = 30
export const MAX_GROUPS_PER_CONTACT = 50
export const MAX_GROUP_ID = 200
export const MAX_AVATAR_CHARS = 204_800
export const DEFAULT_GROUP_COLOR = '#6366f1'

export interface ExtraField {
  kind: FieldKind
  label: string
  value: string
  primary?: true
}

export interface Contact {
  id: string
  groupId: string | null
  groupIds: string[]
  avatar: string
  hasAvatar?: boolean
  firstName: string
  lastName: string
  email: string
  phone: string
  company: string
  jobTitle: string
  notes: string
  extraFields: ExtraField[]
  birthday: string
  lastContactedAt: string
  deletedAt: string | null
  createdAt: string
  updatedAt: string
}

export interface ContactGroup {
  id: string
  name: string
  color: string
  sortOrder: number
  createdAt: string
  updatedAt: string
}

const isKind = (k: unknown): k is FieldKind => typeof k === 'string' && (FIELD_KINDS as readonly string[]).includes(k)
const cut = (s: string, n: number) => [...s].slice(0, n).join('')

export function defaultFieldLabel(kind: FieldKind): string {
  return kind === 'phone' ? 'mobile' : kind === 'address' ? 'home' : 'other'
}

/** Whitespace collapsed and trimmed; empty → the kind's default; a standard label in any case → that label; else the first 30 code points. */
export function normalizeFieldLabel(label: unknown, kind: FieldKind): string {
  const s = plainText(label).replace(/\s+/g, ' ').trim()
  if (s === '') return defaultFieldLabel(kind)
  const lower = s.toLowerCase()
  if ((FIELD_LABELS as readonly string[]).includes(lower)) return lower
  return cut(s, MAX_LABEL)
}

function asList(input: unknown): unknown[] {
  if (Array.isArray(input)) return input
  if (typeof input !== 'string' || input.trim() === '') return []
  try {
    const v: unknown = JSON.parse(input)
    return Array.isArray(v) ? v : []
  } catch {
    return []
  }
}

/** Extra fields read from JSON text or a list, cleaned to their rules. */
export function parseExtraFields(input: unknown): ExtraField[] {
  const out: ExtraField[] = []
  const marked = new Set<FieldKind>()
  for (const e of asList(input)) {
    if (typeof e !== 'object' || e === null || Array.isArray(e)) continue
    const r = e as Record<string, unknown>
    if (!isKind(r.kind)) continue
    const label = normalizeFieldLabel(r.label, r.kind)
    if (r.primary === true) {
      if (marked.has(r.kind)) continue
      marked.add(r.kind)
      out.push({ kind: r.kind, label, value: '', primary: true })
    } else {
      out.push({ kind: r.kind, label, value: cut(plainText(r.value), MAX_EXTRA_VALUE) })
    }
  }
  return out.slice(0, MAX_EXTRA_FIELDS)
}

/** The JSON text stored for a list, or null when nothing is left to store. */
export function serializeExtraFields(list: readonly ExtraField[] | null | undefined): string | null {
  const out: ExtraField[] = []
  const marked = new Set<FieldKind>()
  for (const e of list ?? []) {
    if (!isKind(e.kind)) continue
    const label = normalizeFieldLabel(e.label, e.kind)
    if (e.primary === true) {
      if (label === defaultFieldLabel(e.kind) || marked.has(e.kind)) continue
      marked.add(e.kind)
      out.push({ kind: e.kind, label, value: '', primary: true })
    } else {
      const value = cut(String(e.value ?? '').trim(), MAX_EXTRA_VALUE)
      if (value !== '') out.push({ kind: e.kind, label, value })
    }
  }
  return out.length === 0 ? null : JSON.stringify(out.slice(0, MAX_EXTRA_FIELDS))
}

export const extraFieldsOfKind = (list: readonly ExtraField[], kind: FieldKind) => list.filter((e) => e.kind === kind && e.primary !== true)

export function primaryFieldLabel(list: readonly ExtraField[], kind: FieldKind): string {
  return list.find((e) => e.kind === kind && e.primary === true)?.label ?? defaultFieldLabel(kind)
}

export function setPrimaryFieldLabel(list: readonly ExtraField[], kind: FieldKind, label: string): ExtraField[] {
  return [{ kind, label: normalizeFieldLabel(label, kind), value: '', primary: true }, ...list.filter((e) => !(e.kind === kind && e.primary === true))]
}

/** The main value (phone, e-mail) followed by the extra values of the kind, trimmed, empty ones dropped. */
export function contactValuesOfKind(c: Pick<Contact, 'phone' | 'email' | 'extraFields'>, kind: FieldKind): string[] {
  const main = kind === 'phone' ? [c.phone] : kind === 'email' ? [c.email] : []
  return [...main, ...extraFieldsOfKind(c.extraFields, kind).map((e) => e.value)].map((v) => String(v ?? '').trim()).filter((v) => v !== '')
}

// ── group ids ─────────────────────────────────────────────────────────────

export function parseGroupIds(input: unknown): string[] {
  const out: string[] = []
  for (const v of asList(input)) {
    if (typeof v !== 'string') continue
    const id = v.trim()
    if (id === '' || id.length > MAX_GROUP_ID || out.includes(id)) continue
    out.push(id)
    if (out.length >= MAX_GROUPS_PER_CONTACT) break
  }
  return out
}

export const serializeGroupIds = (ids: unknown) => JSON.stringify(parseGroupIds(ids))

export function rowGroupIds(groupIdsText: unknown, groupId: unknown): string[] {
  if (groupIdsText === null || groupIdsText === undefined) return typeof groupId === 'string' && groupId !== '' ? [groupId] : []
  return parseGroupIds(groupIdsText)
}

export const unionGroupIds = (...lists: readonly (readonly string[])[]) => parseGroupIds(lists.flat())

export function toggleGroupId(ids: readonly string[], id: string): string[] {
  return ids.includes(id) ? ids.filter((x) => x !== id) : parseGroupIds([...ids, id])
}

export function groupNames(ids: readonly string[], groups: readonly Pick<ContactGroup, 'id' | 'name'>[]): string[] {
  const byId = new Map(groups.map((g) => [g.id, g.name]))
  return ids.flatMap((id) => (byId.has(id) ? [byId.get(id)!] : []))
}

/**
 * The group list after a peer that knows only one group (group_id) wrote the
 * contact: the same primary keeps the local list; no group keeps the local
 * list only when it has several; another group becomes the new primary.
 */
export function mergeLegacyGroupId(local: readonly string[], remote: string | null | undefined): string[] {
  const primary = local[0]
  const r = typeof remote === 'string' && remote.trim() !== '' ? remote.trim() : null
  if (r === null) return local.length > 1 ? [...local] : []
  if (r === primary) return [...local]
  return parseGroupIds([r, ...local.filter((id) => id !== primary && id !== r)])
}

// ── other field rules ─────────────────────────────────────────────────────

export { normalizeBirthday }

/** An ISO instant, or null: a date alone is that local day at noon, "date time" is read as UTC. */
export function normalizeInstant(text: string | null | undefined): string | null {
  const s = String(text ?? '').trim()
  if (s === '') return null
  let m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(s)
  if (m) {
    const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), 12, 0, 0, 0)
    return Number.isNaN(d.getTime()) ? null : d.toISOString()
  }
  m = /^(\d{4}-\d{2}-\d{2}) (\d{2}:\d{2}(?::\d{2})?)$/.exec(s)
  const d = m ? new Date(`${m[1]}T${m[2]}Z`) : new Date(s)
  return Number.isNaN(d.getTime()) ? null : d.toISOString()
}

const AVATAR = /^data:image\/(png|jpeg|webp|gif);base64,[A-Za-z0-9+/]*={0,2}$/

export function isSafeAvatar(v: unknown): v is string {
  return typeof v === 'string' && v.length <= MAX_AVATAR_CHARS && AVATAR.test(v)
}

export const normalizeAvatar = (v: unknown): string => (isSafeAvatar(v) ? v : '')

// ── names, phones, search and sort ─────────────────────────────────────────

export { foldForSearch }

/** The digits of a number, "0084…" and "84…" (10 digits or more) written with the leading "0". */
export function phoneDigits(text: string | null | undefined): string {
  const d = String(text ?? '').replace(/\D/g, '')
  if (d.startsWith('0084')) return '0' + d.slice(4)
  if (d.startsWith('84') && d.length >= 10) return '0' + d.slice(2)
  return d
}

/**
 * A full name in Vietnamese order: the last word is the given (first) name,
 * the words before it the family and middle names, kept as the last name
 * ("Nguyễn Văn An" is An and Nguyễn Văn); one word is a given name. Used
 * where only a full name is typed or known (quick add, a card with no
 * structured name); a structured name is always read as it is given.
 */
export function splitFullName(text: string | null | undefined): { firstName: string; lastName: string } {
  const words = String(text ?? '').trim().split(/\s+/).filter((w) => w !== '')
  if (words.length === 0) return { firstName: '', lastName: '' }
  return { firstName: words[words.length - 1]!, lastName: words.slice(0, -1).join(' ') }
}

export const vietnameseCollator = new Intl.Collator('vi', { sensitivity: 'base', numeric: true })

type Named = Pick<Contact, 'firstName' | 'lastName' | 'company' | 'email'>
export const fullName = (c: Pick<Contact, 'firstName' | 'lastName'>) => `${c.lastName ?? ''} ${c.firstName ?? ''}`.trim()
export const contactDisplayName = (c: Named) => fullName(c) || (c.company ?? '').trim() || (c.email ?? '').trim()

export function initials(c: Named): string {
  const last = [...(c.lastName ?? '').trim()][0] ?? ''
  const first = [...(c.firstName ?? '').trim()][0] ?? ''
  const s = last + first || ([...contactDisplayName(c)][0] ?? '')
  return s === '' ? '?' : s.toUpperCase()
}

export interface SearchKeys {
  text: string
  phone: string
}

export function contactSearchKeys(c: Contact, opts: { searchInCompany: boolean; searchInJobTitle: boolean }): SearchKeys {
  const extras = c.extraFields.filter((e) => e.primary !== true && e.kind !== 'phone').map((e) => e.value)
  const parts = [c.lastName, c.firstName, c.email, opts.searchInCompany ? c.company : '', opts.searchInJobTitle ? c.jobTitle : '', ...extras]
  const phones = [c.phone, ...extraFieldsOfKind(c.extraFields, 'phone').map((e) => e.value)].map(phoneDigits).filter((p) => p !== '')
  return { text: foldForSearch(parts.filter((p) => p).join(' ')), phone: phones.join('|') }
}

export interface ContactQuery {
  text: string
  digits: string
}

export function parseContactQuery(q: string): ContactQuery | null {
  const s = q.trim()
  return s === '' ? null : { text: foldForSearch(s), digits: phoneDigits(s) }
}

export function matchesContactQuery(keys: SearchKeys, query: ContactQuery | null): boolean {
  if (!query) return true
  return keys.text.includes(query.text) || (query.digits.length >= 3 && keys.phone.includes(query.digits))
}

export type SortKey = 'first_name' | 'last_name' | 'company' | 'created_at' | 'last_contacted'
export const SORT_KEYS: readonly SortKey[] = ['first_name', 'last_name', 'company', 'created_at', 'last_contacted']

export function sortContacts(list: readonly Contact[], key: string = 'first_name'): Contact[] {
  const cmp = (a: string, b: string) => vietnameseCollator.compare(a, b)
  const byFirst = (a: Contact, b: Contact) => cmp(a.firstName, b.firstName) || cmp(a.lastName, b.lastName)
  const rules: Record<SortKey, (a: Contact, b: Contact) => number> = {
    first_name: byFirst,
    last_name: (a, b) => cmp(a.lastName, b.lastName) || byFirst(a, b),
    company: (a, b) => Number(!a.company) - Number(!b.company) || cmp(a.company, b.company) || byFirst(a, b),
    created_at: (a, b) => (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0),
    last_contacted: (a, b) =>
      Number(!a.lastContactedAt) - Number(!b.lastContactedAt) ||
      (a.lastContactedAt < b.lastContactedAt ? -1 : a.lastContactedAt > b.lastContactedAt ? 1 : 0) ||
      byFirst(a, b),
  }
  const rule = rules[key as SortKey] ?? byFirst
  return [...list].sort(rule)
}

/**
 * What the phone index column holds for a contact: every number (the main
 * one and the extra ones) as its digits, each once in its national form
 * (phoneDigits) and, where that differs, as written ("84…"), between bars:
 * "|0912345678|84912345678|". A contact without numbers holds "|", so a row
 * whose column is empty is one whose index was never written.
 */
export function phoneIndexText(phone: string | null | undefined, extraFields: readonly ExtraField[]): string {
  const out = phoneForms(phone, extraFields)
  return out.length === 0 ? '|' : `|${out.join('|')}|`
}

function phoneForms(phone: string | null | undefined, extraFields: readonly ExtraField[]): string[] {
  const out: string[] = []
  for (const v of [phone ?? '', ...extraFieldsOfKind(extraFields, 'phone').map((e) => e.value)]) {
    const raw = String(v).replace(/\D/g, '')
    for (const d of [phoneDigits(v), raw]) if (d !== '' && !out.includes(d)) out.push(d)
  }
  return out
}

/** The shortest run of digits a number search looks for. */
export const MIN_PHONE_QUERY = 3

/**
 * The keys of a contact's numbers in the phone index table: every ending of
 * at least MIN_PHONE_QUERY digits of each form (phoneIndexText), each once,
 * so that digits found anywhere in a number are a prefix of one of its keys
 * and a search reads a range of the table's key order.
 */
export function phoneKeys(phone: string | null | undefined, extraFields: readonly ExtraField[]): string[] {
  const keys = new Set<string>()
  for (const d of phoneForms(phone, extraFields)) for (let i = 0; i + MIN_PHONE_QUERY <= d.length; i++) keys.add(d.slice(i))
  return [...keys]
}


/** The digits of a query made only of phone characters, when at least 3; else null. */
export function phoneQueryDigits(q: string): string | null {
  const s = q.trim()
  if (!/^[\d\s().+-]+$/.test(s)) return null
  const d = phoneDigits(s)
  return d.length >= MIN_PHONE_QUERY ? d : null
}

/**
 * The time since an instant in words of the language ("yesterday", "3 weeks
 * ago"): days below a week, weeks below a month, months below a year, then
 * years.
 */
export function timeSince(iso: string, locale: string, now = Date.now()): string {
  const days = Math.max(0, Math.floor((now - new Date(iso).getTime()) / 86_400_000))
  const rtf = new Intl.RelativeTimeFormat(locale, { numeric: 'auto' })
  if (days < 7) return rtf.format(-days, 'day')
  if (days < 30) return rtf.format(-Math.floor(days / 7), 'week')
  if (days < 365) return rtf.format(-Math.floor(days / 30), 'month')
  return rtf.format(-Math.floor(days / 365), 'year')
}

/** The e-mail and phone checks of the detail view (they warn, never block). */
export const looksLikeEmail = (v: string) => /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(v.trim())
export const looksLikePhone = (v: string) => /^\+?[\d\s().-]{6,20}$/.test(v.trim())
