// The journal in Chromium on the browser mock, on a fixed clock: text typed
// and followed by a day switch within the save delay is saved to the first
// day, and the page in both themes.
import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import { markOnboarded, openSession, screenshot, type Session } from './browser'

let s: Session

beforeAll(async () => {
  s = await openSession()
  await s.page.clock.setFixedTime(new Date(2026, 5, 10, 12, 0))
  await markOnboarded(s)
  await s.page.goto(`${s.server.url}/index.html#/journal`)
  await s.page.reload()
  await s.page.locator('textarea[name="journalText"]').waitFor({ timeout: 60_000 })
})
afterAll(async () => s?.close())

describe('journal', () => {
  it('saves text typed just before switching days to the first day', async () => {
    const p = s.page
    await p.locator('textarea[name="journalText"]').fill('Hôm nay trời đẹp')
    await p.locator('button[name="prevDay"]').click()
    await p.waitForFunction(() => document.querySelector('[data-testid="journal-date"]')?.textContent?.includes('9'))
    expect(await p.locator('textarea[name="journalText"]').inputValue()).toBe('')
    await p.locator('.jv-row[data-date="2026-06-10"]').waitFor()
    await p.locator('.jv-row[data-date="2026-06-10"]').click()
    await p.waitForFunction(() => (document.querySelector('textarea[name="journalText"]') as HTMLTextAreaElement | null)?.value === 'Hôm nay trời đẹp')
    await p.locator('[data-testid="journal-streak"]', { hasText: '1-day streak' }).waitFor()
  })

  it('looks right in both themes', async () => {
    const p = s.page
    await p.locator('.jv-mood__btn').first().click()
    await screenshot(p, 'web-journal-light')
    await p.evaluate(() => document.documentElement.classList.add('dark'))
    await screenshot(p, 'web-journal-dark')
  })

  it('raises no page errors', () => expect(s.errors).toEqual([]))
})
