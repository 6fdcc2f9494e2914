// The plugin activity log in Chromium: on the browser mock (whose clock the
// page sets, which the native log does not follow), entries written ten days
// ago and today, and "7 days" clearing only the old ones; on the native
// commands, what a feature did is listed, filtered by plugin and kept by
// "30 days".
import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import { loadFresh, markOnboarded, openSession, screenshot, type Session } from './browser'

let s: Session
const NOW = new Date(2026, 6, 20, 10, 0)

beforeAll(async () => {
  s = await openSession({ backend: 'mock' })
  await markOnboarded(s)
})
afterAll(async () => s?.close())

/** Adds a task on the given day; the tasks' database writes enter the log with that day's time. */
async function addTaskOn(at: Date, title: string) {
  const p = s.page
  await p.clock.setFixedTime(at)
  await loadFresh(p, `${s.server.url}/index.html#/tasks`)
  const quick = p.locator('[data-testid="tk-quick-add"]')
  await quick.waitFor({ timeout: 90_000 })
  await quick.fill(title)
  await quick.press('Enter')
  await p.locator('.tk-row .tk-row__title', { hasText: title }).waitFor()
}

const entries = async () => Number(/(\d+) entries/.exec((await s.page.locator('[data-testid="audit-summary"]').textContent()) ?? '')?.[1] ?? NaN)

describe('activity log', () => {
  it('"7 days" removes the entries older than a week and keeps the rest', async () => {
    const p = s.page
    await addTaskOn(new Date(NOW.getTime() - 10 * 86_400_000), 'Cũ')
    await addTaskOn(NOW, 'Mới')
    await loadFresh(p, `${s.server.url}/index.html#/settings?tab=privacy`)
    await p.getByRole('tab', { name: 'Audit log' }).click({ timeout: 60_000 })
    await p.locator('[data-testid="audit-summary"]').waitFor({ timeout: 60_000 })
    await p.waitForFunction(() => document.querySelectorAll('.al__table tbody tr').length > 0)
    // Entries of today keep arriving while the plugins finish setting up, so
    // the check is on the rows by day, not on the total.
    const oldRows = () => p.locator('.al__time', { hasText: '/' }).count()
    const todayRows = () => p.locator('.al__time').filter({ hasNotText: '/' }).count()
    expect(await oldRows()).toBeGreaterThan(0)
    const keptBefore = await todayRows()
    expect(keptBefore).toBeGreaterThan(0)
    await p.locator('button[name="clear7"]').click()
    await p.waitForFunction(() => ![...document.querySelectorAll('.al__time')].some((e) => e.textContent?.includes('/')))
    expect(await todayRows()).toBeGreaterThanOrEqual(keptBefore)
    expect(await entries()).toBeGreaterThan(0)
    expect(await p.locator('[data-testid="audit-error"]').count()).toBe(0)
  }, 180_000)

  it('looks right in both themes', async () => {
    await screenshot(s.page, 'web-audit-light')
    await s.page.evaluate(() => document.documentElement.classList.add('dark'))
    await screenshot(s.page, 'web-audit-dark')
  })

  it('raises no page errors', () => expect(s.errors).toEqual([]))
})

describe('activity log on the native commands', () => {
  let n: Session
  beforeAll(async () => {
    n = await openSession()
    await markOnboarded(n)
  })
  afterAll(async () => n?.close())

  it('lists what the tasks feature wrote, filters by plugin, and "30 days" keeps today’s entries', async () => {
    const p = n.page
    await loadFresh(p, `${n.server.url}/index.html#/tasks`)
    const quick = p.locator('[data-testid="tk-quick-add"]')
    await quick.waitFor({ timeout: 90_000 })
    await quick.fill('Ghi sổ hoạt động')
    await quick.press('Enter')
    await p.locator('.tk-row .tk-row__title', { hasText: 'Ghi sổ hoạt động' }).waitFor()
    await loadFresh(p, `${n.server.url}/index.html#/settings?tab=privacy`)
    await p.getByRole('tab', { name: 'Audit log' }).click({ timeout: 60_000 })
    await p.locator('.al__table tbody tr').first().waitFor({ timeout: 60_000 })
    const plugins = () => p.locator('.al__table tbody tr td:nth-child(2)').allTextContents()
    expect(await plugins()).toContain('tasks')
    expect(await p.locator('.al__badge--accent', { hasText: /^db:/ }).count()).toBeGreaterThan(0)
    // The filter offers the plugins present, by their installed names.
    const choice = await p.locator('select[name="auditPlugin"] option[value="com.zelk.tasks"]').textContent()
    expect(choice?.trim()).not.toBe('')
    await p.selectOption('select[name="auditPlugin"]', 'com.zelk.tasks')
    await expect.poll(async () => [...new Set(await plugins())]).toEqual(['tasks'])
    const summary = (await p.locator('[data-testid="audit-summary"]').textContent()) ?? ''
    const shownRows = await p.locator('.al__table tbody tr').count()
    expect(summary).toContain(shownRows === 1 ? '1 entry' : `${shownRows} entries`)
    await p.locator('button[name="clear30"]').click()
    await p.locator('button[name="clear30"]:not([disabled])').waitFor()
    expect(await p.locator('.al__table tbody tr').count()).toBeGreaterThanOrEqual(shownRows)
    expect(await p.locator('[data-testid="audit-error"]').count()).toBe(0)
  }, 180_000)

  it('raises no page errors', () => expect(n.errors).toEqual([]))
})
