// @vitest-environment node
// The browser mock against the native commands: one table of requests, each
// with its typical and its refused arguments, sent in order to the mock and
// to the test build's headless runner (`zelk-commands`, the whole setup
// sequence on a temporary data folder), and the two answers compared: the
// same value, or the same error text. A request whose answer depends on the
// machine (a time, a random id) is compared by the shape the table names.
import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import initSqlJs from 'sql.js'
import { createRequire } from 'node:module'
import { dirname, join } from 'node:path'
import { createMockBackend } from '@/native/mock/index'
import { browserMockWorld } from '@/app/browserMock'
import { memoryStore } from '@/native/mock/store'
import type { Backend } from '@/native/bridge'
import { hasRunner, startLineRunner, type Answer, type LineRunner } from './runner'

async function mockAnswer(mock: Backend, cmd: string, args: object): Promise<Answer> {
  try {
    return { ok: await mock.invoke(cmd, args as Record<string, unknown>) }
  } catch (err) {
    return { err: typeof err === 'string' ? err : String((err as Error).message ?? err) }
  }
}

const NOTES = 'com.zelk.notes'
const TASKS = 'com.zelk.tasks'
const q = (pluginId: string, sql: string, params: unknown[] = []) => ({ pluginId, sql, params })

/** One request; `shape` compares only that an answer succeeded (or failed) when its value is the machine's. */
interface Request {
  name: string
  cmd: string
  args: object
  shape?: 'ok'
}

const REQUESTS: Request[] = [
  // The plugin database: schema, writes, reads with bound LIKE and GLOB patterns.
  { name: 'a migration', cmd: 'db_migrate', args: { pluginId: NOTES, sql: 'CREATE TABLE entries (id INTEGER PRIMARY KEY, content TEXT, n REAL, data BLOB)' } },
  { name: 'a migration of another plugin', cmd: 'db_migrate', args: { pluginId: TASKS, sql: 'CREATE TABLE entries (id INTEGER PRIMARY KEY, content TEXT)' } },
  { name: 'an insert', cmd: 'db_execute', args: q(NOTES, 'INSERT INTO entries (content, n) VALUES (?, ?), (?, ?)', ['Gọi cho Minh', 1.5, '50% xong_rồi', 2]) },
  { name: 'a read of both rows', cmd: 'db_query', args: q(NOTES, 'SELECT id, content, n, data FROM entries ORDER BY id') },
  { name: 'plugins keep their own tables', cmd: 'db_query', args: q(TASKS, 'SELECT COUNT(*) AS c FROM entries') },
  { name: 'LIKE with a bound pattern', cmd: 'db_query', args: q(NOTES, 'SELECT content FROM entries WHERE content LIKE ?', ['%Minh%']) },
  { name: 'LIKE with ESCAPE', cmd: 'db_query', args: q(NOTES, "SELECT content FROM entries WHERE content LIKE ? ESCAPE '\\'", ['%50\\%%']) },
  { name: 'GLOB with a bound pattern', cmd: 'db_query', args: q(NOTES, 'SELECT content FROM entries WHERE content GLOB ?', ['*Minh']) },
  { name: 'LIKE in a subquery', cmd: 'db_query', args: q(NOTES, 'SELECT COUNT(*) AS c FROM entries WHERE id IN (SELECT id FROM entries WHERE content LIKE ?)', ['gọi%']) },
  { name: 'an update filtered by LIKE', cmd: 'db_execute', args: q(NOTES, 'UPDATE entries SET n = n + 1 WHERE content LIKE ?', ['%Minh']) },
  { name: 'the update took', cmd: 'db_query', args: q(NOTES, "SELECT n FROM entries WHERE content = 'Gọi cho Minh'") },
  { name: 'a batch', cmd: 'db_execute_batch', args: { pluginId: NOTES, statements: [{ sql: 'INSERT INTO entries (content) VALUES (?)', params: ['Đà Nẵng'] }, { sql: "UPDATE entries SET n = 9 WHERE content = 'Đà Nẵng'" }] } },
  { name: 'a batch failing at its second statement', cmd: 'db_execute_batch', args: { pluginId: NOTES, statements: [{ sql: 'DELETE FROM entries' }, { sql: 'SELECT 1' }] } },
  { name: 'a batch with a schema statement', cmd: 'db_execute_batch', args: { pluginId: NOTES, statements: [{ sql: 'DELETE FROM entries' }, { sql: 'DROP TABLE entries' }] } },
  { name: 'the batches took all or nothing', cmd: 'db_query', args: q(NOTES, 'SELECT content, n FROM entries ORDER BY id') },
  { name: 'values of every kind', cmd: 'db_query', args: q(NOTES, "SELECT 1 AS b, 2 AS a, 1.5 AS r, x'00ab' AS blob, NULL AS none, 'Việt' AS text") },
  { name: 'bound values of every kind', cmd: 'db_query', args: q(NOTES, 'SELECT ? AS i, ? AS r, ? AS t, ? AS none, ? AS yes', [7, 2.25, 'Hà Nội', null, true]) },
  // Refusals: what a plugin may not do, and malformed requests.
  { name: 'a query that writes', cmd: 'db_query', args: q(NOTES, 'DELETE FROM entries') },
  { name: 'an execute that yields rows', cmd: 'db_execute', args: q(NOTES, 'SELECT 1') },
  { name: 'a missing table', cmd: 'db_query', args: q(NOTES, 'SELECT * FROM nope') },
  { name: 'a query without params', cmd: 'db_query', args: { pluginId: NOTES, sql: 'SELECT 1' } },
  { name: 'an unknown command', cmd: 'no_such_command', args: {} },
  // Shared settings.
  { name: 'a stored setting', cmd: 'app_meta_set', args: { key: 'contract.test', value: 'Đà Lạt' } },
  { name: 'the stored setting read back', cmd: 'app_meta_get', args: { key: 'contract.test' } },
  { name: 'a setting never stored', cmd: 'app_meta_get', args: { key: 'contract.none' } },
  { name: 'reminder settings before any were set', cmd: 'reminders_get_config', args: {} },
  { name: 'a test notification', cmd: 'test_notification', args: {} },
  { name: "a plugin's own setting", cmd: 'plugin_setting_set', args: { pluginId: NOTES, key: 'view', value: 'list' } },
  { name: "the plugin's setting read back", cmd: 'plugin_setting_get', args: { pluginId: NOTES, key: 'view' } },
  // The texts of several files: each path refused on its own; a malformed or too long list refuses the call.
  { name: 'texts of files never granted', cmd: 'read_native_text_files', args: { paths: ['/etc/hostname', '/etc/hosts'], maxBytes: 1024 } },
  { name: 'texts of no files', cmd: 'read_native_text_files', args: { paths: [] } },
  { name: 'texts without paths', cmd: 'read_native_text_files', args: {} },
  { name: 'texts of too many files', cmd: 'read_native_text_files', args: { paths: Array.from({ length: 201 }, () => '/etc/hostname') } },
]

let mock: Backend
let runner: LineRunner

beforeAll(async () => {
  if (!hasRunner) return
  const sqlDir = dirname(createRequire(import.meta.url).resolve('sql.js/dist/sql-wasm.wasm'))
  const sql = await initSqlJs({ locateFile: (f: string) => join(sqlDir, f) })
  mock = await createMockBackend({ sql, store: memoryStore(), world: browserMockWorld() })
  runner = await startLineRunner()
}, 120_000)
afterAll(async () => runner?.close())

describe.skipIf(!hasRunner)('the browser mock and the native commands', () => {
  it('answer every request of the table alike', async () => {
    const differ: { name: string; mock: Answer; native: Answer }[] = []
    for (const r of REQUESTS) {
      const native = await runner.call(r.cmd, r.args)
      const fromMock = await mockAnswer(mock, r.cmd, r.args)
      const same = r.shape === 'ok' ? 'ok' in native && 'ok' in fromMock : JSON.stringify(native) === JSON.stringify(fromMock)
      if (!same) differ.push({ name: r.name, mock: fromMock, native })
    }
    expect(differ).toEqual([])
  }, 120_000)
})
