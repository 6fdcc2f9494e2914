// The "contact" link type: other features resolve, pick and open contacts
// through it; a trashed contact offers a restore, a missing one says so.
import { t } from '@/i18n'
import type { PluginContext } from '@/plugins/context'
import { registerLinkType } from '@/services/links/linkTypes'
import { openFromSearch } from '../openFromSearch'
import { contactDisplayName, contactSearchKeys, matchesContactQuery, parseContactQuery, vietnameseCollator, type Contact } from './fields'
import type { ContactService } from './service'
import { CONTACTS_PLUGIN_ID, useContactsStore } from './store'
import { marks } from '../rows'

/** The picker's list: without a query the newest changed first; with one, the matches by display name. */
export function pickContacts(all: readonly Contact[], query: string, limit: number): Contact[] {
  const q = parseContactQuery(query)
  if (!q) return [...all].sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0)).slice(0, limit)
  return all
    .filter((c) => matchesContactQuery(contactSearchKeys(c, { searchInCompany: true, searchInJobTitle: true }), q))
    .sort((a, b) => vietnameseCollator.compare(contactDisplayName(a), contactDisplayName(b)))
    .slice(0, limit)
}

const subtitleOf = (c: { company?: string | null; email?: string | null }) => (c.company ?? '').trim() || (c.email ?? '').trim()

export async function openContactById(ctx: PluginContext, svc: ContactService, id: string): Promise<void> {
  const c = await svc.getContact(id)
  const store = useContactsStore()
  if (!c) {
    ctx.notify({ type: 'info', title: t('contacts.contactGone'), message: t('contacts.contactGoneMsg'), native: false })
    return
  }
  if (c.deletedAt) {
    ctx.notify({
      type: 'info',
      title: t('contacts.contactInTrash'),
      message: t('contacts.contactInTrashMsg', { name: contactDisplayName(c) || t('contacts.contact') }),
      native: false,
      action: {
        label: t('contacts.restore'),
        handler: async () => {
          await ctx.ui.navigate('/contacts')
          await store.restoreContact(id)
          store.openContact(id)
        },
      },
    })
    return
  }
  openFromSearch(ctx, '/contacts', () => store.openContact(id))
}

export function registerContactLinkType(ctx: PluginContext, svc: ContactService): () => void {
  return registerLinkType({
    type: 'contact',
    owner: CONTACTS_PLUGIN_ID,
    label: t('contacts.contact'),
    icon: 'lucide:Users',
    order: 4,
    async resolve(ids) {
      if (ids.length === 0) return {}
      const rows = await ctx.db.query<Record<string, string | null>>(
        `SELECT id, first_name, last_name, company, email, deleted_at FROM contacts WHERE id IN (${marks(ids.length)})`,
        ids,
      )
      const out: Record<string, { title: string; subtitle: string; trashed: boolean }> = {}
      for (const r of rows) {
        const c = { firstName: r.first_name ?? '', lastName: r.last_name ?? '', company: r.company ?? '', email: r.email ?? '' }
        out[r.id!] = { title: contactDisplayName(c) || t('contacts.contact'), subtitle: subtitleOf(c), trashed: !!r.deleted_at }
      }
      return out
    },
    async search(query, limit) {
      try {
        // Without a query only the newest changed are read; with one, the fields the match reads.
        const pool = parseContactQuery(query) ? await svc.getSearchFields() : await svc.getRecentContacts(limit)
        return pickContacts(pool, query, limit).map((c) => ({ id: c.id, title: contactDisplayName(c) || t('contacts.contact'), subtitle: subtitleOf(c) }))
      } catch {
        return []
      }
    },
    open: (id) => openContactById(ctx, svc, id),
  })
}
