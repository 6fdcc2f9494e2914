// The kanban's card of the Today page against the native commands: a row
// opens that card on its board, as a link to the card does.
import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import { addBoard, addCard } from './kanbanSteps'
import { loadFresh, markOnboarded, openSession, type Session } from './browser'

let s: Session
const todayKey = () => {
  const d = new Date()
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`
}

beforeAll(async () => {
  s = await openSession()
  await markOnboarded(s, 'en')
  await loadFresh(s.page, `${s.server.url}/index.html#/kanban`)
  await s.page.locator('[data-testid="kanban-view"]').waitFor({ timeout: 90000 })
  await addBoard(s.page, 'Launch')
  await addCard(s.page, 'Flyer')
  await addCard(s.page, 'Poster')
  await s.page.locator('.kb-card', { hasText: 'Poster' }).click()
  await s.page.locator('.kb-dlg input[type="date"]').fill(todayKey())
  await s.page.locator('.kb-dlg input[type="date"]').dispatchEvent('change')
  await s.page.keyboard.press('Escape')
  await s.page.locator('.kb-card', { hasText: 'Poster' }).locator('.kb-due, [class*="due"]').first().waitFor()
})
afterAll(async () => s?.close())

describe("the Today page's kanban card", { timeout: 120000 }, () => {
  it('opens the due card on its board', async () => {
    const p = s.page
    await loadFresh(p, `${s.server.url}/index.html#/today`)
    const row = p.locator('.today__row', { hasText: 'Poster' })
    await row.waitFor({ timeout: 60000 })
    await row.click()
    await p.locator('[data-testid="kb-card-title"]').waitFor({ timeout: 30000 })
    expect(await p.locator('[data-testid="kb-card-title"]').inputValue()).toBe('Poster')
    expect(p.url()).toContain('#/kanban')
  })
})
