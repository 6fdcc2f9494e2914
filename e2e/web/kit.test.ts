// The UI kit in Chromium on the browser mock (the kit page and the mock's
// SQLite under the page policy): stacked dialogs, the context menu, the confirm
// dialog, toasts and the notification panel.
import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import { openSession, screenshot, type Session } from './browser'

let s: Session

beforeAll(async () => {
  s = await openSession({ backend: 'mock' })
  await s.page.addInitScript(() => localStorage.setItem('zelk:locale', 'en'))
  await s.page.goto(`${s.server.url}/tests/e2e-kit/kit.html`)
  await s.page.waitForSelector('#open-outer')
})
afterAll(async () => s?.close())

describe('UI kit in the browser', () => {
  it('closes only the upper dialog on Escape and gives focus back each time', async () => {
    const p = s.page
    await p.click('#open-outer')
    await p.click('#open-inner')
    expect(await p.evaluate(() => document.activeElement?.id)).toBe('inner-input')
    await p.keyboard.press('Tab')
    expect(await p.evaluate(() => !!document.activeElement?.closest('[role="dialog"]'))).toBe(true)
    await p.keyboard.press('Escape')
    expect(await p.locator('.ui-dialog__title').allTextContents()).toEqual(['Outer'])
    expect(await p.evaluate(() => document.activeElement?.id)).toBe('open-inner')
    await p.keyboard.press('Escape')
    expect(await p.locator('[role="dialog"]').count()).toBe(0)
    expect(await p.evaluate(() => document.activeElement?.id)).toBe('open-outer')
  })

  it('opens the context menu upwards near the bottom, skips disabled items and emits the choice', async () => {
    const p = s.page
    const box = (await p.locator('#menu-zone').boundingBox())!
    await p.mouse.click(box.x + 20, box.y + 20, { button: 'right' })
    const menu = p.locator('[role="menu"]')
    await menu.waitFor()
    await p.waitForFunction(() => document.activeElement?.getAttribute('role') === 'menuitem')
    const top = await menu.evaluate((m) => m.getBoundingClientRect().top)
    expect(Math.abs(top - (box.y + 20))).toBeLessThanOrEqual(1)
    await p.keyboard.press('ArrowDown')
    expect(await p.evaluate(() => document.activeElement?.textContent?.trim())).toBe('Delete')
    await p.keyboard.press('Enter')
    await p.waitForFunction(() => document.getElementById('chosen')?.textContent === 'delete')
    expect(await menu.count()).toBe(0)

    const vh = await p.evaluate(() => window.innerHeight)
    await p.evaluate((y) => {
      const zone = document.getElementById('menu-zone')!
      zone.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 40, clientY: y }))
    }, vh - 10)
    await menu.waitFor()
    const r = await menu.evaluate((m) => m.getBoundingClientRect())
    expect(Math.abs(r.bottom - (vh - 10))).toBeLessThanOrEqual(1)
    await p.mouse.click(5, 5)
    await menu.waitFor({ state: 'detached' })
  })

  it('answers the confirm dialog, with focus on cancel for a dangerous action', async () => {
    const p = s.page
    await p.click('#ask')
    await p.locator('[role="alertdialog"]').waitFor()
    expect(await p.evaluate(() => document.activeElement?.textContent?.trim())).toBe('Cancel')
    await p.click('.confirm-ok')
    await p.waitForFunction(() => document.getElementById('answer')?.textContent === 'true')
    await p.click('#ask')
    await p.keyboard.press('Escape')
    await p.waitForFunction(() => document.getElementById('answer')?.textContent === 'false')
  })

  it('keeps at most four toasts and lists every notice in the panel, grouped', async () => {
    const p = s.page
    for (let i = 0; i < 6; i++) await p.click(i % 2 ? '#push-error' : '#push-success')
    expect(await p.locator('.toast__title').allTextContents()).toEqual(['Notice 6', 'Notice 5', 'Notice 4', 'Notice 3'])
    await p.click('.toast >> nth=0')
    expect(await p.locator('.toast').count()).toBe(3)
    await p.click('#panel')
    await p.locator('.np').waitFor()
    await screenshot(p, 'web-kit-notifications')
    expect(await p.locator('.np__row').count()).toBe(6)
    expect(await p.locator('.np__group-label').allTextContents()).toEqual(['General', 'Tasks'])
    expect(await p.locator('.np__dot').count()).toBe(0)
    await p.click('.np__row >> nth=0 >> [aria-label="Dismiss"]')
    expect(await p.locator('.np__row').count()).toBe(5)
    await p.click('[aria-label="Clear all"]')
    expect(await p.locator('.np__empty').textContent()).toBe('No notifications')
    await p.mouse.click(1100, 40)
    await p.locator('.np').waitFor({ state: 'detached' })
  })

  it('answers database commands from the browser mock (sql.js) under the page policy', async () => {
    const p = s.page
    await p.click('#db')
    await p.waitForFunction(() => document.getElementById('db-result')?.textContent !== '')
    expect(JSON.parse((await p.locator('#db-result').textContent())!)).toEqual({ changed: 1, rows: [{ x: 'Đà Lạt' }] })
  })

  it('keeps the search icon whole in a narrow search field', async () => {
    const icon = s.page.locator('#narrow-search .ui-search__icon')
    expect(await icon.evaluate((el) => Math.round(el.getBoundingClientRect().width))).toBe(15)
  })

  it('raises no page errors', () => expect(s.errors).toEqual([]))
})
