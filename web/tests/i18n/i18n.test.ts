import { describe, it, expect, beforeAll, afterEach } from 'vitest'
import en from '@/i18n/en'
import vi from '@/i18n/vi'
import { translateText, installCatalogue, currentLanguage, storedLanguage } from '@/i18n'
import { STORAGE_KEYS } from '@/services/storage'

// Every Vietnamese catalogue: the shell's and the built-in plugins'.
const viPlugins = import.meta.glob<{ default: Record<string, string> }>('/src/plugins-builtin/*/i18n/vi/*.ts', { eager: true })
const allVi: Record<string, string> = Object.assign({}, vi, ...Object.values(viPlugins).map((m) => m.default))
// A system setting quoted as the system itself spells it.
const QUOTED = new Set(['appleNotes.errDenied'])

const placeholders = (s: string) => [...s.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort()

describe('catalogues', () => {
  it('hold the same keys in the same order', () => {
    expect(Object.keys(vi)).toEqual(Object.keys(en))
  })
  it('have the same placeholders for every key', () => {
    const diff = Object.keys(en).filter((k) => JSON.stringify([...new Set(placeholders(en[k]!))]) !== JSON.stringify([...new Set(placeholders(vi[k]!))]))
    expect(diff).toEqual([])
  })
  it('spell Vietnamese one way: the tone mark of a closing oa, oe or uy on its second vowel (xoá, khoá, huỷ)', () => {
    expect(Object.keys(viPlugins).length).toBeGreaterThan(3)
    const oldStyle = /[óòỏõọ][ae](?!\p{L})|[úùủũụ]y(?!\p{L})/iu
    expect(Object.entries(allVi).filter(([k, v]) => !QUOTED.has(k) && oldStyle.test(v)).map(([k, v]) => `${k}: ${v}`)).toEqual([])
  })
  it('count in English by plural forms, never with "(s)", in the shell\'s texts', () => {
    const shell = import.meta.glob<{ default: Record<string, string> }>('/src/i18n/en/*.ts', { eager: true })
    const texts: Record<string, string> = Object.assign({}, ...Object.values(shell).map((m) => m.default))
    expect(Object.keys(texts).length).toBeGreaterThan(500)
    expect(Object.entries(texts).filter(([, v]) => /(?<!http)\(s\)/.test(v)).map(([k]) => k)).toEqual([])
  })
  it('use no plural forms in Vietnamese', () => {
    expect(Object.entries(vi).filter(([, v]) => v.includes('|')).map(([k]) => k)).toEqual([])
  })
  it('keep the texts quoted for the interface', () => {
    expect(en['appShell.offline']).toBe('You are offline — changes will sync when the connection is back')
    expect(en['globalSearch.none']).toBe('No results for "{q}"')
    expect(en['pluginMenu.pinCount']).toBe('{n}/{max} plugins pinned to the sidebar')
  })
})

describe('translate', () => {
  beforeAll(() => {
    installCatalogue('en', { ...en, 'files.items': '{n} item|{n} items', 'x.twice': '{a} and {a}', 'x.enOnly': 'only English' })
    installCatalogue('vi', { ...vi, 'files.items': '{n} mục' })
  })
  afterEach(() => {
    currentLanguage.value = 'vi'
  })

  const cases: { lang: 'en' | 'vi'; key: string; params?: Record<string, string | number>; want: string }[] = [
    { lang: 'en', key: 'files.items', params: { n: 1 }, want: '1 item' },
    { lang: 'en', key: 'files.items', params: { n: 2 }, want: '2 items' },
    { lang: 'en', key: 'files.items', params: { n: '3' }, want: '3 items' },
    { lang: 'en', key: 'files.items', params: { n: ' ' }, want: '  items' },
    { lang: 'en', key: 'files.items', want: '{n} items' },
    { lang: 'vi', key: 'files.items', params: { n: 1 }, want: '1 mục' },
    { lang: 'en', key: 'x.twice', params: { a: 'x' }, want: 'x and x' },
    { lang: 'en', key: 'pluginMenu.pinCount', params: { n: 3 }, want: '3/{max} plugins pinned to the sidebar' },
    { lang: 'vi', key: 'x.enOnly', want: 'only English' },
    { lang: 'en', key: 'no.such.key', want: 'no.such.key' },
  ]
  it.each(cases)('$lang $key $params', (c) => {
    currentLanguage.value = c.lang
    expect(translateText(c.key, c.params)).toBe(c.want)
  })
})

describe('stored language', () => {
  const cases: { stored: string | null; want: string }[] = [
    { stored: 'en', want: 'en' },
    { stored: 'vi', want: 'vi' },
    { stored: 'fr', want: 'vi' },
    { stored: null, want: 'vi' },
  ]
  it.each(cases)('$stored → $want', (c) => {
    if (c.stored === null) localStorage.removeItem(STORAGE_KEYS.locale)
    else localStorage.setItem(STORAGE_KEYS.locale, c.stored)
    expect(storedLanguage()).toBe(c.want)
  })
})
