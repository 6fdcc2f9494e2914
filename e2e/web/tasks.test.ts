// The tasks feature in Chromium against the native commands: quick add with its
// preview, an unknown project word kept in the title, undo after clearing a
// due date, a manual reorder that survives a reload, and a long list scrolled
// to its end and back.
import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import { loadFresh, markOnboarded, openSession, screenshot, type Session } from './browser'

let s: Session
const tomorrow = () => {
  const d = new Date()
  d.setDate(d.getDate() + 1)
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`
}

beforeAll(async () => {
  s = await openSession()
  await markOnboarded(s, 'vi')
  await loadFresh(s.page, `${s.server.url}/index.html#/tasks`)
  await s.page.locator('[data-testid="tasks-view"] [data-testid="tk-quick-add"]').waitFor({ timeout: 90000 })
})
afterAll(async () => s?.close())

const quick = () => s.page.locator('[data-testid="tk-quick-add"]')
const rowTitles = () => s.page.locator('.tk-row .tk-row__title').allTextContents()

describe('tasks view', () => {
  it('shows the empty list first', async () => {
    await s.page.locator('.tk-list .ui-empty').waitFor()
    await screenshot(s.page, 'tasks-empty')
  })

  it('previews a quick entry and creates the task with date, time, priority and project', async () => {
    const p = s.page
    await p.locator('[data-testid="tk-new-project"]').click()
    await p.locator('.tk-side__form input').fill('Công ty')
    await p.locator('.tk-side__form input').press('Enter')
    await p.locator('.tk-side__project[data-project="Công ty"]').waitFor()
    await p.locator('[data-filter="all"]').click()
    await quick().fill('mai 3h chiều #Công_ty !cao nộp báo cáo')
    const preview = p.locator('[data-testid="tk-preview"]')
    await preview.locator('[data-chip="project"]').waitFor()
    expect(await preview.locator('[data-chip="date"]').textContent()).toContain('15:00')
    expect(await preview.locator('[data-chip="priority"]').textContent()).toBe('Cao')
    expect(await preview.locator('[data-chip="project"]').textContent()).toBe('Công ty')
    await quick().press('Enter')
    await p.locator('.tk-row', { hasText: 'nộp báo cáo' }).waitFor()
    await p.locator('[data-testid="tk-detail"]').waitFor()
    expect(await p.locator('[data-testid="tk-title"]').inputValue()).toBe('nộp báo cáo')
    expect(await p.locator('[data-testid="tk-due-date"]').inputValue()).toBe(tomorrow())
    expect(await p.locator('[data-testid="tk-due-time"]').inputValue()).toBe('15:00')
    expect(await quick().inputValue()).toBe('')
    await screenshot(s.page, 'tasks-light')
    await p.evaluate(() => document.documentElement.classList.add('dark'))
    await screenshot(s.page, 'tasks-dark')
    await p.evaluate(() => document.documentElement.classList.remove('dark'))
  })

  it('keeps an unknown project word in the title', async () => {
    const p = s.page
    await quick().fill('mai #NoSuchProject viết')
    await p.locator('[data-chip="unmatched"]').waitFor()
    expect(await p.locator('[data-chip="unmatched"]').textContent()).toContain('#NoSuchProject')
    await quick().press('Enter')
    await p.locator('.tk-row', { hasText: '#NoSuchProject viết' }).waitFor()
  })

  it('brings back the time and reminder with undo after the due date was cleared', async () => {
    const p = s.page
    // the list may still be settling after the last quick add, so a click can
    // land on the row that just moved under it: click until the detail shows it
    await expect.poll(async () => {
      await p.locator('.tk-row', { hasText: 'nộp báo cáo' }).click()
      return p.locator('[data-testid="tk-title"]').inputValue()
    }).toBe('nộp báo cáo')
    await p.locator('[data-testid="tk-reminder"]').selectOption('15')
    await p.locator('[data-testid="tk-due-date"]').fill('')
    await p.locator('[data-testid="tk-due-date"]').dispatchEvent('change')
    await p.waitForFunction(() => (document.querySelector('[data-testid="tk-due-time"]') as HTMLInputElement | null)?.disabled === true)
    const undo = p.locator('.toast, .notif, [class*="toast"]').getByRole('button', { name: 'Hoàn tác' })
    await undo.first().click()
    await p.waitForFunction(() => (document.querySelector('[data-testid="tk-due-time"]') as HTMLInputElement | null)?.value === '15:00')
    expect(await p.locator('[data-testid="tk-due-date"]').inputValue()).toBe(tomorrow())
    expect(await p.locator('[data-testid="tk-reminder"]').inputValue()).toBe('15')
  })

  it('keeps a keyboard reorder after a reload', async () => {
    const p = s.page
    await quick().fill('thứ ba')
    await quick().press('Enter')
    await p.locator('.tk-row', { hasText: 'thứ ba' }).waitFor()
    const before = await rowTitles()
    const last = p.locator('.tk-row').nth(before.length - 1)
    const lastTitle = before[before.length - 1]!
    await last.focus()
    await last.press('Alt+ArrowUp')
    await p.waitForFunction((title) => [...document.querySelectorAll('.tk-row .tk-row__title')].at(-2)?.textContent === title, lastTitle)
    const after = await rowTitles()
    await p.reload()
    await p.locator('.tk-row').first().waitFor()
    await p.waitForFunction((n) => document.querySelectorAll('.tk-row').length === n, after.length)
    expect(await rowTitles()).toEqual(after)
  })

  it('scrolls a list longer than the rows it reads at once to its last task and back to its first', async () => {
    const p = s.page
    // more than the store holds at once: the first rows are dropped on the way down and read again on the way up
    const made = 420
    await p.evaluate(async (n) => {
      type Svc = { createTask(t: { title: string }): Promise<unknown> }
      const svc = (window as Window & { __zelk_plugin_services?: Map<string, unknown> }).__zelk_plugin_services!.get('tasks') as Svc
      for (let i = 0; i < n; i++) await svc.createTask({ title: `hàng loạt ${String(i).padStart(3, '0')}` })
    }, made)
    await p.reload()
    await p.locator('.tk-row').first().waitFor()
    const first = (await rowTitles())[0]!
    const total = await p.locator('.tk-list__count').textContent()
    expect(Number(total!.match(/\d+/)![0])).toBeGreaterThanOrEqual(made)
    const last = p.locator('.tk-row', { hasText: `hàng loạt ${String(made - 1).padStart(3, '0')}` })
    // to the end, as a person scrolls: the rows after the first read come as the end nears
    await expect
      .poll(async () => {
        await p.locator('.tk-list__rows').evaluate((el) => el.scrollTo(0, el.scrollHeight))
        return last.count()
      })
      .toBe(1)
    await expect
      .poll(async () => {
        await p.locator('.tk-list__rows').evaluate((el) => el.scrollTo(0, 0))
        return (await rowTitles())[0]
      })
      .toBe(first)
  })

  it('raises no page errors', () => expect(s.errors).toEqual([]))
})
