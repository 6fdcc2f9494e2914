import { describe, it, expect } from 'vitest'
import { paletteScore } from '@/services/paletteScore'
import { matchShortcut, parseShortcut, displayShortcut, shortcutParts } from '@/services/shortcuts'

describe('palette scoring', () => {
  const cases: { label: string; query: string; want: number | null }[] = [
    { label: 'New note', query: 'new', want: 200 },
    { label: 'Create new note', query: 'NEW', want: 193 },
    { label: 'New note', query: 'nn', want: 10 + (10 - 0.4) },
    { label: 'New note', query: 'xyz', want: null },
    { label: 'New note', query: 'eon', want: null },
    { label: 'Ab', query: 'ba', want: null },
    { label: 'Ghi chú mới', query: 'ghi chu', want: 200 },
    { label: 'Đổi ngôn ngữ', query: 'doi ngon', want: 200 },
    { label: 'Khóa ứng dụng', query: 'ỨNG DỤNG', want: 195 },
  ]
  it.each(cases)('"$query" in "$label"', (c) => {
    const s = paletteScore(c.label, c.query)
    if (c.want === null) expect(s).toBeNull()
    else expect(s).toBeCloseTo(c.want, 6)
  })

  it('ranks a label holding the query in one piece above a spread-out match', () => {
    // Command labels are short: the query in one piece at position 100 still outranks
    // the best spread-out match of a ten-letter query.
    const spread = paletteScore('abcdefghij'.split('').join('-'), 'abcdefghij')!
    const late = paletteScore('x'.repeat(100) + 'abcdefghij', 'abcdefghij')!
    expect(late).toBeGreaterThan(spread)
  })
})

describe('shortcuts', () => {
  const ev = (key: string, mods: Partial<{ ctrl: boolean; meta: boolean; shift: boolean; alt: boolean }> = {}, code?: string) => ({
    key,
    code,
    ctrlKey: !!mods.ctrl,
    metaKey: !!mods.meta,
    shiftKey: !!mods.shift,
    altKey: !!mods.alt,
  })
  const cases: { text: string; e: ReturnType<typeof ev>; want: boolean }[] = [
    { text: 'Mod+K', e: ev('k', { ctrl: true }), want: true },
    { text: 'Mod+K', e: ev('K', { meta: true }), want: true },
    { text: 'Mod+K', e: ev('k'), want: false },
    { text: 'Mod+K', e: ev('k', { ctrl: true, shift: true }), want: false },
    { text: 'Mod+Shift+L', e: ev('L', { ctrl: true, shift: true }), want: true },
    { text: 'cmd+⇧+l', e: ev('L', { ctrl: true, shift: true }), want: true },
    { text: 'Mod+Shift+8', e: ev('*', { ctrl: true, shift: true }, 'Digit8'), want: true },
    { text: 'Alt+N', e: ev('˜', { alt: true }, 'KeyN'), want: true },
    { text: 'Mod+/', e: ev('/', { ctrl: true }), want: true },
    { text: 'Mod+Shift', e: ev('Shift', { ctrl: true, shift: true }), want: false },
  ]
  it.each(cases)('$text against $e.key', (c) => expect(matchShortcut(c.e, c.text)).toBe(c.want))

  it('has no key part in a text of modifiers only', () => expect(parseShortcut('Mod+Shift')).toBeNull())

  const shown: { text: string; mac: boolean; want: string }[] = [
    { text: 'Mod+Shift+L', mac: false, want: 'Ctrl+Shift+L' },
    { text: 'Mod+Shift+L', mac: true, want: '⇧⌘L' },
    { text: 'Alt+Mod+Enter', mac: true, want: '⌥⌘↩' },
    { text: 'Mod+Enter', mac: false, want: 'Ctrl+Enter' },
    { text: 'Esc', mac: false, want: 'Esc' },
    { text: 'Mod+Backspace', mac: false, want: 'Ctrl+Backspace' },
    { text: 'Mod+pageup', mac: false, want: 'Ctrl+Pageup' },
  ]
  it.each(shown)('$text shows as $want (mac $mac)', (c) => expect(displayShortcut(c.text, c.mac)).toBe(c.want))
  it('splits into caps', () => expect(shortcutParts('Mod+Alt+Shift+K', false)).toEqual(['Ctrl', 'Alt', 'Shift', 'K']))
})

describe('palette groups on screen', () => {
  // The headers are the plugins' names in the interface language (the shell's own commands: "General");
  // a plugin without a name keeps its id's readable part.
  it.each([
    { lang: 'vi' as const, want: ['Chung', 'Ghi chú', 'Pomodoro', 'Com.acme'] },
    { lang: 'en' as const, want: ['General', 'Notes', 'Pomodoro', 'Com.acme'] },
  ])('names the groups in $lang', async (c) => {
    const [{ mount, flushPromises }, { createPinia, setActivePinia }, i18n, en, vi, { useShellRegistryStore }, { useShellLayoutStore }, { usePluginStore }, { default: CommandPalette }] = await Promise.all([
      import('@vue/test-utils'),
      import('pinia'),
      import('@/i18n'),
      import('@/i18n/en'),
      import('@/i18n/vi'),
      import('@/stores/shellRegistry'),
      import('@/stores/shellLayout'),
      import('@/plugins/registry/store'),
      import('@/app/shell/CommandPalette.vue'),
    ])
    i18n.installCatalogue('en', en.default)
    i18n.installCatalogue('vi', vi.default)
    i18n.currentLanguage.value = c.lang
    localStorage.clear()
    const pinia = createPinia()
    setActivePinia(pinia)
    usePluginStore().plugins = [{ id: 'org.example.pomodoro', name: 'Pomodoro', version: '1.0.0', enabled: true } as never]
    const registry = useShellRegistryStore()
    const run = () => {}
    registry.registerCommand('core', { id: 'shortcuts', label: 'Shortcuts', handler: run })
    registry.registerCommand('com.zelk.notes', { id: 'new', label: 'New note', handler: run })
    registry.registerCommand('org.example.pomodoro', { id: 'start', label: 'Start', handler: run })
    registry.registerCommand('com.acme', { id: 'x', label: 'X', handler: run })
    useShellLayoutStore().toggleCommandPalette()
    document.body.innerHTML = ''
    mount(CommandPalette, { global: { plugins: [pinia] }, attachTo: document.body })
    await flushPromises()
    expect([...document.querySelectorAll('.cp__group')].map((e) => e.textContent)).toEqual(c.want)
    document.body.innerHTML = ''
  })
})
