// The contacts feature's runtime (../featureRuntime.ts): the plugin context of
// its last set-up, for the store and the views (notices, settings, links,
// the clipboard), and the store's start on that context (the contact service).
import { featureRuntime } from '../featureRuntime'
import type { ContactService } from './service'
import type * as ContactsStoreModule from './store'

type StorePart = Pick<typeof ContactsStoreModule, 'initContactsStore'>

export const contactsRuntime = featureRuntime<StorePart, ContactService>(
  (store, ctx) => store.initContactsStore(ctx),
  (service) => ({ contacts: service }),
)
