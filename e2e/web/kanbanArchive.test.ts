// The kanban archive in Chromium against the native commands: a column archived and
// restored from "Archived" brings back exactly the cards that went with it,
// while a card archived on its own before stays in the archive.
import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import { addBoard, addCard } from './kanbanSteps'
import { loadFresh, markOnboarded, openSession, type Session } from './browser'

let s: Session

beforeAll(async () => {
  s = await openSession()
  await markOnboarded(s, 'en')
  await loadFresh(s.page, `${s.server.url}/index.html#/kanban`)
  await s.page.locator('[data-testid="kanban-view"]').waitFor({ timeout: 90000 })
})
afterAll(async () => s?.close())

/** The card titles under a column header, top to bottom (cells share the header's grid column). */
const cardsUnder = (name: string) =>
  s.page.evaluate((n) => {
    const head = [...document.querySelectorAll<HTMLElement>('.kb-colhead')].find((h) => h.dataset.column === n)
    if (!head) return []
    const col = getComputedStyle(head).gridColumnStart
    return [...document.querySelectorAll<HTMLElement>('.kb-cell')]
      .filter((c) => getComputedStyle(c).gridColumnStart === col)
      .flatMap((c) => [...c.querySelectorAll('.kb-card__title')].map((e) => e.textContent))
  }, name)

describe('kanban archive', { timeout: 90000 }, () => {
  it('restores an archived column with its own cards only', async () => {
    const p = s.page
    await addBoard(p, 'Launch')
    for (const title of ['stay', 'goes', 'alone']) await addCard(s.page, title)
    await p.locator('[data-testid="kb-new-card"]').press('Escape')
    // Two cards move on to "In progress" by keyboard.
    for (const title of ['goes', 'alone']) {
      await p.locator('.kb-card', { hasText: title }).focus()
      await p.keyboard.press('Alt+ArrowRight')
      await expect.poll(() => cardsUnder('In progress')).toContain(title)
    }
    expect(await cardsUnder('In progress')).toEqual(['goes', 'alone'])

    // "alone" is archived on its own, then the whole column.
    await p.locator('.kb-card', { hasText: 'alone' }).click()
    await p.getByRole('button', { name: 'Archive card' }).click()
    await p.locator('.kb-card', { hasText: 'alone' }).waitFor({ state: 'detached' })
    if (await p.locator('[data-testid="kb-card-title"]').count()) await p.keyboard.press('Escape')
    await p.locator('.kb-colhead[data-column="In progress"]').getByRole('button', { name: 'Column options' }).click()
    await p.getByRole('button', { name: 'Archive column', exact: true }).click()
    await p.locator('.confirm-ok').click()
    await p.locator('.kb-colhead[data-column="In progress"]').waitFor({ state: 'detached' })
    expect(await p.locator('.kb-colhead__name').allTextContents()).toEqual(['To do', 'Done'])

    await p.getByRole('button', { name: 'Archived', exact: true }).click()
    await p.locator('[data-testid="kb-archived-column"]').waitFor()
    // The column counts only the card that went with it; "alone" is listed once its column is back.
    expect(await p.locator('[data-testid="kb-archived-column"] .kb-arch__meta').textContent()).toMatch(/^1 /)
    expect(await p.locator('[data-testid="kb-archived-card"]').count()).toBe(0)
    await p.locator('[data-testid="kb-archived-column"]').getByRole('button', { name: 'Restore' }).click()
    await p.locator('[data-testid="kb-archived-column"]').waitFor({ state: 'detached' })
    await p.locator('[data-testid="kb-archived-card"]', { hasText: 'alone' }).waitFor()
    expect(await p.locator('[data-testid="kb-archived-card"] .kb-arch__meta').textContent()).toContain('In progress')
    await p.keyboard.press('Escape')
    await p.locator('.kb-colhead[data-column="In progress"]').waitFor()
    expect(await cardsUnder('In progress')).toEqual(['goes'])
    expect(await p.locator('.kb-card__title').allTextContents()).toEqual(['stay', 'goes'])
  })

  it('raises no page errors', () => expect(s.errors).toEqual([]))
})
