import { describe, it, expect, beforeAll } from 'vitest'
import initSqlJs from 'sql.js'
import { createRequire } from 'node:module'
import { dirname, join } from 'node:path'
import { createMockBackend } from '@/native/mock/index'
import { browserMockWorld } from '@/app/browserMock'
import { memoryStore } from '@/native/mock/store'
import { MockDatabases } from '@/native/mock/sqlite'
import type { Backend } from '@/native/bridge'

const require = createRequire(import.meta.url)
const sqlDir = dirname(require.resolve('sql.js/dist/sql-wasm.wasm'))

let mock: Backend
const call = (cmd: string, args: Record<string, unknown> = {}) => mock.invoke(cmd, args)

beforeAll(async () => {
  const sql = await initSqlJs({ locateFile: (f: string) => join(sqlDir, f) })
  mock = await createMockBackend({ sql, store: memoryStore(), world: browserMockWorld() })
  await call('db_migrate', { pluginId: 'com.zelk.notes', sql: 'CREATE TABLE items (id INTEGER PRIMARY KEY, title TEXT, body TEXT, data BLOB, deleted_at TEXT)' })
  await call('db_migrate', { pluginId: 'com.zelk.tasks', sql: 'CREATE TABLE items (id INTEGER PRIMARY KEY, title TEXT)' })
})

describe('database commands', () => {
  it('keeps each plugin in its own database under plain table names', async () => {
    await call('db_execute', { pluginId: 'com.zelk.notes', sql: 'INSERT INTO items (title, body) VALUES (?, ?)', params: ['Đi chợ', 'mua rau'] })
    expect(await call('db_query', { pluginId: 'com.zelk.tasks', sql: 'SELECT COUNT(*) AS n FROM items', params: [] })).toEqual([{ n: 0 }])
    expect(await call('db_query', { pluginId: 'com.zelk.notes', sql: 'SELECT COUNT(*) AS n FROM items', params: [] })).toEqual([{ n: 1 }])
  })

  it('answers rows with members in key order and converted values', async () => {
    const rows = await call('db_query', {
      pluginId: 'com.zelk.notes',
      sql: "SELECT 1 AS b, 2 AS a, 1.5 AS r, 1e308*10 AS inf, x'00ab' AS blob, NULL AS n, 1 AS v, 2 AS v",
      params: [],
    })
    expect(JSON.stringify(rows)).toBe('[{"a":2,"b":1,"blob":"00ab","inf":null,"n":null,"r":1.5,"v":2}]')
  })

  it('binds parameters as the native side does', async () => {
    const rows = (await call('db_query', {
      pluginId: 'com.zelk.notes',
      sql: 'SELECT ?1 AS t, ?2 AS f, ?3 AS arr, ?4 AS obj, typeof(?5) AS nul',
      params: [true, false, [1, 2], { b: 1, a: 2 }, null],
    })) as Record<string, unknown>[]
    expect(rows[0]).toEqual({ arr: '[1,2]', f: 0, nul: 'null', obj: '{"a":2,"b":1}', t: 1 })
  })

  const refusals: { name: string; cmd: string; sql: string; err: string | RegExp }[] = [
    { name: 'query that writes', cmd: 'db_query', sql: 'DELETE FROM items', err: 'db.query() chỉ chạy câu lệnh đọc dữ liệu — dùng db.execute() để ghi' },
    { name: 'execute that yields rows', cmd: 'db_execute', sql: 'SELECT 1', err: 'Execute returned results - did you mean to call query?' },
    { name: 'query over the size limit', cmd: 'db_query', sql: `SELECT '${'x'.repeat(50000)}'`, err: /^Query SQL too large \(50009 bytes, max 50000\)$/ },
    { name: 'missing table', cmd: 'db_query', sql: 'SELECT * FROM nope', err: /no such table: p_com_zelk_notes__nope/ },
  ]
  it.each(refusals)('refuses a $name', async (c) => {
    const p = call(c.cmd, { pluginId: 'com.zelk.notes', sql: c.sql, params: [] })
    if (typeof c.err === 'string') await expect(p).rejects.toBe(c.err)
    else await expect(p).rejects.toMatch(c.err)
  })

  it('rolls back a failed migration as a whole', async () => {
    await expect(call('db_migrate', { pluginId: 'com.zelk.notes', sql: 'CREATE TABLE a (x); CREATE TABLE b (y); INSERT INTO nope VALUES (1)' })).rejects.toMatch(/no such table: nope/)
    const rows = await call('db_query', { pluginId: 'com.zelk.notes', sql: "SELECT name FROM sqlite_master WHERE name IN ('a','b')", params: [] })
    expect(rows).toEqual([])
  })

  it('runs a batch in one transaction: every count, or nothing and the failing place', async () => {
    const batch = (statements: unknown) => call('db_execute_batch', { pluginId: 'com.zelk.tasks', statements })
    const titles = async () => ((await call('db_query', { pluginId: 'com.zelk.tasks', sql: 'SELECT title FROM items ORDER BY id', params: [] })) as { title: string }[]).map((r) => r.title)
    expect(await batch([{ sql: 'INSERT INTO items (title) VALUES (?), (?)', params: ['Đặng', 'Lê'] }, { sql: "DELETE FROM items WHERE title = 'Lê'" }])).toEqual([2, 1])
    expect(await batch([])).toEqual([])
    const failing: [unknown, string | RegExp][] = [
      [[{ sql: "INSERT INTO items (title) VALUES ('x')" }, { sql: 'INSERT INTO items (id) VALUES (1)' }], /^Câu lệnh 2: .*UNIQUE/],
      [[{ sql: 'DELETE FROM items' }, { sql: 'CREATE TABLE more (a)' }], /^Câu lệnh 2: một lô chỉ chạy câu lệnh ghi dòng/],
      [[{ sql: 'DELETE FROM items' }, { sql: 'SELECT 1' }], 'Câu lệnh 2: Execute returned results - did you mean to call query?'],
      [[{ sql: 'DELETE FROM items' }, 'DELETE FROM items'], /each statement is an object/],
      ['DELETE FROM items', /expected an array/],
    ]
    for (const [statements, err] of failing) {
      if (typeof err === 'string') await expect(batch(statements)).rejects.toBe(err)
      else await expect(batch(statements)).rejects.toMatch(err)
      expect(await titles()).toEqual(['Đặng'])
    }
  })

  it('reports a missing argument with the framework text', async () => {
    await expect(call('db_query', { pluginId: 'com.zelk.notes', sql: 'SELECT 1' })).rejects.toBe('command db_query missing required key params')
    await expect(call('no_such_command')).rejects.toBe('Command no_such_command not found')
  })
})

// Tests seed a large library through one statement instead of thousands of
// commands; what they seed must be saved, and a failed seed must leave nothing.
describe('seeding', () => {
  it('fills a database in one statement that a new start reads, and a failed one leaves nothing', async () => {
    const sql = await initSqlJs({ locateFile: (f: string) => join(sqlDir, f) })
    const store = memoryStore()
    const dbs = new MockDatabases(sql, store)
    await dbs.migrate('com.zelk.files', 'CREATE TABLE file_items (id TEXT PRIMARY KEY, name TEXT NOT NULL)')
    const many = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) INSERT INTO file_items SELECT 'f' || i, ? || i FROM n"
    expect(await dbs.seed('com.zelk.files', many, [5000, 'file '])).toBe(5000)
    // The second statement collides with the first on every id: nothing of it stays.
    await expect(dbs.seed('com.zelk.files', "INSERT INTO file_items VALUES ('new', 'new'), ('f1', 'again')")).rejects.toMatch(/UNIQUE/)
    const again = new MockDatabases(sql, store)
    expect(await again.query('com.zelk.files', 'SELECT COUNT(*) AS n, MAX(name) AS last FROM file_items', [])).toEqual([{ last: 'file 999', n: 5000 }])
  })
})

describe('word search', () => {
  const search = (query: string, filter: Record<string, unknown> | null = null, limit?: number) =>
    call('db_fts_search', { pluginId: 'com.zelk.notes', table: 'items', ftsFields: ['title', 'body'], returnFields: ['id', 'title'], query, filter, limit })

  beforeAll(async () => {
    for (const [t, b] of [['Họp nhóm', 'dự án 50% xong'], ['Đọc sách', null]]) {
      await call('db_execute', { pluginId: 'com.zelk.notes', sql: 'INSERT INTO items (title, body) VALUES (?, ?)', params: [t, b] })
    }
  })

  const cases: { query: string; titles: string[] }[] = [
    { query: 'di cho', titles: ['Đi chợ'] },
    { query: 'ĐỌC', titles: ['Đọc sách'] },
    { query: 'hop du', titles: ['Họp nhóm'] },
    { query: 'hop rau', titles: [] },
    { query: '50%', titles: ['Họp nhóm'] },
    { query: '%', titles: [] },
    { query: '   ', titles: [] },
    { query: '"""', titles: [] },
  ]
  it.each(cases)('"$query"', async (c) => {
    const rows = (await search(c.query)) as { title: string }[]
    expect(rows.map((r) => r.title)).toEqual(c.titles)
  })

  it('applies the filter and the limit', async () => {
    expect(await search('a', { deleted_at: null }, 0)).toEqual([])
    expect(((await search('a', { title: 'Đọc sách' })) as unknown[]).length).toBe(1)
  })

  it('refuses a field name that is not an identifier', async () => {
    await expect(call('db_fts_search', { pluginId: 'com.zelk.notes', table: 'items', ftsFields: ['title"); DROP TABLE items; --'], returnFields: ['id'], query: 'x' })).rejects.toMatch(/invalid identifier/)
  })
})

describe('app_meta', () => {
  const cases: { scope: string; key: string; value: string; err?: string }[] = [
    { scope: 'sync', key: 'paused', value: '1' },
    { scope: 'sync', key: 'paused', value: '0' },
    { scope: 'sync', key: 'device_id', value: 'dev-1' },
    { scope: 'sync', key: 'device_id', value: 'dev-1' },
    { scope: 'sync', key: 'device_id', value: 'dev-2', err: 'app_meta sync/device_id chỉ ghi 1 lần' },
    { scope: 'crypto', key: 'salt_v1:' + 'x'.repeat(72), value: 's' },
    { scope: 'crypto', key: 'salt_v1:' + 'x'.repeat(73), value: 's', err: `app_meta crypto/salt_v1:${'x'.repeat(73)} không được ghi từ frontend` },
    { scope: 'app', key: 'last_run_version', value: '9', err: 'app_meta app/last_run_version không được ghi từ frontend' },
  ]
  it('applies the write policy in order', async () => {
    for (const c of cases) {
      const p = call('app_meta_set', c)
      if (c.err) await expect(p, `${c.scope}/${c.key}=${c.value}`).rejects.toBe(c.err)
      else await expect(p, `${c.scope}/${c.key}=${c.value}`).resolves.toBeNull()
    }
    expect(await call('app_meta_get', { scope: 'sync', key: 'paused' })).toBe('0')
    expect(await call('app_meta_get', { scope: 'sync', key: 'device_id' })).toBe('dev-1')
    expect(await call('app_meta_get', { scope: 'auth', key: 'never' })).toBeNull()
  })
})

describe('content index', () => {
  it('reads an up-to-date entry again only when forced, and caps search hits at 20 without a limit', async () => {
    const { mockDisk } = await import('@/native/mock/files')
    const files = Array.from({ length: 25 }, (_, i) => ({ path: `/docs/n${i}.txt`, size: 9, mtime: 1, text: `ngày họp ${i}` }))
    mockDisk.queuePick(files)
    await call('pick_and_grant', { multiple: true })
    const index = (force?: boolean) => call('files_content_index', { itemId: 'n0', path: '/docs/n0.txt', ...(force === undefined ? {} : { force }) })
    const steps: [boolean | undefined, unknown][] = [
      [undefined, { status: 'ok', kind: 'text', chars: 10, fresh: false }],
      [undefined, { status: 'fresh', kind: '', chars: 0, fresh: true }],
      [false, { status: 'fresh', kind: '', chars: 0, fresh: true }],
      [true, { status: 'ok', kind: 'text', chars: 10, fresh: false }],
    ]
    for (const [force, answer] of steps) expect(await index(force), `force ${String(force)}`).toEqual(answer)
    await expect(call('files_content_index', { itemId: 'n0', path: '/docs/n0.txt', force: 'yes' })).rejects.toMatch(/force/)
    for (const f of files.slice(1)) await call('files_content_index', { itemId: f.path, path: f.path })
    expect(await call('files_content_search', { query: 'họp' })).toHaveLength(20)
    expect(await call('files_content_search', { query: 'họp', limit: 3 })).toHaveLength(3)
    mockDisk.reset()
  })
})
