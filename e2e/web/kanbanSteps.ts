// Steps the kanban browser suites share: a new board and a new card, as a user makes them.
import type { Page } from 'playwright-core'

/** Adds a board from the board list's field; waits for its three columns. */
export async function addBoard(p: Page, name: string): Promise<void> {
  await p.locator('[data-testid="kb-add-board"]').click()
  await p.locator('[data-testid="kb-new-board"]').fill(name)
  await p.locator('[data-testid="kb-new-board"]').press('Enter')
  await p.locator('.kb-colhead').nth(2).waitFor()
}

/** Adds a card to the first column through its quick field (opened when closed). */
export async function addCard(p: Page, title: string): Promise<void> {
  if (!(await p.locator('[data-testid="kb-new-card"]').count())) await p.locator('[data-testid="kb-add-card"]').first().click()
  await p.locator('[data-testid="kb-new-card"]').fill(title)
  await p.locator('[data-testid="kb-new-card"]').press('Enter')
  await p.locator('.kb-card', { hasText: title }).waitFor()
}
