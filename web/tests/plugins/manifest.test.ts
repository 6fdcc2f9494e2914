import { describe, it, expect, beforeAll } from 'vitest'
import { readFileSync } from 'node:fs'
import { resolve } from 'node:path'
import { installCatalogue, currentLanguage } from '@/i18n'
import en from '@/i18n/en'
import { isSensitivePermission, permissionLabel, readManifest, PERMISSIONS } from '@/plugins/manifest'
import { buildBuiltinTable, builtinTable, pluginRegistry, REAL_BUILTIN_IDS } from '@/plugins/builtinManifests'

beforeAll(() => {
  installCatalogue('en', en)
  currentLanguage.value = 'en'
})

describe('reading a manifest', () => {
  const faults: { name: string; raw: unknown; error: RegExp }[] = [
    { name: 'not an object', raw: [], error: /must be a JSON object/ },
    { name: 'no id', raw: { name: 'x' }, error: /has no id/ },
    { name: 'id without a dot', raw: { id: 'plugin' }, error: /reverse-DNS/ },
    { name: 'id giving "__"', raw: { id: 'com.a_.b' }, error: /__/ },
    { name: 'bad version', raw: { id: 'com.a.b', version: '1.0' }, error: /major.minor.patch/ },
    { name: 'route without "/"', raw: { id: 'com.a.b', route: 'x' }, error: /must begin with/ },
    { name: 'permissions not texts', raw: { id: 'com.a.b', permissions: ['fs:read', 3] }, error: /permissions/ },
    // The program's install rule, word for word.
    { name: 'a misspelt permission', raw: { id: 'com.a.b', permissions: ['database:writ'] }, error: /^permissions: unknown permission "database:writ" \(known: database:read, / },
    { name: 'version "banana"', raw: { id: 'com.a.b', version: 'banana' }, error: /major.minor.patch/ },
    { name: 'unknown setting type', raw: { id: 'com.a.b', settings: { x: { type: 'date' } } }, error: /unknown type/ },
    { name: 'enum on a number', raw: { id: 'com.a.b', settings: { x: { type: 'number', enum: ['a'] } } }, error: /enum/ },
    { name: 'min on a string', raw: { id: 'com.a.b', settings: { x: { type: 'string', min: 1 } } }, error: /min/ },
    { name: 'sandbox not boolean', raw: { id: 'com.a.b', sandbox: 'yes' }, error: /sandbox/ },
    { name: 'bad icon object', raw: { id: 'com.a.b', icon: { type: 'svg' } }, error: /icon/ },
    { name: 'dependency without id', raw: { id: 'com.a.b', requires_plugins: [{ minVersion: '1.0.0' }] }, error: /requires_plugins/ },
  ]
  it.each(faults)('refuses $name', (c) => {
    const r = readManifest(c.raw)
    expect(r.ok).toBe(false)
    if (!r.ok) expect(r.error).toMatch(c.error)
  })

  it('applies the defaults', () => {
    const r = readManifest({ id: 'com.example.hello' })
    expect(r).toEqual({
      ok: true,
      manifest: {
        id: 'com.example.hello',
        name: 'com.example.hello',
        version: '1.0.0',
        description: '',
        icon: '',
        permissions: [],
        permission_reasons: {},
        requires_plugins: [],
        publish: true,
        route: '/plugin/com.example.hello',
        category: '',
        sandbox: false,
        third_party_content: false,
      },
    })
  })
})

describe('the built-in manifests', () => {
  it('are the seven features, published, with their routes and English names', () => {
    expect(new Set(pluginRegistry.map((m) => m.id))).toEqual(REAL_BUILTIN_IDS)
    const routes = Object.fromEntries(builtinTable.routeMap)
    expect(routes).toEqual({
      '/notes': 'com.zelk.notes',
      '/tasks': 'com.zelk.tasks',
      '/calendar': 'com.zelk.calendar',
      '/kanban': 'com.zelk.kanban',
      '/contacts': 'com.zelk.contacts',
      '/journal': 'com.zelk.journal',
      '/files': 'com.zelk.files',
    })
    expect(builtinTable.englishOverlay.get('com.zelk.files')?.name).toBe('Files')
    expect(pluginRegistry.every((m) => m.category === 'productivity' && m.permissions.every((p) => (PERMISSIONS as readonly string[]).includes(p)))).toBe(true)
  })

  it('leaves out unpublished and unreadable manifests from routes and the published list', () => {
    const t = buildBuiltinTable({
      '/src/plugins-builtin/a/plugin.json': { id: 'com.zelk.a', publish: false },
      '/src/plugins-builtin/b/plugin.json': { name: 'no id' },
      '/src/plugins-builtin/c/plugin.json': { id: 'com.zelk.c' },
    })
    expect(t.all.map((m) => m.id)).toEqual(['com.zelk.a', 'com.zelk.c'])
    expect(t.published.map((m) => m.id)).toEqual(['com.zelk.c'])
    expect([...t.routeMap]).toEqual([['/plugin/com.zelk.c', 'com.zelk.c']])
  })
})

describe('permission names', () => {
  it('are the same list the program installs packages by', () => {
    const header = readFileSync(resolve(import.meta.dirname, '../../../native/commands/plugin_engine/manifest.h'), 'utf8')
    const list = /kKnownPermissions\[\] = \{([^}]*)\}/.exec(header)?.[1] ?? ''
    expect([...list.matchAll(/"([^"]+)"/g)].map((m) => m[1])).toEqual([...PERMISSIONS])
  })

  const cases: { name: string; label: string; sensitive: boolean }[] = [
    { name: 'database:read', label: 'Read local data', sensitive: false },
    { name: 'fs:write', label: 'Write system files', sensitive: true },
    { name: 'keychain:read', label: 'Read OS Keychain (API keys)', sensitive: true },
    { name: 'sync:register', label: 'Register cloud sync', sensitive: true },
    { name: 'network', label: 'Network access (beyond the default domain)', sensitive: true },
    { name: 'links', label: 'Link plugin items with notes, tasks, events… (sees titles of items you link)', sensitive: false },
    { name: 'camera', label: 'camera', sensitive: false },
    { name: 'network:raw', label: 'network:raw', sensitive: false },
  ]
  it.each(cases)('$name', (c) => {
    expect(permissionLabel(c.name)).toBe(c.label)
    expect(isSensitivePermission(c.name)).toBe(c.sensitive)
  })
})
