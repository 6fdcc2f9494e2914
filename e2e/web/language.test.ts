// Every screen in Vietnamese, read as a new user reads it: each route and
// each settings tab is opened with the interface in Vietnamese, and what is
// visible there (texts, and the names buttons and fields are announced by)
// is checked for English. An English word is one the English catalogues use
// and the Vietnamese ones never do, so the loanwords and names both
// languages share ("Email", "PIN", "Google") pass; a short list allows the
// few fixed labels and names only one side spells out.
import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import { existsSync, readdirSync, readFileSync } from 'node:fs'
import { join, resolve } from 'node:path'
import type { Page, Request } from 'playwright-core'
import { loadFresh, markOnboarded, openSession, type Session } from './browser'

const SRC = resolve(import.meta.dirname, '../../web/src')

/** The texts of one language's catalogues: the shell's areas and each feature's own. */
function catalogueTexts(lang: 'en' | 'vi'): string[] {
  const dirs = [join(SRC, 'i18n', lang), ...readdirSync(join(SRC, 'plugins-builtin')).map((f) => join(SRC, 'plugins-builtin', f, 'i18n', lang))]
  const texts: string[] = []
  for (const dir of dirs.filter((d) => existsSync(d)))
    for (const file of readdirSync(dir).filter((f) => f.endsWith('.ts')))
      for (const m of readFileSync(join(dir, file), 'utf8').matchAll(/^\s*'[^']+':\s*"((?:[^"\\]|\\.)*)"/gm)) texts.push(m[1]!)
  return texts
}

/** The words of a text, lower-cased, without placeholders and plural bars. */
function wordsOf(text: string): string[] {
  return text.replace(/\{[^}]*\}/g, ' ').toLowerCase().match(/\p{L}+/gu) ?? []
}

const ascii = (w: string) => /^[a-z]+$/.test(w)
const viWords = new Set(catalogueTexts('vi').flatMap(wordsOf))
const ENGLISH = new Set(catalogueTexts('en').flatMap(wordsOf).filter((w) => w.length > 1 && ascii(w) && !viWords.has(w)))

// Labels fixed in English in both languages (the plugin tab, the e-mail tab)
// and names shown as they are.
const ALLOWED = new Set(['Plugins', 'Email SMTP', 'Zelk', 'Markdown', 'vCard', 'iCalendar'])

/** The English words of one visible text, when it reads as English: two or more, or a text of one word that is. */
function englishIn(text: string): string[] {
  if (ALLOWED.has(text.trim())) return []
  const words = wordsOf(text).filter((w) => w.length > 1)
  const english = words.filter((w) => ENGLISH.has(w))
  return english.length >= 2 || (words.length === 1 && english.length === 1) ? english : []
}

/** What the page shows now: visible text nodes and the accessible names and hints of visible elements. */
function visibleTexts(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const seen = (el: Element) => el.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true })
    // Code, shortcuts and what the user types are not the interface's words.
    const skip = 'code, pre, kbd, script, style, textarea, [contenteditable="true"]'
    const out: string[] = []
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT)
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const el = n.parentElement
      const text = (n.textContent ?? '').trim()
      if (text && el && !el.closest(skip) && seen(el)) out.push(text)
    }
    for (const el of document.querySelectorAll('[aria-label], [title], [placeholder]')) {
      if (el.closest(skip) || !seen(el)) continue
      for (const a of ['aria-label', 'title', 'placeholder']) {
        const v = el.getAttribute(a)?.trim()
        if (v) out.push(v)
      }
    }
    return out
  })
}

/** The built-in features' routes, as their manifests publish them. */
function featureRoutes(): string[] {
  const dir = join(SRC, 'plugins-builtin')
  return readdirSync(dir)
    .map((f) => join(dir, f, 'plugin.json'))
    .filter((f) => existsSync(f))
    .map((f) => JSON.parse(readFileSync(f, 'utf8')) as { route?: string; publish?: boolean })
    .filter((m) => m.publish && m.route)
    .map((m) => m.route!)
    .sort()
}

let s: Session
const found: string[] = []

// Requests the page has in flight, but for the native side's event stream,
// which stays open for as long as the page lives.
const inFlight = new Set<Request>()
const isEventStream = (r: Request) => new URL(r.url()).pathname === '/__zelk/events'
function watchRequests(p: Page): void {
  p.on('request', (r) => { if (!isEventStream(r)) inFlight.add(r) })
  p.on('requestfinished', (r) => inFlight.delete(r))
  p.on('requestfailed', (r) => inFlight.delete(r))
}

/** Waits until no request has been in flight for half a second and nothing shows as busy. */
async function settle(p: Page): Promise<void> {
  const deadline = Date.now() + 30_000
  for (let quietSince = Date.now(); Date.now() - quietSince < 500; ) {
    if (Date.now() > deadline) throw new Error(`requests still in flight: ${[...inFlight].map((r) => r.url()).join(', ')}`)
    await p.waitForTimeout(50)
    if (inFlight.size > 0) quietSince = Date.now()
  }
  await p.waitForFunction(() => !document.querySelector('[aria-busy="true"], .ui-spinner'))
}

async function check(p: Page, where: string): Promise<void> {
  await settle(p)
  const texts = await visibleTexts(p)
  // A screen that shows (almost) nothing was not read at all.
  expect(texts.length, where).toBeGreaterThan(5)
  for (const text of texts) {
    const english = englishIn(text)
    if (english.length > 0) found.push(`${where}: "${text}" (${english.join(', ')})`)
  }
}

type Win = Window & { __zelk_plugin_services?: Map<string, unknown> }
const SERVICES = ['tasks', 'kanban', 'contacts', 'journal']
interface Services {
  tasks: { createTask(t: { title: string; dueDate?: string }): Promise<unknown> }
  kanban: { createBoard(name: string): Promise<{ id: string }>; getColumns(board: string): Promise<{ id: string }[]>; createCard(column: string, title: string): Promise<unknown> }
  contacts: { createContact(c: Record<string, unknown>): Promise<unknown> }
  journal: { upsertEntry(date: string, content: string, mood: string): Promise<unknown> }
}

beforeAll(async () => {
  s = await openSession()
  watchRequests(s.page)
  await markOnboarded(s, 'vi')
  // A little of what a user has, in Vietnamese, so that the counts, lists
  // and cards that only show with data are read too.
  await loadFresh(s.page, `${s.server.url}/index.html#/kanban`)
  await s.page.waitForFunction((names) => names.every((n) => (window as Win).__zelk_plugin_services?.get(n)), SERVICES, { timeout: 90_000 })
  await s.page.evaluate(async () => {
    const get = <K extends keyof Services>(k: K) => (window as Win).__zelk_plugin_services!.get(k) as Services[K]
    await get('tasks').createTask({ title: 'Nộp báo cáo quý', dueDate: new Date().toISOString().slice(0, 10) })
    await get('tasks').createTask({ title: 'Gọi điện cho mẹ' })
    const board = await get('kanban').createBoard('Ra mắt sản phẩm')
    const [todo] = await get('kanban').getColumns(board.id)
    await get('kanban').createCard(todo!.id, 'In áp phích')
    await get('contacts').createContact({ firstName: 'An', lastName: 'Nguyễn', email: 'an@vidu.vn', birthday: '1990-05-12' })
    await get('journal').upsertEntry(new Date().toISOString().slice(0, 10), '<p>Hôm nay trời đẹp.</p>', 'great')
  })
})
afterAll(async () => s?.close())

describe('the Vietnamese interface', { timeout: 240_000 }, () => {
  it('the word check tells a Vietnamese text from an English one', () => {
    expect(englishIn('16 task(s)')).toEqual(['task'])
    expect(englishIn('Tags')).toEqual(['tags'])
    expect(englishIn('Lỗi đồng bộ: api_request: error sending request … Empty reply from server').length).toBeGreaterThan(2)
    expect(englishIn('© 2026 Zelk. All rights reserved.')).toEqual(['all', 'rights', 'reserved'])
    for (const vi of ['Thẻ', '16 công việc', 'Email SMTP', 'Kết nối Google', 'Nhập sai quá nhiều lần.']) expect(englishIn(vi), vi).toEqual([])
  })

  it('shows no English on any route or settings tab', async () => {
    const p = s.page
    const routes = ['/today', ...featureRoutes(), '/trash', '/login', '/register']
    expect(routes.length).toBeGreaterThan(8)
    for (const route of routes) {
      await p.goto(`${s.server.url}/index.html#${route}`)
      await p.waitForFunction((r) => location.hash.startsWith(`#${r}`), route)
      await check(p, route)
    }
    await p.goto(`${s.server.url}/index.html#/settings`)
    await p.locator('.settings__tab[data-tab-id]').first().waitFor()
    const tabs = await p.locator('.settings__tab[data-tab-id]').evaluateAll((els) => els.map((e) => e.getAttribute('data-tab-id')!))
    expect(tabs.length).toBeGreaterThan(8)
    for (const tab of tabs) {
      await p.locator(`.settings__tab[data-tab-id="${tab}"]`).click()
      await p.locator(`.settings__content[data-tab="${tab}"]`).waitFor()
      await check(p, `/settings?tab=${tab}`)
    }
    expect(found).toEqual([])
  })
})
