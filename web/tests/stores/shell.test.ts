import { describe, it, expect, beforeEach } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useShellRegistryStore } from '@/stores/shellRegistry'
import { useShellLayoutStore } from '@/stores/shellLayout'
import { STORAGE_KEYS } from '@/services/storage'
import { activeIdForPath, avatarColour, badgeText, categoryOf, sidebarInitial } from '@/app/shell/sidebarLogic'
import { paletteGroups } from '@/app/shell/paletteList'
import { runSearch } from '@/app/shell/searchRun'

beforeEach(() => {
  localStorage.clear()
  setActivePinia(createPinia())
})

const item = (id: string, order?: number, route?: string) => ({ id, label: id, order, route })

describe('shell stores', () => {
  it('sorts items by order, a missing order counting as 99', () => {
    const registry = useShellRegistryStore()
    registry.registerSidebarItem('p', item('c'))
    registry.registerSidebarItem('p', item('a', 1))
    registry.registerSidebarItem('p', item('b', 100))
    expect(registry.sortedSidebarItems.map((i) => i.id)).toEqual(['p:a', 'p:c', 'p:b'])
  })

  it('pins up to the maximum, in pin order, dropping unknown ids', () => {
    const registry = useShellRegistryStore()
    const layout = useShellLayoutStore()
    for (let i = 0; i < 10; i++) registry.registerSidebarItem('p', item(`i${i}`, i))
    for (let i = 0; i < 9; i++) layout.pinPlugin(`p:i${9 - i}`)
    expect(layout.pinnedIds).toHaveLength(8)
    layout.pinPlugin('p:i9')
    expect(layout.pinnedIds.filter((x) => x === 'p:i9')).toHaveLength(1)
    layout.reorderPins(['p:i2', 'gone:x', 'p:i1'])
    expect(layout.pinnedItems.map((i) => i.id)).toEqual(['p:i2', 'p:i1'])
    expect(layout.hasMoreItems).toBe(true)
    expect(JSON.parse(localStorage.getItem(STORAGE_KEYS.sidebarPins)!)).toEqual(['p:i2', 'gone:x', 'p:i1'])
  })

  it('reads an unreadable pin list as empty', () => {
    localStorage.setItem(STORAGE_KEYS.sidebarPins, '{bad')
    expect(useShellLayoutStore().pinnedIds).toEqual([])
  })

  it('keeps the three most recent active items, most recent first', () => {
    const layout = useShellLayoutStore()
    for (const id of ['a', 'b', 'c', 'a', 'd']) layout.setActiveItem(id)
    expect(layout.recentIds).toEqual(['d', 'a', 'c'])
    expect(JSON.parse(localStorage.getItem(STORAGE_KEYS.sidebarRecent)!)).toEqual(['d', 'a', 'c'])
  })

  it('cleans up everything a plugin registered, its pins included', () => {
    const registry = useShellRegistryStore()
    const layout = useShellLayoutStore()
    registry.registerSidebarItem('x', item('one', 1))
    registry.registerSidebarItem('y', item('two', 2))
    registry.registerCommand('x', { id: 'c', label: 'C', handler: () => {} })
    registry.registerSearchProvider('x', { pluginId: 'x', pluginLabel: 'X', query: async () => [] })
    registry.setPluginHealth('x', 'error', 'bad')
    layout.pinPlugin('x:one')
    layout.pinPlugin('y:two')
    layout.setActiveItem('x:one')
    registry.cleanupPlugin('x')
    expect(registry.sortedSidebarItems.map((i) => i.id)).toEqual(['y:two'])
    expect(layout.pinnedIds).toEqual(['y:two'])
    expect(layout.activeItem).toBe('y:two')
    expect(registry.allCommands).toEqual([])
    expect(registry.allSearchProviders).toEqual([])
    expect(registry.getPluginHealth('x')).toEqual({ status: 'idle' })
  })

  it('closes the other overlay when one opens', () => {
    const layout = useShellLayoutStore()
    layout.toggleCommandPalette()
    layout.toggleGlobalSearch()
    expect([layout.commandPaletteOpen, layout.globalSearchOpen]).toEqual([false, true])
    layout.openShortcuts()
    expect([layout.commandPaletteOpen, layout.globalSearchOpen, layout.shortcutsOpen]).toEqual([false, false, true])
  })
})

describe('sidebar rules', () => {
  const items = [item('notes', 1, '/notes'), item('nb', 2, '/notes/books'), item('root', 3, '/')]
  const cases: [string, string | null][] = [
    ['/notes', 'notes'],
    ['/notes/abc', 'notes'],
    ['/notes/books/1', 'nb'],
    ['/notesx', null],
    ['/trash?x', '__trash__'],
    ['/settings', '__settings__'],
    ['/today', '__today__'],
    ['/', null],
  ]
  it.each(cases)('path %s selects %s', (path, want) => expect(activeIdForPath(path, items)).toBe(want))
  it.each([
    [0, '0'],
    [9, '9'],
    [10, '9+'],
  ])('badge %i shows %s', (n, want) => expect(badgeText(n)).toBe(want))
  it.each([
    ['com.zelk.notes:notes', 'productivity'],
    ['com.zelk.kanban:board', 'productivity'],
    ['org.example.wordcount:count', undefined],
    ['plain', undefined],
  ])('puts %s in the overflow category %s', (key, want) => expect(categoryOf(key)).toBe(want))
  it.each([
    ['an Nguyễn', 'A'],
    ['  đức', 'Đ'],
    ['', '?'],
  ])('shows the account initial of %j as %s', (name, want) => expect(sidebarInitial(name)).toBe(want))
  it('picks the account colour from the name', () => {
    expect(avatarColour('')).toBe('#4f46e5')
    expect(avatarColour('a')).toBe(['#4f46e5', '#7c3aed', '#be185d', '#b45309', '#047857', '#2563eb', '#dc2626', '#0f766e'][97 % 8])
  })
})

describe('palette list', () => {
  const cmds = [
    { key: 'core:shortcuts', label: 'Keyboard shortcuts' },
    { key: 'com.zelk.notes:new', label: 'New note' },
    { key: 'com.zelk.notes:trash', label: 'Open note trash' },
  ]
  const labels = { recent: 'Recent', results: 'Results' }
  it('groups by plugin after the recent commands that still exist', () => {
    const g = paletteGroups(cmds, '', ['com.zelk.notes:new', 'gone:x'], labels)
    expect(g.map((x) => [x.label, x.items.map((c) => c.key)])).toEqual([
      ['Recent', ['com.zelk.notes:new']],
      ['Core', ['core:shortcuts']],
      ['Notes', ['com.zelk.notes:trash']],
    ])
  })
  it('lists matches best first, or nothing', () => {
    expect(paletteGroups(cmds, 'note', [], labels)[0]!.items.map((c) => c.key)).toEqual(['com.zelk.notes:new', 'com.zelk.notes:trash'])
    expect(paletteGroups(cmds, 'zzz', [], labels)).toEqual([])
  })
})

describe('global search run', () => {
  it('shows groups with items in provider order and treats a failing provider as empty', async () => {
    const partials: string[][] = []
    let release!: () => void
    const slow = new Promise<void>((r) => (release = r))
    const providers = [
      { pluginId: 'a', pluginLabel: 'A', query: async () => (await slow, [{ id: '1', title: 'late' }]) },
      { pluginId: 'b', pluginLabel: 'B', query: async () => Promise.reject(new Error('down')) },
      { pluginId: 'c', pluginLabel: 'C', query: async () => [{ id: '2', title: 'fast' }] },
    ]
    const done = runSearch(providers, 'q', (g) => partials.push(g.map((x) => x.id)))
    await new Promise((r) => setTimeout(r, 0))
    release()
    const final = await done
    expect(partials).toEqual([['c'], ['a', 'c']])
    expect(final.map((g) => g.id)).toEqual(['a', 'c'])
  })
})
