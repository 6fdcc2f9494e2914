// The contacts the global search shows: read through the indexes, never the
// whole address book. A query of phone characters matches the digits of any
// of a contact's numbers (a range of the phone index); any
// query matches words of the names, company, job title and e-mail through
// the full-text index (prefix words, accents folded). Only the rows found
// are read.
import type { PluginContext } from '@/plugins/context'
import { PHONE_KEYS_TABLE, type ContactService } from './service'
import { contactSearchKeys, matchesContactQuery, parseContactQuery, phoneQueryDigits, type Contact } from './fields'

export const SEARCH_LIMIT = 10
export const SEARCH_FIELDS = ['first_name', 'last_name', 'company', 'job_title', 'email']

type SearchDb = Pick<PluginContext['db'], 'query' | 'ftsSearch'>

/** The most rows the contacts list's own search shows. */
export const LIST_SEARCH_LIMIT = 500

/** Up to `limit` live contacts (ten by default): phone matches first, then the best word matches. */
export async function searchContacts(db: SearchDb, svc: ContactService, text: string, limit = SEARCH_LIMIT): Promise<Contact[]> {
  const q = text.trim()
  if (q === '') return []
  const ids: string[] = []
  const digits = phoneQueryDigits(q)
  try {
    // Every ending of every number is a key of the phone index: the digits are a range of it, not a look at every row.
    if (digits) {
      // Rows written straight into the table since the start have no keys yet; the look for them is one probe of a partial index.
      await svc.fillPhoneDigits()
      const rows = await db.query<{ id: string }>(
        `SELECT DISTINCT k.contact_id AS id FROM ${PHONE_KEYS_TABLE} k JOIN contacts c ON c.id = k.contact_id WHERE k.key >= ? AND k.key < ? AND c.deleted_at IS NULL LIMIT ${limit}`,
        [digits, `${digits}:`],
      )
      ids.push(...rows.map((r) => r.id))
    }
  } catch {
    /* the word search still runs */
  }
  try {
    if (ids.length < limit) {
      const rows = await db.ftsSearch<{ id: string }>('contacts', SEARCH_FIELDS, ['id'], q, { filter: { deleted_at: null }, limit })
      for (const r of rows) if (!ids.includes(r.id)) ids.push(r.id)
    }
  } catch {
    /* nothing more */
  }
  return svc.getContactsByIds(ids.slice(0, limit))
}

/**
 * The contacts list's search, through the same indexes: the contacts found,
 * kept when the query is in the fields the settings search (company and job
 * title may be left out) or in one of their phone numbers.
 */
export async function searchContactList(db: SearchDb, svc: ContactService, text: string, opts: { searchInCompany: boolean; searchInJobTitle: boolean }): Promise<Contact[]> {
  const query = parseContactQuery(text)
  if (!query) return []
  const found = await searchContacts(db, svc, text, LIST_SEARCH_LIMIT)
  return found.filter((c) => matchesContactQuery(contactSearchKeys(c, opts), query))
}
