// Importing vCard files into the address book through the contacts service:
// a card whose e-mail, phone or (with neither) name is already known is
// skipped; groups are found by name or created.
import { t } from '@/i18n'
import { parseVcards, type ReadContact } from '@/plugins-builtin/contacts/vcard'
import { isSafeAvatar } from '@/plugins-builtin/contacts/fields'
import { avatarFromBlob } from '@/plugins-builtin/contacts/avatar'
import type { Contact, ContactGroup } from '@/plugins-builtin/contacts/fields'
import type { ContactInput } from '@/plugins-builtin/contacts/service'

/** What the import needs of the contacts service. */
export interface ContactTarget {
  getAllContacts(): Promise<Contact[]>
  getAllGroups(): Promise<ContactGroup[]>
  createGroup(name: string): Promise<ContactGroup>
  createContact(data: ContactInput): Promise<Contact>
}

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

export const emailKey = (v: string | null | undefined) => String(v ?? '').trim().toLowerCase()

/** Digits only, a leading "84" written as "0"; fewer than 6 digits is no key. */
export function phoneKey(v: string | null | undefined): string {
  let d = String(v ?? '').replace(/\D/g, '')
  if (d.startsWith('84')) d = `0${d.slice(2)}`
  return d.length >= 6 ? d : ''
}

export const nameKey = (c: { lastName?: string | null; firstName?: string | null }) => `${c.lastName ?? ''}|${c.firstName ?? ''}`.trim().toLowerCase()

export interface KnownKeys {
  emails: Set<string>
  phones: Set<string>
  names: Set<string>
}

export function knownKeys(contacts: readonly Pick<Contact, 'email' | 'phone' | 'lastName' | 'firstName'>[]): KnownKeys {
  const k: KnownKeys = { emails: new Set(), phones: new Set(), names: new Set() }
  for (const c of contacts) remember(k, c)
  return k
}

function remember(k: KnownKeys, c: { email?: string | null; phone?: string | null; lastName?: string | null; firstName?: string | null }): void {
  const e = emailKey(c.email)
  const p = phoneKey(c.phone)
  if (e) k.emails.add(e)
  if (p) k.phones.add(p)
  k.names.add(nameKey(c))
}

/** A duplicate by e-mail, else by phone, else (having neither) by name. */
export function isKnown(k: KnownKeys, c: Pick<ReadContact, 'email' | 'phone' | 'lastName' | 'firstName'>): boolean {
  const e = emailKey(c.email)
  const p = phoneKey(c.phone)
  if (e && k.emails.has(e)) return true
  if (p && k.phones.has(p)) return true
  return !e && !p && k.names.has(nameKey(c))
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

/** Imports one file's text; each card that fails is logged and counted, the rest go on. */
export async function importVcardText(text: string, target: ContactTarget): Promise<ImportCounts> {
  const out = emptyCounts()
  const cards = parseVcards(text)
  if (cards.length === 0) {
    out.warnings.push(t('io.noContacts'))
    return out
  }
  const keys = knownKeys(await target.getAllContacts())
  const groups = new Map((await target.getAllGroups()).map((g) => [g.name.trim().toLowerCase(), g.id]))
  for (const c of cards) {
    if (isKnown(keys, c)) {
      out.skipped += 1
      continue
    }
    try {
      const groupIds: string[] = []
      for (const name of c.groups.length > 0 ? c.groups : c.group ? [c.group] : []) {
        const key = name.trim().toLowerCase()
        if (!key) continue
        let id = groups.get(key)
        if (!id) {
          id = (await target.createGroup(name.trim())).id
          groups.set(key, id)
        }
        if (!groupIds.includes(id)) groupIds.push(id)
      }
      await target.createContact({
        firstName: c.firstName,
        lastName: c.lastName,
        email: c.email,
        phone: c.phone,
        company: c.company,
        jobTitle: c.jobTitle,
        notes: c.notes,
        groupIds,
        avatar: await avatarOf(c.photo),
        extraFields: c.extraFields,
        birthday: c.birthday,
      })
      remember(keys, c)
      out.added += 1
    } catch (err) {
      console.error('[N-12] importing a contact failed:', err)
      out.failed += 1
    }
  }
  return out
}
