// The address book exported and read back by the program itself, through the
// import and export cards over the contacts service on the mock's SQLite (the
// statements are replayed on the native commands by the feature-SQL check):
// into the same book nothing is added or changed; into an empty book every
// field the format carries comes back, groups included.
import { describe, it, expect } from 'vitest'
import { contactsExportCard, contactsImportCard } from '@/plugins-builtin/contacts/dataCards'
import type { ContactService } from '@/plugins-builtin/contacts/service'
import type { ExtraField } from '@/plugins-builtin/contacts/fields'
import type { ExportFormat, QueryFn } from '@/services/dataTransfer'
import { startContacts } from './started'

const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=='

/** A small book with the contacts that went wrong: no name at all, a name of several words in one part, a note alone, two groups of one name. */
async function fillBook(svc: ContactService) {
  const friends = await svc.createGroup('Bạn bè')
  const work = await svc.createGroup('Công việc, dự án')
  const friendsToo = await svc.createGroup('bạn bè')
  const extras: ExtraField[] = [
    { kind: 'phone', label: 'Nhà bà', value: '', primary: true },
    { kind: 'email', label: 'work', value: '', primary: true },
    { kind: 'phone', label: 'work', value: '028 3822 1234' },
    { kind: 'phone', label: 'mobile', value: '+84 90 111 2222' },
    { kind: 'phone', label: 'Fax', value: '028 3822 9999' },
    { kind: 'email', label: 'home', value: 'an.nha@example.vn' },
    { kind: 'url', label: 'other', value: 'https://an.example.vn/a,b' },
    { kind: 'address', label: 'home', value: '12 Lý Thường Kiệt, Hà Nội' },
  ]
  await svc.createContact({
    lastName: 'Nguyễn Văn', firstName: 'An', email: 'an@example.vn', phone: '0912 345 678', company: 'Zelk; Co, Ltd', jobTitle: 'Kỹ sư',
    notes: 'Dòng một, có dấu phẩy; chấm phẩy\nDòng hai \\ gạch ngược\n=SUM(A1)', birthday: '--03-15', extraFields: extras,
    groupIds: [work.id, friends.id], avatar: PNG, lastContactedAt: '2026-03-01T08:30:00.000Z',
  })
  await svc.createContact({ email: 'chi.email@example.vn' })
  await svc.createContact({ phone: '0987 654 321' })
  await svc.createContact({ company: 'Công ty Sao Mai' })
  await svc.createContact({ firstName: 'Văn An', birthday: '1990-02-28' })
  await svc.createContact({ notes: 'Chỉ có ghi chú' })
  await svc.createContact({ lastName: 'Trần', firstName: 'Bình', email: 'chi.email@example.vn', groupIds: [friendsToo.id] })
  await svc.createContact({ lastName: 'Lê', firstName: 'Cường', phone: '-5', jobTitle: '+ trưởng nhóm', groupIds: [friends.id] })
}

/** Every contact as the user sees it: its fields, its extra values per kind in order, its groups by name, its picture. */
async function book(svc: ContactService, opts: { withLastContacted: boolean; withAvatar: boolean }) {
  const groups = new Map((await svc.getAllGroups()).map((g) => [g.id, g.name]))
  const contacts = await svc.getAllContacts()
  const avatars = await svc.getAvatars(contacts.map((c) => c.id))
  return contacts
    .map((c) => ({
      names: [c.lastName, c.firstName],
      fields: [c.email, c.phone, c.company, c.jobTitle, c.notes, c.birthday],
      lastContacted: opts.withLastContacted ? c.lastContactedAt : '',
      markers: c.extraFields.filter((e) => e.primary).map((e) => `${e.kind}:${e.label}`).sort(),
      extras: ['phone', 'email', 'url', 'address'].map((k) => c.extraFields.filter((e) => e.kind === k && !e.primary).map((e) => `${e.label}=${e.value}`)),
      groups: c.groupIds.map((id) => groups.get(id)),
      avatar: opts.withAvatar ? (avatars.get(c.id) ?? '') : '',
    }))
    .sort((a, b) => JSON.stringify(a).localeCompare(JSON.stringify(b)))
}

/** The rows and change times of the book, to see that nothing was written. */
async function stamps(svc: ContactService) {
  return (await svc.getAllContacts()).map((c) => `${c.id} ${c.updatedAt}`).sort()
}

async function exportBook(ctx: { db: { query: QueryFn } }, format: ExportFormat): Promise<string> {
  const q: QueryFn = (sql, params) => ctx.db.query(sql, params)
  const rows = await contactsExportCard.fetchRows(q)
  return contactsExportCard.writers![format]!(rows, q)
}

const importInto = (svc: ContactService, name: string, text: string) => contactsImportCard(svc, () => undefined).importFile({ name, text })

// A vCard carries no last-contacted time, a CSV file no picture.
describe.each<[ExportFormat, string, { withLastContacted: boolean; withAvatar: boolean }]>([
  ['vcf', 'zelk_contacts.vcf', { withLastContacted: false, withAvatar: true }],
  ['csv', 'zelk_contacts.csv', { withLastContacted: true, withAvatar: false }],
])('the %s export read back', (format, name, carried) => {
  it('into the same book adds and changes nothing, and says every card was a duplicate', async () => {
    const { ctx, svc } = await startContacts()
    await fillBook(svc)
    const before = await book(svc, { withLastContacted: true, withAvatar: true })
    const written = await stamps(svc)
    const groups = (await svc.getAllGroups()).length
    const counts = await importInto(svc, name, await exportBook(ctx, format))
    expect(counts).toEqual({ added: 0, updated: 0, skipped: 8, failed: 0, warnings: [] })
    expect(await stamps(svc)).toEqual(written)
    expect(await book(svc, { withLastContacted: true, withAvatar: true })).toEqual(before)
    expect((await svc.getAllGroups()).length).toBe(groups)
  })

  it('into an empty book gives back every field, groups and pictures included', async () => {
    const first = await startContacts()
    await fillBook(first.svc)
    const want = await book(first.svc, carried)
    const text = await exportBook(first.ctx, format)
    const { svc } = await startContacts()
    const counts = await importInto(svc, name, text)
    expect(counts).toMatchObject({ added: 8, updated: 0, skipped: 0, failed: 0 })
    expect(await book(svc, carried)).toEqual(want)
  })
})

describe('reading a CSV file', () => {
  it('names the columns it has no place for, and reads a column label holding a comma', async () => {
    const { svc } = await startContacts()
    const text = '\uFEFFfirst_name,last_name,"phone_Nhà, bà",nickname,created_at\r\nAn,Nguyễn Văn,\'0912,Bé An,2026-01-01\r\n'
    const counts = await importInto(svc, 'book.csv', text)
    expect(counts).toEqual({ added: 1, updated: 0, skipped: 0, failed: 0, warnings: ['Columns not read: nickname.'] })
    const [c] = await svc.getAllContacts()
    expect(c).toMatchObject({ firstName: 'An', lastName: 'Nguyễn Văn', extraFields: [{ kind: 'phone', label: 'Nhà, bà', value: '0912' }] })
  })
})
