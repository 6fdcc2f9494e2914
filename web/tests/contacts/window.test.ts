// The contacts list read in pages: the folded sort columns agree with the
// code's fold, each order's pages are read on an index, the window stays
// bounded while the list scrolls, and a contact written while a page or the
// open contact was being read is shown as it now is.
import { describe, it, expect, beforeEach, vi } from 'vitest'
import { createPluginContext } from '@/plugins/context'
import { ContactService, contactsPageSql, type ContactPage } from '@/plugins-builtin/contacts/service'
import { DUPLICATE_AUTO_MAX, PAGE_SIZE, WINDOW_MAX, useContactsStore } from '@/plugins-builtin/contacts/store'
import { SORT_KEYS, type SortKey } from '@/plugins-builtin/contacts/fields'
import { placeOf, sortFold } from '@/plugins-builtin/contacts/sortKeys'
import { addPage, overtaken, placeRow, windowOf, type WindowOrder } from '@/plugins-builtin/contacts/keysetWindow'
import { defaultMergeChoices } from '@/plugins-builtin/contacts/duplicates'
import type { Recorded } from '../plugins/support'
import { startContacts } from './started'

let rec: Recorded
let svc: ContactService
let ctx: ReturnType<typeof createPluginContext>

beforeEach(async () => {
  ;({ rec, ctx, svc } = await startContacts())
})

/** Contacts written straight into the table, as a sync or an older version would leave them, then given their sort keys as the start's fill does. */
async function seed(rows: { id: string; first?: string; last?: string; company?: string; groups?: string[]; contacted?: string; created?: string }[], fill = true) {
  for (let i = 0; i < rows.length; i += 200) {
    const part = rows.slice(i, i + 200)
    await ctx.db.execute(
      `INSERT INTO contacts (id, first_name, last_name, company, group_ids, group_id, last_contacted_at, created_at, updated_at) VALUES ${part.map(() => '(?, ?, ?, ?, ?, ?, ?, ?, ?)').join(', ')}`,
      part.flatMap((r) => [r.id, r.first ?? '', r.last ?? '', r.company ?? '', JSON.stringify(r.groups ?? []), r.groups?.[0] ?? null, r.contacted ?? null, r.created ?? '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z']),
    )
  }
  if (fill) await svc.fillSortKeys()
}
const pad = (i: number) => String(i).padStart(4, '0')
const names = (list: readonly { firstName: string }[]) => list.map((c) => c.firstName)
const settle = () => new Promise((r) => setTimeout(r, 0))

/** Holds the next page read until `release` is called, so a test can write while it is under way. */
function holdNextPage() {
  const real = svc.getContactsPage.bind(svc)
  let release!: () => void
  const gate = new Promise<void>((r) => (release = r))
  let started!: () => void
  const begun = new Promise<void>((r) => (started = r))
  const spy = vi.spyOn(svc, 'getContactsPage').mockImplementationOnce(async (...args): Promise<ContactPage> => {
    const page = await real(...args)
    started()
    await gate
    return page
  })
  return { begun, release, spy }
}

describe('sort columns', () => {
  it('hold what the code folds: marks, đ and capitals taken off, other letters kept', async () => {
    const texts = ['Ân', 'ĐẶNG', 'Ỷ Lan', 'nguyễn văn', 'ƯỚC', 'Zoë', 'ăn ở', 'Ưng', 'Ý', '']
    await seed(texts.map((t, i) => ({ id: `f${i}`, first: t, last: t.toUpperCase(), company: t })), false)
    const keys = () => ctx.db.query<{ id: string; first_key: string; last_key: string; company_key: string }>('SELECT id, first_key, last_key, company_key FROM contacts ORDER BY id')
    expect((await keys()).every((r) => r.first_key === '' && r.last_key === '' && r.company_key === '')).toBe(true)
    await svc.fillSortKeys()
    const rows = await keys()
    expect(rows.map((r) => [r.first_key, r.last_key, r.company_key])).toEqual(texts.map((t) => [sortFold(t), sortFold(t.toUpperCase()), sortFold(t)]))
    expect(sortFold('ĐẶNG Ân Zoë')).toBe('dang an zoë')
  })
})

describe('pages', () => {
  // A page from a row's place is a range of the order's index (SEARCH), not
  // a walk of it from its start (SCAN) nor a sort of the rows (TEMP B-TREE).
  it.each(SORT_KEYS.flatMap((sort) => [[sort, false], [sort, true]] as [SortKey, boolean][]))('%s (group: %s) reads a range of its index', async (sort, grouped) => {
    await seed([{ id: 'a', first: 'An' }])
    const from = placeOf((await svc.getContactsByIds(['a']))[0]!, sort)
    const q = contactsPageSql({ sort, groupId: grouped ? 'g1' : null }, from, PAGE_SIZE)
    const plan = await ctx.db.query<{ detail: string }>(`EXPLAIN QUERY PLAN ${q.sql}`, q.params)
    expect(plan.map((p) => p.detail.replace(/^SEARCH \S+ USING (COVERING )?INDEX \S*idx_contacts_by_\w+ \(.*\)$/, 'range'))).toEqual(['range'])
  })

  it.each<[SortKey, string[]]>([
    ['first_name', ['An', 'Ân', 'Bình', 'Chi', 'Đức', 'Yến']],
    ['last_name', ['Chi', 'An', 'Đức', 'Ân', 'Bình', 'Yến']],
    ['company', ['Đức', 'Bình', 'An', 'Ân', 'Chi', 'Yến']],
    ['created_at', ['Yến', 'Đức', 'Chi', 'Bình', 'Ân', 'An']],
    ['last_contacted', ['Bình', 'Chi', 'An', 'Ân', 'Đức', 'Yến']],
  ])('in the order %s, page by page forward and back, match the whole list', async (sort, want) => {
    await seed([
      { id: 'c1', first: 'An', last: 'Lê', company: 'Sao', created: '2026-01-01', contacted: '' },
      { id: 'c2', first: 'Ân', last: 'Trần', company: 'Sao', created: '2026-01-02' },
      { id: 'c3', first: 'Bình', last: 'Vũ', company: 'Ánh', created: '2026-01-03', contacted: '2026-02-01T00:00:00.000Z' },
      { id: 'c4', first: 'Chi', last: 'Bùi', company: '', created: '2026-01-04', contacted: '2026-03-01T00:00:00.000Z' },
      { id: 'c5', first: 'Đức', last: 'Phan', company: 'An Bình', created: '2026-01-05' },
      { id: 'c6', first: 'Yến', last: 'Vũ', company: '', created: '2026-01-06' },
    ])
    const view = { sort, groupId: null }
    const seen: string[] = []
    let page = await svc.getContactsPage(view, null, 2)
    for (;;) {
      seen.push(...names(page.contacts))
      if (!page.more) break
      page = await svc.getContactsPage(view, placeOf(page.contacts[page.contacts.length - 1]!, sort), 2)
    }
    expect(seen).toEqual(want)
    const last = (await svc.getContactsByIds(['c' + String(['An', 'Ân', 'Bình', 'Chi', 'Đức', 'Yến'].indexOf(want[5]!) + 1)]))[0]!
    const back = await svc.getContactsPage(view, placeOf(last, sort), 3, true)
    expect(names(back.contacts)).toEqual(want.slice(2, 5))
  })

  it('a group page holds only its members, counted from the index', async () => {
    await seed([
      { id: 'a', first: 'An', groups: ['g1'] },
      { id: 'b', first: 'Bình', groups: ['g10'] },
      { id: 'c', first: 'Chi', groups: ['g2', 'g1'] },
      { id: 'd', first: 'Dũng' },
    ])
    expect(names((await svc.getContactsPage({ sort: 'first_name', groupId: 'g1' }, null, 10)).contacts)).toEqual(['An', 'Chi'])
    expect(await svc.countContacts()).toBe(4)
    expect(Object.fromEntries(await svc.countByGroup())).toEqual({ g1: 2, g10: 1, g2: 1 })
  })
})

// The window functions on plain rows: a row is its number, its place the number.
describe('keyset window', () => {
  type R = { id: string; n: number }
  const order: WindowOrder<R, number> = { place: (r) => r.n, compare: (a, b) => a - b, id: (r) => r.id }
  const rows = (...ns: number[]) => ns.map((n) => ({ id: `r${n}`, n }))
  const ns = (w: { rows: R[] }) => w.rows.map((r) => r.n)

  it.each<[string, number[], boolean, boolean, number, number | null, number[]]>([
    // name, row placed, window before/after, the row's new place, (null: gone), rows after
    ['a rename inside the span moves the row', [1, 3, 5], true, true, 4, 1, [3, 4, 5]],
    ['a rename past the end with more after leaves the window', [1, 3, 5], false, true, 9, 1, [3, 5]],
    ['a rename past the end of the whole list stays at its end', [1, 3, 5], false, false, 9, 1, [3, 5, 9]],
    ['a new row before the first with rows before is left to its page', [3, 5], true, false, 1, null, [3, 5]],
    ['a new row into an empty list shows', [], false, false, 2, null, [2]],
  ])('%s', (_name, held, before, after, place, moved, want) => {
    const w = { ...windowOf(rows(...held), after, order), before }
    const id = moved === null ? `new${place}` : `r${moved}`
    expect(ns(placeRow(w, id, { id, n: place }, order))).toEqual(want)
  })

  it('adding pages keeps at most the bound, dropping the far end but never the open row', () => {
    let w = windowOf(rows(1, 2, 3), true, order)
    const down = addPage(w, rows(4, 5, 6), 'forward', true, 4, order, 'r1')
    expect([ns(down.window), down.window.lo, down.window.hi, down.window.before, down.window.after, down.droppedAtTop]).toEqual([[1, 4, 5, 6], 4, 6, true, true, 2])
    // The span goes on from its own first row, not from the open one kept above it.
    const back = addPage(down.window, rows(2, 3), 'backward', false, 4, order, 'r1')
    expect([ns(back.window), back.window.lo, back.window.hi, back.window.before]).toEqual([[1, 2, 3, 4], 2, 4, false])
    w = windowOf(rows(4, 5, 6), false, order, true)
    const up = addPage(w, rows(1, 2, 3), 'backward', false, 4, order)
    expect([ns(up.window), up.window.before, up.window.after, up.addedAtTop]).toEqual([[1, 2, 3, 4], false, true, 3])
  })

  it('a page overtaken by writes shows the rows as written, and not those that went', () => {
    const page = windowOf(rows(1, 2, 3), true, order)
    const written = new Map<string, R | null>([['r2', null], ['r3', { id: 'r3', n: 0 }], ['r9', { id: 'r9', n: 9 }]])
    expect(ns(overtaken(page, written, order))).toEqual([0, 1])
  })
})

describe('the contacts list', () => {
  const many = (n: number, over: (i: number) => object = () => ({})) => Array.from({ length: n }, (_, i) => ({ id: `c${pad(i)}`, first: `Khách ${pad(i)}`, ...over(i) }))

  it('opens on its first page with the counts, and scrolls in pages holding at most the bound', async () => {
    await seed(many(WINDOW_MAX + 2 * PAGE_SIZE + 5, (i) => ({ groups: i % 2 ? ['odd'] : [] })))
    const store = useContactsStore()
    rec.calls.length = 0
    await store.loadAll()
    const reads = rec.calls.filter(([cmd]) => cmd === 'db_query').map(([, a]) => String(a.sql))
    expect(reads.filter((sql) => /FROM contacts/.test(sql) && /first_name/.test(sql) && !/LIMIT|id IN/.test(sql))).toEqual([])
    expect([store.contacts.length, store.totalCount, store.groupCounts.get('odd'), store.hasMore, store.hasEarlier]).toEqual([PAGE_SIZE, WINDOW_MAX + 2 * PAGE_SIZE + 5, (WINDOW_MAX + 2 * PAGE_SIZE + 4) / 2, true, false])
    store.activeContactId = 'c0000'
    while (store.hasMore) await store.loadMore()
    expect(store.contacts.length).toBeLessThanOrEqual(WINDOW_MAX + 1)
    expect(store.contacts.some((c) => c.id === 'c0000')).toBe(true)
    expect(store.contacts[store.contacts.length - 1]!.id).toBe(`c${pad(WINDOW_MAX + 2 * PAGE_SIZE + 4)}`)
    expect(store.hasEarlier).toBe(true)
    while (store.hasEarlier) await store.loadEarlier()
    expect(names(store.contacts.slice(0, 2))).toEqual(['Khách 0000', 'Khách 0001'])
    expect(store.contacts.length).toBeLessThanOrEqual(WINDOW_MAX + 1)
  })

  it('reads a group’s own pages, and a contact taken out of the group leaves its list', async () => {
    await seed(many(3 * PAGE_SIZE, (i) => ({ groups: i % 3 === 0 ? ['g'] : [] })))
    const store = useContactsStore()
    await store.loadAll()
    store.activeGroupId = 'g'
    await vi.waitFor(() => expect(store.loading).toBe(false))
    await settle()
    expect(store.filteredContacts.length).toBe(PAGE_SIZE)
    expect(store.filteredContacts.every((c) => c.groupIds.includes('g'))).toBe(true)
    expect(store.listCount).toBe(PAGE_SIZE)
    await store.setGroups('c0003', [])
    expect(store.filteredContacts.some((c) => c.id === 'c0003')).toBe(false)
    await vi.waitFor(() => expect(store.listCount).toBe(PAGE_SIZE - 1))
  })

  type Store = ReturnType<typeof useContactsStore>
  const overtakers: [string, (store: Store) => Promise<unknown>, string[]][] = [
    ['renamed to the top', (store) => store.updateContact('c0150', { firstName: 'An' }), ['An', 'Khách 0000']],
    ['renamed away from the top', (store) => store.updateContact('c0000', { firstName: 'Yến' }), ['Khách 0001', 'Khách 0002']],
    ['created', (store) => store.createContact({ firstName: 'Ánh' }), ['Ánh', 'Khách 0000']],
    ['deleted', (store) => store.deleteContact('c0000'), ['Khách 0001', 'Khách 0002']],
  ]
  it.each(overtakers)('a contact %s while the first page is read shows as written', async (_name, write, top) => {
    await seed(many(2 * PAGE_SIZE))
    const store = useContactsStore()
    await store.loadAll()
    // The row written must be in memory for the write to reach it: open it.
    store.activeContactId = 'c0150'
    await vi.waitFor(() => expect(store.activeContact?.id).toBe('c0150'))
    const hold = holdNextPage()
    const reading = store.loadAll()
    await hold.begun
    await write(store)
    hold.release()
    await reading
    expect(names(store.contacts.slice(0, 2))).toEqual(top)
  })

  it('a page read forward while a contact is renamed into its span places it there once', async () => {
    await seed(many(2 * PAGE_SIZE))
    const store = useContactsStore()
    await store.loadAll()
    store.activeContactId = 'c0005'
    await vi.waitFor(() => expect(store.activeContact?.id).toBe('c0005'))
    const hold = holdNextPage()
    const paging = store.loadMore()
    await hold.begun
    await store.updateContact('c0005', { firstName: 'Khách 0150b' })
    hold.release()
    await paging
    const ids = store.contacts.map((c) => c.id)
    expect(ids.filter((id) => id === 'c0005')).toHaveLength(1)
    expect(ids.indexOf('c0005')).toBe(ids.indexOf('c0150') + 1)
  })

  it('the open contact is read whole, and read again when a write overtook its read', async () => {
    await seed([{ id: 'a', first: 'An' }])
    await ctx.db.execute("UPDATE contacts SET phone = '0912', notes = 'cũ' WHERE id = 'a'")
    const store = useContactsStore()
    await store.loadAll()
    expect(store.contacts[0]).toMatchObject({ id: 'a', phone: '', notes: '' })
    const real = svc.getContact.bind(svc)
    let release!: () => void
    const gate = new Promise<void>((r) => (release = r))
    vi.spyOn(svc, 'getContact').mockImplementationOnce(async (id) => {
      const c = await real(id)
      await gate
      return c
    })
    store.activeContactId = 'a'
    await settle()
    const write = store.updateContact('a', { notes: 'mới' })
    release()
    await write
    await vi.waitFor(() => expect(store.activeContact).toMatchObject({ id: 'a', phone: '0912', notes: 'mới' }))
  })

  it('a large address book is looked over for duplicates only when asked, then again after a change', async () => {
    await seed(many(DUPLICATE_AUTO_MAX + 1))
    await ctx.db.execute("UPDATE contacts SET phone = '0912 345 678' WHERE id IN ('c0007', 'c0900')")
    const store = useContactsStore()
    await store.loadAll()
    await new Promise((r) => setTimeout(r, 1800))
    // Neither walked nor walking: nothing was looked over yet.
    expect([store.findingDuplicates, store.duplicatesKnown, store.duplicateCount, store.duplicatesOnDemand]).toEqual([false, false, 0, true])
    await store.askForDuplicates()
    expect(store.duplicateGroups.map((g) => [...g.ids].sort())).toEqual([['c0007', 'c0900']])
    await store.updateContact('c0001', { phone: '+84 912 345 678' })
    await vi.waitFor(() => expect(store.duplicateGroups[0]?.ids.length).toBe(3), { timeout: 8000 })
  }, 30_000)

  it('a merged or deleted contact leaves its duplicate group at once, before the duplicates are looked for again', async () => {
    const store = useContactsStore()
    const a = (await store.createContact({ firstName: 'An', phone: '0912 345 678' }))!
    const b = (await store.createContact({ firstName: 'Bo', phone: '0912345678' }))!
    const c = (await store.createContact({ firstName: 'Chi', email: 'chi@x.vn' }))!
    await store.createContact({ firstName: 'Chí', email: 'CHI@x.vn' })
    await store.loadAll()
    expect(store.duplicateCount).toBe(2)
    const pair = store.duplicateGroups.find((g) => g.ids.includes(a.id))!
    await store.mergeContacts(pair.ids, defaultMergeChoices(pair.contacts, a.id))
    expect(store.duplicateGroups.map((g) => g.ids.includes(b.id))).toEqual([false])
    await store.deleteContact(c.id)
    expect(store.duplicateCount).toBe(0)
  })

  it('a sync reads the window again where it is: a scrolled list keeps its place and gets the rows pulled into it', async () => {
    await seed(many(WINDOW_MAX + 2 * PAGE_SIZE))
    const store = useContactsStore()
    await store.loadAll()
    while (store.hasMore) await store.loadMore()
    const top = store.contacts[0]!.id
    expect(store.hasEarlier).toBe(true)
    // A peer renamed one row below the top into the window, and took one out.
    await ctx.db.execute("UPDATE contacts SET first_name = 'Khách 0599b', first_key = 'khach 0599b' WHERE id = 'c0000'")
    await ctx.db.execute("UPDATE contacts SET deleted_at = '2026-02-01' WHERE id = 'c0400'")
    await store.reloadWindow()
    const ids = store.contacts.map((c) => c.id)
    expect([ids[0], store.hasEarlier, ids.includes('c0400'), ids.indexOf('c0000') === ids.indexOf('c0599') + 1]).toEqual([top, true, false, true])
    expect(store.totalCount).toBe(WINDOW_MAX + 2 * PAGE_SIZE - 1)
  })

  it('a contact not held in memory, written while the list opens, stays in the page read', async () => {
    await seed(many(2 * PAGE_SIZE))
    const store = useContactsStore()
    const hold = holdNextPage()
    const opening = store.loadAll()
    await hold.begun
    await store.updateContact('c0001', { company: 'Sao Mai' })
    hold.release()
    await opening
    expect(names(store.contacts.slice(0, 3))).toEqual(['Khách 0000', 'Khách 0001', 'Khách 0002'])
  })
})
