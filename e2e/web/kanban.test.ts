// The kanban board in Chromium against the native commands: a new board's columns,
// a press that opens a card, a mouse drag across columns that survives a
// reload, keyboard moves announced, due rows refusing drops, collapsed rows
// kept, and the card limit marked only while the warning is on.
import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import { addBoard, addCard } from './kanbanSteps'
import { loadFresh, markOnboarded, openSession, screenshot, type Session } from './browser'

let s: Session

beforeAll(async () => {
  s = await openSession()
  await markOnboarded(s, 'vi')
  await loadFresh(s.page, `${s.server.url}/index.html#/kanban`)
  await s.page.locator('[data-testid="kanban-view"]').waitFor({ timeout: 90000 })
})
afterAll(async () => s?.close())

const columnNames = () => s.page.locator('.kb-colhead__name').allTextContents()
const cardsIn = (column: number) =>
  s.page.evaluate((i) => {
    const cells = [...document.querySelectorAll('.kb-cell')].filter((c) => c.getAttribute('data-cell')?.endsWith('|'))
    return [...(cells[i]?.querySelectorAll('.kb-card__title') ?? [])].map((e) => e.textContent)
  }, column)

describe('kanban view', { timeout: 90000 }, () => {
  it('creates a board with its three columns in the interface language', async () => {
    const p = s.page
    await p.locator('.kb-main .ui-empty').waitFor()
    await addBoard(p, 'Dự án A')
    expect(await columnNames()).toEqual(['Cần làm', 'Đang làm', 'Hoàn thành'])
  })

  it('opens a card on a press without a 6 px move', async () => {
    const p = s.page
    for (const title of ['một', 'hai', 'ba']) await addCard(s.page, title)
    await p.locator('[data-testid="kb-new-card"]').press('Escape')
    const box = (await p.locator('.kb-card', { hasText: 'một' }).boundingBox())!
    await p.mouse.move(box.x + 20, box.y + 10)
    await p.mouse.down()
    await p.mouse.move(box.x + 24, box.y + 13)
    await p.mouse.up()
    await p.locator('[data-testid="kb-card-title"]').waitFor()
    expect(await p.locator('[data-testid="kb-card-title"]').inputValue()).toBe('một')
    await screenshot(p, 'kanban-card-light')
    await p.keyboard.press('Escape')
    await p.locator('[data-testid="kb-card-title"]').waitFor({ state: 'detached' })
    expect(await cardsIn(0)).toEqual(['một', 'hai', 'ba'])
  })

  it('keeps a card dragged to another column after a reload', async () => {
    const p = s.page
    const from = (await p.locator('.kb-card', { hasText: 'hai' }).boundingBox())!
    const to = (await p.locator('.kb-cell').nth(1).boundingBox())!
    await p.mouse.move(from.x + 20, from.y + 10)
    await p.mouse.down()
    for (let i = 1; i <= 8; i++) await p.mouse.move(from.x + 20 + ((to.x + 40 - from.x - 20) * i) / 8, from.y + 10 + ((to.y + 20 - from.y - 10) * i) / 8)
    await p.locator('.kb-cell--target').waitFor()
    await p.mouse.up()
    await p.waitForFunction(() => document.querySelectorAll('.kb-cell')[1]?.textContent?.includes('hai'))
    expect(await p.locator('[data-testid="kb-card-title"]').count()).toBe(0)
    await p.reload()
    await p.locator('.kb-card').first().waitFor()
    expect(await cardsIn(0)).toEqual(['một', 'ba'])
    expect(await cardsIn(1)).toEqual(['hai'])
  })

  it('moves a card with Alt+→ and announces it', async () => {
    const p = s.page
    await p.locator('.kb-card', { hasText: 'ba' }).focus()
    await p.keyboard.press('Alt+ArrowRight')
    await p.waitForFunction(() => document.querySelector('[data-testid="kb-announce"]')?.textContent?.includes('ba'))
    expect(await p.locator('[data-testid="kb-announce"]').textContent()).toBe('Đã chuyển “ba” sang Đang làm, vị trí 2/2')
    expect(await p.evaluate(() => document.activeElement?.textContent)).toContain('ba')
    expect(await cardsIn(1)).toEqual(['hai', 'ba'])
  })

  it('marks 4/3 over the limit only while the warning is on, and never stops a card', async () => {
    const p = s.page
    await p.locator('.kb-colhead').nth(0).getByRole('button').click()
    await p.locator('[data-testid="kb-col-limit"]').fill('3')
    await p.locator('[data-testid="kb-col-limit"]').dispatchEvent('change')
    await p.locator('[data-testid="kb-col-name"]').press('Enter')
    for (const title of ['bốn', 'năm', 'sáu']) await addCard(s.page, title)
    await p.locator('[data-testid="kb-new-card"]').press('Escape')
    const count = p.locator('[data-testid="kb-col-count"]').first()
    expect(await count.textContent()).toBe('4/3')
    expect(await count.getAttribute('class')).toContain('kb-colhead__count--over')
    await screenshot(p, 'kanban-light')
    await p.evaluate(() => document.documentElement.classList.add('dark'))
    await screenshot(p, 'kanban-dark')
    await p.evaluate(() => document.documentElement.classList.remove('dark'))
    await p.evaluate(() => localStorage.setItem('plugin.com.zelk.kanban.warnWipExceeded', 'false'))
    await p.locator('.sidebar [data-id="com.zelk.tasks:tasks"]').click()
    await p.locator('.sidebar [data-id="com.zelk.kanban:kanban"]').click()
    await p.waitForFunction(() => !document.querySelector('.kb-colhead__count--over'))
    expect(await count.textContent()).toBe('4/3')
  })

  it('refuses a drop into another due row with a notice, and a keyboard row move with an announcement', async () => {
    const p = s.page
    await p.locator('.kb-card', { hasText: 'một' }).click()
    const today = await p.evaluate(() => {
      const d = new Date()
      return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`
    })
    await p.locator('.ui-dialog input[type="date"]').fill(today)
    await p.locator('.ui-dialog input[type="date"]').dispatchEvent('change')
    await p.keyboard.press('Escape')
    await p.locator('[data-testid="kb-swimlane"]').selectOption('due')
    await p.locator('[data-cell$="|d:today"] .kb-card').waitFor()
    const from = (await p.locator('.kb-card', { hasText: 'một' }).boundingBox())!
    const to = (await p.locator('[data-cell$="|d:none"]').first().boundingBox())!
    await p.mouse.move(from.x + 20, from.y + 10)
    await p.mouse.down()
    for (let i = 1; i <= 8; i++) await p.mouse.move(from.x + 20 + ((to.x + 30 - from.x - 20) * i) / 8, from.y + 10 + ((to.y + 30 - from.y - 10) * i) / 8)
    await p.locator('.kb-cell--blocked').waitFor()
    await p.mouse.up()
    await p.locator('.toast', { hasText: 'Hàng theo hạn chót' }).waitFor()
    expect(await p.locator('[data-cell$="|d:today"] .kb-card__title').allTextContents()).toEqual(['một'])
    await p.locator('.kb-card', { hasText: 'một' }).focus()
    await p.evaluate(() => ((document.querySelector('[data-testid="kb-announce"]') as HTMLElement).textContent = ''))
    await p.keyboard.press('Shift+Alt+ArrowDown')
    await p.waitForFunction(() => document.querySelector('[data-testid="kb-announce"]')?.textContent?.startsWith('Hàng theo hạn chót'))
    expect(await p.locator('[data-cell$="|d:today"] .kb-card__title').allTextContents()).toEqual(['một'])
  })

  it('keeps collapsed rows after a reload', async () => {
    const p = s.page
    await p.locator('[data-testid="kb-swimlane"]').selectOption('priority')
    const toggle = p.locator('.kb-lanehead__toggle[data-lane="p:none"]')
    await toggle.click()
    expect(await toggle.getAttribute('aria-expanded')).toBe('false')
    await p.reload()
    await p.locator('.kb-lanehead__toggle[data-lane="p:none"]').waitFor()
    expect(await p.locator('.kb-lanehead__toggle[data-lane="p:none"]').getAttribute('aria-expanded')).toBe('false')
    expect(await p.locator('.kb-lanehead__toggle[data-lane="p:high"]').getAttribute('aria-expanded')).toBe('true')
  })

  it("names the column menu's colour swatches by their colour, and a picked one is pressed", async () => {
    const p = s.page
    await p.locator('.kb-colhead').nth(1).getByRole('button').click()
    const swatches = p.locator('.kb-colmenu').getByRole('group', { name: 'Màu' }).getByRole('button')
    expect(await swatches.evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')))).toEqual(['Xám', 'Vàng', 'Xanh lá', 'Xanh dương', 'Tím', 'Hồng', 'Đỏ'])
    await p.locator('.kb-colmenu').getByRole('button', { name: 'Xanh lá' }).click()
    await p.waitForFunction(() => document.querySelector('.kb-colmenu [aria-label="Xanh lá"]')?.getAttribute('aria-pressed') === 'true')
    await p.locator('[data-testid="kb-col-name"]').press('Enter')
  })

  it('raises no page errors', () => expect(s.errors).toEqual([]))
})
