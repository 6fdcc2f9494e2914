// The phone index: the digits of every number of a contact kept in a column
// that each write of the numbers keeps up (created, edited, imported, pulled
// from a peer) and the start fills for rows written without it; a number
// search reads it and finds a contact by any of its numbers in any form.
import { describe, it, expect, beforeEach } from 'vitest'
import type { createPluginContext } from '@/plugins/context'
import type { ContactService } from '@/plugins-builtin/contacts/service'
import { searchContacts } from '@/plugins-builtin/contacts/search'
import { phoneIndexText } from '@/plugins-builtin/contacts/fields'
import { importVcardText } from '@/plugins-builtin/contacts/vcardImport'
import { startContacts } from './started'

let svc: ContactService
let ctx: ReturnType<typeof createPluginContext>

beforeEach(async () => {
  ;({ svc, ctx } = await startContacts())
})

const found = async (q: string) => (await searchContacts(ctx.db, svc, q)).map((c) => c.id)
const work = (value: string) => [{ kind: 'phone' as const, label: 'work', value }]

describe('the phone index text', () => {
  it.each([
    ['no number', '', [], '|'],
    ['a national number', '0912 345 678', [], '|0912345678|'],
    ['a number with the country code, in both forms', '+84 912 345 678', [], '|0912345678|84912345678|'],
    ['the extra numbers after the main one, each once', '0912345678', [...work('(028) 3822-1234'), ...work('0912.345.678')], '|0912345678|02838221234|'],
    ['a number without digits', 'không có', [], '|'],
  ])('%s', (_n, phone, extras, want) => expect(phoneIndexText(phone, extras)).toBe(want))
})

describe('a number search', () => {
  const writes: [string, () => Promise<string>][] = [
    ['a new contact with an extra number only', async () => (await svc.createContact({ firstName: 'A', extraFields: work('0912 345 678') })).id],
    [
      'the main number changed',
      async () => {
        const c = await svc.createContact({ firstName: 'B', phone: '0900 000 000', extraFields: work('028 1111 2222') })
        await svc.updateContact(c.id, { phone: '+84 912 345 678' })
        return c.id
      },
    ],
    [
      'the extra numbers changed',
      async () => {
        const c = await svc.createContact({ firstName: 'C', phone: '0900 000 000' })
        await svc.updateContact(c.id, { extraFields: work('0912-345-678') })
        return c.id
      },
    ],
    [
      'imported from a card',
      async () => {
        await importVcardText('BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lê;D;;;\r\nTEL;TYPE=HOME:024 999\r\nTEL;TYPE=CELL:0912 345 678\r\nEND:VCARD\r\n', svc)
        return (await svc.getAllContacts())[0]!.id
      },
    ],
    [
      'pulled from a peer without its extra fields, which stay',
      async () => {
        const c = await svc.createContact({ firstName: 'E', extraFields: work('0912 345 678') })
        await svc.upsertFromRemote({ id: c.id, first_name: 'E', phone: '0900 000 000', updated_at: '2030-01-01T00:00:00.000Z' })
        return c.id
      },
    ],
    [
      'written straight into the table, filled by the first number search',
      async () => {
        await ctx.db.execute("INSERT INTO contacts (id, first_name, phone, extra_fields) VALUES ('raw', 'F', '', ?)", [JSON.stringify(work('0912 345 678'))])
        expect(await found('0912345678')).toEqual(['raw'])
        expect(await svc.fillPhoneDigits()).toBe(0)
        return 'raw'
      },
    ],
    [
      'written straight into the table, then filled at start',
      async () => {
        await ctx.db.execute("INSERT INTO contacts (id, first_name, phone, extra_fields) VALUES ('raw2', 'F', '', ?)", [JSON.stringify(work('0912 345 678'))])
        expect(await svc.fillPhoneDigits()).toBe(1)
        expect(await svc.fillPhoneDigits()).toBe(0)
        return 'raw2'
      },
    ],
  ]
  it.each(writes)('finds a contact by a number %s, in each way it is typed', async (_n, write) => {
    const id = await write()
    for (const q of ['0912 345 678', '+84 912 345 678', '912345', '345-678']) expect([q, await found(q)]).toEqual([q, [id]])
  })

  it('leaves out a trashed contact and numbers of other people', async () => {
    const gone = await svc.createContact({ firstName: 'G', phone: '0912 345 678' })
    await svc.deleteContact(gone.id)
    await svc.createContact({ firstName: 'H', phone: '0987 654 321' })
    expect(await found('0912 345')).toEqual([])
    // Deleted for good, it leaves no key behind; the other contact keeps its own.
    await svc.permanentDeleteContact(gone.id)
    const owners = await ctx.db.query<{ contact_id: string }>('SELECT DISTINCT contact_id FROM contact_phone_keys')
    expect(owners.map((r) => r.contact_id)).not.toContain(gone.id)
    expect(owners).toHaveLength(1)
  })
})
