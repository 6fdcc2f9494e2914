// The journal across midnight, in Chromium against the native commands with the page's
// clock under the test's control: an empty today moves on to the new day, a
// written one stays on its day and can still be written.
import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import { loadFresh, markOnboarded, openSession, type Session } from './browser'

let s: Session
const dateShown = () => s.page.locator('[data-testid="journal-date"]').textContent()

beforeAll(async () => {
  s = await openSession()
  // Installed before the first page loads, so every timer of the page is the test's from the start.
  await s.page.clock.install({ time: new Date(2026, 5, 10, 23, 50) })
  await markOnboarded(s)
  // The clock jumps only once every built-in is set up: a jump during their set-up
  // would fire its time-outs and fail them.
  const settled = s.page.waitForEvent('console', { predicate: (m) => m.text().includes('[PluginLoader] startup:'), timeout: 90_000 })
  await loadFresh(s.page, `${s.server.url}/index.html#/journal`)
  await settled
  await s.page.locator('textarea[name="journalText"]').waitFor({ timeout: 60_000 })
  await s.page.waitForFunction(() => document.querySelector('[data-testid="journal-date"]')?.textContent?.includes('10'))
})
afterAll(async () => s?.close())

describe('the journal at midnight', () => {
  it('moves an empty today to the new day', async () => {
    await s.page.clock.fastForward('15:00')
    await s.page.waitForFunction(() => document.querySelector('[data-testid="journal-date"]')?.textContent?.includes('11'))
    expect(await dateShown()).toContain('June 11, 2026')
  })

  it('keeps a written today on its day at the next midnight, still writable', async () => {
    const text = s.page.locator('textarea[name="journalText"]')
    await text.fill('Trước nửa đêm')
    await s.page.clock.runFor(2000)
    await s.page.locator('[data-testid="journal-saved"]').waitFor()
    await s.page.clock.fastForward('24:00:00')
    await text.fill('Trước nửa đêm, thêm một dòng')
    await s.page.clock.runFor(2000)
    await s.page.locator('[data-testid="journal-saved"]').waitFor()
    expect(await dateShown()).toContain('June 11, 2026')
    expect(await text.inputValue()).toBe('Trước nửa đêm, thêm một dòng')
  })

  // Hours passing start the plugin update check, whose request to the outside
  // the session refuses; that refusal is the browser's one expected message.
  it('raises no page errors', () => expect(s.errors.filter((e) => e !== 'Failed to load resource: net::ERR_FAILED')).toEqual([]))
})
