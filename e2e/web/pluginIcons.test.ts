// Plugin icons that come from outside the program, in Chromium on the native
// commands: a marketplace catalogue whose entries carry an SVG icon full of
// what an attacker would put there (a script, event attributes, a style sheet
// and style attribute that would hide or cover the page, a picture, a
// reference and a link to another server) and a picture at another server's
// address. The cards show; nothing of the icons runs or restyles the page,
// and no request reaches the other server.
import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import type { Route } from 'playwright-core'
import { loadFresh, markOnboarded, openSession, type Session } from './browser'
import { CLOUD_BASE, CORS } from './cloudRoute'

let s: Session
/** Requests that went out to the other server. */
const reached: string[] = []

const HOSTILE_SVG =
  '<svg viewBox="0 0 4 4" onload="window.__iconRan = 1">' +
  '<script>window.__iconRan = 2</script>' +
  '<style>body { visibility: hidden }</style>' +
  '<rect class="icon-rect" width="4" height="4" style="position: fixed; inset: 0; z-index: 9999"/>' +
  '<image href="https://tracker.test/i.png" width="4" height="4"/>' +
  '<use href="https://tracker.test/s.svg#x"/>' +
  '<a href="javascript:window.__iconRan = 3"><circle class="icon-dot" r="1"/></a>' +
  '</svg>'
const entry = (id: string, name: string, icon: unknown) => ({
  id,
  name,
  version: '1.0.0',
  description: 'e2e',
  icon,
  download_url: `https://cdn.acme.test/${id}.zip`,
  sha256: 'ab'.repeat(32),
})
const ENTRIES = [
  entry('org.acme.drawn', 'Drawn icon', { type: 'svg', content: HOSTILE_SVG }),
  entry('org.acme.far', 'Far icon', { type: 'url', href: 'https://tracker.test/icon.png' }),
  entry('org.acme.emoji', 'Emoji icon', '🧭'),
]

async function catalogue(route: Route) {
  if (route.request().method() === 'OPTIONS') return route.fulfill({ status: 204, headers: CORS })
  return route.fulfill({ status: 200, headers: { ...CORS, 'content-type': 'application/json' }, body: JSON.stringify({ data: ENTRIES }) })
}

beforeAll(async () => {
  s = await openSession()
  await s.page.route(`${CLOUD_BASE}/plugins**`, catalogue)
  await s.page.route('https://tracker.test/**', (route) => {
    reached.push(route.request().url())
    return route.abort()
  })
  await markOnboarded(s)
})
afterAll(async () => s?.close())

describe('plugin icons from a catalogue', () => {
  it('are drawn without running, restyling or reaching out', { timeout: 120_000 }, async () => {
    const p = s.page
    await loadFresh(p, `${s.server.url}/index.html#/settings?tab=plugins`)
    await p.getByRole('tab', { name: 'Marketplace' }).click()
    const card = (id: string) => p.locator(`[data-market-id="${id}"]`)
    for (const e of ENTRIES) await card(e.id).waitFor()

    // The SVG keeps its drawing and loses the rest.
    await card('org.acme.drawn').locator('.plugin-icon--svg .icon-rect').waitFor({ state: 'attached' })
    const drawn = await card('org.acme.drawn').locator('.plugin-icon--svg').innerHTML()
    expect(drawn).not.toMatch(/<script|onload|<style|style=|<image|<use|<a |href|tracker/i)
    // A picture elsewhere shows the puzzle piece; an emoji is itself.
    expect(await card('org.acme.far').locator('.plugin-icon--default').count()).toBe(1)
    expect(await card('org.acme.far').locator('img').count()).toBe(0)
    expect(await card('org.acme.emoji').locator('.plugin-icon').textContent()).toBe('🧭')

    await card('org.acme.drawn').locator('.plugin-icon--svg').click({ force: true })
    await p.keyboard.press('Escape')
    await p.waitForTimeout(500)
    expect(await p.evaluate(() => (window as { __iconRan?: unknown }).__iconRan)).toBeUndefined()
    expect(await p.evaluate(() => getComputedStyle(document.body).visibility)).toBe('visible')
    expect(reached).toEqual([])
  })

  // The sanitiser parses the icon once in a document of its own before its copy is used; Chromium refuses the
  // icon's inline handler there with the page's policy (nothing runs, nothing is kept): that refusal is the only error.
  it('raise no page errors but the refusal of the icon handler', () =>
    expect(s.errors.filter((e) => !/^Executing inline event handler violates .*The action has been blocked\.$/.test(e))).toEqual([]))
})
