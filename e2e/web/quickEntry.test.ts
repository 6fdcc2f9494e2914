// Quick entry typed back to back, as fast as the keyboard sends it, against
// the native commands: every line of the tasks' quick add, the kanban card
// and label fields and the calendar's quick add is stored whole, in order,
// however slow the save of the line before it.
import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import { loadFresh, markOnboarded, openSession, type Session } from './browser'
import { addBoard } from './kanbanSteps'

let s: Session
const LINES = ['Bulk 01', 'Bulk 02', 'Bulk 03', 'Bulk 04', 'Bulk 05', 'Bulk 06']

beforeAll(async () => {
  s = await openSession()
  await markOnboarded(s, 'en')
})
afterAll(async () => s?.close())

const stored = async (pluginId: string, sql: string) =>
  ((await s.native!.call('db_query', { pluginId, sql, params: [] })) as { title: string }[]).map((r) => r.title).sort()

/** Types every line followed by Enter in one go, without waiting between keys. */
const typeBackToBack = (selector: string) => s.page.locator(selector).pressSequentially(LINES.map((l) => `${l}\n`).join(''))

describe('quick entry typed back to back', () => {
  it('stores every task whole', async () => {
    await loadFresh(s.page, `${s.server.url}/index.html#/tasks`)
    await s.page.locator('[data-testid="tk-quick-add"]').waitFor({ timeout: 90000 })
    await typeBackToBack('[data-testid="tk-quick-add"]')
    await expect.poll(() => s.page.locator('.tk-row').count(), { timeout: 20000 }).toBe(LINES.length)
    expect(await stored('com.zelk.tasks', 'SELECT title FROM tasks')).toEqual(LINES)
    expect(await s.page.locator('[data-testid="tk-quick-add"]').inputValue()).toBe('')
  })

  it('stores every card whole', async () => {
    await loadFresh(s.page, `${s.server.url}/index.html#/kanban`)
    await s.page.locator('[data-testid="kb-add-board"]').waitFor({ timeout: 90000 })
    await addBoard(s.page, 'Sprint')
    await s.page.locator('[data-testid="kb-add-card"]').first().click()
    await typeBackToBack('[data-testid="kb-new-card"]')
    await expect.poll(() => s.page.locator('.kb-card').count(), { timeout: 20000 }).toBe(LINES.length)
    expect(await stored('com.zelk.kanban', 'SELECT title FROM kanban_cards')).toEqual(LINES)
  })

  it("stores every label of a card's label field whole, each on the card", async () => {
    await s.page.locator('.kb-card', { hasText: 'Bulk 01' }).click()
    await s.page.locator('[data-testid="kb-manage-labels"]').click()
    await typeBackToBack('.kb-lp__row:last-child input')
    const onCard = `SELECT l.name AS title FROM kanban_labels l JOIN kanban_card_labels cl ON cl.label_id = l.id AND cl.deleted_at IS NULL
      JOIN kanban_cards c ON c.id = cl.card_id WHERE c.title = 'Bulk 01'`
    await expect.poll(() => stored('com.zelk.kanban', onCard), { timeout: 20000 }).toEqual(LINES)
    await s.page.keyboard.press('Escape')
  })

  it('stores every event whole', async () => {
    await loadFresh(s.page, `${s.server.url}/index.html#/calendar`)
    const field = s.page.locator('.cal__quick-input')
    await field.waitFor({ timeout: 90000 })
    await s.page.waitForFunction(() => !(document.querySelector('.cal__quick-input') as HTMLInputElement | null)?.disabled)
    await typeBackToBack('.cal__quick-input')
    await expect.poll(() => stored('com.zelk.calendar', 'SELECT title FROM calendar_events'), { timeout: 20000 }).toEqual(LINES)
  })
})
