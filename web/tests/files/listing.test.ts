// The file library's listings read from the database on the browser mock's
// real SQLite: the orders (folders first, names as the collator orders
// them), pages read from a row's place matching one read of the whole, the
// plans of the page reads (an index, no sort), the sidebar counts from
// COUNT queries, and a store that holds a bounded window of a large folder
// while selecting all of it, or a Shift range past the window, still reaches
// every row; the linked paths (a folder's sync, the content check) read on the
// path index.
import { beforeEach, describe, expect, it } from 'vitest'
import { effectScope, computed, nextTick } from 'vue'
import { createPluginContext } from '@/plugins/context'
import { FILES_PLUGIN_ID, nameSortKey } from '@/plugins-builtin/files/model'
import { createFilesService, filesMigrations, type ListOrder, type ListScope, type ListedItem } from '@/plugins-builtin/files/service'
import { LIST_WINDOW_MAX, useFilesStore } from '@/plugins-builtin/files/store'
import { filesRuntime } from '@/plugins-builtin/files/runtime'
import { useFileSelection } from '@/plugins-builtin/files/composables/useFileSelection'
import { freshBackend } from '../plugins/support'

let ctx: ReturnType<typeof createPluginContext>

beforeEach(async () => {
  await freshBackend()
  ctx = createPluginContext(FILES_PLUGIN_ID, '1.0.0')
  expect((await ctx.db.runMigrations(filesMigrations(ctx.db))).failed).toBeUndefined()
})

interface Row {
  id: string
  name: string
  mime?: string
  size?: number
  mtime?: string
  parent?: string | null
  starred?: boolean
  deleted?: boolean
}

/** Rows written straight into the table, as a seeding or an older version would: no name sort key. */
async function seed(rows: Row[]): Promise<void> {
  for (const r of rows)
    await ctx.db.execute(
      'INSERT INTO file_items (id, parent_id, name, mime_type, size, fs_path, starred, created_at, updated_at, mtime, deleted_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)',
      [r.id, r.parent ?? null, r.name, r.mime ?? 'text/plain', r.size ?? 1, '', r.starred ? 1 : 0, '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z', r.mtime ?? null, r.deleted ? '2024-02-01T00:00:00.000Z' : null],
    )
}

/** A files service whose queries are kept with the plan SQLite made for each. */
function recording() {
  const sent: { sql: string; params: unknown[]; plan: string }[] = []
  const db = {
    ...ctx.db,
    query: async <T,>(sql: string, params: unknown[] = []) => {
      const plan = (await ctx.db.query<{ detail: string }>(`EXPLAIN QUERY PLAN ${sql}`, params)).map((p) => p.detail).join(' | ')
      sent.push({ sql, params, plan })
      return ctx.db.query<T>(sql, params)
    },
  }
  return { sent, svc: createFilesService(db) }
}

const FIXTURE: Row[] = [
  { id: 'f10', name: 'file 10.txt', size: 5, mtime: '2024-03-05T00:00:00.000Z' },
  { id: 'f2', name: 'File 2.txt', size: 50, mtime: '2024-03-01T00:00:00.000Z' },
  { id: 'dn', name: 'Đà Nẵng.jpg', mime: 'image/jpeg', size: 7, mtime: '2024-03-03T00:00:00.000Z', starred: true },
  { id: 'an', name: 'an.pdf', mime: 'application/pdf', size: 9 },
  { id: 'anh', name: 'Ảnh.png', mime: 'image/png', size: 9, mtime: '2024-03-02T00:00:00.000Z' },
  { id: 'zb', name: 'Zeta', mime: 'folder', size: 0 },
  { id: 'ab', name: 'alpha', mime: 'folder', size: 0 },
  { id: 'in', name: 'inner.txt', parent: 'ab', size: 3 },
  { id: 'gone', name: 'aaa.txt', deleted: true },
]

const svc = () => createFilesService(ctx.db)
const ids = (rows: ListedItem[]) => rows.map((r) => r.item.id)
const ROOT: ListScope = { kind: 'folder', parentId: null }

describe('the order of a listing', () => {
  it.each<[string, ListOrder, string[]]>([
    ['name, up', { key: 'name', desc: false }, ['ab', 'zb', 'an', 'anh', 'dn', 'f2', 'f10']],
    ['name, down', { key: 'name', desc: true }, ['zb', 'ab', 'f10', 'f2', 'dn', 'anh', 'an']],
    ['date, newest first', { key: 'date', desc: true }, ['zb', 'ab', 'f10', 'dn', 'anh', 'f2', 'an']],
    ['size, smallest first (ties by id)', { key: 'size', desc: false }, ['ab', 'zb', 'f10', 'dn', 'an', 'anh', 'f2']],
  ])('%s: folders first, trashed and nested rows left out', async (_, order, want) => {
    await seed(FIXTURE)
    await svc().fillNameKeys()
    expect(ids(await svc().listingAt(ROOT, order, 0, 100))).toEqual(want)
    expect(await svc().countListing(ROOT)).toEqual({ folders: 2, files: 5 })
  })

  it('sorts a name by the collator\'s rules: accents and case folded, numbers by value', () => {
    const names = ['file 10', 'File 2', 'Đà Nẵng', 'an', 'Ảnh', 'file 010b', 'zeta']
    expect([...names].sort((a, b) => (nameSortKey(a) < nameSortKey(b) ? -1 : 1))).toEqual(['an', 'Ảnh', 'Đà Nẵng', 'File 2', 'file 10', 'file 010b', 'zeta'])
  })
})

describe('pages read from a row\'s place', () => {
  const orders: ListOrder[] = [
    { key: 'name', desc: false },
    { key: 'name', desc: true },
    { key: 'date', desc: true },
    { key: 'size', desc: false },
  ]
  it.each(orders)('forward and backward in pages of 2 match one read of the whole (%o)', async (order) => {
    await seed(FIXTURE)
    await svc().fillNameKeys()
    const whole = await svc().listingAt(ROOT, order, 0, 100)
    const forward: ListedItem[] = await svc().listingAt(ROOT, order, 0, 2)
    for (let page = forward; page.length > 0; forward.push(...page)) page = await svc().listingNext(ROOT, order, forward[forward.length - 1]!, 2, false)
    expect(ids(forward)).toEqual(ids(whole))
    const backward: ListedItem[] = whole.slice(-2)
    for (let page = backward; page.length > 0; backward.unshift(...page)) page = await svc().listingNext(ROOT, order, backward[0]!, 2, true)
    expect(ids(backward)).toEqual(ids(whole))
    // Reading by position crosses from the folders to the files as the order does.
    expect(ids(await svc().listingAt(ROOT, order, 1, 3))).toEqual(ids(whole).slice(1, 4))
    // Each row's position, read without the rows before it, is its place in the whole.
    const places = await Promise.all(whole.map((r) => svc().listingPosition(ROOT, order, r.item.id)))
    expect(places).toEqual(whole.map((_, i) => i))
    expect(await Promise.all(['in', 'gone', 'nope'].map((id) => svc().listingPosition(ROOT, order, id)))).toEqual([-1, -1, -1])
  })

  it('lists a category by the types counted, and a tag with its folders', async () => {
    await seed(FIXTURE)
    await ctx.db.execute("INSERT INTO file_item_tags (item_id, tag_id) VALUES ('ab', 't'), ('f2', 't'), ('gone', 't')")
    const kinds = await svc().kindCounts()
    expect(kinds.reduce((n, k) => n + k.n, 0)).toBe(6)
    const order: ListOrder = { key: 'name', desc: false }
    await svc().fillNameKeys()
    expect(ids(await svc().listingAt({ kind: 'types', mimeTypes: ['image/png', 'image/jpeg'] }, order, 0, 10))).toEqual(['anh', 'dn'])
    expect(ids(await svc().listingAt({ kind: 'starred' }, order, 0, 10))).toEqual(['dn'])
    expect(ids(await svc().listingAt({ kind: 'tag', tagId: 't' }, order, 0, 10))).toEqual(['ab', 'f2'])
    expect(await svc().tagCounts()).toEqual({ t: 2 })
    expect(await svc().childCounts(['ab', 'zb'])).toEqual({ ab: 1 })
  })
})

describe('the plans of the page reads', () => {
  it.each<[string, ListScope, ListOrder]>([
    ['a folder by name', ROOT, { key: 'name', desc: false }],
    ['a sub-folder by date', { kind: 'folder', parentId: 'ab' }, { key: 'date', desc: true }],
    ['a folder by size', ROOT, { key: 'size', desc: true }],
    ['a category by name', { kind: 'types', mimeTypes: ['image/png'] }, { key: 'name', desc: false }],
    ['the starred files by date', { kind: 'starred' }, { key: 'date', desc: false }],
  ])('%s: each page read walks a listing index and sorts nothing', async (_, scope, order) => {
    await seed(FIXTURE)
    const { sent, svc: s } = recording()
    const first = await s.listingAt(scope, order, 0, 2)
    const from: ListedItem = first[0] ?? { item: { id: 'x' } as ListedItem['item'], folder: false, value: order.key === 'size' ? 1 : 'a' }
    await s.listingNext(scope, order, from, 2, false)
    await s.listingNext(scope, order, from, 2, true)
    const pages = sent.filter((q) => q.sql.includes('LIMIT'))
    expect(pages.length).toBeGreaterThanOrEqual(3)
    for (const { plan } of pages) {
      expect(plan).toMatch(/USING (COVERING )?INDEX idx_file_items_(in|all)_/)
      expect(plan).not.toMatch(/TEMP B-TREE/)
    }
  })
})

describe('the plans of the counts', () => {
  it('counts a folder, the kinds and the folders\' items from a listing index alone, never the table', async () => {
    await seed(FIXTURE)
    const { sent, svc: s } = recording()
    await s.countListing(ROOT)
    await s.countListing({ kind: 'folder', parentId: 'ab' })
    await s.countListing({ kind: 'types', mimeTypes: ['image/png', 'text/plain'] })
    await s.kindCounts()
    await s.childCounts(['ab', 'zb'])
    expect(sent.length).toBeGreaterThanOrEqual(5)
    for (const { plan } of sent) {
      expect(plan).toMatch(/USING COVERING INDEX idx_file_items_/)
      expect(plan).not.toMatch(/SCAN file_items(?! USING)/)
    }
  })

  it('looks for the rows without a name key, at every start, on the index of those rows alone', async () => {
    await seed(FIXTURE)
    const { sent, svc } = recording()
    expect(await svc.fillNameKeys()).toBe(FIXTURE.length)
    expect(sent.filter((q) => /^SELECT/.test(q.sql)).map((q) => q.plan)).toEqual([expect.stringMatching(/USING INDEX idx_file_items_no_name_key/)])
  })
})

describe('the linked paths', () => {
  const ROOT_PATH = '/home/lan/Ảnh gia đình'
  const PATHS: [string, string, boolean][] = [
    // id, path, at or under the root
    ['root', ROOT_PATH, true],
    ['in', `${ROOT_PATH}/Tết 2024.jpg`, true],
    ['deep', `${ROOT_PATH}/Đà Lạt/hồ.jpg`, true],
    ['sibling', `${ROOT_PATH} cũ/a.jpg`, false],
    ['dotted', `${ROOT_PATH}.bak/a.jpg`, false],
    ['next', `${ROOT_PATH}0/a.jpg`, false],
    ['parent', '/home/lan/b.txt', false],
    ['vault', '', false],
  ]
  beforeEach(async () => {
    for (const [id, path] of PATHS)
      await ctx.db.execute(
        "INSERT INTO file_items (id, parent_id, name, mime_type, size, fs_path, created_at, updated_at) VALUES (?, NULL, ?, 'image/jpeg', 1, ?, '', '')",
        [id, id, path],
      )
  })

  it('reads what lies at or under a linked folder, and nothing beside it, on the path index', async () => {
    const { sent, svc } = recording()
    expect((await svc.itemsAtOrUnderPath(ROOT_PATH, '/')).map((i) => i.id).sort()).toEqual(PATHS.filter((p) => p[2]).map((p) => p[0]).sort())
    // Given with its separator, the root names only what lies under it.
    expect((await svc.itemsAtOrUnderPath(`${ROOT_PATH}/`, '/')).map((i) => i.id).sort()).toEqual(['deep', 'in'])
    for (const { plan } of sent) expect(plan).toMatch(/USING INDEX idx_file_items_path \(fs_path>\? AND fs_path<\?\)/)
  })

  it('lists the files with a path for the content check on the path index, leaving the vault\'s out', async () => {
    const { sent, svc } = recording()
    expect((await svc.linkedFileRefs()).map((r) => r.id).sort()).toEqual(PATHS.filter((p) => p[1] !== '').map((p) => p[0]).sort())
    expect(sent.map((q) => q.plan)).toEqual([expect.stringMatching(/USING INDEX idx_file_items_path \(fs_path>\?\)/)])
  })
})

describe('a folder larger than the window', () => {
  const N = LIST_WINDOW_MAX + 50

  async function bigStore() {
    await seed(Array.from({ length: N }, (_, i) => ({ id: `b${String(i).padStart(4, '0')}`, name: `f${i}.txt` })))
    filesRuntime.setUp(ctx)
    const store = useFilesStore()
    await store.loadItems()
    await store.fillNameKeys()
    return store
  }
  const byName = (n: number) => Array.from({ length: n }, (_, i) => `b${String(i).padStart(4, '0')}`)

  it('holds a bounded window as the rows in view move, with the count of the whole folder', async () => {
    const store = await bigStore()
    for (let top = 0; top < N; top += 60) await store.showListing(top, top + 30)
    expect(store.listing.count).toBe(N)
    expect(store.listing.rows.length).toBeLessThanOrEqual(LIST_WINDOW_MAX)
    const v = store.listing
    expect(v.rows.map((r) => r.item.id)).toEqual(byName(N).slice(v.start, v.start + v.rows.length))
    expect(store.items.length).toBeLessThanOrEqual(LIST_WINDOW_MAX + 1)
  })

  it('selects all of it, and a Shift range from the first row to one past the window, in listing order', async () => {
    const store = await bigStore()
    await store.showListing(0, 30)
    const scope = effectScope()
    const sel = scope.run(() => useFileSelection(store, computed(() => store.windowItems.map((i) => i.id))))!
    await sel.apply({ kind: 'all' })
    expect(sel.multi.value?.ids).toEqual(byName(N))
    sel.clearSelection()
    store.selectedId = 'b0000'
    await nextTick()
    await sel.apply({ kind: 'range', id: byName(N).at(-1)! })
    expect(sel.multi.value?.ids).toEqual(byName(N))
    expect(store.listing.rows.length).toBeLessThanOrEqual(LIST_WINDOW_MAX)
    scope.stop()
  })

  it('lists what a search finds by name or by tag name, over the whole folder, after a rest in the typing', async () => {
    const store = await bigStore()
    const tag = (await store.createTag('Hóa đơn'))!
    await store.setItemsTag(['b0003'], tag.id, true)
    const settled = async () => {
      await new Promise((r) => setTimeout(r, 250))
      await store.refresh()
    }
    store.listSearch = 'F44'
    await settled()
    expect(store.listing.count).toBe(11)
    expect(await store.listedIds()).toEqual(['b0044', ...Array.from({ length: 10 }, (_, i) => `b044${i}`)])
    store.listSearch = 'hoa don'
    await settled()
    expect(store.windowItems.map((i) => i.id)).toEqual(['b0003'])
    store.listSearch = ''
    await settled()
    expect(store.listing.count).toBe(N)
  })

  it('searches every folder below the one open (the whole library at the top), each result with its folder', async () => {
    await seed([
      { id: 'pics', name: 'Ảnh chụp', mime: 'folder' },
      { id: 'trip', name: 'Đà Lạt', mime: 'folder', parent: 'pics' },
      { id: 'a1', name: 'ảnh 1.jpg', mime: 'image/jpeg', parent: 'pics' },
      { id: 'a2', name: 'ảnh 2.jpg', mime: 'image/jpeg', parent: 'trip' },
      { id: 'a3', name: 'ảnh 3.jpg', mime: 'image/jpeg' },
      { id: 'old', name: 'ảnh cũ.jpg', parent: 'trip', deleted: true },
      { id: 'other', name: 'notes.txt', parent: 'trip' },
    ])
    filesRuntime.setUp(ctx)
    const store = useFilesStore()
    await store.loadItems()
    const found = async (q: string) => {
      store.listSearch = q
      await new Promise((r) => setTimeout(r, 250))
      await store.refresh()
      return (await store.listedIds()).sort()
    }
    expect(await found('anh 2')).toEqual(['a2'])
    expect(await found('ảnh')).toEqual(['a1', 'a2', 'a3', 'pics'])
    expect(store.placeOf(store.windowItems.find((i) => i.id === 'a2')!)).toBe('My files / Ảnh chụp / Đà Lạt')
    expect(store.placeOf(store.windowItems.find((i) => i.id === 'a3')!)).toBe('My files')
    store.navigate('pics', 'Ảnh chụp')
    expect(await found('ảnh')).toEqual(['a1', 'a2'])
    store.navigate('trip', 'Đà Lạt')
    expect(await found('anh')).toEqual(['a2'])
  })

  it('lists a file renamed while a page was read in its new place, and a file added meanwhile, each once', async () => {
    const store = await bigStore()
    await store.showListing(0, 30)
    const reading = store.showListing(20, 120)
    await store.renameItem('b0001', 'zz last.txt')
    await store.importFile('a new.txt', 'text/plain', 1, '/x/a new.txt', null)
    await reading
    await store.showListing(0, 30)
    const first = store.listing.rows.slice(0, 3).map((r) => r.item.name)
    expect(first).toEqual(['a new.txt', 'f0.txt', 'f2.txt'])
    expect(store.listing.count).toBe(N + 1)
    const all = await store.listedIds()
    expect(new Set(all).size).toBe(N + 1)
    expect(all.at(-1)).toBe('b0001')
  })
})
