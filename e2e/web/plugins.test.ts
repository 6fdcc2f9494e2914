// The built-in plugins in Chromium against the native commands: the plugin of the
// start route loads first, every feature registers its sidebar item, feature
// routes show their plugin's page, and an unknown plugin's page says so.
import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import { loadFresh, openSession, type Session } from './browser'

let s: Session
const FEATURES = ['notes', 'tasks', 'calendar', 'kanban', 'contacts', 'journal', 'files']

beforeAll(async () => {
  s = await openSession()
  await s.page.goto(`${s.server.url}/index.html#/onboarding`)
  await s.page.evaluate(() => localStorage.setItem('zelk:onboarding-done', '1'))
})
afterAll(async () => s?.close())

describe('built-in plugins', () => {
  it('loads the plugin of the start route first, then the others when idle', async () => {
    const p = s.page
    await loadFresh(p, `${s.server.url}/index.html#/calendar`)
    await p.locator('[data-plugin="com.zelk.calendar"] .cal').waitFor()
    await p.waitForFunction((n) => document.querySelectorAll('.sidebar .sb-items [data-id^="com.zelk."]').length === n, FEATURES.length)
    const ids = await p.locator('.sidebar .sb-items [data-id^="com.zelk."]').evaluateAll((els) => els.map((e) => e.getAttribute('data-id')))
    expect(ids).toEqual(FEATURES.map((f) => `com.zelk.${f}:${f}`))
    expect(await p.locator('.sb-btn--active').getAttribute('data-id')).toBe('com.zelk.calendar:calendar')
    // A feature registers its sidebar item before the rest of its setup (migrations) ends.
    await p.waitForFunction(() => performance.getEntriesByName('plugins:deferred:ready').length > 0)
    const marks = await p.evaluate(() => performance.getEntriesByType('mark').map((m) => m.name))
    expect(marks).toEqual(expect.arrayContaining(['plugins:load:start', 'plugins:active:ready', 'plugins:deferred:ready']))
  })

  it('opens a feature from its sidebar item, on its own route', async () => {
    const p = s.page
    await p.locator('.sidebar [aria-label="Công việc"]').click()
    await p.waitForFunction(() => location.hash === '#/tasks')
    await p.locator('[data-plugin="com.zelk.tasks"] [data-testid="tasks-view"]').waitFor()
    expect(await p.locator('.sb-btn--active').getAttribute('data-id')).toBe('com.zelk.tasks:tasks')
    expect(await p.locator('[data-testid="plugin-loading-overlay"]').count()).toBe(0)
  })

  it('says on a plugin page that its plugin is not installed', async () => {
    const p = s.page
    await p.goto(`${s.server.url}/index.html#/plugin/com.example.absent`)
    await p.locator('.plugin-page .ui-error').waitFor()
    expect(await p.locator('.plugin-page .ui-error__msg').textContent()).toBe('Không tìm thấy plugin')
  })

  it('raises no page errors', () => expect(s.errors).toEqual([]))
})
