// Every context menu of the program in Chromium: an item chosen by the
// pointer (right click, then a click) and by the keyboard (Shift+F10, arrows,
// Enter) does what it says — the board's card menu, the notes list's note
// menu and the notebook list's menu.
import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import type { Locator } from 'playwright-core'
import { addBoard, addCard } from './kanbanSteps'
import { loadFresh, markOnboarded, openSession, type Session } from './browser'

let s: Session

beforeAll(async () => {
  s = await openSession()
  await markOnboarded(s)
  s.page.setDefaultTimeout(10000)
  await loadFresh(s.page, `${s.server.url}/index.html#/kanban`)
  await s.page.locator('[data-testid="kanban-view"]').waitFor({ timeout: 90000 })
})
afterAll(async () => s?.close())

/** Opens the menu of a row with a right click and clicks the item named so. */
async function byPointer(row: Locator, item: string): Promise<void> {
  await row.click({ button: 'right' })
  await s.page.getByRole('menuitem', { name: item, exact: true }).click()
  await s.page.locator('[role="menu"]').waitFor({ state: 'detached' })
}

/** Focuses a row, opens its menu with Shift+F10, presses these keys and Enter. */
async function byKeyboard(row: Locator, keys: string[]): Promise<void> {
  await row.focus()
  await s.page.keyboard.press('Shift+F10')
  await s.page.waitForFunction(() => document.activeElement?.getAttribute('role') === 'menuitem')
  for (const k of keys) await s.page.keyboard.press(k)
  await s.page.keyboard.press('Enter')
  await s.page.locator('[role="menu"]').waitFor({ state: 'detached' })
}

const card = (title: string) => s.page.locator('.kb-card', { hasText: title })
const cardTitles = () => s.page.locator('.kb-card__title').allTextContents()

describe('context menus', { timeout: 90000 }, () => {
  it("the board's card menu opens, archives and deletes a card", async () => {
    const p = s.page
    await p.locator('.kb-main .ui-empty').waitFor()
    await addBoard(p, 'Dự án')
    for (const title of ['Một', 'Hai', 'Ba', 'Bốn']) await addCard(p, title)
    await p.locator('[data-testid="kb-new-card"]').press('Escape')

    await byPointer(card('Một'), 'Open card')
    await p.locator('[data-testid="kb-card-title"]').waitFor()
    expect(await p.locator('[data-testid="kb-card-title"]').inputValue()).toBe('Một')
    await p.keyboard.press('Escape')
    await p.locator('[data-testid="kb-card-title"]').waitFor({ state: 'detached' })

    await byKeyboard(card('Một'), [])
    await p.locator('[data-testid="kb-card-title"]').waitFor()
    expect(await p.locator('[data-testid="kb-card-title"]').inputValue()).toBe('Một')
    await p.keyboard.press('Escape')
    await p.locator('[data-testid="kb-card-title"]').waitFor({ state: 'detached' })

    await byPointer(card('Hai'), 'Archive card')
    await byKeyboard(card('Ba'), ['ArrowDown'])
    await p.waitForFunction(() => document.querySelectorAll('.kb-card').length === 2)
    expect(await cardTitles()).toEqual(['Một', 'Bốn'])

    await byPointer(card('Bốn'), 'Delete card')
    await p.locator('.ui-dialog .confirm-ok').click()
    await p.waitForFunction(() => document.querySelectorAll('.kb-card').length === 1)
    await byKeyboard(card('Một'), ['End'])
    await p.locator('.ui-dialog .confirm-ok').click()
    await p.waitForFunction(() => document.querySelectorAll('.kb-card').length === 0)

    await p.reload()
    await p.locator('.kb-colhead').nth(2).waitFor()
    expect(await p.locator('.kb-card').count()).toBe(0)
    await p.getByRole('button', { name: 'Archived' }).first().click()
    // The archived cards are read from the database once the list opens.
    await expect.poll(async () => (await p.locator('[data-testid="kb-archived-card"] .kb-arch__name').allTextContents()).sort()).toEqual(['Ba', 'Hai'])
  })

  it("the notes list's menu pins, colours and trashes a note", async () => {
    const p = s.page
    await p.goto(`${s.server.url}/index.html#/notes`)
    await p.locator('[data-testid="notes-view"] .nl').waitFor()
    for (const title of ['Ghi chú A', 'Ghi chú B']) {
      await p.locator('[data-testid="note-new"]').click()
      await p.locator('[data-testid="note-title"]').fill(title)
      await p.locator('.note-row', { hasText: title }).waitFor()
    }
    const row = (title: string) => p.locator('.note-row', { hasText: title })
    const count = (n: string) => p.waitForFunction((want) => document.querySelector('[data-testid="notes-count"]')?.textContent === want, n)

    await byPointer(row('Ghi chú A'), 'Pin to top')
    await row('Ghi chú A').locator('.note-row__pin').waitFor()
    await byKeyboard(row('Ghi chú A'), [])
    await row('Ghi chú A').locator('.note-row__pin').waitFor({ state: 'detached' })

    await byKeyboard(row('Ghi chú B'), ['ArrowDown'])
    await p.locator('.ncp .ncp__swatch').first().click()
    await p.waitForFunction(() => {
      const el = [...document.querySelectorAll<HTMLElement>('.note-row')].find((r) => r.textContent?.includes('Ghi chú B'))
      return el !== undefined && el.style.borderLeftColor !== 'transparent' && el.style.borderLeftColor !== ''
    })

    await byKeyboard(row('Ghi chú B'), ['End'])
    await p.locator('.ui-dialog .confirm-ok').click()
    await count('1')
    await byPointer(row('Ghi chú A'), 'Delete note')
    await p.locator('.ui-dialog .confirm-ok').click()
    await count('0')
  })

  it("the notebook list's menu adds a note, renames and deletes a notebook", async () => {
    const p = s.page
    await p.locator('[data-testid="nb-new"]').click()
    await p.locator('.nb-field').fill('Việc nhà')
    await p.locator('.nb-field').press('Enter')
    const nb = (name: string) => p.locator('.nb-row', { hasText: name }).locator('.nb-row__main')
    await nb('Việc nhà').waitFor()

    await byPointer(nb('Việc nhà'), 'New note')
    await p.waitForFunction(() => [...document.querySelectorAll('.nb-row')].some((r) => r.textContent?.includes('Việc nhà') && r.querySelector('.nb-count')?.textContent === '1'))

    await byKeyboard(nb('Việc nhà'), ['ArrowDown', 'ArrowDown'])
    await p.locator('.nb-field--row').fill('Việc cơ quan')
    await p.locator('.nb-field--row').press('Enter')
    await nb('Việc cơ quan').waitFor()

    await byKeyboard(nb('Việc cơ quan'), ['End'])
    await p.locator('.ui-dialog .confirm-ok').click()
    await nb('Việc cơ quan').waitFor({ state: 'detached' })
  })

  it('raises no page errors', () => expect(s.errors).toEqual([]))
})
