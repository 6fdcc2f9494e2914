// The marketplace tab in Chromium on the browser mock, with the catalogue
// answered by the test: the list and its search, an entry's details, an
// install refused outside the desktop shell, and the offline panel.
import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import type { Page, Route } from 'playwright-core'
import { loadFresh, markOnboarded, openSession, screenshot, type Session } from './browser'
import { CLOUD_BASE, CORS } from './cloudRoute'

let s: Session
const CLOCK = {
  id: 'org.acme.clock',
  name: 'World Clock',
  version: '1.2.0',
  description: 'Time zones side by side',
  author: 'Acme',
  tags: ['time'],
  installs: 12345,
  rating: 4.5,
  third_party_content: true,
  download_url: 'https://cdn.acme.test/clock.zip',
  sha256: 'ab'.repeat(32),
}
const NOTES = { id: 'org.acme.jot', name: 'Jot', version: '0.3.0', description: 'Quick notes', installs: 12, rating: 3, download_url: 'https://cdn.acme.test/jot.zip', sha256: 'cd'.repeat(32) }
let online = true

async function catalogue(route: Route) {
  const req = route.request()
  if (req.method() === 'OPTIONS') return route.fulfill({ status: 204, headers: CORS })
  if (!online) return route.abort()
  const path = new URL(req.url()).pathname
  const body = path.endsWith('/plugins') ? { data: [CLOCK, NOTES] } : { data: { ...CLOCK, long_description: 'Shows every time zone you pick.', version_history: [{ version: '1.2.0', is_stable: true, created_at: '2026-11-02', changelog: 'Faster.' }] } }
  return route.fulfill({ status: 200, headers: { ...CORS, 'content-type': 'application/json' }, body: JSON.stringify(body) })
}

async function openMarket(p: Page) {
  await loadFresh(p, `${s.server.url}/index.html#/settings?tab=plugins`)
  await p.getByRole('tab', { name: 'Marketplace' }).click()
}
const card = (p: Page, id: string) => p.locator(`[data-market-id="${id}"]`)

beforeAll(async () => {
  s = await openSession({ backend: 'mock' })
  await s.page.route(`${CLOUD_BASE}/plugins**`, catalogue)
  await markOnboarded(s)
})
afterAll(async () => s?.close())

describe('the marketplace tab', () => {
  it('lists the catalogue, searches it and shows an entry in detail', async () => {
    const p = s.page
    await openMarket(p)
    await card(p, CLOCK.id).waitFor()
    const text = await card(p, CLOCK.id).textContent()
    expect(text).toContain('External source')
    expect(text).toContain('⬇ 12.3k')
    expect(text).toContain('by Acme')
    await screenshot(p, 'marketplace-light')
    await p.getByTestId('marketplace').getByPlaceholder('Search the Marketplace…').fill('time')
    await expect.poll(() => card(p, NOTES.id).count()).toBe(0)
    expect(await card(p, CLOCK.id).count()).toBe(1)

    await card(p, CLOCK.id).press('Enter')
    const detail = p.getByTestId('market-detail')
    await detail.getByText('Shows every time zone you pick.').waitFor()
    expect(await detail.textContent()).toContain('12,345 downloads')
    expect(await detail.textContent()).toContain('Faster.')
    await p.keyboard.press('Escape')
    await expect.poll(() => detail.count()).toBe(0)
  })

  it('refuses to install outside the desktop app and says so', async () => {
    const p = s.page
    await openMarket(p)
    await card(p, NOTES.id).locator('[data-action="install"]').click()
    await p.locator('.toast', { hasText: 'Install failed: Jot' }).waitFor()
    expect(await p.locator('.toast', { hasText: 'Installing is only supported in the desktop app' }).count()).toBe(1)
    expect(await card(p, NOTES.id).locator('[data-action="install"]').isEnabled()).toBe(true)
  })

  it('offline with the saved list shows it with its time; without one, the offline panel', async () => {
    const p = s.page
    online = false
    await openMarket(p)
    await card(p, CLOCK.id).waitFor()
    expect(await p.getByTestId('market-offline-banner').textContent()).toContain('Showing the list saved at')
    await p.evaluate(() => localStorage.removeItem('zelk:marketplace-catalog'))
    await openMarket(p)
    await p.getByTestId('market-offline').waitFor()
    online = true
    await p.getByTestId('market-offline').getByRole('button', { name: 'Retry' }).click()
    await card(p, CLOCK.id).waitFor()
  })
})
