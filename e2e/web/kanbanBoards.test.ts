// The kanban board list with many boards, in Chromium against the native
// commands: only the rows in view are drawn, the last board is reached by
// scrolling, and it opens with its own cards.
import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import { loadFresh, markOnboarded, openSession, seedRows, type Session } from './browser'

let s: Session
type Win = Window & { __zelk_plugin_services?: Map<string, unknown> }
const BOARDS = 300

beforeAll(async () => {
  s = await openSession()
  await markOnboarded(s)
  await loadFresh(s.page, `${s.server.url}/index.html#/kanban`)
  await s.page.waitForFunction(() => (window as Win).__zelk_plugin_services?.get('kanban'), null, { timeout: 90_000 })
  // Boards "Board 0" to "Board 299", each with one column holding one card named after its board, by one statement each.
  const series = `WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?)`
  await seedRows(s, 'com.zelk.kanban', `INSERT INTO kanban_boards (id, name, sort_order) ${series} SELECT 'b' || i, 'Board ' || i, i FROM n`, [BOARDS - 1])
  await seedRows(s, 'com.zelk.kanban', `INSERT INTO kanban_columns (id, board_id, name, sort_order) ${series} SELECT 'c' || i, 'b' || i, 'To do', 0 FROM n`, [BOARDS - 1])
  await seedRows(s, 'com.zelk.kanban', `INSERT INTO kanban_cards (id, column_id, title, sort_order) ${series} SELECT 'k' || i, 'c' || i, 'Card of board ' || i, 0 FROM n`, [BOARDS - 1])
  await loadFresh(s.page, `${s.server.url}/index.html#/kanban`)
  await s.page.locator('.kb-card', { hasText: 'Card of board 0' }).waitFor({ timeout: 60_000 })
}, 240_000)
afterAll(async () => s?.close())

describe('the kanban board list', () => {
  it('draws only the boards in view; the last, scrolled to, opens with its own card', async () => {
    const p = s.page
    const drawn = await p.locator('.kb-boards__row').count()
    expect(drawn).toBeGreaterThan(0)
    expect(drawn).toBeLessThan(BOARDS / 3)
    await p.waitForFunction(() => {
      const list = document.querySelector<HTMLElement>('.kb-boards__list')!
      list.scrollTop = list.scrollHeight
      return !!document.querySelector('.kb-boards__row[data-board="Board 299"]')
    }, null, { polling: 200, timeout: 30_000 })
    await p.locator('.kb-boards__row[data-board="Board 299"] .kb-boards__item').click()
    await p.locator('.kb-card', { hasText: 'Card of board 299' }).waitFor()
    expect(await p.locator('.kb-card').allTextContents()).toHaveLength(1)
    expect(await p.locator('.kb-boards__item--active').textContent()).toContain('Board 299')
  })

  it('raises no page errors', () => expect(s.errors).toEqual([]))
})
