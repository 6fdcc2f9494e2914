// The interface in Chromium against the native commands: onboarding gate, navigation
// by sidebar and palette, settings that survive a reload, a language switch.
import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import { openSession, screenshot, type Session } from './browser'
import { setOnline } from './desktop'

let s: Session
const hash = () => s.page.evaluate(() => location.hash)

beforeAll(async () => {
  s = await openSession()
})
afterAll(async () => s?.close())

describe('first start and navigation', () => {
  it('goes through the onboarding gate whatever route is asked for', async () => {
    const p = s.page
    await p.goto(`${s.server.url}/index.html#/settings`)
    await p.locator('[data-step="1"]').waitFor()
    expect(await hash()).toBe('#/onboarding')
    expect(await p.locator('.sidebar').count()).toBe(0)
    // Vietnamese is the default language.
    expect(await p.locator('h1').textContent()).toBe('Chào mừng bạn đến với Zelk')
  })

  it('switches the language, reloading into the same route', async () => {
    const p = s.page
    await Promise.all([p.waitForEvent('load'), p.getByRole('button', { name: 'English' }).click()])
    await p.locator('[data-step="1"]').waitFor()
    expect(await p.locator('h1').textContent()).toBe('Welcome to Zelk')
    expect(await p.evaluate(() => document.documentElement.lang)).toBe('en')
    expect(await hash()).toBe('#/onboarding')
  })

  it('finishes onboarding and lands on the shell', async () => {
    const p = s.page
    await p.getByRole('button', { name: 'Get started' }).click()
    await p.getByRole('button', { name: 'Next', exact: true }).click()
    await p.getByRole('button', { name: 'Skip for now' }).click()
    await p.getByRole('button', { name: 'Start using Zelk' }).click()
    await p.locator('.sidebar').waitFor()
    expect(await hash()).toBe('#/notes')
    expect(await p.evaluate(() => localStorage.getItem('zelk:onboarding-done'))).toBe('1')
  })

  const buttons: { label: string; hash: string; id: string }[] = [
    { label: 'Today', hash: '#/today', id: '__today__' },
    { label: 'Trash', hash: '#/trash', id: '__trash__' },
    { label: 'Settings', hash: '#/settings?tab=system', id: '__settings__' },
  ]
  it.each(buttons)('navigates by the sidebar button $label', async (b) => {
    await s.page.locator(`.sidebar [aria-label="${b.label}"]`).click()
    await s.page.waitForFunction((h) => location.hash === h, b.hash)
    expect(await s.page.locator('.sb-btn--active').getAttribute('data-id')).toBe(b.id)
  })

  it('runs commands from the palette, by mouse-free keys', async () => {
    const p = s.page
    await p.keyboard.press('Control+k')
    await p.locator('.cp__input').waitFor()
    await p.keyboard.type('lock')
    expect(await p.locator('.cp__row').allTextContents()).toEqual([expect.stringContaining('Lock the app')])
    await p.keyboard.press('Enter')
    await p.waitForFunction(() => location.hash === '#/settings?tab=security')
    expect(await p.locator('.cp').count()).toBe(0)

    await p.keyboard.press('Control+k')
    await p.locator('.cp__input').waitFor()
    expect(await p.locator('.cp__group').first().textContent()).toBe('Recent')
    await p.keyboard.type('shortcuts')
    await p.keyboard.press('Enter')
    await p.locator('.kb').waitFor()
    expect(await p.locator('.ui-dialog__title').textContent()).toBe('Keyboard shortcuts')
    await p.keyboard.press('Escape')
    await p.locator('.kb').waitFor({ state: 'detached' })
  })

  it('searches everywhere with Mod+P and says when nothing matches', async () => {
    const p = s.page
    await p.keyboard.press('Control+p')
    await p.locator('.gs__input').waitFor()
    expect(await p.evaluate(() => document.activeElement?.className)).toBe('gs__input')
    await p.keyboard.type('hanoi')
    await p.waitForFunction(() => document.querySelector('.gs__head')?.textContent === 'No results for "hanoi"')
    await p.keyboard.press('Control+k')
    await p.locator('.cp__input').waitFor()
    expect(await p.locator('.gs').count()).toBe(0)
    await p.keyboard.press('Escape')
    await p.locator('.cp').waitFor({ state: 'detached' })
  })

  it('shows the offline banner while the network is gone', async () => {
    await setOnline(s, false)
    await s.page.locator('.shell__offline').waitFor()
    expect(await s.page.locator('.shell__offline').textContent()).toBe('You are offline — changes will sync when the connection is back')
    await setOnline(s, true)
    await s.page.locator('.shell__offline').waitFor({ state: 'detached' })
  })

  it('toggles the sidebar with Mod+B and opens the notification panel from the bell', async () => {
    const p = s.page
    await p.keyboard.press('Control+b')
    await p.locator('.sidebar').waitFor({ state: 'detached' })
    await p.locator('.shell__reveal').click()
    await p.locator('.sidebar').waitFor()
    await p.locator('.sb-bell').click()
    expect(await p.locator('.np__empty').textContent()).toBe('No notifications')
    await p.keyboard.press('Escape')
    await p.locator('.np').waitFor({ state: 'detached' })
  })
})

describe('the sidebar on the real commands', () => {
  type TasksService = { createTask(t: object): Promise<{ id: string }>; softDeleteTask(id: string): Promise<void> }
  type Win = Omit<Window, '__zelk_plugin_services'> & { __zelk_plugin_services?: Map<string, TasksService> }

  it('counts the open tasks due by today on Today, opens sign-in signed out, and groups the features in the overflow panel', async () => {
    const p = s.page
    await p.waitForFunction(() => (window as unknown as Win).__zelk_plugin_services?.get('tasks'), null, { timeout: 90_000 })
    await p.evaluate(async () => {
      const svc = (window as unknown as Win).__zelk_plugin_services!.get('tasks')!
      const d = new Date()
      const key = (n: number) => new Date(d.getFullYear(), d.getMonth(), d.getDate() + n).toLocaleDateString('sv')
      for (const [title, due] of [['Quá hạn', key(-2)], ['Hôm nay', key(0)], ['Ngày mai', key(1)]] as const) await svc.createTask({ title, dueDate: due })
    })
    await p.locator('[data-id="__today__"] [data-testid="sb-today-badge"]', { hasText: '2' }).waitFor({ timeout: 15_000 })
    await p.locator('[data-id="__account__"]').click()
    await p.waitForFunction(() => location.hash.startsWith('#/login'))
    await p.goBack()
    await p.locator('.sidebar .sb-btn[title="All plugins"]').click()
    await p.locator('.pmp', { hasText: 'Productivity' }).waitFor()
    expect(await p.locator('.pmp').textContent()).not.toContain('Other')
    await p.keyboard.press('Escape')
  })

  it('counts the trashed items on the trash button', async () => {
    const p = s.page
    await p.evaluate(async () => {
      const svc = (window as unknown as Win).__zelk_plugin_services!.get('tasks')!
      for (const title of ['Bỏ 1', 'Bỏ 2']) await svc.softDeleteTask((await svc.createTask({ title })).id)
    })
    await p.locator('[data-id="__trash__"] [data-testid="sb-trash-badge"]', { hasText: '2' }).waitFor({ timeout: 15_000 })
  })
})

describe('settings survive a reload', () => {
  it('keeps theme, font size and start page', async () => {
    const p = s.page
    await p.goto(`${s.server.url}/index.html#/settings`)
    await p.locator('[data-tab="general"]').waitFor()
    await p.selectOption('select[name="theme"]', 'dark')
    await p.selectOption('select[name="fontSize"]', 'xl')
    await p.selectOption('select[name="startPage"]', 'today')
    await p.waitForFunction(() => document.documentElement.classList.contains('dark'))
    await p.reload()
    await p.locator('[data-tab="general"]').waitFor()
    expect(await p.evaluate(() => document.documentElement.classList.contains('dark'))).toBe(true)
    expect(await p.evaluate(() => document.documentElement.style.getPropertyValue('--app-font-size'))).toBe('19px')
    expect(await p.locator('select[name="theme"]').inputValue()).toBe('dark')
    expect(await p.locator('select[name="fontSize"]').inputValue()).toBe('xl')
    await screenshot(p, 'web-settings-dark')
    await p.goto(`${s.server.url}/index.html#/`)
    await p.waitForFunction(() => location.hash === '#/today')
  })

  it('raises no page errors', () => expect(s.errors).toEqual([]))
})
