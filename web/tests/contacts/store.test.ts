// The contacts service and store on the browser mock's real SQLite.
import { describe, it, expect, beforeEach, vi } from 'vitest'
import { createPluginContext } from '@/plugins/context'
import { ContactService, migrateContacts } from '@/plugins-builtin/contacts/service'
import { useContactsStore } from '@/plugins-builtin/contacts/store'
import { defaultMergeChoices } from '@/plugins-builtin/contacts/duplicates'
import { searchContacts } from '@/plugins-builtin/contacts/search'
import { dueBirthdays } from '@/plugins-builtin/contacts/due'
import { useNotificationStore } from '@/stores/notifications'
import { useLinksStore } from '@/stores/links'
import type { Recorded } from '../plugins/support'
import { startContacts } from './started'

let rec: Recorded
let svc: ContactService
let ctx: ReturnType<typeof createPluginContext>

beforeEach(async () => {
  ;({ rec, ctx, svc } = await startContacts())
})

const settle = () => new Promise((r) => setTimeout(r, 0))

// The global search reads only what it shows: ids through the phone digits
// and the word index, then those rows; never the address book whole.
describe('global search', () => {
  beforeEach(async () => {
    await svc.createContact({ firstName: 'Thị Hồng', lastName: 'Nguyễn', phone: '+84 912 345 678', company: 'Công ty Sao Mai' })
    await svc.createContact({ firstName: 'Minh', lastName: 'Đặng', email: 'minh@example.org', jobTitle: 'Kế toán' })
    const gone = await svc.createContact({ firstName: 'Hồng', lastName: 'Lê', phone: '0912 000 111' })
    await svc.deleteContact(gone.id)
    for (let i = 0; i < 12; i++) await svc.createContact({ firstName: `Khách ${i}`, company: 'Sao Mai' })
  })

  const cases: { query: string; names: string[] | number }[] = [
    { query: 'hong', names: ['Thị Hồng'] },
    { query: 'ĐẶNG', names: ['Minh'] },
    { query: 'ke toan', names: ['Minh'] },
    { query: 'minh@example', names: ['Minh'] },
    { query: '0912', names: ['Thị Hồng'] },
    { query: '912 345', names: ['Thị Hồng'] },
    { query: 'sao mai', names: 10 },
    { query: 'không có', names: [] },
    { query: '   ', names: [] },
  ]
  it.each(cases)('"$query"', async (c) => {
    rec.calls.length = 0
    const found = await searchContacts(ctx.db, svc, c.query)
    if (typeof c.names === 'number') expect(found).toHaveLength(c.names)
    else expect(found.map((x) => x.firstName)).toEqual(c.names)
    const reads = rec.calls.filter(([cmd]) => cmd === 'db_query').map(([, a]) => String(a.sql))
    expect(reads.filter((sql) => /FROM contacts/.test(sql) && !/LIMIT|id IN/.test(sql))).toEqual([])
  })
})

describe('contact service', () => {
  it('runs its migration twice and fills group ids from the old column', async () => {
    await ctx.db.execute("INSERT INTO contacts (id, group_id, first_name) VALUES ('old', 'g\"1', 'Old')")
    await ctx.db.execute('UPDATE contacts SET group_ids = NULL')
    await migrateContacts(ctx.db)
    expect((await svc.getAllContacts('g"1')).map((c) => [c.id, c.groupIds])).toEqual([['old', ['g"1']]])
  })

  it('keeps field rules on write and finds group members only by their parsed ids', async () => {
    const a = await svc.createContact({ firstName: 'An', birthday: '19900315', groupIds: ['g1', 'g1', ' g2 '], avatar: 'javascript:x', lastContactedAt: 'nope' })
    await svc.createContact({ firstName: 'Bo', groupIds: ['g10'] })
    const [row] = await ctx.db.query('SELECT birthday, group_id, group_ids, avatar, last_contacted_at FROM contacts WHERE id = ?', [a.id])
    expect(row).toEqual({ birthday: '1990-03-15', group_id: 'g1', group_ids: '["g1","g2"]', avatar: null, last_contacted_at: null })
    expect((await svc.getAllContacts('g1')).map((c) => c.firstName)).toEqual(['An'])
    expect((await svc.getAllContacts('g%')).map((c) => c.firstName)).toEqual([])
  })

  it('deleting a group takes it out of every contact and leaves a tombstone', async () => {
    const g = await svc.createGroup('Bạn')
    const c = await svc.createContact({ firstName: 'An', groupIds: ['x', g.id] })
    await svc.deleteGroup(g.id)
    expect((await svc.getContact(c.id))!.groupIds).toEqual(['x'])
    expect(await svc.getAllGroups()).toEqual([])
    expect(rec.calls.some(([cmd, a]) => cmd === 'db_execute' && String(a.sql).includes('sync_tombstones'))).toBe(true)
  })

  it('a pulled contact without birthday and avatar keeps the local ones, and its legacy group becomes primary', async () => {
    const c = await svc.createContact({ firstName: 'An', birthday: '--03-15', avatar: 'data:image/png;base64,iVBORw0KGgo=', groupIds: ['A', 'C'] })
    await svc.upsertFromRemote({ id: c.id, first_name: 'Ân', group_id: 'B', updated_at: '2030-01-01T00:00:00.000Z' })
    const after = await svc.getContact(c.id)
    expect(after).toMatchObject({ firstName: 'Ân', birthday: '--03-15', avatar: 'data:image/png;base64,iVBORw0KGgo=', groupIds: ['B', 'C'] })
    const records = await svc.getSyncRecords(0)
    const payload = JSON.parse(records.find((r) => r.entity_id === c.id)!.payload) as Record<string, unknown>
    expect(payload).not.toHaveProperty('avatar')
    expect(payload.group_ids).toEqual(['B', 'C'])
  })

  it('titles each birthday by the display name, and one of a contact known only by its phone "Unnamed"', async () => {
    await svc.createContact({ firstName: 'Hoa', lastName: 'Lê', birthday: '1990-03-15' })
    await svc.createContact({ company: 'Sao Mai', email: 'hi@saomai.vn', birthday: '--03-15' })
    await svc.createContact({ email: 'chi@example.vn', birthday: '--03-15' })
    await svc.createContact({ phone: '0987 654 321', birthday: '--03-15' })
    const titles = (await dueBirthdays(ctx.db, '2026-03-15', '2026-03-15', false)).map((i) => i.title).sort()
    expect(titles).toEqual(["Lê Hoa's birthday (36)", "Sao Mai's birthday", "Unnamed's birthday", "chi@example.vn's birthday"])
  })
})

describe('contacts store', () => {
  it('lists "Nguyễn Văn An" under An and finds "Ân" for "an"', async () => {
    const store = useContactsStore()
    await store.createContact({ lastName: 'Nguyễn Văn', firstName: 'An' })
    await store.createContact({ lastName: 'Trần', firstName: 'Ân' })
    await store.createContact({ lastName: 'Lê', firstName: 'Bình' })
    await store.loadAll()
    expect(store.filteredContacts.map((c) => c.firstName)).toEqual(['An', 'Ân', 'Bình'])
    store.searchQuery = 'an'
    await vi.waitFor(() => expect(store.filteredContacts.map((c) => c.firstName)).toEqual(['An', 'Ân']))
  })

  it('sorts and filters again after an edit made in place, and hands out the reactive rows', async () => {
    const store = useContactsStore()
    const g = (await store.createGroup('Bạn'))!
    store.activeGroupId = null
    const an = (await store.createContact({ firstName: 'An', groupIds: [g.id] }))!
    await store.createContact({ firstName: 'Bình', groupIds: [g.id] })
    await store.loadAll()
    expect(store.filteredContacts.map((c) => c.firstName)).toEqual(['An', 'Bình'])
    await store.updateContact(an.id, { firstName: 'Yến' })
    expect(store.filteredContacts.map((c) => c.firstName)).toEqual(['Bình', 'Yến'])
    expect(store.filteredContacts[1]).toBe(store.contacts.find((c) => c.id === an.id))
    store.activeGroupId = g.id
    expect(store.filteredContacts).toHaveLength(2)
    await store.deleteGroup(g.id)
    store.activeGroupId = g.id
    expect(store.filteredContacts).toEqual([])
  })

  it('rolls a failed field write back, keeping a value changed since', async () => {
    const store = useContactsStore()
    const c = (await store.createContact({ firstName: 'An', company: 'A' }))!
    rec.failWith.set('db_execute', 'disk full')
    const write = store.updateContact(c.id, { firstName: 'Ân', company: 'B' })
    store.contacts[0]!.company = 'C'
    expect(await write).toBe(false)
    expect(store.contacts[0]).toMatchObject({ firstName: 'An', company: 'C' })
    expect(useNotificationStore().notifications[0]).toMatchObject({ type: 'error', title: 'Could not save contact changes', message: 'disk full' })
  })

  it('a failed group rename keeps a newer name', async () => {
    const store = useContactsStore()
    const g = (await store.createGroup('One'))!
    rec.failWith.set('db_execute', 'locked')
    const first = store.updateGroup(g.id, { name: 'Two' })
    store.groups[0]!.name = 'Three'
    await first
    expect(store.groups[0]!.name).toBe('Three')
    rec.failWith.clear()
    await store.updateGroup(g.id, { name: '   ' })
    expect(store.groups[0]!.name).toBe('Three')
  })

  it('moves groups and writes sort orders 0, 1, 2', async () => {
    const store = useContactsStore()
    for (const n of ['A', 'B', 'C']) await store.createGroup(n)
    await store.moveGroup(store.groups[0]!.id, 'up')
    expect(store.groups.map((g) => g.name)).toEqual(['A', 'B', 'C'])
    await store.moveGroup(store.groups[1]!.id, 'up')
    expect((await svc.getAllGroups()).map((g) => [g.name, g.sortOrder])).toEqual([['B', 0], ['A', 1], ['C', 2]])
  })

  it('merges a duplicate pair, then Undo restores every field of both and moves the links back', async () => {
    const store = useContactsStore()
    const g1 = (await store.createGroup('G1'))!
    const g2 = (await store.createGroup('G2'))!
    store.activeGroupId = null
    const a = (await store.createContact({ firstName: 'An', lastName: 'Nguyễn', phone: '0912 345 678', groupIds: [g1.id], notes: 'one' }))!
    const b = (await store.createContact({ firstName: 'An', lastName: 'Nguyen', phone: '+84 912 345 678', email: 'an@x.vn', groupIds: [g2.id], birthday: '--03-15' }))!
    await store.loadAll()
    // b's note link moves to a; both had the task, which a keeps after the undo.
    const links = useLinksStore()
    const note = { type: 'note', id: 'n1' }
    const task = { type: 'task', id: 't1' }
    await links.add({ type: 'contact', id: b.id }, note)
    await links.add({ type: 'contact', id: b.id }, task)
    await links.add({ type: 'contact', id: a.id }, task)
    const linked = async (id: string) => (await links.listFor({ type: 'contact', id })).map((l) => `${l.other.type}:${l.other.id}`).sort()
    const before = await svc.getAllContacts()
    const [group] = store.duplicateGroups
    expect(group).toMatchObject({ confidence: 'high', reasons: ['phone', 'name'] })
    const push = vi.spyOn(useNotificationStore(), 'push')
    const token = await store.mergeContacts(group!.ids, { ...defaultMergeChoices(group!.contacts, a.id), primaryId: a.id })
    expect(token).toEqual(expect.any(String))
    expect(store.contacts.map((c) => c.id)).toEqual([a.id])
    expect(store.contacts[0]).toMatchObject({ email: 'an@x.vn', birthday: '--03-15', groupIds: [g1.id, g2.id] })
    expect((await svc.listTrashed()).map((c) => c.id)).toEqual([b.id])
    expect([await linked(a.id), await linked(b.id)]).toEqual([['note:n1', 'task:t1'], []])
    const notice = useNotificationStore().notifications[0]!
    expect(notice.title).toBe('Merged 2 contacts')
    // Its Undo works in the window only: it is not copied to the desktop.
    expect(push).toHaveBeenCalledWith(expect.objectContaining({ title: 'Merged 2 contacts' }), { native: false })
    await notice.action!.handler()
    await settle()
    const after = await svc.getAllContacts()
    const strip = (list: typeof after) => list.map(({ updatedAt: _u, ...rest }) => rest).sort((x, y) => x.id.localeCompare(y.id))
    expect(strip(after)).toEqual(strip(before))
    await vi.waitFor(async () => expect([await linked(a.id), await linked(b.id)]).toEqual([['task:t1'], ['note:n1', 'task:t1']]))
    expect(await store.undoMerge(token!)).toBe(false)
  })

  it('counts duplicates of a large address book after the list loads, and again after an edit', async () => {
    const n = 2100
    const values = Array.from({ length: n }, () => '(?, ?, ?)').join(', ')
    const params = Array.from({ length: n }, (_, i) => [`c${i}`, `Khách ${i}`, i < 2 ? '0912 345 678' : `09${String(10_000_000 + i)}`]).flat()
    await ctx.db.execute(`INSERT INTO contacts (id, first_name, phone) VALUES ${values}`, params)
    const store = useContactsStore()
    await store.loadAll()
    // Not walked while the list paints.
    expect(store.duplicateCount).toBe(0)
    await vi.waitFor(() => expect(store.duplicateGroups.map((g) => g.ids.sort())).toEqual([['c0', 'c1']]), { timeout: 5000 })
    expect(store.duplicateGroups[0]!.contacts[0]).toBe(store.contacts.find((c) => c.id === store.duplicateGroups[0]!.ids[0]))
    await store.updateContact('c5', { phone: '0912345678' })
    await vi.waitFor(() => expect(store.duplicateGroups[0]?.ids.sort()).toEqual(['c0', 'c1', 'c5']), { timeout: 5000 })
  })

  it('dismissing a group stores its pairs in the plugin setting', async () => {
    const store = useContactsStore()
    await store.createContact({ firstName: 'X', phone: '0911111111' })
    await store.createContact({ firstName: 'Y', phone: '0911111111' })
    await store.loadAll()
    await store.dismissDuplicateGroup(store.duplicateGroups[0]!.ids)
    expect(store.duplicateGroups).toEqual([])
    await store.loadPrefs()
    expect(store.dismissedPairs).toHaveLength(1)
  })
})
