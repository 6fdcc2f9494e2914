// The journal in Chromium on the browser mock, on a fixed clock: text typed
// and followed by a day switch within the save delay is saved to the first
// day, keystrokes typed while a save is held stay, images dropped from the desktop, fifteen images picked for a page
// that takes twelve, and the page in both themes.
import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import { markOnboarded, openSession, pngBytes as drawPng, screenshot, type Session } from './browser'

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

const pngBytes = () => drawPng(s.page, 64, 48, '#f59e0b')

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

  it('keeps the keystrokes typed while a save is held on its way, and saves them after it', async () => {
    const p = s.page
    const text = p.locator('textarea[name="journalText"]')
    await p.evaluate(() => {
      const w = window as unknown as { __zelkMockHoldWrites?: Promise<unknown>; release?: () => void }
      w.__zelkMockHoldWrites = new Promise<void>((r) => (w.release = r))
    })
    await text.fill('Hôm nay trời đẹp. Sáng')
    // The delayed save starts and is held: the footer says it is saving.
    await p.locator('.jv-foot').getByText('Saving').first().waitFor()
    await text.press('End')
    await text.pressSequentially(' mai')
    await p.evaluate(() => {
      const w = window as unknown as { __zelkMockHoldWrites?: Promise<unknown>; release?: () => void }
      delete w.__zelkMockHoldWrites
      w.release?.()
    })
    await p.getByText('Saved').first().waitFor()
    expect(await text.inputValue()).toBe('Hôm nay trời đẹp. Sáng mai')
    await p.locator('button[name="prevDay"]').click()
    await p.waitForFunction(() => document.querySelector('[data-testid="journal-date"]')?.textContent?.includes('9'))
    await p.locator('.jv-row[data-date="2026-06-10"]').click()
    await p.waitForFunction(() => (document.querySelector('textarea[name="journalText"]') as HTMLTextAreaElement | null)?.value === 'Hôm nay trời đẹp. Sáng mai')
  })

  it('takes the two images dropped from the desktop and warns about the text file', async () => {
    const p = s.page
    const png = await pngBytes()
    await p.evaluate((b) => {
      const drop = (window as unknown as { __zelkMockDesktopDrop: (f: Record<string, number[] | null>) => void }).__zelkMockDesktopDrop
      drop({ '/home/u/a.png': b, '/home/u/todo.txt': null, '/home/u/b.png': b })
    }, png)
    await p.waitForFunction(() => document.querySelectorAll('[data-testid="journal-image"]').length === 2)
    await p.getByText('Only images can be dropped here — skipped 1 file').first().waitFor()
  })

  it('keeps twelve of fifteen picked images and says why', async () => {
    const p = s.page
    await p.locator('button[name="prevDay"]').click()
    await p.waitForFunction(() => document.querySelector('[data-testid="journal-date"]')?.textContent?.includes('9'))
    const png = Buffer.from(await pngBytes())
    const files = Array.from({ length: 15 }, (_, i) => ({ name: `p${i}.png`, mimeType: 'image/png', buffer: png }))
    await p.locator('input[name="journalImages"]').setInputFiles(files)
    await p.waitForFunction(() => document.querySelectorAll('[data-testid="journal-image"]').length === 12)
    await p.getByText('Up to 12 images per page').first().waitFor()
    await p.locator('.jv-row[data-date="2026-06-10"]').click()
    await p.waitForFunction(() => document.querySelectorAll('[data-testid="journal-image"]').length === 2)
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
