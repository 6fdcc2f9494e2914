// The contacts feature: its page, the "new contact" command, the settings
// page, the tables' migration, the store and its sync handlers, the
// "contact" link type and the search provider.
import { defineAsyncComponent } from 'vue'
import type { PluginDefinition } from '@/plugins/loader'
import type { PluginContext } from '@/plugins/context'
import { registerSyncHandler } from '@/services/sync/records'
import { t } from '@/i18n'
import { migrateContacts, type ContactService } from './service'
import { CONTACTS_PLUGIN_ID, initContactsStore, useContactsStore } from './store'
import { registerContactLinkType } from './links'
import { PHONE_DIGITS_SQL, contactDisplayName, contactSearchKeys, matchesContactQuery, parseContactQuery, phoneQueryDigits, type Contact } from './fields'

const ContactsView = defineAsyncComponent(() => import('./views/ContactsView.vue'))
const ContactsSettingsPage = defineAsyncComponent(() => import('./views/ContactsSettingsPage.vue'))
const SEARCH_LIMIT = 10
let offCreate: (() => void) | null = null
let offLinkType: (() => void) | null = null

function registerSync(svc: ContactService) {
  const store = useContactsStore()
  const reload = () => (store.isLoaded() ? store.loadAll() : undefined)
  registerSyncHandler('contacts', { upsert: (o) => svc.upsertFromRemote(o), softDelete: (id, ms) => svc.softDeleteFromRemote(id, ms), reload })
  registerSyncHandler('contact_groups', { upsert: (o) => svc.upsertGroupFromRemote(o), softDelete: (id) => svc.deleteGroupFromRemote(id), reload })
  registerSyncHandler('contacts_purged', { upsert: () => undefined, softDelete: (id) => svc.purgeFromRemote(id), reload: () => (store.isTrashLoaded() ? store.loadTrashed() : undefined) })
}

/** Up to ten contacts for the global search: by name and company, by phone digits, then by folded text of every field. */
async function searchContacts(ctx: PluginContext, svc: ContactService, text: string) {
  const found = new Map<string, Contact>()
  const q = text.trim()
  if (q === '') return []
  const digits = phoneQueryDigits(q)
  try {
    if (digits) {
      const rows = await ctx.db.query<{ id: string }>(
        `SELECT id FROM contacts WHERE deleted_at IS NULL AND phone != '' AND (${PHONE_DIGITS_SQL('phone')} LIKE ? ESCAPE '\\' OR (${PHONE_DIGITS_SQL('phone')} LIKE '84%' AND '0' || SUBSTR(${PHONE_DIGITS_SQL('phone')}, 3) LIKE ? ESCAPE '\\')) LIMIT 10`,
        [`%${digits}%`, `%${digits}%`],
      )
      const ids = new Set(rows.map((r) => r.id))
      for (const c of await svc.getAllContacts()) if (ids.has(c.id)) found.set(c.id, c)
    }
  } catch {
    /* the next step still runs */
  }
  try {
    if (found.size < SEARCH_LIMIT) {
      const query = parseContactQuery(q)
      for (const c of await svc.getAllContacts()) {
        if (found.size >= SEARCH_LIMIT) break
        if (!found.has(c.id) && matchesContactQuery(contactSearchKeys(c, { searchInCompany: true, searchInJobTitle: true }), query)) found.set(c.id, c)
      }
    }
  } catch {
    /* nothing more */
  }
  return [...found.values()].slice(0, SEARCH_LIMIT).map((c) => ({
    id: c.id,
    title: contactDisplayName(c) || t('ct.noName'),
    subtitle: [c.company, c.jobTitle, c.email].filter((x) => x).join(' · '),
    icon: '👤',
    route: '/contacts',
    action: () => {
      void ctx.ui.navigate('/contacts').then(() => useContactsStore().openContact(c.id))
    },
  }))
}

const definition: PluginDefinition = {
  async setup(ctx) {
    ctx.logger.info('Setting up Contacts plugin...')
    const label = ctx.i18n.pick({ vi: 'Danh bạ', en: 'Contacts' })
    ctx.ui.registerSidebarItem({ id: 'contacts', icon: 'lucide:Users', label, order: 5, route: '/contacts', component: ContactsView })
    ctx.ui.registerCommand({ id: 'contacts:new-contact', label: t('ct.newContact'), icon: 'lucide:Users', handler: () => ctx.events.emit('contacts:create') })
    ctx.ui.registerSettingsPage({ id: 'contacts-settings', label, icon: 'lucide:Users', component: ContactsSettingsPage })
    await migrateContacts(ctx.db)
    const svc = initContactsStore(ctx)
    registerSync(svc)
    ctx.sync.register('contacts')
    ctx.sync.register('contact_groups')
    offLinkType?.()
    offLinkType = registerContactLinkType(ctx, svc)
    ctx.search.register({ label, icon: '👤', query: (q) => searchContacts(ctx, svc, q) })
    offCreate?.()
    offCreate = ctx.events.on('contacts:create', () => {
      void ctx.ui.navigate('/contacts').then(() => useContactsStore().requestAdd())
    })
    ctx.logger.info('✅ Contacts plugin ready')
  },
  teardown() {
    offCreate?.()
    offCreate = null
    offLinkType?.()
    offLinkType = null
  },
}

export default definition
export { CONTACTS_PLUGIN_ID }
