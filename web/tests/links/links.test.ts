import { describe, it, expect, beforeAll, beforeEach, vi } from 'vitest'
import { invoke } from '@/native'
import type { JsonValue } from '@/native/commands'
import { LinkRepo, MIGRATION_SQL, cleanHints, linkId, type LinkDb } from '@/services/links/linkRepo'
import { fnv1a32, likePattern, linkTypes, pickerMatch, registerLinkType, type LinkType } from '@/services/links/linkTypes'
import { buildLinkedRows } from '@/ui/links/linkedList'
import { searchLinkTypes } from '@/ui/links/pickerSearch'
import { createPluginContext } from '@/plugins/context'
import { finishLinkPick, linkPickerState, linkRepo, useLinksStore } from '@/stores/links'
import { queuedIds } from '@/services/sync/queue'
import { mockBackend } from '../plugins/support'

const ID = 'com.test.links'
const db: LinkDb = {
  query: async (sql, params = []) => invoke('db_query', { pluginId: ID, sql, params: params as JsonValue[] }),
  execute: (sql, params = []) => invoke('db_execute', { pluginId: ID, sql, params: params as JsonValue[] }),
}
let changes: string[]
let clock: number
let repo: LinkRepo

beforeAll(async () => {
  await mockBackend()
  await invoke('db_migrate', { pluginId: ID, sql: MIGRATION_SQL })
})
beforeEach(async () => {
  await invoke('db_execute', { pluginId: ID, sql: 'DELETE FROM entity_links', params: [] })
  changes = []
  clock = Date.UTC(2026, 5, 1)
  repo = new LinkRepo(db, (id) => void changes.push(id), () => new Date(clock))
  linkTypes.clear()
})

const note = { type: 'note', id: 'n1' }
const task = { type: 'task', id: 't1' }
const rowOf = async (id: string) => (await db.query('SELECT * FROM entity_links WHERE id = ?', [id]))[0]

describe('adding and removing links', () => {
  it('makes one row for a pair whichever way round, and refuses self and invalid ends', async () => {
    const id = await repo.add(note, task)
    expect(await repo.add(task, note)).toBe(id)
    expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/)
    expect(id).toBe(await linkId(task, note))
    expect((await db.query('SELECT COUNT(*) AS n FROM entity_links'))[0]!.n).toBe(1)
    expect(changes).toEqual([id])
    expect(await repo.add(note, { ...note })).toBeNull()
    expect(await repo.add(note, { type: 'Note', id: 'x' })).toBeNull()
    expect(await repo.add(note, { type: 'task', id: 'x'.repeat(129) })).toBeNull()
  })

  it('revives a removed link; removing twice keeps the first deletion time but reports both', async () => {
    const id = (await repo.add(note, task))!
    clock += 1000
    await repo.remove(id)
    const removedAt = (await rowOf(id))!.deleted_at
    clock += 1000
    await repo.remove(id)
    expect((await rowOf(id))!.deleted_at).toBe(removedAt)
    expect(changes).toEqual([id, id, id])
    expect(await repo.listFor(note)).toEqual([])
    clock += 1000
    await repo.add(task, note)
    expect((await rowOf(id))!.deleted_at).toBeNull()
    expect((await repo.listFor(note)).map((l) => l.other)).toEqual([task])
  })

  it('moves the links of a merged item, without linking it to itself', async () => {
    const c1 = { type: 'contact', id: 'c1' }
    const c2 = { type: 'contact', id: 'c2' }
    await repo.add(c1, note)
    await repo.add(c1, c2)
    expect(await repo.relink('contact', 'c1', 'c2')).toBe(2)
    expect((await repo.listFor(c2)).map((l) => l.other)).toEqual([note])
    expect(await repo.listFor(c1)).toEqual([])
  })
})

describe('hints of local-only items', () => {
  const file = { type: 'file', id: 'f1' }
  it('keeps only well-formed hints of the pair', () => {
    const raw = { 'file:f1': { t: '  Plan.pdf ', d: 'dev1' }, 'note:n1': { t: '', d: 'dev1' }, 'x:y': { t: 'other', d: 'dev1' } }
    expect(cleanHints(raw, file, note)).toEqual({ 'file:f1': { t: 'Plan.pdf', d: 'dev1' } })
    expect(cleanHints('{not json', file, note)).toEqual({})
  })

  it('renames only the hints this device wrote', async () => {
    const id = (await repo.add(file, note, { 'file:f1': { t: 'Plan.pdf', d: 'dev1' } }))!
    expect(await repo.updateHint(file, 'Plan v2.pdf', 'dev2')).toBe(0)
    expect(await repo.updateHint(file, 'Plan v2.pdf', 'dev1')).toBe(1)
    expect(JSON.parse(String((await rowOf(id))!.hints))).toEqual({ 'file:f1': { t: 'Plan v2.pdf', d: 'dev1' } })
    const before = changes.length
    expect(await repo.add(note, file, { 'file:f1': { t: 'Plan v2.pdf', d: 'dev1' } })).toBe(id)
    expect(changes.length).toBe(before)
  })
})

describe('remote links', () => {
  const remote = async (over: Record<string, unknown> = {}) => ({
    id: await linkId(note, task),
    a_type: 'note',
    a_id: 'n1',
    b_type: 'task',
    b_id: 't1',
    created_at: '2026-06-01T00:00:00.000Z',
    updated_at: '2026-06-01T00:00:00.000Z',
    deleted_at: null,
    hints: null,
    ...over,
  })

  it('refuses a record whose id is not its pair’s', async () => {
    expect(await repo.upsertFromRemote(await remote({ id: 'not-the-pair' }), false)).toBe(false)
    expect(await repo.upsertFromRemote(await remote({ a_type: 'Bad' }), false)).toBe(false)
  })

  it('applies an equal time, skips an older one unless resolved', async () => {
    const id = (await repo.add(note, task))!
    expect(await repo.upsertFromRemote(await remote({ deleted_at: '2026-06-01T00:00:00.000Z' }), false)).toBe(true)
    expect((await rowOf(id))!.deleted_at).toBe('2026-06-01T00:00:00.000Z')
    expect(await repo.upsertFromRemote(await remote({ updated_at: '2026-05-01T00:00:00.000Z', deleted_at: null }), false)).toBe(false)
    expect(await repo.upsertFromRemote(await remote({ updated_at: '2026-05-01T00:00:00.000Z', deleted_at: null }), true)).toBe(true)
    expect((await rowOf(id))!.deleted_at).toBeNull()
    await repo.softDeleteFromRemote(id, Date.UTC(2026, 6, 1))
    expect((await rowOf(id))!).toMatchObject({ deleted_at: '2026-07-01T00:00:00.000Z', updated_at: '2026-07-01T00:00:00.000Z' })
  })
})

describe('the store and a plugin context', () => {
  it('lists only ends whose type is registered and still resolves; the rows stay', async () => {
    registerLinkType({ type: 'note', label: 'Note', order: 1, resolve: async (ids) => Object.fromEntries(ids.filter((i) => i === 'n1').map((i) => [i, { title: 'Kept' }])), search: async () => [], open: () => {} })
    const ctx = createPluginContext('com.acme.crm', '1.0.0', null, ['links'])
    const type = ctx.links.registerType({ name: 'deal', label: 'Deal', resolve: async () => ({}), search: async () => [], open: () => {} })
    expect(type).toBe(`p${fnv1a32('com.acme.crm')}_deal`)
    const store = useLinksStore()
    const self = { type, id: 'd1' }
    await store.add(self, { type: 'note', id: 'n1' })
    await store.add(self, { type: 'note', id: 'n2' })
    await store.add(self, { type: 'event', id: 'e1' })
    expect((await store.listFor(self)).length).toBe(3)
    expect((await ctx.links.list('deal', 'd1')).map((l) => [l.type, l.id, l.title])).toEqual([['note', 'n1', 'Kept']])
    expect((await queuedIds('entity_links')).length).toBe(3)
    const records = await store.getSyncRecords(0)
    expect(records!.map((r) => r.entity_type)).toEqual(['entity_links', 'entity_links', 'entity_links'])
    expect(JSON.parse(records![0]!.payload)).toHaveProperty('a_type')
    await expect(ctx.links.remove('deal', 'd1', 'someone-elses')).rejects.toThrow("The link doesn't belong to one of the plugin's items")
    await expect(ctx.links.open('contact', 'c1')).rejects.toThrow('Item type not available (is the plugin disabled?)')
  })

  const names: { name: string; ok: boolean }[] = [
    { name: 'a'.repeat(22), ok: true },
    { name: 'a'.repeat(23), ok: false },
    { name: 'Deal', ok: false },
    { name: 'my-deal', ok: false },
    { name: '1deal', ok: false },
  ]
  it.each(names)('link type name $name allowed: $ok', (c) => {
    const ctx = createPluginContext('com.acme.crm', '1.0.0', null, ['links'])
    const def = { name: c.name, resolve: async () => ({}), search: async () => [], open: () => {} }
    if (c.ok) expect(ctx.links.registerType(def).length).toBeLessThanOrEqual(32)
    else expect(() => ctx.links.registerType(def)).toThrow(`Invalid link type name: "${c.name}"`)
  })

  it('refuses a type another plugin owns, and cuts what a plugin’s resolve and search answer', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const a = createPluginContext('com.acme.crm', '1.0.0', null, ['links'])
    const type = a.links.registerType({
      name: 'deal',
      resolve: async () => ({ d1: { title: '', subtitle: 'x'.repeat(300), trashed: 'yes' }, other: { title: 'not asked' } }),
      search: async () => [{ id: 'd1', title: 'One' }, { id: '', title: 'bad' }, { id: 'd2', title: 7 }, { id: 'd3', title: 'Three' }],
      open: () => {},
    })
    linkTypes.set(type, { ...linkTypes.get(type)!, owner: 'com.other.plugin' })
    expect(() => a.links.registerType({ name: 'deal', resolve: async () => ({}), search: async () => [], open: () => {} })).toThrow(
      `The link type ${type} is already registered`,
    )
    const lt = linkTypes.get(type)!
    expect(await lt.resolve(['d1'])).toEqual({ d1: { title: 'Untitled', subtitle: 'x'.repeat(200) } })
    expect(await lt.search('q', 2)).toEqual([
      { id: 'd1', title: 'One' },
      { id: 'd3', title: 'Three' },
    ])
  })

  it('escapes LIKE wildcards', () => expect(likePattern('  50%_off\\ ')).toBe('%50\\%\\_off\\\\%'))

  // The index drops "%" and "_" and matches by word start, so it would find "500" for "50%".
  it.each([
    ['bao cao', true],
    ['50%', false],
    ['a_b', false],
  ])('a picker query %j asks the folded index: %s', async (query, asked) => {
    const seen: string[] = []
    const db = { ftsSearch: async (_t: string, _f: string[], _r: string[], q: string) => (seen.push(q), [{ id: 'x1' }]) }
    const m = await pickerMatch(db, query, { fts: { table: 'notes', fields: ['title'], filter: {} }, like: ['title'], id: 'id' })
    expect(seen.length > 0).toBe(asked)
    expect(m.params).toEqual(asked ? [likePattern(query), 'x1'] : [likePattern(query)])
  })
})

describe('the links panel and the picker', () => {
  const lt = (type: string, order: number, titles: Record<string, string>, opts: { fail?: boolean; localOnly?: boolean } = {}): LinkType => ({
    type,
    label: type,
    order,
    localOnly: opts.localOnly,
    resolve: async (ids) => {
      if (opts.fail) throw new Error('down')
      return Object.fromEntries(ids.filter((i) => titles[i]).map((i) => [i, { title: titles[i]! }]))
    },
    search: async (q) => {
      if (opts.fail) throw new Error('down')
      return Object.entries(titles).filter(([, t]) => t.includes(q)).map(([id, title]) => ({ id, title }))
    },
    open: () => {},
  })
  const types = new Map([
    ['task', lt('task', 2, { t1: 'Pay rent' })],
    ['note', lt('note', 1, { n1: 'Plan' })],
    ['file', lt('file', 7, {}, { localOnly: true })],
    ['event', lt('event', 3, {}, { fail: true })],
  ])
  const entry = (type: string, id: string, hint?: { t: string; d: string }) => ({ linkId: `${type}-${id}`, other: { type, id }, createdAt: '', ...(hint ? { hint } : {}) })

  it('shows resolved ends in type order, another device’s file by its hint, and leaves out the rest', async () => {
    const rows = await buildLinkedRows(
      [
        entry('task', 't1'),
        entry('note', 'n1'),
        entry('note', 'gone'),
        entry('file', 'f-remote', { t: 'Scan.pdf', d: 'other-device' }),
        entry('file', 'f-mine', { t: 'Mine.pdf', d: 'this-device' }),
        entry('event', 'e1'),
        entry('unregistered', 'x'),
      ],
      (t) => types.get(t),
      async () => 'this-device',
    )
    expect(rows.map((r) => [r.type, r.title, r.remote])).toEqual([
      ['note', 'Plan', false],
      ['task', 'Pay rent', false],
      ['file', 'Scan.pdf', true],
    ])
  })

  it('searches every chosen type, dropping the item itself, the excluded ends and failing types', async () => {
    const all = [...types.values()]
    const hits = await searchLinkTypes(all, '', { type: 'note', id: 'n1' }, ['task:t9'], 7)
    expect(hits.map((h) => `${h.type}:${h.id}`)).toEqual(['task:t1'])
  })
})

describe('picking a link for a plugin item', () => {
  it('links the pick and answers it; a cancelled pick answers null', async () => {
    const ctx = createPluginContext('com.acme.crm', '1.0.0', null, ['links'])
    const type = ctx.links.registerType({ name: 'deal', resolve: async () => ({}), search: async () => [], open: () => {} })
    const picked = ctx.links.pick('deal', 'd7')
    await vi.waitFor(() => expect(linkPickerState.request?.self).toEqual({ type, id: 'd7' }))
    finishLinkPick({ type: 'note', id: 'n5' })
    expect(await picked).toEqual({ type: 'note', id: 'n5' })
    expect((await useLinksStore().listFor({ type, id: 'd7' })).map((l) => l.other)).toEqual([{ type: 'note', id: 'n5' }])
    const cancelled = ctx.links.pick('deal', 'd7')
    await vi.waitFor(() => expect(linkPickerState.request?.exclude).toEqual(['note:n5']))
    finishLinkPick(null)
    expect(await cancelled).toBeNull()
  })
})

describe('the picker dialog', () => {
  it('searches a type that registers while it is open, without a new keystroke', async () => {
    const { mount } = await import('@vue/test-utils')
    const LinkPicker = (await import('@/ui/links/LinkPicker.vue')).default
    const asked: string[] = []
    registerLinkType({ type: 'note', label: 'Notes', order: 1, resolve: async () => ({}), search: async (q) => (asked.push(q), []), open: () => {} })
    const w = mount(LinkPicker, { props: { open: true, self: { type: 'note', id: 'n1' } }, attachTo: document.body })
    const input = document.body.querySelector<HTMLInputElement>('.lp input[type="search"]')!
    input.value = 'Minh'
    input.dispatchEvent(new Event('input'))
    await vi.waitFor(() => expect(asked).toContain('Minh'))
    registerLinkType({
      type: 'task',
      label: 'Tasks',
      order: 2,
      resolve: async () => ({}),
      search: async (q) => (q === 'Minh' ? [{ id: 't1', title: 'Gọi cho Minh' }] : []),
      open: () => {},
    })
    await vi.waitFor(() => expect([...document.body.querySelectorAll('.lp__hit .lp__title')].map((b) => b.textContent)).toEqual(['Gọi cho Minh']))
    w.unmount()
  })

  it('asks 7 results of each type under "All" (one type registered too) and 22 of a chosen type', async () => {
    const { mount } = await import('@vue/test-utils')
    const LinkPicker = (await import('@/ui/links/LinkPicker.vue')).default
    const limits: number[] = []
    registerLinkType({ type: 'task', label: 'Tasks', order: 2, resolve: async () => ({}), search: async (_q, limit) => (limits.push(limit), []), open: () => {} })
    const w = mount(LinkPicker, { props: { open: true, self: { type: 'note', id: 'n1' } }, attachTo: document.body })
    await vi.waitFor(() => expect(limits).toEqual([7]))
    const chip = [...document.body.querySelectorAll<HTMLButtonElement>('.lp__chip')].find((b) => b.textContent?.includes('Tasks'))!
    chip.click()
    await vi.waitFor(() => expect(limits).toEqual([7, 22]))
    w.unmount()
  })

  it('the arrow keys in the search field mark a result and Enter picks the marked one', async () => {
    const { mount } = await import('@vue/test-utils')
    const LinkPicker = (await import('@/ui/links/LinkPicker.vue')).default
    const titles = ['Một', 'Hai', 'Ba']
    registerLinkType({ type: 'task', label: 'Tasks', order: 2, resolve: async () => ({}), search: async () => titles.map((title, i) => ({ id: `t${i}`, title })), open: () => {} })
    const w = mount(LinkPicker, { props: { open: true, self: { type: 'note', id: 'n1' } }, attachTo: document.body })
    await vi.waitFor(() => expect(document.body.querySelectorAll('.lp__hit')).toHaveLength(3))
    const input = document.body.querySelector<HTMLInputElement>('.lp input[type="search"]')!
    const key = (k: string) => input.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }))
    const marked = () => document.body.querySelector('[role="option"][aria-selected="true"] .lp__title')?.textContent
    expect(marked()).toBe('Một')
    for (const [k, want] of [['ArrowDown', 'Hai'], ['ArrowDown', 'Ba'], ['ArrowDown', 'Ba'], ['PageUp', 'Một'], ['ArrowUp', 'Một'], ['PageDown', 'Ba'], ['ArrowUp', 'Hai']] as const) {
      key(k)
      await w.vm.$nextTick()
      expect(marked(), k).toBe(want)
    }
    expect(input.getAttribute('aria-activedescendant')).toBe(document.body.querySelector('[role="option"][aria-selected="true"]')!.id)
    key('Enter')
    expect(w.emitted('pick')).toEqual([[{ type: 'task', id: 't1' }]])
    w.unmount()
  })

  it('keeps the mark on its item when a feature that starts late adds results above it, and a new query marks the first again', async () => {
    const { mount } = await import('@vue/test-utils')
    const LinkPicker = (await import('@/ui/links/LinkPicker.vue')).default
    registerLinkType({ type: 'task', label: 'Tasks', order: 2, resolve: async () => ({}), search: async () => [{ id: 't0', title: 'Giảm 50% phí' }, { id: 't1', title: 'Giảm 500 phí' }], open: () => {} })
    const w = mount(LinkPicker, { props: { open: true, self: { type: 'note', id: 'n1' } }, attachTo: document.body })
    const titles = () => [...document.body.querySelectorAll('.lp__hit .lp__title')].map((b) => b.textContent)
    await vi.waitFor(() => expect(titles()).toHaveLength(2))
    const input = document.body.querySelector<HTMLInputElement>('.lp input[type="search"]')!
    const marked = () => document.body.querySelector('[role="option"][aria-selected="true"] .lp__title')?.textContent
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true, cancelable: true }))
    await w.vm.$nextTick()
    expect(marked()).toBe('Giảm 500 phí')
    registerLinkType({ type: 'contact', label: 'Contacts', order: 1, resolve: async () => ({}), search: async () => [{ id: 'c0', title: 'Giang' }], open: () => {} })
    await vi.waitFor(() => expect(titles()).toEqual(['Giang', 'Giảm 50% phí', 'Giảm 500 phí']))
    expect(marked()).toBe('Giảm 500 phí')
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }))
    expect(w.emitted('pick')).toEqual([[{ type: 'task', id: 't1' }]])
    input.value = 'Gi'
    input.dispatchEvent(new Event('input'))
    await vi.waitFor(() => expect(marked()).toBe('Giang'))
    w.unmount()
  })
})

describe('an item only another device holds', () => {
  it('stays focusable with its hint, and a click opens nothing', async () => {
    const { mount, flushPromises } = await import('@vue/test-utils')
    const LinkedItems = (await import('@/ui/links/LinkedItems.vue')).default
    const opened: string[] = []
    registerLinkType({ type: 'file', label: 'File', order: 7, localOnly: true, resolve: async () => ({}), search: async () => [], open: (id) => void opened.push(id) })
    registerLinkType({ type: 'note', label: 'Note', order: 1, resolve: async () => ({}), search: async () => [], open: () => {} })
    // Written as a link synced from the device that holds the file.
    await (await linkRepo()).add({ type: 'note', id: 'n-remote' }, { type: 'file', id: 'f1' }, { 'file:f1': { t: 'Scan.pdf', d: 'another-device' } })
    const w = mount(LinkedItems, { props: { type: 'note', id: 'n-remote' }, attachTo: document.body })
    await vi.waitFor(() => expect(w.find('.li__open').exists()).toBe(true))
    await flushPromises()
    const b = w.find<HTMLButtonElement>('.li__open')
    expect(b.element.disabled).toBe(false)
    expect(b.attributes('aria-disabled')).toBe('true')
    expect(b.attributes('title')).toContain('Scan.pdf')
    await b.trigger('click')
    expect(opened).toEqual([])
    w.unmount()
  })
})
