// The contacts feature: its page, the "new contact" command, the settings
// page, the tables' migration, the store and its sync handlers, the
// "contact" link type and the search provider.
import { defineAsyncComponent } from 'vue'
import type { PluginDefinition } from '@/plugins/loader'
import type { PluginContext } from '@/plugins/context'
import { registerSyncHandler } from '@/services/sync/records'
import { t } from '@/i18n'
import { migrateContacts, type ContactService } from './service'
import { CONTACTS_PLUGIN_ID, useContactsStore } from './store'
import { contactsRuntime } from './runtime'
import { registerContactLinkType } from './links'
import { contactDisplayName } from './fields'
import { searchContacts } from './search'
import { contactsTrash } from './trash'
import { contactsExportCard, contactsImportCard } from './dataCards'
import { birthdaysDueSource } from './due'
import { birthdaysTodayCard } from './today'

const ContactsView = defineAsyncComponent(() => import('./views/ContactsView.vue'))
const ContactsSettingsPage = defineAsyncComponent(() => import('./views/ContactsSettingsPage.vue'))
let offCreate: (() => void) | null = null
let offLinkType: (() => void) | null = null

function registerSync(svc: ContactService) {
  const store = useContactsStore()
  const reload = () => (store.isLoaded() ? store.reloadWindow() : undefined)
  registerSyncHandler('contacts', { upsert: (o) => svc.upsertFromRemote(o), softDelete: (id, ms) => svc.softDeleteFromRemote(id, ms), reload })
  registerSyncHandler('contact_groups', { upsert: (o) => svc.upsertGroupFromRemote(o), softDelete: (id) => svc.deleteGroupFromRemote(id), reload })
  registerSyncHandler('contacts_purged', { upsert: () => undefined, softDelete: (id) => svc.purgeFromRemote(id), reload: () => (store.isTrashLoaded() ? store.loadTrashed() : undefined) })
}

/** The global search's rows for the contacts found. */
async function searchResults(ctx: PluginContext, svc: ContactService, text: string) {
  return (await searchContacts(ctx.db, svc, text)).map((c) => ({
    id: c.id,
    title: contactDisplayName(c) || t('contacts.noName'),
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
    ctx.ui.registerCommand({ id: 'contacts:new-contact', label: t('contacts.newContact'), icon: 'lucide:Users', handler: () => ctx.events.emit('contacts:create') })
    ctx.ui.registerSettingsPage({ id: 'contacts-settings', label, icon: 'lucide:Users', component: ContactsSettingsPage })
    await migrateContacts(ctx.db)
    contactsRuntime.setUp(ctx)
    const svc = contactsRuntime.started()!
    ctx.trash.register(contactsTrash)
    ctx.syncSources.register({ order: 30, load: async () => (await import('./store')).useContactsStore() })
    ctx.today.register(birthdaysTodayCard(ctx))
    ctx.dueItems.register(birthdaysDueSource(ctx))
    ctx.dataCards.registerExport(contactsExportCard)
    registerSync(svc)
    // Rows written without folded sort keys get them once the start has settled; a list already read is read again.
    // Rows without their phone index get it then too.
    const fill = () => {
      void svc
        .fillSortKeys()
        .then((n) => (n > 0 && useContactsStore().isLoaded() ? useContactsStore().reloadWindow() : undefined))
        .catch((err: unknown) => ctx.logger.warn(`sort keys failed: ${String(err)}`))
      void svc.fillPhoneDigits().catch((err: unknown) => ctx.logger.warn(`phone index failed: ${String(err)}`))
    }
    if (typeof requestIdleCallback === 'function') requestIdleCallback(fill, { timeout: 3000 })
    else setTimeout(fill, 0)
    ctx.dataCards.registerImport(contactsImportCard(svc, () => (useContactsStore().isLoaded() ? useContactsStore().reloadWindow() : undefined)))
    offLinkType?.()
    offLinkType = registerContactLinkType(ctx, svc)
    ctx.search.register({ label, icon: '👤', query: (q) => searchResults(ctx, svc, q) })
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
