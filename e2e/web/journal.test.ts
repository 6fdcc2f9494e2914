// The journal in Chromium against the native commands, on a fixed clock: text
// typed and followed by a day switch within the save delay is saved to the
// first day, earlier days without today and the next-day arrow off on today,
// the search by a word of a day's text, images dropped from the desktop,
// fifteen images picked for a page that takes twelve, and the page in both
// themes; and on the browser mock (which can hold a write on its way),
// keystrokes typed while a save is held stay.
import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import { markOnboarded, openSession, pngBytes as drawPng, screenshot, type Session, type SessionOptions } from './browser'
import { desktopDrop } from './desktop'

let s: Session

/** A session on the journal of 10 June 2026, noon. */
function onTheJournal(options: SessionOptions = {}) {
  beforeAll(async () => {
    s = await openSession(options)
    await s.page.clock.setFixedTime(new Date(2026, 5, 10, 12, 0))
    await markOnboarded(s)
    await s.page.goto(`${s.server.url}/index.html#/journal`)
    await s.page.reload()
    await s.page.locator('textarea[name="journalText"]').waitFor({ timeout: 60_000 })
  })
  afterAll(async () => s?.close())
}

const pngBytes = () => drawPng(s.page, 64, 48, '#f59e0b')

describe('a save held on its way', () => {
  onTheJournal({ backend: 'mock' })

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
    await p.locator('button[name="nextDay"]').click()
    await p.waitForFunction(() => (document.querySelector('textarea[name="journalText"]') as HTMLTextAreaElement | null)?.value === 'Hôm nay trời đẹp. Sáng mai')
  })

  it('raises no page errors', () => expect(s.errors).toEqual([]))
})

describe('journal', () => {
  onTheJournal()

  it('saves text typed just before switching days to the first day', async () => {
    const p = s.page
    await p.locator('textarea[name="journalText"]').fill('Hôm nay trời đẹp')
    await p.locator('button[name="prevDay"]').click()
    await p.waitForFunction(() => document.querySelector('[data-testid="journal-date"]')?.textContent?.includes('9'))
    expect(await p.locator('textarea[name="journalText"]').inputValue()).toBe('')
    await p.locator('button[name="nextDay"]').click()
    await p.waitForFunction(() => (document.querySelector('textarea[name="journalText"]') as HTMLTextAreaElement | null)?.value === 'Hôm nay trời đẹp')
    await p.locator('[data-testid="journal-streak"]', { hasText: '1-day streak' }).waitFor()
  })

  it("lists every written page, today's among them, and shows the next-day arrow off on today", async () => {
    const p = s.page
    await p.locator('[data-testid="journal-saved"]').waitFor()
    await p.locator('.jv-list .jv-row[data-date="2026-06-10"]').waitFor()
    expect(await p.locator('.jv-list .jv-row').count()).toBe(1)
    const next = p.locator('button[name="nextDay"]')
    expect(await next.isDisabled()).toBe(true)
    expect(Number(await next.evaluate((el) => getComputedStyle(el).opacity))).toBeLessThan(0.6)
    await p.locator('button[name="prevDay"]').click()
    await p.waitForFunction(() => document.querySelector('[data-testid="journal-date"]')?.textContent?.includes('9'))
    await p.locator('textarea[name="journalText"]').fill('Hôm qua')
    await p.locator('[data-testid="journal-saved"]').waitFor()
    await p.locator('button[name="nextDay"]').click()
    await p.locator('.jv-list .jv-row[data-date="2026-06-09"]').waitFor()
    expect(await p.locator('.jv-list .jv-row').count()).toBe(2)
  })

  it('finds a day by a word of its text, and says when no day has it', async () => {
    const p = s.page
    const search = p.locator('input[name="journalSearch"]')
    const list = p.locator('.jv-list')
    // The rows in the list's box: the list keeps rows it no longer shows
    // (moved out of view) to draw again later.
    const shown = () =>
      list.evaluate((el) => {
        const box = el.getBoundingClientRect()
        return [...el.querySelectorAll('.jv-row')]
          .filter((r) => r.getBoundingClientRect().bottom > box.top && r.getBoundingClientRect().top < box.bottom)
          .map((r) => r.getAttribute('data-date'))
      })
    await search.fill('qua')
    await p.getByText('1 result', { exact: true }).waitFor()
    await expect.poll(shown).toEqual(['2026-06-09'])
    await search.fill('Minh')
    await p.getByText('Nothing found').waitFor()
    await search.fill('')
    await list.locator('.jv-row[data-date="2026-06-09"]').waitFor()
  })

  it('takes the two images dropped from the desktop and warns about the text file', async () => {
    const p = s.page
    const png = await pngBytes()
    await desktopDrop(s, { '/home/u/a.png': png, '/home/u/todo.txt': null, '/home/u/b.png': png })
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
    await p.locator('button[name="nextDay"]').click()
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
