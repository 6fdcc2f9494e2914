// Translations: the two catalogues (loaded lazily, one chunk per language),
// the current language and the translate function with plural forms and
// placeholders. Vietnamese is the default.
import { ref, computed } from 'vue'
import { STORAGE_KEYS, readStored, writeStored } from '@/services/storage'
import type { MessageKey } from './keys'

export type { MessageKey } from './keys'

export type Language = 'vi' | 'en'
export type Catalogue = Record<string, string>
export type Params = Record<string, string | number | null | undefined>

export const LANGUAGES: readonly { value: Language; label: string }[] = [
  { value: 'vi', label: 'Tiếng Việt' },
  { value: 'en', label: 'English' },
]

const TAGS: Record<Language, string> = { vi: 'vi-VN', en: 'en-US' }

const loaders: Record<Language, () => Promise<{ default: Catalogue }>> = {
  vi: () => import('./vi'),
  en: () => import('./en'),
}

const catalogues: Partial<Record<Language, Catalogue>> = {}

export function storedLanguage(): Language {
  return readStored(STORAGE_KEYS.locale) === 'en' ? 'en' : 'vi'
}

export const currentLanguage = ref<Language>(storedLanguage())
export const localeTag = computed(() => TAGS[currentLanguage.value])

/** Puts a catalogue in place (start-up loads one; tests may install both). */
export function installCatalogue(lang: Language, cat: Catalogue): void {
  catalogues[lang] = cat
}

export async function loadCatalogue(lang: Language): Promise<void> {
  if (!catalogues[lang]) catalogues[lang] = (await loaders[lang]()).default
}

/** Start: read the stored language, load its catalogue, mark the page. */
export async function initI18n(): Promise<void> {
  currentLanguage.value = storedLanguage()
  await loadCatalogue(currentLanguage.value)
  document.documentElement.lang = currentLanguage.value
}

const pluralRules = new Map<string, Intl.PluralRules>()
const CATEGORY_ORDER: Intl.LDMLPluralRule[] = ['zero', 'one', 'two', 'few', 'many', 'other']

function rulesFor(tag: string): Intl.PluralRules {
  let r = pluralRules.get(tag)
  if (!r) {
    r = new Intl.PluralRules(tag)
    pluralRules.set(tag, r)
  }
  return r
}

function countOf(v: unknown): number | null {
  if (typeof v === 'number') return Number.isFinite(v) ? v : null
  if (typeof v === 'string' && v.trim() !== '') {
    const n = Number(v)
    return Number.isFinite(n) ? n : null
  }
  return null
}

function pickForm(text: string, params: Params | undefined): string {
  const forms = text.split('|')
  const n = countOf(params?.n)
  if (n === null) return forms[forms.length - 1]!
  const rules = rulesFor(localeTag.value)
  const used = CATEGORY_ORDER.filter((c) => rules.resolvedOptions().pluralCategories.includes(c))
  const idx = used.indexOf(rules.select(n))
  return forms[idx < 0 ? forms.length - 1 : Math.min(idx, forms.length - 1)]!
}

/** The text of a message key of the catalogues, in the current language. */
export function t(key: MessageKey, params?: Params): string {
  return translateText(key, params)
}

/**
 * The text of a key known only at run time (a plugin's, or one read from
 * data); an unknown key answers itself.
 */
export function translateText(key: string, params?: Params): string {
  const lang = currentLanguage.value
  let text = catalogues[lang]?.[key] ?? catalogues.vi?.[key] ?? catalogues.en?.[key] ?? key
  if (text.includes('|')) text = pickForm(text, params)
  if (params) {
    for (const [name, value] of Object.entries(params)) {
      text = text.split(`{${name}}`).join(String(value ?? ''))
    }
  }
  return text
}

/**
 * Stores the language and reloads the page; with reload false the new
 * catalogue is loaded in the background instead.
 */
export function setLanguage(lang: Language, reload = true): void {
  // Storage unavailable: the choice lasts for this page only.
  writeStored(STORAGE_KEYS.locale, lang)
  currentLanguage.value = lang
  document.documentElement.lang = lang
  if (reload) window.location.reload()
  else void loadCatalogue(lang)
}
