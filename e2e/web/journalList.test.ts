// The journal's day list with a long history, in Chromium against the native commands:
// only the rows in view are drawn, older days are read as the list scrolls,
// and the keyboard still reaches every day.
import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import { loadFresh, markOnboarded, openSession, seedRows, type Session } from './browser'

let s: Session
type Win = Window & { __zelk_plugin_services?: Map<string, unknown> }
const DAYS = 300
/** The height of a row of the day list, in CSS pixels. */
const ROW_HEIGHT = 48

beforeAll(async () => {
  s = await openSession()
  await s.page.clock.setFixedTime(new Date(2026, 5, 10, 12, 0))
  await markOnboarded(s)
  await loadFresh(s.page, `${s.server.url}/index.html#/journal`)
  await s.page.waitForFunction(() => (window as Win).__zelk_plugin_services?.get('journal'), null, { timeout: 90_000 })
  // The days before 10 June, written by one statement through the program's
  // own command (three hundred saves one by one took minutes on a loaded machine).
  await seedRows(
    s,
    'com.zelk.journal',
    `INSERT INTO journal_entries (id, date, content, word_count)
     WITH RECURSIVE d(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM d WHERE i < ?)
     SELECT 'day-' || i, date('2026-06-09', '-' || i || ' days'), '<p>Trang ' || (i + 1) || '</p>', 2 FROM d`,
    [DAYS - 1],
  )
  await loadFresh(s.page, `${s.server.url}/index.html#/journal`)
  await s.page.locator('.jv-row[data-date="2026-06-09"]').waitFor({ timeout: 60_000 })
}, 240_000)
afterAll(async () => s?.close())

describe('the journal day list', () => {
  it('reads the older days as the list scrolls to the end of those read', async () => {
    const p = s.page
    const height = () => p.evaluate(() => document.querySelector<HTMLElement>('.jv-list')!.scrollHeight)
    // The first read holds a page of the days, not all of them.
    expect(await height()).toBeLessThan(DAYS * ROW_HEIGHT)
    // Scrolled to the end again and again, the list reaches the oldest day, 14 August 2025.
    await p.waitForFunction(() => {
      const list = document.querySelector<HTMLElement>('.jv-list')!
      list.scrollTop = list.scrollHeight
      return !!document.querySelector('.jv-row[data-date="2025-08-14"]')
    }, null, { polling: 200, timeout: 30_000 })
    expect(await height()).toBe(DAYS * ROW_HEIGHT)
    await p.evaluate(() => (document.querySelector<HTMLElement>('.jv-list')!.scrollTop = 0))
    await p.locator('.jv-row[data-date="2026-06-09"]').waitFor()
  })

  it('draws only the rows in view, and End then Enter opens the oldest day', async () => {
    const p = s.page
    const drawn = await p.locator('.jv-list .jv-row').count()
    expect(drawn).toBeGreaterThan(0)
    expect(drawn).toBeLessThan(DAYS / 3)
    expect(await p.getByRole('button', { name: 'Show more' }).count()).toBe(0)

    await p.locator('.jv-row[data-date="2026-06-09"]').focus()
    await p.keyboard.press('ArrowDown')
    await p.waitForFunction(() => (document.activeElement as HTMLElement | null)?.dataset.date === '2026-06-08')
    await p.keyboard.press('End')
    // The 300th page back from 9 June 2026 is 14 August 2025.
    await p.waitForFunction(() => (document.activeElement as HTMLElement | null)?.dataset.date === '2025-08-14')
    await p.keyboard.press('Enter')
    await p.waitForFunction(() => (document.querySelector('textarea[name="journalText"]') as HTMLTextAreaElement | null)?.value.includes('Trang 300'))
    await p.keyboard.press('Home')
    await p.waitForFunction(() => (document.activeElement as HTMLElement | null)?.dataset.date === '2026-06-09')
  })

  it('raises no page errors', () => expect(s.errors).toEqual([]))
})
