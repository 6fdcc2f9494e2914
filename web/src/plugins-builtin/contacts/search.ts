// The contacts the global search shows: read through the indexes, never the
// whole address book. A query of phone characters matches phone digits; any
// query matches words of the names, company, job title and e-mail through
// the full-text index (prefix words, accents folded). Only the rows found
// are read.
import type { PluginContext } from '@/plugins/context'
import type { ContactService } from './service'
import { PHONE_DIGITS_SQL, phoneQueryDigits, type Contact } from './fields'

export const SEARCH_LIMIT = 10
export const SEARCH_FIELDS = ['first_name', 'last_name', 'company', 'job_title', 'email']

type SearchDb = Pick<PluginContext['db'], 'query' | 'ftsSearch'>

/** Up to ten live contacts: phone matches first, then the best word matches. */
export async function searchContacts(db: SearchDb, svc: ContactService, text: string): Promise<Contact[]> {
  const q = text.trim()
  if (q === '') return []
  const ids: string[] = []
  const digits = phoneQueryDigits(q)
  try {
    if (digits) {
      const rows = await db.query<{ id: string }>(
        `SELECT id FROM contacts WHERE deleted_at IS NULL AND phone != '' AND (${PHONE_DIGITS_SQL('phone')} LIKE ? ESCAPE '\\' OR (${PHONE_DIGITS_SQL('phone')} LIKE '84%' AND '0' || SUBSTR(${PHONE_DIGITS_SQL('phone')}, 3) LIKE ? ESCAPE '\\')) LIMIT ${SEARCH_LIMIT}`,
        [`%${digits}%`, `%${digits}%`],
      )
      ids.push(...rows.map((r) => r.id))
    }
  } catch {
    /* the word search still runs */
  }
  try {
    if (ids.length < SEARCH_LIMIT) {
      const rows = await db.ftsSearch<{ id: string }>('contacts', SEARCH_FIELDS, ['id'], q, { filter: { deleted_at: null }, limit: SEARCH_LIMIT })
      for (const r of rows) if (!ids.includes(r.id)) ids.push(r.id)
    }
  } catch {
    /* nothing more */
  }
  return svc.getContactsByIds(ids.slice(0, SEARCH_LIMIT))
}
