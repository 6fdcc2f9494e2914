// The contacts feature started on a fresh browser mock, as its setup starts it.
import { createPluginContext } from '@/plugins/context'
import { migrateContacts } from '@/plugins-builtin/contacts/service'
import { CONTACTS_PLUGIN_ID } from '@/plugins-builtin/contacts/store'
import { contactsRuntime } from '@/plugins-builtin/contacts/runtime'
import { freshBackend } from '../plugins/support'

export async function startContacts() {
  const rec = await freshBackend()
  const ctx = createPluginContext(CONTACTS_PLUGIN_ID, '1.0.0')
  await migrateContacts(ctx.db)
  contactsRuntime.setUp(ctx)
  return { rec, ctx, svc: contactsRuntime.started()! }
}
