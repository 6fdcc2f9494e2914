// The plugin manager's card rules and the trust center's figures, as plain
// functions: which update button wins, the state a plugin shows from the
// loader's, how a changelog is drawn, and what the newest audit rows say per
// plugin.
import { describe, it, expect } from 'vitest'
import { cardButtons, changelogLines, matchesInstalled } from '@/app/views/settings/plugins/pluginManager'
import { actionArea, groupAudit, trustCounts, trustRows } from '@/app/views/settings/plugins/trustCenter'
import { shownState } from '@/plugins/registry/shownState'
import type { AuditLogRow } from '@/native/commands'

describe('the buttons of a card', () => {
  const row = { enabled: true, hasUpdate: false, newVersion: '', hasBackup: false }
  it.each([
    { what: 'development and marketplace update', r: { hasUpdate: true, newVersion: '2.0.0', hasBackup: true }, market: '3.0.0', update: { from: 'development', version: '2.0.0' }, rollback: false, reload: false },
    { what: 'marketplace update only', r: { hasBackup: true }, market: '3.0.0', update: { from: 'marketplace', version: '3.0.0' }, rollback: false, reload: false },
    { what: 'a flag without a version is no update', r: { hasUpdate: true, newVersion: '' }, market: null, update: null, rollback: false, reload: true },
    { what: 'backup, no update', r: { hasBackup: true }, market: null, update: null, rollback: true, reload: true },
    { what: 'disabled', r: { enabled: false }, market: null, update: null, rollback: false, reload: false },
  ])('$what', ({ r, market, update, rollback, reload }) => {
    const b = cardButtons({ ...row, ...r }, market, 'independent')
    expect(b).toEqual({ update, rollback, hotReload: reload, uninstall: true })
  })

  it('offers no uninstall for a built-in', () => expect(cardButtons(row, null, 'builtin').uninstall).toBe(false))
})

describe('the state a plugin shows', () => {
  // On only while its code runs: an enabled plugin listed again after a failed
  // load stays failed with the loader's error instead of showing "On".
  it.each([
    { what: 'running', enabled: true, load: { status: 'loaded', running: '1.0.0' }, want: { kind: 'on' } },
    { what: 'enabled, not loaded yet', enabled: true, load: { status: 'idle' }, want: { kind: 'waiting' } },
    { what: 'enabled, never seen by the loader', enabled: true, load: undefined, want: { kind: 'waiting' } },
    { what: 'disabled', enabled: false, load: { status: 'off' }, want: { kind: 'off' } },
    { what: 'disabled while its code still runs', enabled: false, load: { status: 'off', running: '1.0.0' }, want: { kind: 'off' } },
    { what: 'loading', enabled: true, load: { status: 'loading' }, want: { kind: 'loading' } },
    { what: 'failed', enabled: true, load: { status: 'failed', error: 'Plugin "x" does not export a valid PluginDefinition' }, want: { kind: 'failed', error: 'Plugin "x" does not export a valid PluginDefinition' } },
    { what: 'an update failed while the old code runs', enabled: true, load: { status: 'failed', running: '1.0.0', error: 'bad zip' }, want: { kind: 'failed', error: 'bad zip' } },
  ] as const)('$what', ({ enabled, load, want }) => expect(shownState(enabled, load)).toEqual(want))
})

describe('changelog lines', () => {
  it.each([
    ['## What is new', { kind: 'heading', text: 'What is new' }],
    ['###   Fixes', { kind: 'heading', text: 'Fixes' }],
    ['- plain item', { kind: 'item', icon: null, text: 'plain item' }],
    ['• dotted item', { kind: 'item', icon: null, text: 'dotted item' }],
    ['- 🔒 safer storage', { kind: 'item', icon: '🔒', text: 'safer storage' }],
    ['- ✅ done', { kind: 'item', icon: '✅', text: 'done' }],
    ['✨ sparkle first', { kind: 'item', icon: '✨', text: 'sparkle first' }],
    ['⚡️ with a variation selector', { kind: 'item', icon: '⚡️', text: 'with a variation selector' }],
    ['- 🛠️ tools', { kind: 'item', icon: '🛠️', text: 'tools' }],
    ['🔒 lock without a bullet', { kind: 'text', text: '🔒 lock without a bullet' }],
    ['<img src=x onerror=alert(1)>', { kind: 'text', text: '<img src=x onerror=alert(1)>' }],
    ['  indented - text', { kind: 'text', text: 'indented - text' }],
  ])('%s', (line, want) => expect(changelogLines(line)).toEqual([want]))

  it('skips blank lines', () => expect(changelogLines('## A\n\n  \r\n- b\n')).toEqual([{ kind: 'heading', text: 'A' }, { kind: 'item', icon: null, text: 'b' }]))
})

describe('the installed search', () => {
  const r = { id: 'com.acme.clock', name: 'World Clock', description: 'Time zones side by side' }
  it.each([
    ['', true],
    ['  clock ', true],
    ['ACME', true],
    ['zones', true],
    ['weather', false],
  ])('%j matches: %s', (q, hit) => expect(matchesInstalled(r, q)).toBe(hit))
})

describe('the trust center figures', () => {
  const at = (id: number, plugin_id: string, action: string, success = true): AuditLogRow => ({ id, plugin_id, action, resource: null, timestamp: 1000 + id, success, error: success ? null : 'denied' })

  it('counts actions and errors, takes the newest time and the first eight distinct actions in order', () => {
    const newestFirst = [
      ...['db:write', 'http:fetch', 'db:write', 'fs:read', 'a', 'b', 'c', 'd', 'e', 'f'].map((a, i) => at(100 - i, 'com.acme.x', a, i !== 1)),
      at(50, 'com.other', 'db:read'),
    ]
    const g = groupAudit(newestFirst)
    expect(g.get('com.acme.x')).toEqual({ actions: 10, errors: 1, lastSeen: 1100, names: ['db:write', 'http:fetch', 'fs:read', 'a', 'b', 'c', 'd', 'e'] })
    expect(g.get('com.other')).toEqual({ actions: 1, errors: 0, lastSeen: 1050, names: ['db:read'] })
  })

  it('lists every registry row in order, with no activity and "untrusted" when nothing is known of a plugin the maker does not vouch for', () => {
    const plugins = [
      { id: 'com.b', name: 'B', version: '1.0.0', enabled: true },
      { id: 'com.a', name: 'A', version: '2.0.0', enabled: false },
      { id: 'com.c', name: 'C', version: '1.0.0', enabled: true },
    ]
    const rows = trustRows(plugins, groupAudit([at(1, 'com.a', 'db:write'), at(2, 'com.gone', 'db:write')]), { 'com.b': 'blocked', 'com.c': 'trusted' })
    expect(rows.map((r) => [r.id, r.level, r.actions, r.names])).toEqual([
      ['com.b', 'blocked', 0, []],
      ['com.a', 'untrusted', 1, ['db:write']],
      ['com.c', 'trusted', 0, []],
    ])
    expect(trustCounts(rows)).toEqual({ trusted: 1, untrusted: 1, blocked: 1 })
  })

  it('counts the plugins the maker vouches for as trusted unless the user chose otherwise', async () => {
    const { makerVouches } = await import('@/plugins/kind')
    const statuses: Record<string, 'verified' | 'unsigned'> = { 'org.example.wordcount': 'verified', 'com.acme.x': 'unsigned' }
    const plugins = ['com.zelk.notes', 'com.zelk.tasks', 'org.example.wordcount', 'com.acme.x'].map((id) => ({ id, name: id, version: '1.0.0', enabled: true }))
    const rows = trustRows(plugins, new Map(), { 'com.zelk.tasks': 'blocked' }, (id) => makerVouches(id, statuses[id]))
    expect(rows.map((r) => [r.id, r.level])).toEqual([
      ['com.zelk.notes', 'trusted'],
      ['com.zelk.tasks', 'blocked'],
      ['org.example.wordcount', 'trusted'],
      ['com.acme.x', 'untrusted'],
    ])
  })

  it.each([
    ['db:write', 'database'],
    ['http:fetch', 'network'],
    ['fs:read', 'file'],
    ['notify', 'other'],
    ['dbx:write', 'other'],
  ])('%s belongs to %s', (action, area) => expect(actionArea(action)).toBe(area))
})
