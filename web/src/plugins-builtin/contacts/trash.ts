// The contacts in the trash, each with its company, as the trash's source of
// this feature.
import { Users } from 'lucide-vue-next'
import { t } from '@/i18n'
import type { TrashItem, TrashSource } from '@/plugins/extensions/trash'
import type { Contact } from './fields'

export const contactTrashItem = (c: Pick<Contact, 'id' | 'lastName' | 'firstName' | 'company' | 'deletedAt'>): TrashItem => ({
  id: c.id,
  title: `${c.lastName ?? ''} ${c.firstName ?? ''}`.trim() || t('trash.noName'),
  deletedAt: c.deletedAt,
  after: c.company,
})

export const contactsTrash: TrashSource = {
  id: 'contacts',
  label: 'trash.contacts',
  icon: Users,
  order: 40,
  async open() {
    const contacts = (await import('./store')).useContactsStore()
    return {
      ready: () => contacts.serviceReady,
      load: () => contacts.loadTrashed(),
      items: () => contacts.trashedContacts.map(contactTrashItem),
      restore: (id) => contacts.restoreContact(id),
      purge: (id) => contacts.permanentDeleteContact(id),
    }
  },
}
