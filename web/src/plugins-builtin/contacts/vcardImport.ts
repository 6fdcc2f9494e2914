// Importing contacts (read from vCard or CSV files) into the address book
// through the contacts service. A card written by this program finds the
// contact it came from by its id; any other card whose e-mail, phone or (with
// neither) name is already known is a duplicate of that contact: what it
// adds (an empty field filled, another phone, e-mail, address or link, its
// notes, its groups, a later last contact) is merged into the contact; a
// card that says otherwise in a field both have (another name, company, job,
// birthday or photo) is imported beside it, where the duplicates view offers
// the merge; a card with nothing new is skipped. Groups are found by name or
// created. The writes go in chunks, each in one transaction.
import { t } from '@/i18n'
import { emptyCounts, type ImportCounts } from '@/services/dataTransfer'
import { foldForSearch } from '@/services/fold'
import { normalizeBirthday } from '@/services/dates/birthdays'
import type { ReadContact } from './vcard'
import { readVcards } from './vcardRead'
import { isSafeAvatar, normalizeInstant } from './fields'
import { avatarFromBlob } from './avatar'
import { FIELD_KINDS, contactValuesOfKind, phoneDigits, primaryFieldLabel, type Contact, type ContactGroup, type FieldKind } from './fields'
import { mergeNotes } from './duplicates'
import type { ContactInput, ContactWrite } from './service'

/** Cards written per transaction. */
export const IMPORT_CHUNK = 250

/** What the import needs of the contacts service. */
export interface ContactTarget {
  getAllContacts(): Promise<Contact[]>
  getAllGroups(): Promise<ContactGroup[]>
  createGroup(name: string): Promise<ContactGroup>
  createContact(data: ContactInput): Promise<Contact>
  updateContact(id: string, patch: ContactInput): Promise<unknown>
  /** With both of these, the writes go in chunks of one transaction each. */
  newId?(): string
  writeBatch?(writes: readonly ContactWrite[]): Promise<unknown>
}

export const emailKey = (v: string | null | undefined) => String(v ?? '').trim().toLowerCase()

/** Digits only, a leading "84" written as "0"; fewer than 6 digits is no key. */
export function phoneKey(v: string | null | undefined): string {
  let d = String(v ?? '').replace(/\D/g, '')
  if (d.startsWith('84')) d = `0${d.slice(2)}`
  return d.length >= 6 ? d : ''
}

export const nameKey = (c: { lastName?: string | null; firstName?: string | null }): string => `${c.lastName ?? ''}|${c.firstName ?? ''}`.trim().toLowerCase()

type Known = Pick<Contact, 'id' | 'email' | 'phone' | 'lastName' | 'firstName' | 'company' | 'jobTitle' | 'birthday' | 'notes' | 'groupIds' | 'avatar' | 'extraFields' | 'lastContactedAt'> & { hasAvatar?: boolean }

export interface KnownKeys {
  ids: Map<string, Known>
  emails: Map<string, Known>
  phones: Map<string, Known>
  names: Map<string, Known>
}

/** A contact as the import compares it, absent fields empty. */
const asKnown = (c: Partial<Known>): Known => ({
  id: c.id ?? '',
  email: c.email ?? '',
  phone: c.phone ?? '',
  lastName: c.lastName ?? '',
  firstName: c.firstName ?? '',
  company: c.company ?? '',
  jobTitle: c.jobTitle ?? '',
  birthday: c.birthday ?? '',
  notes: c.notes ?? '',
  groupIds: c.groupIds ?? [],
  avatar: c.avatar ?? '',
  hasAvatar: c.hasAvatar,
  extraFields: c.extraFields ?? [],
  lastContactedAt: c.lastContactedAt ?? '',
})

export function knownKeys(contacts: readonly Partial<Known>[]): KnownKeys {
  const k: KnownKeys = { ids: new Map(), emails: new Map(), phones: new Map(), names: new Map() }
  for (const c of contacts) remember(k, asKnown(c))
  return k
}

/** Every e-mail and phone of a contact (main and extra) and its name point at it; the first contact keeps a key. */
function remember(k: KnownKeys, c: Known): void {
  if (c.id !== '') k.ids.set(c.id, c)
  for (const e of contactValuesOfKind(c, 'email').map(emailKey)) if (e && !k.emails.has(e)) k.emails.set(e, c)
  for (const p of contactValuesOfKind(c, 'phone').map(phoneKey)) if (p && !k.phones.has(p)) k.phones.set(p, c)
  const n = nameKey(c)
  if (!k.names.has(n)) k.names.set(n, c)
}

/** The contact a card duplicates: the one it was written from, else by e-mail, else by phone, else (having neither) by name. */
export function knownContact(k: KnownKeys, c: Pick<ReadContact, 'email' | 'phone' | 'lastName' | 'firstName'> & { sourceId?: string }): Known | null {
  const own = c.sourceId ? k.ids.get(c.sourceId) : undefined
  if (own) return own
  const e = emailKey(c.email)
  const p = phoneKey(c.phone)
  if (e && k.emails.has(e)) return k.emails.get(e)!
  if (p && k.phones.has(p)) return k.phones.get(p)!
  return !e && !p ? (k.names.get(nameKey(c)) ?? null) : null
}

export const isKnown = (k: KnownKeys, c: Pick<ReadContact, 'email' | 'phone' | 'lastName' | 'firstName'>): boolean => knownContact(k, c) !== null

const sameText = (a: string, b: string) => foldForSearch(a).replace(/\s+/g, ' ').trim() === foldForSearch(b).replace(/\s+/g, ' ').trim()
const valueKey = (kind: FieldKind, v: string) => (kind === 'phone' ? phoneDigits(v) || v.trim() : kind === 'email' ? emailKey(v).replace(/\s+/g, '') : foldForSearch(v).replace(/\s+/g, ' ').trim())

/** What a duplicate card brings to the contact it duplicates. */
export type CardMerge = { kind: 'same' } | { kind: 'conflict' } | { kind: 'merge'; patch: ContactInput; merged: Known }

/**
 * Compares a card with the contact it duplicates: fields the contact lacks
 * are taken, phones, e-mails, links and addresses it does not hold are
 * added, notes are joined and groups united; a field both have with other
 * values (name, company, job, birthday, photo) is a conflict.
 */
export function mergeCard(known: Known, card: ReadContact, groupIds: readonly string[], avatar: string): CardMerge {
  const patch: ContactInput = {}
  for (const f of ['firstName', 'lastName', 'company', 'jobTitle'] as const) {
    const mine = (known[f] ?? '').trim()
    const theirs = (card[f] ?? '').trim()
    if (theirs === '' || sameText(mine, theirs)) continue
    if (mine !== '') return { kind: 'conflict' }
    patch[f] = theirs
  }
  const birthday = normalizeBirthday(card.birthday)
  if (birthday) {
    if (known.birthday && normalizeBirthday(known.birthday) !== birthday) return { kind: 'conflict' }
    if (!known.birthday) patch.birthday = birthday
  }
  if (avatar) {
    const has = known.avatar !== '' || known.hasAvatar === true
    if (has && known.avatar !== '' && known.avatar !== avatar) return { kind: 'conflict' }
    if (!has) patch.avatar = avatar
  }
  const contacted = normalizeInstant(card.lastContactedAt)
  if (contacted && contacted > (normalizeInstant(known.lastContactedAt) ?? '')) patch.lastContactedAt = contacted
  const extras = known.extraFields.map((e) => ({ ...e }))
  const held = new Set(FIELD_KINDS.flatMap((kind) => contactValuesOfKind({ ...known, extraFields: extras }, kind).map((v) => `${kind}|${valueKey(kind, v)}`)))
  let phone = known.phone
  let email = known.email
  const offer = (kind: FieldKind, label: string, value: string) => {
    const v = value.trim()
    const key = `${kind}|${valueKey(kind, v)}`
    if (v === '' || held.has(key)) return
    held.add(key)
    if (kind === 'phone' && phone.trim() === '') phone = patch.phone = v
    else if (kind === 'email' && email.trim() === '') email = patch.email = v
    else extras.push({ kind, label, value: v })
  }
  offer('phone', primaryFieldLabel(card.extraFields, 'phone'), card.phone)
  offer('email', primaryFieldLabel(card.extraFields, 'email'), card.email)
  for (const e of card.extraFields) if (!e.primary) offer(e.kind, e.label, e.value)
  if (extras.length !== known.extraFields.length) patch.extraFields = extras
  const notes = mergeNotes([known.notes, card.notes])
  if (notes !== known.notes.trim() && card.notes.trim() !== '') patch.notes = notes
  const groups = [...known.groupIds, ...groupIds.filter((g) => !known.groupIds.includes(g))]
  if (groups.length !== known.groupIds.length) patch.groupIds = groups
  if (Object.keys(patch).length === 0) return { kind: 'same' }
  return { kind: 'merge', patch, merged: asKnown({ ...known, ...patch, extraFields: patch.extraFields ?? known.extraFields, groupIds: patch.groupIds ?? known.groupIds }) }
}

async function avatarOf(photo: string): Promise<string> {
  if (!photo) return ''
  if (isSafeAvatar(photo)) return photo
  try {
    return await avatarFromBlob(await (await fetch(photo)).blob())
  } catch {
    return ''
  }
}

/**
 * Imports one vCard file's text; each card that fails is logged and counted,
 * the rest go on. A large file is read in a background worker; `progress`
 * hears the share done: reading the file is the first half, adding its
 * cards the second.
 */
export async function importVcardText(text: string, target: ContactTarget, progress?: ImportProgress): Promise<ImportCounts> {
  const cards = await readVcards(text, progress ? (s) => progress(s / 2) : undefined)
  return importReadContacts(cards, target, progress ? (done, total) => progress(0.5 + done / total / 2, { done, total }) : undefined)
}

/** How far an import got: the share done, and (while cards are added) how many of how many. */
export type ImportProgress = (share: number, count?: { done: number; total: number }) => void

/** One planned write and what it counts as once it is made. */
interface Planned {
  write: ContactWrite
  counts: 'added' | 'updated'
  /** The contact the write stands for, which learns its id when the service chooses it. */
  known: Known
}

/** Adds the read contacts; `progress` hears, before each card, how many were done. */
export async function importReadContacts(cards: readonly ReadContact[], target: ContactTarget, progress?: (done: number, total: number) => void): Promise<ImportCounts> {
  const out = emptyCounts()
  if (cards.length === 0) {
    out.warnings.push(t('importCounts.noContacts'))
    return out
  }
  const keys = knownKeys(await target.getAllContacts())
  const allGroups = await target.getAllGroups()
  const groups = new Map(allGroups.map((g) => [g.name.trim().toLowerCase(), g.id]))
  const exact = new Map(allGroups.map((g) => [g.name.trim(), g.id]))
  const nameOf = new Map(allGroups.map((g) => [g.id, g.name.trim()]))
  // A name is first looked for among the contact's own groups, so two groups
  // of one name keep their members apart; a card of ours names its groups
  // exactly (letter case counts), any other card in any case.
  const groupIdsOf = async (c: ReadContact, known: Known | null): Promise<string[]> => {
    const ids: string[] = []
    const own = c.sourceId !== ''
    for (const raw of c.groups.length > 0 ? c.groups : c.group ? [c.group] : []) {
      const name = raw.trim()
      if (!name) continue
      const same = (g: string) => (own ? nameOf.get(g) === name : nameOf.get(g)?.toLowerCase() === name.toLowerCase())
      let id = known?.groupIds.find(same) ?? (own ? exact.get(name) : groups.get(name.toLowerCase()))
      if (!id) {
        id = (await target.createGroup(name)).id
        if (!groups.has(name.toLowerCase())) groups.set(name.toLowerCase(), id)
        exact.set(name, id)
        nameOf.set(id, name)
      }
      if (!ids.includes(id)) ids.push(id)
    }
    return ids
  }
  const batched = target.writeBatch !== undefined && target.newId !== undefined
  let pending: Planned[] = []
  const made = (p: Planned) => (out[p.counts] += 1)
  const failed = (err: unknown) => {
    console.error('[N-12] importing a contact failed:', err)
    out.failed += 1
  }
  /** One write on its own: through the batch road (one transaction), else the service's single writes. */
  async function writeOne(p: Planned) {
    if (batched) await target.writeBatch!([p.write])
    else if (p.write.kind === 'update') await target.updateContact(p.write.id, p.write.patch)
    else p.known.id = (await target.createContact(p.write.data)).id
  }
  async function flush() {
    const chunk = pending
    pending = []
    if (chunk.length === 0) return
    if (batched && chunk.length > 1) {
      try {
        await target.writeBatch!(chunk.map((p) => p.write))
        chunk.forEach(made)
        return
      } catch {
        // The chunk was rolled back whole: each write alone tells which card fails.
      }
    }
    for (const p of chunk) {
      try {
        await writeOne(p)
        made(p)
      } catch (err) {
        failed(err)
      }
    }
  }
  let beside = 0
  // At most about 200 reports, so a long file does not redraw the card for every card.
  const step = Math.max(1, Math.ceil(cards.length / 200))
  for (const [done, c] of cards.entries()) {
    if (done % step === 0) progress?.(done, cards.length)
    try {
      // A card of ours stands for one contact: it fills in only the contact it was written from.
      const own = c.sourceId !== ''
      const known = knownContact(keys, c)
      const groupIds = await groupIdsOf(c, known)
      const avatar = await avatarOf(c.photo)
      if (known) {
        const m = mergeCard(known, c, groupIds, avatar)
        if (m.kind === 'same') {
          out.skipped += 1
          continue
        }
        if (m.kind === 'merge' && (!own || known.id === c.sourceId)) {
          pending.push({ write: { kind: 'update', id: known.id, patch: m.patch }, counts: 'updated', known })
          Object.assign(known, m.merged)
          remember(keys, known)
          continue
        }
        beside += 1
      }
      const data: ContactInput = {
        firstName: c.firstName,
        lastName: c.lastName,
        email: c.email,
        phone: c.phone,
        company: c.company,
        jobTitle: c.jobTitle,
        notes: c.notes,
        groupIds,
        avatar,
        extraFields: c.extraFields,
        birthday: c.birthday,
        lastContactedAt: c.lastContactedAt ?? '',
      }
      const id = batched ? target.newId!() : ''
      const record = asKnown({ ...data, id, birthday: normalizeBirthday(c.birthday) ?? '' })
      pending.push({ write: { kind: 'create', id, data }, counts: 'added', known: record })
      // The other cards of one export are other contacts, whatever they share with this one.
      if (own) keys.ids.set(c.sourceId, record)
      else remember(keys, record)
    } catch (err) {
      failed(err)
    } finally {
      // Without the batch road each card is written before the next is compared.
      if (!batched || pending.length >= IMPORT_CHUNK) await flush()
    }
  }
  await flush()
  if (beside > 0) out.warnings.push(t('importCounts.vcfBeside', { n: beside }))
  return out
}
