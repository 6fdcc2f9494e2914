import { describe, it, expect, beforeEach, vi, afterEach } from 'vitest'
import { effectScope, nextTick } from 'vue'
import { createPluginContext } from '@/plugins/context'
import { peekPluginSetting, readPluginSetting, usePluginSettingsForm, validateSetting, writePluginSetting } from '@/plugins/settings'
import { ALL_PLUGINS_STORAGE_QUOTA, PLUGIN_STORAGE_QUOTA, clearPluginKeys, listPluginKeys, ownerOfKey, pluginStorageUse, settingKey, storageKey } from '@/plugins/pluginKeys'
import { t } from '@/i18n'
import type { SettingsSchema } from '@/plugins/manifest'
import { freshBackend, type Recorded } from './support'

let rec: Recorded
beforeEach(async () => {
  rec = await freshBackend()
})
afterEach(() => vi.useRealTimers())

const SCHEMA: SettingsSchema = {
  defaultView: { type: 'string', default: 'grid', enum: ['grid', 'list'] },
  note: { type: 'string', maxLength: 5 },
  free: { type: 'string' },
  vaultCapMb: { type: 'number', default: 1024, min: 64, max: 1048576 },
  thumbnails: { type: 'boolean', default: true },
}

describe('setting validation against the schema', () => {
  const cases: { key: string; value: unknown; want: string | null }[] = [
    { key: 'defaultView', value: 'list', want: null },
    { key: 'defaultView', value: 'table', want: 'Setting "defaultView" must be one of: grid, list' },
    { key: 'defaultView', value: 3, want: 'Setting "defaultView" must be a string' },
    { key: 'note', value: 'abcdef', want: 'Setting "note" exceeds max length (5)' },
    { key: 'free', value: 'x'.repeat(4097), want: 'Setting "free" exceeds max length (4096)' },
    { key: 'free', value: 'x'.repeat(4096), want: null },
    { key: 'vaultCapMb', value: 64, want: null },
    { key: 'vaultCapMb', value: 10, want: 'Setting "vaultCapMb" must be >= 64' },
    { key: 'vaultCapMb', value: 2e6, want: 'Setting "vaultCapMb" must be <= 1048576' },
    { key: 'vaultCapMb', value: '100', want: 'Setting "vaultCapMb" must be a finite number' },
    { key: 'vaultCapMb', value: Infinity, want: 'Setting "vaultCapMb" must be a finite number' },
    { key: 'thumbnails', value: 'true', want: 'Setting "thumbnails" must be a boolean' },
    { key: 'unknown', value: { any: 1 }, want: null },
  ]
  it.each(cases)('$key = $value', (c) => expect(validateSetting(SCHEMA, c.key, c.value)).toBe(c.want))

  it('rejects through the context before anything is written', async () => {
    const ctx = createPluginContext('com.zelk.files', '1.0.0', SCHEMA)
    await expect(ctx.settings.set('defaultView', 'table')).rejects.toThrow('Setting "defaultView" must be one of: grid, list')
    expect(rec.calls.filter(([c]) => c === 'plugin_setting_set')).toEqual([])
    await ctx.settings.set('defaultView', 'list')
    expect(ctx.settings.get('defaultView', 'grid')).toBe('list')
    expect(await readPluginSetting('com.zelk.files', 'defaultView', null)).toBe('list')
  })
})

describe('reading and writing settings', () => {
  it('round-trips through the native copy when the local one is gone', async () => {
    await writePluginSetting('com.zelk.journal', 'reminderTime', '21:30')
    localStorage.clear()
    expect(peekPluginSetting('com.zelk.journal', 'reminderTime')).toBeUndefined()
    expect(await readPluginSetting('com.zelk.journal', 'reminderTime', '21:00')).toBe('21:30')
    expect(peekPluginSetting('com.zelk.journal', 'reminderTime')).toBe('21:30')
  })

  it('ignores a local copy that is not JSON and reads the native value over it', async () => {
    await writePluginSetting('com.zelk.kanban', 'compactMode', true)
    localStorage.setItem(settingKey('com.zelk.kanban', 'compactMode'), '{broken')
    expect(await readPluginSetting('com.zelk.kanban', 'compactMode', false)).toBe(true)
    expect(localStorage.getItem(settingKey('com.zelk.kanban', 'compactMode'))).toBe('true')
  })

  it('falls back when nothing is stored or the native side fails', async () => {
    expect(await readPluginSetting('com.zelk.kanban', 'nothing', 7)).toBe(7)
    rec.failWith.set('plugin_setting_get', 'timed out waiting for connection')
    expect(await readPluginSetting('com.zelk.kanban', 'other', 'fb')).toBe('fb')
  })

  it('keeps the local copy when the native write is refused, and the context only logs it', async () => {
    const ctx = createPluginContext('com.zelk.notes', '1.0.0')
    await expect(ctx.settings.set('path', '../etc')).resolves.toBeUndefined()
    expect(ctx.settings.get('path', null)).toBe('../etc')
    await expect(writePluginSetting('com.zelk.notes', 'path', '%2E%2E/x')).rejects.toBe('Setting value contains disallowed path traversal pattern')
  })
})

describe('plugins whose ids are prefixes of each other', () => {
  const A = 'com.acme'
  const B = 'com.acme.tools'

  it('never see each other’s storage or settings through their contexts', async () => {
    const a = createPluginContext(A, '1.0.0', null, [])
    const b = createPluginContext(B, '1.0.0', null, [])
    await a.storage.setItem('tools.__kv__.token', 'mine')
    await b.storage.setItem('token', 'theirs')
    expect(await b.storage.getItem('token')).toBe('theirs')
    await b.settings.set('theme', 'dark')
    expect(a.settings.get('tools.theme', 'none')).toBe('none')
    expect(await a.settings.get('tools.theme')).toBeNull()
    await a.settings.set('tools.theme', 'light')
    expect(b.settings.get('theme', 'none')).toBe('dark')
    expect(await a.settings.get('tools.theme')).toBe('light')
  })

  const keys: { stored: string; owner: string | null }[] = [
    { stored: storageKey(A, 'x'), owner: A },
    { stored: storageKey(B, 'x'), owner: B },
    { stored: settingKey(A, 'theme'), owner: A },
    { stored: settingKey(B, 'theme'), owner: B },
    { stored: 'plugin.com.acme.tools', owner: A },
    { stored: storageKey(A, 'tools.__kv__.y'), owner: A },
    { stored: 'zelk:locale', owner: null },
  ]
  it.each(keys)('key $stored belongs to $owner', (c) => expect(ownerOfKey(c.stored)?.id ?? null).toBe(c.owner))

  it('lists and clears exactly one id', () => {
    for (const [id, k] of [
      [A, 'x'],
      [B, 'x'],
      [B, 'y'],
    ] as const) {
      localStorage.setItem(storageKey(id, k), '1')
      localStorage.setItem(settingKey(id, k), '1')
    }
    localStorage.setItem('zelk:locale', 'en')
    expect(listPluginKeys(A).map((o) => `${o.kind}:${o.key}`).sort()).toEqual(['setting:x', 'storage:x'])
    expect(clearPluginKeys(A)).toBe(2)
    expect(listPluginKeys(B).length).toBe(4)
    expect(localStorage.getItem('zelk:locale')).toBe('en')
  })
})

describe('the storage quota of installed plugins', () => {
  const QUOTA = PLUGIN_STORAGE_QUOTA
  const full = /storage is full \(\d+ of 512 KB used\)/
  it.each<{ what: string; fill: number; key: string; chars: number; error: RegExp | null }>([
    { what: 'a value within the quota', fill: 0, key: 'a', chars: 1000, error: null },
    { what: 'a value past the quota', fill: 0, key: 'a', chars: QUOTA, error: full },
    { what: 'the key that takes it past', fill: QUOTA - 2000, key: 'b', chars: 3000, error: full },
    { what: 'a smaller value over a full store', fill: QUOTA - 10, key: 'fill', chars: 10, error: null },
    { what: 'the same size again', fill: QUOTA - 100, key: 'fill', chars: QUOTA - 100, error: null },
  ])('$what', async (c) => {
    const ctx = createPluginContext('com.acme.big', '1.0.0', null, [])
    if (c.fill > 0) localStorage.setItem(storageKey('com.acme.big', 'fill'), 'x'.repeat(c.fill - storageKey('com.acme.big', 'fill').length))
    const before = localStorage.getItem(storageKey('com.acme.big', c.key))
    const outcome = ctx.storage.setItem(c.key, 'y'.repeat(c.chars))
    if (c.error === null) {
      await outcome
      expect(localStorage.getItem(storageKey('com.acme.big', c.key))).toBe('y'.repeat(c.chars))
    } else {
      await expect(outcome).rejects.toThrow(c.error)
      expect(localStorage.getItem(storageKey('com.acme.big', c.key))).toBe(before)
    }
  })

  it('counts settings copies and frame keys too, and all plugins together', async () => {
    const a = createPluginContext('com.acme.a', '1.0.0', null, [])
    await a.storage.setItem('fill', 'x'.repeat(QUOTA - 100))
    await expect(a.settings.set('theme', 'z'.repeat(200))).rejects.toThrow(full)
    expect(localStorage.getItem(settingKey('com.acme.a', 'theme'))).toBeNull()
    const b = createPluginContext('com.acme.b', '1.0.0', null, [])
    await b.storage.setItem('fill', 'x'.repeat(ALL_PLUGINS_STORAGE_QUOTA - QUOTA - 100))
    const c = createPluginContext('com.acme.c', '1.0.0', null, [])
    await expect(c.storage.setItem('k', 'v'.repeat(200))).rejects.toThrow(t('pluginApi.storageAllFull', { quota: 1024 }))
    // The built-in features have no quota of their own.
    await createPluginContext('com.zelk.notes', '1.0.0').storage.setItem('big', 'n'.repeat(QUOTA))
    expect(pluginStorageUse('com.zelk.notes').own).toBeGreaterThan(QUOTA)
  })

  it('says so when the browser refuses the value, instead of dropping it', async () => {
    const ctx = createPluginContext('com.acme.x', '1.0.0', null, [])
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError')
    })
    await expect(ctx.storage.setItem('k', 'v')).rejects.toThrow(t('pluginApi.storageRefused'))
  })
})

describe('settings form', () => {
  it('saves a text once after the quiet time, a boolean at once, and flushes when the scope ends', async () => {
    vi.useFakeTimers()
    const scope = effectScope()
    const f = scope.run(() => usePluginSettingsForm('com.zelk.calendar', { timeFormat: 'auto', showLunar: true }))!
    await f.loading
    expect(f.ready.value).toBe(true)
    const sets = () => rec.calls.filter(([c]) => c === 'plugin_setting_set').map(([, a]) => `${String(a.key)}=${String(a.value)}`)
    f.form.timeFormat = '2'
    await nextTick()
    f.form.timeFormat = '24'
    await nextTick()
    f.form.showLunar = false
    await nextTick()
    expect(sets()).toEqual(['showLunar=false'])
    await vi.advanceTimersByTimeAsync(399)
    expect(sets()).toEqual(['showLunar=false'])
    await vi.advanceTimersByTimeAsync(1)
    expect(sets()).toEqual(['showLunar=false', 'timeFormat="24"'])
    f.form.timeFormat = '12'
    await nextTick()
    scope.stop()
    await vi.advanceTimersByTimeAsync(0)
    expect(sets()).toEqual(['showLunar=false', 'timeFormat="24"', 'timeFormat="12"'])
    await vi.advanceTimersByTimeAsync(1000)
    expect(sets().length).toBe(3)
  })

  it('keeps and saves what was typed while the stored values were still being read', async () => {
    vi.restoreAllMocks()
    vi.useFakeTimers()
    localStorage.setItem('plugin.com.zelk.kanban.defaultWipLimit', '3')
    localStorage.setItem('plugin.com.zelk.kanban.compact', 'true')
    const scope = effectScope()
    const f = scope.run(() => usePluginSettingsForm('com.zelk.kanban', { defaultWipLimit: 0, compact: false, label: '' }))!
    // Typed before its own value was read, and after (the form not ready yet either time).
    f.form.defaultWipLimit = 7
    await Promise.resolve()
    await Promise.resolve()
    expect(f.ready.value).toBe(false)
    f.form.compact = false
    await f.loading
    expect({ ...f.form }).toEqual({ defaultWipLimit: 7, compact: false, label: '' })
    await vi.advanceTimersByTimeAsync(400)
    const sets = rec.calls.filter(([c]) => c === 'plugin_setting_set').map(([, a]) => `${String(a.key)}=${String(a.value)}`)
    expect(sets).toEqual(['compact=false', 'defaultWipLimit=7'])
    scope.stop()
  })
})
