import { describe, it, expect, beforeEach, vi } from 'vitest'
import { createPluginContext, type PluginContext } from '@/plugins/context'
import { permissionDeniedText, isSingleAddColumn } from '@/plugins/nativeCall'
import { PERMISSIONS } from '@/plugins/manifest'
import { useEventBus } from '@/services/eventBus'
import { setLocalChangeListener, type LocalChange } from '@/services/sync/changeTracking'
import { useShellRegistryStore } from '@/stores/shellRegistry'
import { installPluginHost } from '@/plugins/host'
import { PLUGIN_LOG_LINE, PLUGIN_LOG_LINES } from '@/plugins/pluginLog'
import { freshBackend, type Recorded } from './support'

let rec: Recorded
beforeEach(async () => {
  rec = await freshBackend()
})

const ID = 'com.example.narrow'
type Call = (c: PluginContext) => unknown

// Every permission-guarded method, with the permission it needs.
const GUARDED: { api: string; perm: string; call: Call }[] = [
  { api: 'db.query', perm: 'database:read', call: (c) => c.db.query('SELECT 1 AS x') },
  { api: 'db.ftsSearch', perm: 'database:read', call: (c) => c.db.ftsSearch('t', ['a'], ['a'], 'x') },
  { api: 'db.execute', perm: 'database:write', call: (c) => c.db.execute('CREATE TABLE IF NOT EXISTS t (a)') },
  { api: 'db.migrate', perm: 'database:write', call: (c) => c.db.migrate('CREATE TABLE IF NOT EXISTS t (a)') },
  { api: 'db.ftsRebuild', perm: 'database:write', call: (c) => c.db.ftsRebuild('t', ['a']) },
  { api: 'sync.register', perm: 'sync:register', call: (c) => c.sync.register() },
  { api: 'fs.readFile', perm: 'fs:read', call: (c) => c.fs.readFile('a.txt') },
  { api: 'fs.readDir', perm: 'fs:read', call: (c) => c.fs.readDir('') },
  { api: 'fs.writeFile', perm: 'fs:write', call: (c) => c.fs.writeFile('a.txt', [1]) },
  { api: 'files.list', perm: 'fs:read', call: (c) => c.files.list('/home/u/docs') },
  { api: 'files.pick', perm: 'fs:read', call: (c) => c.files.pick() },
  { api: 'files.writeText', perm: 'fs:write', call: (c) => c.files.writeText('/home/u/a.txt', 'x') },
  { api: 'files.mkdir', perm: 'fs:write', call: (c) => c.files.mkdir('/home/u/new') },
  { api: 'notifications.send', perm: 'notifications', call: (c) => c.notifications.send({ title: 't', body: 'b' }) },
  { api: 'search.register', perm: 'search:register', call: (c) => c.search.register({ label: 'L', query: async () => [] }) },
  { api: 'links.registerType', perm: 'links', call: (c) => c.links.registerType({ name: 'thing', resolve: async () => ({}), search: async () => [], open: () => {} }) },
  { api: 'links.open', perm: 'links', call: (c) => c.links.open('note', 'n1') },
  { api: 'email.send', perm: 'email:send', call: (c) => c.email.send({ to: ['a@b.c'], subject: 's', body: 'b' }) },
  { api: 'http.fetch', perm: 'network', call: (c) => c.http.fetch('ftp://nowhere/') },
  { api: 'settings.getSecret', perm: 'keychain:read', call: (c) => c.settings.getSecret('k') },
  { api: 'settings.setSecret', perm: 'keychain:write', call: (c) => c.settings.setSecret('k', 's') },
  { api: 'settings.deleteSecret', perm: 'keychain:write', call: (c) => c.settings.deleteSecret('k') },
  { api: 'oauth.getToken', perm: 'oauth:read', call: (c) => c.oauth.getToken('google', 'a1') },
  { api: 'oauth.listAccounts', perm: 'oauth:read', call: (c) => c.oauth.listAccounts('google') },
  { api: 'oauth.onAccountChanged', perm: 'oauth:read', call: (c) => c.oauth.onAccountChanged('google', () => {})() },
  { api: 'externalDb.query', perm: 'external-db:read', call: (c) => c.externalDb.query('home', 'x.db', 'SELECT 1') },
  { api: 'notes.importBatch', perm: 'notes:import', call: (c) => c.notes.importBatch([]) },
]

async function outcome(call: () => unknown): Promise<string | null> {
  try {
    await call()
    return null
  } catch (err) {
    return err instanceof Error ? err.message : String(err)
  }
}

describe('permission check', () => {
  it('covers every permission name', () => {
    expect(new Set(GUARDED.map((g) => g.perm))).toEqual(new Set(PERMISSIONS))
  })

  it.each(GUARDED)('$api: an empty list refuses with the exact text before any native call', async (g) => {
    const ctx = createPluginContext(ID, '1.0.0', null, [])
    const before = rec.calls.length
    expect(await outcome(() => g.call(ctx))).toBe(`[${ID}] ⛔ Permission denied: "${g.perm}" required to call ${g.api}(). Declare it in plugin.json permissions[].`)
    expect(rec.calls.length).toBe(before)
  })

  it.each(GUARDED)('$api: every other permission still refuses; its own one passes the check', async (g) => {
    const others = createPluginContext(ID, '1.0.0', null, PERMISSIONS.filter((p) => p !== g.perm))
    expect(await outcome(() => g.call(others))).toBe(permissionDeniedText(ID, g.perm, `${g.api}()`))
    const own = createPluginContext(ID, '1.0.0', null, [g.perm])
    expect(String(await outcome(() => g.call(own)))).not.toMatch(/Permission denied/)
  })

  it.each(GUARDED)('$api: no list means no check', async (g) => {
    const ctx = createPluginContext('com.zelk.notes', '1.0.0')
    expect(String(await outcome(() => g.call(ctx)))).not.toMatch(/Permission denied/)
  })

  it('lets the unguarded groups through an empty list', async () => {
    installPluginHost({ navigate: () => {} })
    const ctx = createPluginContext(ID, '1.0.0', null, [])
    await ctx.storage.setItem('k', 'v')
    expect(await ctx.storage.getItem('k')).toBe('v')
    ctx.ui.registerSidebarItem({ id: 'main', label: 'Main' })
    ctx.events.emit('ping', 1)
    ctx.logger.info('hello')
    ctx.notify({ title: 'hi' })
    ctx.health.setStatus('warning', 'slow')
    expect(ctx.health.getStatus().status).toBe('warning')
    expect(ctx.plugins.isEnabled('com.zelk.notes')).toBe(false)
    expect(ctx.oauth.isConnected('google')).toBe(false)
    expect(ctx.i18n.locale).toBe('en')
    expect(typeof ctx.db.generateId()).toBe('string')
    ctx.audit.write('custom', 'r')
    await ctx.ui.navigate('/notes')
    expect(useShellRegistryStore().sidebarItems.has(`${ID}:main`)).toBe(true)
  })
})

describe('data access through the context', () => {
  it('migrates, writes and reads its own tables, never another plugin’s', async () => {
    const a = createPluginContext('com.zelk.tasks', '1.0.0')
    const b = createPluginContext('com.zelk.notes', '1.0.0')
    await a.db.migrate('CREATE TABLE tasks (id TEXT PRIMARY KEY, title TEXT)')
    await a.db.execute('INSERT INTO tasks (id, title) VALUES (?, ?)', ['t1', 'Buy milk'])
    expect(await a.db.query('SELECT id, title FROM tasks')).toEqual([{ id: 't1', title: 'Buy milk' }])
    await expect(b.db.query('SELECT id FROM tasks')).rejects.toMatch(/no such table/)
  })

  const addColumn: { name: string; sql: string; swallowed: boolean }[] = [
    { name: 'a lone ADD COLUMN', sql: 'ALTER TABLE t ADD COLUMN b TEXT', swallowed: true },
    { name: 'ADD without COLUMN, trailing ";" and a comment', sql: 'alter table t add b TEXT; -- again', swallowed: true },
    { name: 'ADD COLUMN followed by another statement', sql: 'ALTER TABLE t ADD COLUMN b TEXT; CREATE TABLE u (x)', swallowed: false },
    { name: 'an INSERT whose error names a duplicate column', sql: "INSERT INTO t (a) VALUES ('duplicate column')", swallowed: false },
  ]
  it.each(addColumn)('"duplicate column": $name', async (c) => {
    expect(isSingleAddColumn(c.sql)).toBe(c.swallowed)
    const ctx = createPluginContext('com.zelk.kanban', '1.0.0')
    rec.failWith.set('db_migrate', 'duplicate column name: b')
    const r = await outcome(() => ctx.db.migrate(c.sql))
    expect(r).toBe(c.swallowed ? null : 'duplicate column name: b')
  })

  it('repeats an ADD COLUMN of a real table without error', async () => {
    const ctx = createPluginContext('com.zelk.kanban', '1.0.0')
    await ctx.db.migrate('CREATE TABLE boards (id TEXT)')
    await ctx.db.migrate('ALTER TABLE boards ADD COLUMN color TEXT')
    await expect(ctx.db.migrate('ALTER TABLE boards ADD COLUMN color TEXT')).resolves.toBeUndefined()
  })

  it('tells the sync engine about synced writes only, and audits every write', async () => {
    const seen: LocalChange[] = []
    setLocalChangeListener((c) => seen.push(c))
    const ctx = createPluginContext('com.zelk.tasks', '1.0.0')
    await ctx.db.migrate('CREATE TABLE tasks (id TEXT PRIMARY KEY); CREATE TABLE sync_queue (id TEXT)')
    await ctx.db.execute('UPDATE sync_queue SET id = id')
    await ctx.db.execute('DELETE FROM tasks WHERE id = ?', ['none'])
    expect(seen).toEqual([])
    await ctx.db.execute('INSERT INTO tasks (id) VALUES (?)', ['t1'])
    expect(seen).toEqual([{ pluginId: 'com.zelk.tasks', table: 'tasks' }])
    await expect(ctx.db.execute('INSERT INTO missing (id) VALUES (1)')).rejects.toMatch(/no such table/)
    await new Promise((r) => setTimeout(r, 0))
    const audits = rec.calls.filter(([c]) => c === 'audit_log_write').map(([, a]) => [a.action, a.success, a.error === null])
    expect(audits).toEqual([
      ['db:write', true, true],
      ['db:write', true, true],
      ['db:write', true, true],
      ['db:write', false, false],
    ])
    setLocalChangeListener(null)
  })

  it('tells the sync engine once per table a batch changed, not once per statement', async () => {
    const seen: LocalChange[] = []
    setLocalChangeListener((c) => seen.push(c))
    const ctx = createPluginContext('com.zelk.tasks', '1.0.0')
    await ctx.db.migrate('CREATE TABLE tasks (id TEXT PRIMARY KEY); CREATE TABLE task_checklist (task_id TEXT)')
    await ctx.db.executeBatch([
      { sql: 'INSERT INTO tasks (id) VALUES (?)', params: ['t1'] },
      { sql: 'INSERT INTO task_checklist (task_id) VALUES (?)', params: ['t1'] },
      { sql: 'INSERT INTO tasks (id) VALUES (?)', params: ['t2'] },
      { sql: 'DELETE FROM tasks WHERE id = ?', params: ['none'] },
    ])
    expect(seen).toEqual([
      { pluginId: 'com.zelk.tasks', table: 'tasks' },
      { pluginId: 'com.zelk.tasks', table: 'task_checklist' },
    ])
    setLocalChangeListener(null)
  })
})

describe('events', () => {
  // Who hears what: the shell (a plain listener), a built-in feature and an
  // installed plugin, each listening to the scoped and the bare name.
  const cases: { who: string; perms: string[] | undefined; name: string; shell: string[]; builtin: string[]; plugin: string[] }[] = [
    { who: 'built-in', perms: undefined, name: 'notes:create', shell: ['scoped', 'bare'], builtin: ['scoped', 'bare'], plugin: ['scoped', 'bare'] },
    // An installed plugin cannot make a built-in feature act by an event's name.
    { who: 'installed', perms: ['database:read', 'database:write'], name: 'notes:create', shell: [], builtin: [], plugin: ['scoped', 'bare'] },
    { who: 'installed', perms: [], name: 'tasks:create', shell: [], builtin: [], plugin: ['scoped', 'bare'] },
    { who: 'installed', perms: [], name: 'zelk:navigate', shell: [], builtin: [], plugin: ['scoped'] },
    { who: 'installed', perms: [], name: 'plugin:loaded', shell: [], builtin: [], plugin: ['scoped'] },
  ]
  it.each(cases)('$who plugin emitting "$name"', (c) => {
    const bus = useEventBus()
    const heard = { shell: [] as string[], builtin: [] as string[], plugin: [] as string[] }
    const feature = createPluginContext('com.zelk.notes', '1.0.0')
    const other = createPluginContext('com.other.listener', '1.0.0', null, [])
    const offs = [
      bus.on(`${ID}:${c.name}`, () => heard.shell.push('scoped')),
      bus.on(c.name, () => heard.shell.push('bare')),
      feature.events.on(`${ID}:${c.name}`, () => heard.builtin.push('scoped')),
      feature.events.on(c.name, () => heard.builtin.push('bare')),
      other.events.on(`${ID}:${c.name}`, () => heard.plugin.push('scoped')),
      other.events.on(c.name, () => heard.plugin.push('bare')),
    ]
    createPluginContext(ID, '1.0.0', null, c.perms).events.emit(c.name, {})
    for (const off of offs) off()
    expect(heard).toEqual({ shell: c.shell, builtin: c.builtin, plugin: c.plugin })
  })
})

describe('small rules of the groups', () => {
  it("writes the logger's lines to the program's log under the plugin's id, within its share", async () => {
    const logged = () => rec.calls.filter(([c]) => c === 'plugin:log|log').map(([, a]) => a)
    const quiet = { info: console.info, warn: console.warn, error: console.error }
    console.info = console.warn = console.error = () => {}
    try {
      const ctx = createPluginContext('com.example.logs', '1.0.0', null, [])
      ctx.logger.info('started')
      ctx.logger.warn('slow answer')
      ctx.logger.error('sync failed', new Error('offline'))
      ctx.logger.info('x'.repeat(PLUGIN_LOG_LINE + 50))
      await new Promise((r) => setTimeout(r, 0))
      expect(logged()).toEqual([
        { level: 3, message: 'started', location: 'com.example.logs' },
        { level: 4, message: 'slow answer', location: 'com.example.logs' },
        { level: 5, message: 'sync failed: offline', location: 'com.example.logs' },
        { level: 3, message: 'x'.repeat(PLUGIN_LOG_LINE), location: 'com.example.logs' },
      ])
      // A flood loses the lines past the plugin's share; another plugin's lines still go.
      for (let i = 0; i < PLUGIN_LOG_LINES * 2; i++) ctx.logger.info(`line ${i}`)
      createPluginContext('com.example.other', '1.0.0', null, []).logger.warn('still here')
      await new Promise((r) => setTimeout(r, 0))
      expect(logged()).toHaveLength(PLUGIN_LOG_LINES + 1)
      expect(logged().at(-1)).toEqual({ level: 4, message: 'still here', location: 'com.example.other' })
    } finally {
      Object.assign(console, quiet)
    }
  })

  it('fills e-mail variables, blanks inside the braces or not', async () => {
    const ctx = createPluginContext(ID, '1.0.0', null, ['email:send'])
    rec.failWith.set('send_email', 'stop')
    await outcome(() => ctx.email.send({ to: ['a@b.c'], subject: 'Hi {{name}}', body: '<p>{{ name }} / {{  name}}</p>', variables: { name: 'An' } }))
    const [, args] = rec.calls.find(([c]) => c === 'send_email')!
    expect(args.payload).toEqual({ to: ['a@b.c'], subject: 'Hi An', body: '<p>An / An</p>' })
  })

  const paths: { path: string; ok: boolean }[] = [
    { path: '/notes', ok: true },
    { path: '//evil.example', ok: false },
    { path: 'notes', ok: false },
  ]
  it.each(paths)('navigate "$path" allowed: $ok', async (c) => {
    const seen: string[] = []
    installPluginHost({ navigate: (p) => seen.push(p) })
    const r = await outcome(() => createPluginContext(ID, '1.0.0', null, []).ui.navigate(c.path))
    expect(r).toBe(c.ok ? null : 'Invalid path')
    expect(seen).toEqual(c.ok ? [c.path] : [])
  })

  const addresses: { url: string; installed: boolean; ok: boolean }[] = [
    { url: 'file:///etc/passwd', installed: true, ok: false },
    { url: 'file:///etc/passwd', installed: false, ok: false },
    { url: 'javascript:alert(1)', installed: true, ok: false },
    { url: 'tel:+84901234567', installed: true, ok: false },
    { url: 'tel:+84901234567', installed: false, ok: true },
    { url: 'HTTPS://example.com/a', installed: true, ok: true },
    { url: 'mailto:an@example.com', installed: true, ok: true },
  ]
  it.each(addresses)('openExternal "$url" (installed: $installed) allowed: $ok', async (c) => {
    vi.spyOn(window, 'open').mockImplementation(() => null)
    const r = await outcome(() => createPluginContext(ID, '1.0.0', null, c.installed ? [] : undefined).ui.openExternal(c.url))
    expect(r).toBe(c.ok ? null : 'Only http(s) / mailto links can be opened')
  })

  it('cuts notification texts', async () => {
    const ctx = createPluginContext(ID, '1.0.0', null, ['notifications'])
    await ctx.notifications.send({ title: 'x'.repeat(300), body: 'y'.repeat(2000) })
    const [, args] = rec.calls.find(([c]) => c === 'send_notification')!
    const p = args.payload as { title: string; body: string }
    expect([p.title.length, p.body.length]).toEqual([200, 1000])
  })
})
