// Likely duplicates among the live contacts (shared phone, e-mail or name,
// joined by union-find), the pairs the user dismissed, and the merge plan of
// a group: per-field candidates, combined extra fields, groups and notes.
import { parseBirthday } from '@/services/dates/birthdays'
import {
  contactValuesOfKind,
  extraFieldsOfKind,
  foldForSearch,
  phoneDigits,
  primaryFieldLabel,
  unionGroupIds,
  type Contact,
  type ExtraField,
  type FieldKind,
} from './fields'

export type DupReason = 'phone' | 'email' | 'name'
const REASON_ORDER: DupReason[] = ['phone', 'email', 'name']

/** What the grouping reads of a contact. */
export type DupFields = Pick<Contact, 'id' | 'firstName' | 'lastName' | 'phone' | 'email' | 'extraFields' | 'birthday' | 'deletedAt'>

export interface DuplicateGroup<C extends DupFields = Contact> {
  key: string
  ids: string[]
  contacts: C[]
  confidence: 'high' | 'medium'
  reasons: DupReason[]
}

export type Pair = [string, string]
export const pairKey = (a: string, b: string) => (a < b ? `${a}|${b}` : `${b}|${a}`)

/** Dismissed pairs cleaned: two different strings each, ordered, once. */
export function cleanDismissedPairs(input: unknown): Pair[] {
  const out: Pair[] = []
  const seen = new Set<string>()
  for (const p of Array.isArray(input) ? input : []) {
    if (!Array.isArray(p) || p.length !== 2) continue
    const [a, b] = p as unknown[]
    if (typeof a !== 'string' || typeof b !== 'string' || a === b) continue
    const k = pairKey(a, b)
    if (seen.has(k)) continue
    seen.add(k)
    out.push(a < b ? [a, b] : [b, a])
  }
  return out
}

const emailKey = (v: string) => v.replace(/\s+/g, '').toLowerCase()

function nameKey(c: DupFields): string {
  const words = foldForSearch(`${c.lastName} ${c.firstName}`).split(/\s+/).filter((w) => w !== '')
  return words.sort().join(' ')
}

function birthdaysConflict(a: string, b: string): boolean {
  const x = parseBirthday(a)
  const y = parseBirthday(b)
  if (!x || !y) return false
  if (x.month !== y.month || x.day !== y.day) return true
  return x.year !== null && y.year !== null && x.year !== y.year
}

const disjoint = (a: Set<string>, b: Set<string>) => a.size > 0 && b.size > 0 && ![...a].some((k) => b.has(k))

export function findDuplicateGroups<C extends DupFields>(contacts: readonly C[], dismissed: readonly Pair[] = []): DuplicateGroup<C>[] {
  const live = contacts.filter((c) => !c.deletedAt)
  if (live.length < 2) return []
  const dismissedKeys = new Set(dismissed.map(([a, b]) => pairKey(a, b)))
  const phones = live.map((c) => new Set(contactValuesOfKind(c, 'phone').map(phoneDigits).filter((d) => d.length >= 6)))
  const emails = live.map((c) => new Set(contactValuesOfKind(c, 'email').map(emailKey).filter((e) => e !== '')))
  const names = live.map(nameKey)

  const parent = live.map((_c, i) => i)
  const find = (i: number) => {
    while (parent[i] !== i) {
      parent[i] = parent[parent[i]!]!
      i = parent[i]!
    }
    return i
  }
  const reasons = new Map<number, Set<DupReason>>()
  const link = (i: number, j: number, reason: DupReason) => {
    if (dismissedKeys.has(pairKey(live[i]!.id, live[j]!.id))) return
    let a = find(i)
    let b = find(j)
    if (a !== b) {
      if (b < a) [a, b] = [b, a]
      parent[b] = a
      const merged = new Set([...(reasons.get(a) ?? []), ...(reasons.get(b) ?? [])])
      reasons.delete(b)
      reasons.set(a, merged)
    }
    const set = reasons.get(a) ?? new Set<DupReason>()
    set.add(reason)
    reasons.set(a, set)
  }
  const holders = (keysOf: (i: number) => Iterable<string>) => {
    const map = new Map<string, number[]>()
    live.forEach((_c, i) => {
      for (const k of keysOf(i)) {
        const list = map.get(k)
        if (list) list.push(i)
        else map.set(k, [i])
      }
    })
    return [...map.values()].filter((l) => l.length > 1)
  }
  const linkAll = (lists: number[][], reason: DupReason, allowed: (i: number, j: number) => boolean = () => true) => {
    for (const l of lists) for (let x = 0; x < l.length; x++) for (let y = x + 1; y < l.length; y++) if (allowed(l[x]!, l[y]!)) link(l[x]!, l[y]!, reason)
  }
  linkAll(holders((i) => phones[i]!), 'phone')
  linkAll(holders((i) => emails[i]!), 'email')
  linkAll(
    holders((i) => (names[i] ? [names[i]] : [])),
    'name',
    (i, j) => !birthdaysConflict(live[i]!.birthday, live[j]!.birthday) && !(disjoint(phones[i]!, phones[j]!) && disjoint(emails[i]!, emails[j]!)),
  )

  const members = new Map<number, number[]>()
  live.forEach((_c, i) => {
    const r = find(i)
    const list = members.get(r)
    if (list) list.push(i)
    else members.set(r, [i])
  })
  const groups: DuplicateGroup<C>[] = []
  for (const [root, idx] of members) {
    if (idx.length < 2) continue
    const rs = REASON_ORDER.filter((r) => reasons.get(root)?.has(r))
    const cs = idx.map((i) => live[i]!)
    groups.push({
      key: cs.map((c) => c.id).sort().join('|'),
      ids: cs.map((c) => c.id),
      contacts: cs,
      confidence: rs.includes('phone') || rs.includes('email') ? 'high' : 'medium',
      reasons: rs,
    })
  }
  return [...groups.filter((g) => g.confidence === 'high'), ...groups.filter((g) => g.confidence !== 'high')]
}

export function contactCompleteness(c: Contact): number {
  const texts = [c.firstName, c.lastName, c.email, c.phone, c.company, c.jobTitle, c.notes, c.birthday]
  return (
    texts.filter((v) => String(v ?? '').trim() !== '').length +
    (c.groupIds.length > 0 ? 1 : 0) +
    (c.avatar || c.hasAvatar ? 1 : 0) +
    c.extraFields.filter((e) => e.primary !== true).length
  )
}

export function pickPrimaryContact(contacts: readonly Contact[]): string {
  let best = contacts[0]!
  for (const c of contacts.slice(1)) {
    const d = contactCompleteness(c) - contactCompleteness(best)
    if (d > 0 || (d === 0 && c.updatedAt > best.updatedAt)) best = c
  }
  return best.id
}

export const MERGE_FIELDS = ['lastName', 'firstName', 'company', 'jobTitle', 'birthday', 'phone', 'email'] as const
export type MergeField = (typeof MERGE_FIELDS)[number]

export interface MergeChoices {
  primaryId: string
  fields: Partial<Record<MergeField, string>>
}

function valueKey(field: MergeField | FieldKind, v: string): string {
  if (field === 'phone') return phoneDigits(v) || v
  if (field === 'email') return emailKey(v)
  if (field === 'birthday') return v
  return foldForSearch(v).replace(/\s+/g, ' ')
}

const primaryFirst = (contacts: readonly Contact[], primaryId: string) => {
  const p = contacts.find((c) => c.id === primaryId)
  return p ? [p, ...contacts.filter((c) => c !== p)] : [...contacts]
}

export function mergeFieldOptions(contacts: readonly Contact[], primaryId: string, field: MergeField): string[] {
  const ordered = primaryFirst(contacts, primaryId)
  const out: string[] = []
  const seen = new Set<string>()
  const take = (raw: string) => {
    const v = String(raw ?? '').trim()
    if (v === '') return
    const k = valueKey(field, v)
    if (seen.has(k)) return
    seen.add(k)
    out.push(v)
  }
  for (const c of ordered) take(c[field])
  if (field === 'phone' || field === 'email') for (const c of ordered) for (const e of extraFieldsOfKind(c.extraFields, field)) take(e.value)
  return out
}

export function defaultMergeChoices(contacts: readonly Contact[], primaryId = pickPrimaryContact(contacts)): MergeChoices {
  const fields: Partial<Record<MergeField, string>> = {}
  for (const f of MERGE_FIELDS) fields[f] = mergeFieldOptions(contacts, primaryId, f)[0] ?? ''
  return { primaryId, fields }
}

const NOTE_SEPARATOR = '\n\n———\n\n'

export function mergeNotes(notes: readonly string[]): string {
  const kept: string[] = []
  const keys: string[] = []
  for (const n of notes) {
    const v = String(n ?? '').trim()
    if (v === '') continue
    const k = foldForSearch(v).replace(/\s+/g, ' ')
    if (keys.some((x) => x === k || x.includes(k))) continue
    kept.push(v)
    keys.push(k)
  }
  return kept.join(NOTE_SEPARATOR)
}

export interface MergePatch {
  lastName: string
  firstName: string
  company: string
  jobTitle: string
  birthday: string
  groupId: string | null
  groupIds: string[]
  avatar: string
  phone: string
  email: string
  notes: string
  extraFields: ExtraField[]
  lastContactedAt: string
}

export interface MergeResult {
  keptId: string
  removedIds: string[]
  patch: MergePatch
}

export function buildMerge(contacts: readonly Contact[], choices: MergeChoices): MergeResult {
  if (contacts.length < 2) throw new Error('merge needs at least 2 contacts')
  const ordered = primaryFirst(contacts, choices.primaryId)
  const kept = ordered[0]!
  const chosen = {} as Record<MergeField, string>
  for (const f of MERGE_FIELDS) {
    const c = choices.fields[f]
    chosen[f] = c !== undefined && c.trim() !== '' ? c.trim() : (mergeFieldOptions(contacts, kept.id, f)[0] ?? '')
  }

  const extra: ExtraField[] = []
  const markers: ExtraField[] = []
  for (const kind of ['phone', 'email', 'url', 'address'] as const) {
    const main = kind === 'phone' || kind === 'email' ? chosen[kind] : ''
    const mainKey = main ? valueKey(kind, main) : null
    const seen = new Set<string>(mainKey ? [mainKey] : [])
    let mainLabel: string | null = null
    for (const c of ordered) {
      const values: { label: string; value: string }[] = []
      if (kind === 'phone' || kind === 'email') values.push({ label: primaryFieldLabel(c.extraFields, kind), value: c[kind] })
      for (const e of extraFieldsOfKind(c.extraFields, kind)) values.push({ label: e.label, value: e.value })
      for (const { label, value } of values) {
        const v = String(value ?? '').trim()
        if (v === '') continue
        const k = valueKey(kind, v)
        if (k === mainKey) {
          mainLabel ??= label
          continue
        }
        if (seen.has(k)) continue
        seen.add(k)
        extra.push({ kind, label, value: v })
      }
    }
    if (main && mainLabel !== null) markers.push({ kind, label: mainLabel, value: '', primary: true })
  }

  const groupIds = unionGroupIds(...ordered.map((c) => c.groupIds))
  const contacted = ordered.map((c) => c.lastContactedAt).filter((v) => v)
  return {
    keptId: kept.id,
    removedIds: ordered.slice(1).map((c) => c.id),
    patch: {
      lastName: chosen.lastName,
      firstName: chosen.firstName,
      company: chosen.company,
      jobTitle: chosen.jobTitle,
      birthday: chosen.birthday,
      phone: chosen.phone,
      email: chosen.email,
      groupIds,
      groupId: groupIds[0] ?? null,
      avatar: ordered.find((c) => c.avatar)?.avatar ?? '',
      notes: mergeNotes(ordered.map((c) => c.notes)),
      extraFields: [...markers, ...extra],
      lastContactedAt: contacted.length === 0 ? '' : contacted.reduce((a, b) => (new Date(b).getTime() > new Date(a).getTime() ? b : a)),
    },
  }
}
