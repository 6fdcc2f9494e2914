// The "contact" link type on the mock's SQLite.
import { describe, it, expect, beforeAll, vi } from 'vitest'
import { createPluginContext } from '@/plugins/context'
import { migrateContacts } from '@/plugins-builtin/contacts/service'
import { CONTACTS_PLUGIN_ID } from '@/plugins-builtin/contacts/store'
import { contactsRuntime } from '@/plugins-builtin/contacts/runtime'
import { registerContactLinkType } from '@/plugins-builtin/contacts/links'
import { getLinkType } from '@/services/links/linkTypes'
import { useNotificationStore } from '@/stores/notifications'
import { setLanguage } from '@/i18n'
import { freshBackend } from '../plugins/support'

const ids: Record<string, string> = {}

beforeAll(async () => {
  await freshBackend()
  vi.spyOn(console, 'info').mockImplementation(() => {})
  setLanguage('en')
  const ctx = createPluginContext(CONTACTS_PLUGIN_ID, '1.0.0')
  await migrateContacts(ctx.db)
  contactsRuntime.setUp(ctx)
  const svc = contactsRuntime.started()!
  const people = [
    ['an', { lastName: 'Nguyễn Văn', firstName: 'An', company: 'Acme' }],
    ['aan', { lastName: 'Lê', firstName: 'Ân', email: 'an.le@example.test' }],
    ['dan', { lastName: 'Trần', firstName: 'Đan', jobTitle: 'Kế toán' }],
    ['bo', { firstName: 'Bo', phone: '0912 345 678' }],
    ['firm', { company: 'Zeta Co' }],
    ['trashed', { firstName: 'Cũ' }],
  ] as const
  for (const [key, data] of people) {
    ids[key] = (await svc.createContact(data)).id
    await new Promise((r) => setTimeout(r, 2))
  }
  await svc.deleteContact(ids.trashed!)
  registerContactLinkType(ctx, svc)
})

const type = () => getLinkType('contact')!
const named = (hits: { id: string }[]) => hits.map((h) => Object.keys(ids).find((k) => ids[k] === h.id))

describe('contact link type', () => {
  it.each([
    ['no query: live contacts, newest change first', '', 3, ['firm', 'bo', 'dan']],
    ['folded words find Ân and Đan, sorted by display name', 'an', 10, ['aan', 'an', 'dan']],
    ['phone digits', '345 678', 10, ['bo']],
    ['job title counts', 'ke toan', 10, ['dan']],
    ['a trashed contact is never offered', 'Cũ', 10, []],
  ])('search: %s', async (_name, query, limit, want) => {
    expect(named(await type().search(query, limit))).toEqual(want)
  })

  it('resolves the display name with company or e-mail, and the trash flag', async () => {
    const got = await type().resolve([ids.an!, ids.aan!, ids.firm!, ids.trashed!, 'nope'])
    expect(got).toEqual({
      [ids.an!]: { title: 'Nguyễn Văn An', subtitle: 'Acme', trashed: false },
      [ids.aan!]: { title: 'Lê Ân', subtitle: 'an.le@example.test', trashed: false },
      [ids.firm!]: { title: 'Zeta Co', subtitle: 'Zeta Co', trashed: false },
      [ids.trashed!]: { title: 'Cũ', subtitle: '', trashed: true },
    })
  })

  it('opening a trashed contact offers Restore; a missing one says it is gone', async () => {
    const notes = useNotificationStore()
    await type().open(ids.trashed!)
    await type().open('nope')
    const [gone, trashed] = notes.notifications.slice(0, 2)
    expect(trashed).toMatchObject({ title: 'This contact is in the trash', message: 'Cũ is in the trash. Restore it to open it.' })
    expect(trashed!.action?.label).toBe('Restore')
    expect(gone).toMatchObject({ title: 'Contact not found', message: 'It may have been deleted permanently.' })
    expect(gone!.action).toBeUndefined()
  })
})
