// The folded sort keys are plain columns the code writes: every write of a
// contact's names leaves its keys, rows written without them get them from
// the fill.
import { describe, it, expect, beforeEach } from 'vitest'
import { createPluginContext } from '@/plugins/context'
import { ContactService, migrateContacts } from '@/plugins-builtin/contacts/service'
import { dueBirthdays } from '@/plugins-builtin/contacts/due'
import { CONTACTS_PLUGIN_ID, useContactsStore } from '@/plugins-builtin/contacts/store'
import { contactsRuntime } from '@/plugins-builtin/contacts/runtime'
import { defaultMergeChoices } from '@/plugins-builtin/contacts/duplicates'
import { importVcardText } from '@/plugins-builtin/contacts/vcardImport'
import { freshBackend } from '../plugins/support'

let svc: ContactService
let ctx: ReturnType<typeof createPluginContext>

const start = async () => {
  await migrateContacts(ctx.db)
  contactsRuntime.setUp(ctx)
  svc = contactsRuntime.started()!
}

beforeEach(async () => {
  await freshBackend()
  ctx = createPluginContext(CONTACTS_PLUGIN_ID, '1.0.0')
})

type Keys = { first_key: string; last_key: string; company_key: string }
const keysOf = async (id: string) => (await ctx.db.query<Keys>('SELECT first_key, last_key, company_key FROM contacts WHERE id = ?', [id]))[0]
const keysBy = async () => new Map((await ctx.db.query<Keys & { id: string }>('SELECT id, first_key, last_key, company_key FROM contacts')).map(({ id, ...k }) => [id, k]))

const NAMES = { firstName: 'Đặng Thị Ánh', lastName: 'Ông Văn Ước', company: 'ĐỖ HÙNG' }
const FOLDED: Keys = { first_key: 'dang thi anh', last_key: 'ong van uoc', company_key: 'do hung' }

describe('each write of a contact leaves its folded keys', () => {
  beforeEach(start)

  const writes: [string, () => Promise<string>][] = [
    ['create', async () => (await svc.createContact(NAMES)).id],
    [
      'rename',
      async () => {
        const c = await svc.createContact({ firstName: 'An', lastName: 'Lê', company: 'Sao Mai' })
        await svc.updateContact(c.id, NAMES)
        return c.id
      },
    ],
    [
      'vCard import',
      async () => {
        await importVcardText('BEGIN:VCARD\r\nVERSION:3.0\r\nN:Ông Văn Ước;Đặng Thị Ánh;;;\r\nFN:Đặng Thị Ánh Ông Văn Ước\r\nORG:ĐỖ HÙNG\r\nEND:VCARD\r\n', svc)
        return (await svc.getAllContacts())[0]!.id
      },
    ],
    [
      'sync apply of a remote record',
      async () => {
        await svc.upsertFromRemote({ id: 'r1', first_name: NAMES.firstName, last_name: NAMES.lastName, company: NAMES.company, updated_at: '2030-01-01T00:00:00.000Z' })
        return 'r1'
      },
    ],
    [
      'merge',
      async () => {
        const a = await svc.createContact({ firstName: 'An', email: 'an@x.vn' })
        const b = await svc.createContact({ ...NAMES, email: 'an@x.vn' })
        const store = useContactsStore()
        await store.loadAll()
        const members = await svc.getContactsByIds([a.id, b.id])
        const choices = defaultMergeChoices(members, a.id)
        await store.mergeContacts([a.id, b.id], { primaryId: a.id, fields: { ...choices.fields, ...NAMES } })
        return a.id
      },
    ],
    [
      'restore from the trash',
      async () => {
        const c = await svc.createContact(NAMES)
        await svc.deleteContact(c.id)
        await svc.restoreContact(c.id)
        return c.id
      },
    ],
  ]
  it.each(writes)('%s', async (_name, write) => {
    const id = await write()
    expect(await keysOf(id)).toEqual(FOLDED)
  })

  it('a rename of one name leaves the other keys as they were', async () => {
    const c = await svc.createContact(NAMES)
    await svc.updateContact(c.id, { lastName: 'Ưng' })
    expect(await keysOf(c.id)).toEqual({ ...FOLDED, last_key: 'ung' })
  })
})

describe('the fill of rows written without keys', () => {
  beforeEach(start)

  it('gives every such row its keys in batches, leaves the others, and finds nothing the second time', async () => {
    const raw = Array.from({ length: 650 }, (_, i) => [`r${String(i).padStart(3, '0')}`, i % 2 ? 'Đặng Thị Ánh' : '', 'Ông Văn Ước', i % 3 ? 'ĐỖ HÙNG' : ''])
    for (let i = 0; i < raw.length; i += 100) {
      const part = raw.slice(i, i + 100)
      await ctx.db.execute(`INSERT INTO contacts (id, first_name, last_name, company) VALUES ${part.map(() => '(?, ?, ?, ?)').join(', ')}`, part.flat())
    }
    const written = await svc.createContact(NAMES)
    // A key written already (even one the fill would not make) is left as it is.
    await ctx.db.execute("UPDATE contacts SET first_key = 'kept' WHERE id = ?", [written.id])
    expect(await svc.fillSortKeys()).toBe(650)
    const keys = await keysBy()
    for (const [id, first, , company] of raw) expect(keys.get(id!)).toEqual({ first_key: first ? 'dang thi anh' : '', last_key: 'ong van uoc', company_key: company ? 'do hung' : '' })
    expect(keys.get(written.id)).toEqual({ ...FOLDED, first_key: 'kept' })
    expect(await svc.fillSortKeys()).toBe(0)
  })

  it('puts the filled rows in their place in the list', async () => {
    await ctx.db.execute("INSERT INTO contacts (id, first_name) VALUES ('z', 'Ánh'), ('y', 'Bình')")
    await svc.createContact({ firstName: 'Ân' })
    await svc.fillSortKeys()
    const page = await svc.getContactsPage({ sort: 'first_name', groupId: null }, null, 10)
    expect(page.contacts.map((c) => c.firstName)).toEqual(['Ân', 'Ánh', 'Bình'])
  })

  it('looks for the rows without keys, without the group list and with birthdays on indexes of those rows alone', async () => {
    await svc.createContact(NAMES)
    const plans: string[] = []
    const spied: typeof ctx.db = {
      ...ctx.db,
      query: async <T,>(sql: string, params?: unknown[]) => {
        if (/^SELECT/.test(sql)) plans.push(...(await ctx.db.query<{ detail: string }>(`EXPLAIN QUERY PLAN ${sql}`, params)).map((p) => p.detail))
        return ctx.db.query<T>(sql, params)
      },
    }
    await new ContactService(spied).fillSortKeys()
    await dueBirthdays(spied, '2026-01-01', '2026-12-31', false)
    const groups = await ctx.db.query<{ detail: string }>(
      `EXPLAIN QUERY PLAN UPDATE contacts SET group_ids = '[]' WHERE group_ids IS NULL AND group_id IS NOT NULL AND group_id != ''`,
    )
    expect([...plans, ...groups.map((p) => p.detail)]).toEqual([
      expect.stringMatching(/USING INDEX \S*idx_contacts_no_first_key/),
      expect.stringMatching(/USING INDEX \S*idx_contacts_no_last_key/),
      expect.stringMatching(/USING INDEX \S*idx_contacts_no_company_key/),
      expect.stringMatching(/USING INDEX \S*idx_contacts_birthday/),
      expect.stringMatching(/USING INDEX \S*idx_contacts_no_group_ids/),
    ])
  })
})
