// The checklists of a task and of a card in Chromium, typed as a fast typist
// does: three lines with Enter in one go become three items in order, the
// field is empty after them, and the items are there after a reload.
import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import { addBoard, addCard } from './kanbanSteps'
import { loadFresh, markOnboarded, openSession, type Session } from './browser'

let s: Session

beforeAll(async () => {
  s = await openSession()
  await markOnboarded(s, 'vi')
  s.page.setDefaultTimeout(10000)
  await loadFresh(s.page, `${s.server.url}/index.html#/tasks`)
  await s.page.locator('[data-testid="tasks-view"] [data-testid="tk-quick-add"]').waitFor({ timeout: 90000 })
})
afterAll(async () => s?.close())

const items = () => s.page.locator('.ui-cl__text').evaluateAll((els) => els.map((e) => (e as HTMLInputElement).value))
const itemCount = (n: number) => s.page.waitForFunction((want) => document.querySelectorAll('.ui-cl__text').length === want, n)
const typed = ['Số 1', 'Số 2', 'Số 3']

describe('checklists under fast typing', { timeout: 90000 }, () => {
  it("a task's checklist keeps each typed line as its own item", async () => {
    const p = s.page
    await p.locator('[data-testid="tk-quick-add"]').fill('Đi chợ')
    await p.locator('[data-testid="tk-quick-add"]').press('Enter')
    await p.locator('[data-testid="tk-detail"]').waitFor()
    await p.getByRole('textbox', { name: 'Thêm mục vào danh sách kiểm' }).click()
    await p.keyboard.type(typed.map((x) => `${x}\n`).join(''))
    await itemCount(3)
    expect(await items()).toEqual(typed)
    expect(await p.locator('[data-testid="checklist-add"]').inputValue()).toBe('')
    await p.getByRole('checkbox', { name: 'Đánh dấu “Số 2” là xong hoặc chưa xong' }).check()
    await p.locator('.ui-cl__count', { hasText: 'Xong 1/3' }).waitFor()

    await p.reload()
    await p.locator('.tk-row', { hasText: 'Đi chợ' }).click()
    await itemCount(3)
    expect(await items()).toEqual(typed)
  })

  it("a card's checklist keeps each typed line as its own item", async () => {
    const p = s.page
    await p.goto(`${s.server.url}/index.html#/kanban`)
    await p.locator('.kb-main .ui-empty').waitFor()
    await addBoard(p, 'Nhà')
    await addCard(p, 'Sửa bếp')
    await p.locator('[data-testid="kb-new-card"]').press('Escape')
    await p.locator('.kb-card', { hasText: 'Sửa bếp' }).click()
    await p.locator('[data-testid="kb-card-title"]').waitFor()
    await p.getByRole('textbox', { name: 'Thêm mục vào danh sách kiểm' }).click()
    await p.keyboard.type(typed.map((x) => `${x}\n`).join(''))
    await itemCount(3)
    expect(await items()).toEqual(typed)
    expect(await p.locator('[data-testid="checklist-add"]').inputValue()).toBe('')
    await p.keyboard.press('Escape')
    await p.locator('[data-testid="kb-card-title"]').waitFor({ state: 'detached' })

    await p.reload()
    await p.locator('.kb-card', { hasText: 'Sửa bếp' }).click()
    await itemCount(3)
    expect(await items()).toEqual(typed)
  })

  it('raises no page errors', () => expect(s.errors).toEqual([]))
})
