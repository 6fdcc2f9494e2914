// A sleeping sandboxed plugin's snapshot, the build identity that makes it
// stale, the decision to start on first use, the search probe and the idle
// limit.
import { describe, it, expect, beforeEach } from 'vitest'
import {
  LIST_LIMIT,
  PROBE_WINDOW_MS,
  decideLazy,
  emptySnapshot,
  forgetSandboxSnapshot,
  identityKey,
  idleLimitMs,
  isOwnEventName,
  lazyStartEnabled,
  probeAllows,
  probeKey,
  probeRecord,
  readSnapshot,
  recordBackground,
  recordEntry,
  recordSearch,
  saveSnapshot,
  snapshotKey,
  type SandboxSnapshot,
} from '@/plugins/sandbox/snapshot'
import { frameKeyTarget } from '@/plugins/pluginKeys'

const build = { version: '1.2.0', source: 'window.__ZELK_PLUGIN_EXPORT__ = { setup() {} }', permissions: ['network', 'database:read'] }
const KEY = identityKey(build, 'en')
const shown = (): SandboxSnapshot => ({ ...emptySnapshot(KEY), sidebar: [{ id: 'main', label: 'Main', icon: 'lucide:Box' }] })

beforeEach(() => localStorage.clear())

describe('the identity of a plugin build', () => {
  it('changes with the version, the code, the permissions and the language, and not with the permission order', () => {
    const cases: { name: string; key: string; same: boolean }[] = [
      { name: 'another version', key: identityKey({ ...build, version: '1.2.1' }, 'en'), same: false },
      // Same length, one character changed: only the hash tells them apart.
      { name: 'code of the same length', key: identityKey({ ...build, source: build.source.replace('setup', 'setUp') }, 'en'), same: false },
      { name: 'a permission more', key: identityKey({ ...build, permissions: [...build.permissions, 'fs:read'] }, 'en'), same: false },
      { name: 'another language', key: identityKey(build, 'vi'), same: false },
      { name: 'permissions in another order', key: identityKey({ ...build, permissions: ['database:read', 'network'] }, 'en'), same: true },
    ]
    for (const c of cases) expect(c.key === KEY, c.name).toBe(c.same)
    expect(KEY).toMatch(/^1\.2\.0\|en\|[0-9a-f]{8}:\d+\|database:read,network$/)
  })
})

describe('reading a stored snapshot', () => {
  const store = (value: unknown) => localStorage.setItem(snapshotKey('com.a'), typeof value === 'string' ? value : JSON.stringify(value))
  it('counts only version 1 records with a text key and reads damage as background work', () => {
    const cases: { name: string; stored: unknown; expect: Partial<SandboxSnapshot> | null }[] = [
      { name: 'not JSON', stored: '{', expect: null },
      { name: 'v 2', stored: { ...shown(), v: 2 }, expect: null },
      { name: 'v as text', stored: { ...shown(), v: '1' }, expect: null },
      { name: 'key not text', stored: { ...shown(), key: 5 }, expect: null },
      { name: 'background missing', stored: { ...shown(), background: undefined }, expect: { background: ['sync'] } },
      { name: 'background an object', stored: { ...shown(), background: { a: 1 } }, expect: { background: ['sync'] } },
      { name: 'search not an object', stored: { ...shown(), search: 'x' }, expect: { search: null } },
      { name: 'lists not arrays', stored: { ...shown(), sidebar: 'x', commands: null }, expect: { sidebar: [], commands: [] } },
      { name: 'a sound record', stored: shown(), expect: shown() },
    ]
    for (const c of cases) {
      store(c.stored)
      const got = readSnapshot('com.a')
      if (c.expect === null) expect(got, c.name).toBeNull()
      else expect(got, c.name).toMatchObject(c.expect)
    }
  })

  it('cuts a stored list to 32 entries', () => {
    const many = Array.from({ length: 40 }, (_, i) => ({ id: `s${i}`, label: 'x', icon: 'lucide:Box' }))
    store({ ...shown(), sidebar: many })
    expect(readSnapshot('com.a')!.sidebar).toHaveLength(LIST_LIMIT)
  })

  it('saves with the time and forgets the snapshot together with the probe state', () => {
    saveSnapshot('com.a', shown(), 1234)
    localStorage.setItem(probeKey('com.a'), '{}')
    expect(readSnapshot('com.a')).toMatchObject({ savedAt: 1234, key: KEY })
    forgetSandboxSnapshot('com.a')
    expect([localStorage.getItem(snapshotKey('com.a')), localStorage.getItem(probeKey('com.a'))]).toEqual([null, null])
  })

  it('lies outside what a plugin frame can write', () => {
    for (const key of [snapshotKey('com.a'), probeKey('com.a')]) expect(frameKeyTarget('com.a', key)!.stored).not.toBe(key)
  })
})

describe('recording registrations', () => {
  it('replaces a changed entry, keeps an equal one, and takes no 33rd', () => {
    const snap = emptySnapshot(KEY)
    const item = { id: 'main', label: 'Main', icon: 'lucide:Box' }
    expect(recordEntry(snap, 'sidebar', item)).toBe(true)
    expect(recordEntry(snap, 'sidebar', { ...item })).toBe(false)
    expect(recordEntry(snap, 'sidebar', { ...item, label: 'Home' })).toBe(true)
    expect(snap.sidebar).toEqual([{ ...item, label: 'Home' }])
    for (let i = 1; i < LIST_LIMIT; i++) recordEntry(snap, 'sidebar', { id: `s${i}`, label: 'x', icon: 'lucide:Box' })
    expect(recordEntry(snap, 'sidebar', { id: 'thirty-third', label: 'x', icon: 'lucide:Box' })).toBe(false)
    expect(snap.sidebar).toHaveLength(LIST_LIMIT)
    // Link types match by name; search and background reasons record once.
    expect(recordEntry(snap, 'linkTypes', { name: 'card', label: 'Card', icon: 'lucide:Box' })).toBe(true)
    expect(recordEntry(snap, 'linkTypes', { name: 'card', label: 'Card', icon: 'lucide:Box' })).toBe(false)
    expect([recordSearch(snap, { label: 'S', icon: 'i' }), recordSearch(snap, { label: 'S', icon: 'i' })]).toEqual([true, false])
    expect([recordBackground(snap, 'timer'), recordBackground(snap, 'timer')]).toEqual([true, false])
  })
})

describe('the decision to start on first use', () => {
  it('tests its conditions in order', () => {
    const cases: { name: string; snap: SandboxSnapshot | null; on?: boolean; reason: string | null }[] = [
      // The setting wins over everything, a missing snapshot over staleness, staleness over background work.
      { name: 'setting off', snap: shown(), on: false, reason: 'setting-off' },
      { name: 'no snapshot', snap: null, reason: 'no-snapshot' },
      { name: 'stale and busy', snap: { ...shown(), key: 'old', background: ['sync'] }, reason: 'stale' },
      { name: 'background and nothing to show', snap: { ...emptySnapshot(KEY), background: ['timer'] }, reason: 'background' },
      { name: 'nothing to show', snap: emptySnapshot(KEY), reason: 'nothing-to-show' },
      { name: 'only a search', snap: { ...emptySnapshot(KEY), search: { label: 'S', icon: 'i' } }, reason: null },
      { name: 'only a command', snap: { ...emptySnapshot(KEY), commands: [{ id: 'c', label: 'C' }] }, reason: null },
      { name: 'a sidebar item', snap: shown(), reason: null },
    ]
    for (const c of cases) {
      const d = decideLazy(c.snap, KEY, c.on ?? true)
      expect(d.lazy ? null : d.reason, c.name).toBe(c.reason)
    }
  })

  it('reads start on demand as on unless stored as "false"', () => {
    for (const [stored, on] of [[null, true], ['false', false], ['true', true], ['0', true]] as const) {
      if (stored === null) localStorage.removeItem('plugin.lazy_start')
      else localStorage.setItem('plugin.lazy_start', stored)
      expect(lazyStartEnabled(), String(stored)).toBe(on)
    }
  })
})

describe('the idle limit', () => {
  it('takes the chosen minutes, counts other values as 10, and caps a search-only wake at two minutes', () => {
    const cases: { stored: string | null; normal: number; searchOnly: number }[] = [
      { stored: null, normal: 600_000, searchOnly: 120_000 },
      { stored: '0', normal: 0, searchOnly: 0 },
      { stored: '5', normal: 300_000, searchOnly: 120_000 },
      { stored: '7', normal: 600_000, searchOnly: 120_000 },
      { stored: '30', normal: 1_800_000, searchOnly: 120_000 },
      { stored: 'x', normal: 600_000, searchOnly: 120_000 },
    ]
    for (const c of cases) {
      if (c.stored === null) localStorage.removeItem('plugin.idle_unload_min')
      else localStorage.setItem('plugin.idle_unload_min', c.stored)
      expect([idleLimitMs(false), idleLimitMs(true)], String(c.stored)).toEqual([c.normal, c.searchOnly])
    }
  })
})

describe('the search probe', () => {
  it('never lets a one-character query through and allows one probe a day after 15 misses', () => {
    const t0 = Date.UTC(2026, 0, 1)
    expect(probeAllows('com.a', KEY, ' a ', t0)).toBe(false)
    expect(localStorage.getItem(probeKey('com.a'))).toBeNull()
    for (let i = 0; i < 15; i++) {
      expect(probeAllows('com.a', KEY, 'ab', t0), `miss ${i}`).toBe(true)
      probeRecord('com.a', KEY, 0, t0)
    }
    // The 16th query probes once, then waits a day.
    expect(probeAllows('com.a', KEY, 'ab', t0)).toBe(true)
    expect(probeAllows('com.a', KEY, 'ab', t0 + 1)).toBe(false)
    expect(probeAllows('com.a', KEY, 'ab', t0 + PROBE_WINDOW_MS - 1)).toBe(false)
    expect(probeAllows('com.a', KEY, 'ab', t0 + PROBE_WINDOW_MS)).toBe(true)
    // Another build starts fresh; a hit resets the misses.
    expect(probeAllows('com.a', 'other', 'ab', t0 + PROBE_WINDOW_MS + 1)).toBe(true)
    probeRecord('com.a', KEY, 3, t0 + PROBE_WINDOW_MS + 2)
    expect(probeAllows('com.a', KEY, 'ab', t0 + PROBE_WINDOW_MS + 3)).toBe(true)
    expect(JSON.parse(localStorage.getItem(probeKey('com.a'))!)).toMatchObject({ misses: 0, lastHitAt: t0 + PROBE_WINDOW_MS + 2 })
  })
})

describe('own event names', () => {
  it('counts the id and a distinctive last part as the plugin own', () => {
    const cases: [string, string, boolean][] = [
      ['com.acme.board', 'com.acme.board:changed', true],
      ['com.acme.board', 'board:changed', true],
      ['com.acme.board', 'notes:changed', false],
      ['com.acme.notes', 'notes:changed', false],
      ['com.acme.notes', 'com.acme.notes:x', true],
      ['com.acme.board', 'boardx:changed', false],
      ['com.acme.', ':x', false],
    ]
    for (const [id, name, own] of cases) expect(isOwnEventName(id, name), `${id} ${name}`).toBe(own)
  })
})
