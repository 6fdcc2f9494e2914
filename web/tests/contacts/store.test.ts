// The contacts service and store on the browser mock's real SQLite.
import { describe, it, expect, beforeEach, vi } from 'vitest'
import { createPluginContext } from '@/plugins/context'
import { ContactService, migrateContacts } from '@/plugins-builtin/contacts/service'
import { CONTACTS_PLUGIN_ID, initContactsStore, useContactsStore } from '@/plugins-builtin/contacts/store'
import { defaultMergeChoices } from '@/plugins-builtin/contacts/duplicates'
import { useNotificationStore } from '@/stores/notifications'
import { freshBackend, type Recorded } from '../plugins/support'

let rec: Recorded
let svc: ContactService
let ctx: ReturnType<typeof createPluginContext>

beforeEach(async () => {
  rec = await freshBackend()
  ctx = createPluginContext(CONTACTS_PLUGIN_ID, '1.0.0')
  await migrateContacts(ctx.db)
  svc = initContactsStore(ctx)
})

const settle = () => new Promise((r) => setTimeout(r, 0))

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

  it('merges a duplicate pair, then Undo restores every field of both', async () => {
    const store = useContactsStore()
    const g1 = (await store.createGroup('G1'))!
    const g2 = (await store.createGroup('G2'))!
    store.activeGroupId = null
    const a = (await store.createContact({ firstName: 'An', lastName: 'Nguyễn', phone: '0912 345 678', groupIds: [g1.id], notes: 'one' }))!
    const b = (await store.createContact({ firstName: 'An', lastName: 'Nguyen', phone: '+84 912 345 678', email: 'an@x.vn', groupIds: [g2.id], birthday: '--03-15' }))!
    await store.loadAll()
    const before = await svc.getAllContacts()
    const [group] = store.duplicateGroups
    expect(group).toMatchObject({ confidence: 'high', reasons: ['phone', 'name'] })
    const token = await store.mergeContacts(group!.ids, { ...defaultMergeChoices(group!.contacts, a.id), primaryId: a.id })
    expect(token).toEqual(expect.any(String))
    expect(store.contacts.map((c) => c.id)).toEqual([a.id])
    expect(store.contacts[0]).toMatchObject({ email: 'an@x.vn', birthday: '--03-15', groupIds: [g1.id, g2.id] })
    expect((await svc.listTrashed()).map((c) => c.id)).toEqual([b.id])
    const notice = useNotificationStore().notifications[0]!
    expect(notice.title).toBe('Merged 2 contacts')
    await notice.action!.handler()
    await settle()
    const after = await svc.getAllContacts()
    const strip = (list: typeof after) => list.map(({ updatedAt: _u, ...rest }) => rest).sort((x, y) => x.id.localeCompare(y.id))
    expect(strip(after)).toEqual(strip(before))
    expect(await store.undoMerge(token!)).toBe(false)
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
