// The settings view in Chromium against the native commands: every general setting
// applied at once and kept over a reload, the tab search, automation rules
// made in the editor and run by a task added in the tasks view, the sidebar
// highlight and coloured toasts.
import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import { loadFresh, markOnboarded, openSession, screenshot, type Session } from './browser'

let s: Session

beforeAll(async () => {
  s = await openSession()
  await markOnboarded(s)
})
afterAll(async () => s?.close())

describe('general settings', () => {
  it('applies each setting at once and keeps it after a reload', async () => {
    const p = s.page
    await loadFresh(p, `${s.server.url}/index.html#/settings`)
    await p.locator('[data-tab="general"] select[name="theme"]').waitFor()
    await p.selectOption('select[name="theme"]', 'dark')
    await p.selectOption('select[name="fontSize"]', 'large')
    await p.selectOption('select[name="autoSave"]', '2000')
    await p.locator('input[name="spellCheck"]').check()
    await p.selectOption('select[name="maxPins"]', '10')
    await p.selectOption('select[name="startPage"]', 'today')
    await p.locator('input[name="minimizeToTray"]').uncheck()
    await p.waitForFunction(() => document.documentElement.classList.contains('dark') && document.documentElement.spellcheck)
    expect(await p.evaluate(() => document.documentElement.style.getPropertyValue('--app-font-size'))).toBe('17px')
    expect(await p.evaluate(() => (JSON.parse(localStorage.getItem('zelk:app-settings') ?? '{}') as { minimizeToTray?: boolean }).minimizeToTray)).toBe(false)
    expect(await p.locator('select[name="autoSave"] option:checked').textContent()).toBe('2 s')

    await p.reload()
    await p.locator('[data-tab="general"] select[name="theme"]').waitFor()
    const applied = await p.evaluate(() => ({
      dark: document.documentElement.classList.contains('dark'),
      font: document.documentElement.style.getPropertyValue('--app-font-size'),
      spell: document.documentElement.spellcheck,
    }))
    expect(applied).toEqual({ dark: true, font: '17px', spell: true })
    const values = await Promise.all(['theme', 'fontSize', 'autoSave', 'maxPins', 'startPage'].map((n) => p.locator(`select[name="${n}"]`).inputValue()))
    expect(values).toEqual(['dark', 'large', '2000', '10', 'today'])
    expect(await p.locator('input[name="minimizeToTray"]').isChecked()).toBe(false)
    expect(await p.locator('input[name="spellCheck"]').isChecked()).toBe(true)
    expect(await p.locator('[data-testid="timezone"]').textContent()).toMatch(/\S/)
    await screenshot(p, 'web-settings-general-dark')
    await p.selectOption('select[name="theme"]', 'light')
    await screenshot(p, 'web-settings-general-light')
  })

  it('switches the language, reloading in Vietnamese with the half second written 0,5', async () => {
    const p = s.page
    await Promise.all([p.waitForEvent('load'), p.selectOption('select[name="language"]', 'vi')])
    await p.locator('[data-tab="general"] select[name="theme"]').waitFor()
    expect(await p.locator('.settings__title').textContent()).toBe('Cài đặt')
    expect(await p.locator('select[name="autoSave"] option').first().textContent()).toContain('0,5')
    await Promise.all([p.waitForEvent('load'), p.selectOption('select[name="language"]', 'en')])
    await p.locator('[data-tab="general"] select[name="theme"]').waitFor()
  })

  it('resets the sidebar with a success toast in the success colour', async () => {
    const p = s.page
    await p.evaluate(() => localStorage.setItem('zelk:sidebar-pins', JSON.stringify(['com.zelk.notes:notes'])))
    await p.reload()
    const reset = p.locator('button[name="resetSidebar"]')
    await reset.waitFor()
    expect(await p.locator('.set-row', { has: reset }).textContent()).toContain('(1 pinned)')
    await reset.click()
    const toast = p.locator('.toast.notice--success')
    await toast.waitFor()
    expect(await toast.textContent()).toContain('Sidebar reset')
    const colours = await p.evaluate(() => {
      const t = document.querySelector('.toast.notice--success')!
      const probe = document.createElement('span')
      probe.style.color = 'var(--success)'
      document.body.appendChild(probe)
      const want = getComputedStyle(probe).color
      probe.remove()
      return { got: getComputedStyle(t).color, want }
    })
    expect(colours.got).toBe(colours.want)
    expect(await reset.isDisabled()).toBe(true)
  })
})

describe('settings frame', () => {
  it('opens the tab of the query and changes it without a history entry', async () => {
    const p = s.page
    await p.goto(`${s.server.url}/index.html#/settings?tab=automation`)
    await p.locator('button[name="addRule"]').waitFor()
    const before = await p.evaluate(() => history.length)
    await p.locator('[data-tab-id="security"]').click()
    await p.waitForFunction(() => location.hash === '#/settings?tab=security')
    expect(await p.evaluate(() => history.length)).toBe(before)
  })

  it('filters the tabs by search, Enter opening the first match, and says when nothing matches', async () => {
    const p = s.page
    const search = p.getByRole('searchbox', { name: 'Search settings' })
    await search.fill('workflow')
    expect(await p.locator('.settings__tab').allTextContents()).toEqual(['Automation'])
    await search.press('Enter')
    await p.waitForFunction(() => location.hash === '#/settings?tab=automation')
    await search.fill('zzz')
    expect(await p.locator('.settings__nomatch').textContent()).toBe('Nothing matches “zzz”.')
    await search.fill('')
  })

  it('drops the gear highlight on leaving settings for a route without a sidebar item', async () => {
    const p = s.page
    await p.locator('.sidebar [aria-label="Settings"]').click()
    await p.waitForFunction(() => document.querySelector('.sb-btn--active')?.getAttribute('data-id') === '__settings__')
    await p.goto(`${s.server.url}/index.html#/nowhere`)
    await p.locator('.welcome').waitFor()
    expect(await p.locator('.sb-btn--active').count()).toBe(0)
  })
})

describe('reminders and the tabs', () => {
  it('switches reminders, their lead and the due-task time, which reach the native reminder pass and stay after a reload', async () => {
    const p = s.page
    await p.goto(`${s.server.url}/index.html#/settings?tab=general`)
    const box = p.locator('input[name="taskReminders"]')
    await box.waitFor()
    await box.uncheck()
    expect(await p.locator('select[name="remindBefore"]').isDisabled()).toBe(true)
    await box.check()
    await p.waitForFunction(() => !(document.querySelector('select[name="remindBefore"]') as HTMLSelectElement).disabled)
    await p.selectOption('select[name="remindBefore"]', '30')
    await p.locator('input[name="taskReminderTime"]').fill('07:30')
    await p.locator('input[name="taskReminderTime"]').dispatchEvent('change')
    const config = () => s.native!.call('reminders_get_config', {}) as Promise<{ enabled: boolean; eventLeadMinutes: number; taskTime: string }>
    await expect.poll(config).toMatchObject({ enabled: true, eventLeadMinutes: 30, taskTime: '07:30' })
    await p.reload()
    await box.waitFor()
    expect(await box.isChecked()).toBe(true)
    expect(await p.locator('select[name="remindBefore"]').inputValue()).toBe('30')
    expect(await p.locator('input[name="taskReminderTime"]').inputValue()).toBe('07:30')
  })

  it('lists the system tab\'s cards in their order and shows the palette keys on the welcome view', async () => {
    const p = s.page
    await p.goto(`${s.server.url}/index.html#/settings?tab=system`)
    await p.locator('[data-testid="sys-version"]').waitFor()
    const titles = await p.locator('.set-page > .set-card > h3, .set-page > section > h3').allTextContents()
    expect(titles.at(-1)).toBe('About')
    await p.goto(`${s.server.url}/index.html#/nowhere`)
    expect(await p.locator('[data-testid="welcome-keys"]').textContent()).toBe('Ctrl+K')
  })
})

describe('automation rules', () => {
  it('creates a rule in the editor, switches it off and on, keeps it over a reload and deletes it', async () => {
    const p = s.page
    await p.goto(`${s.server.url}/index.html#/settings?tab=automation`)
    await p.locator('button[name="addRule"]').waitFor()
    expect(await p.locator('.av').textContent()).toContain('No rules yet')
    await p.locator('button[name="addRule"]').click()
    const save = p.locator('button[name="saveRule"]')
    expect(await save.isDisabled()).toBe(true)
    await p.keyboard.type('Tell me')
    await p.selectOption('select[name="triggerId"]', 'task:created')
    await p.selectOption('select[name="actionId"]', 'task:create')
    await p.selectOption('select[name="actionId"]', 'notify:push')
    expect(await p.locator('input[name="param-title"]').inputValue()).toBe('')
    await p.locator('input[name="param-title"]').fill('New: {{title}}')
    await save.click()
    const row = p.locator('.av__rule[data-rule="Tell me"]')
    await row.waitFor()
    expect(await row.textContent()).toContain('A task is created')
    expect(await row.textContent()).toContain('Runs: 0')
    await screenshot(p, 'web-settings-automation')
    await row.getByRole('switch').uncheck()
    await p.locator('.av__rule--off').waitFor()
    await p.reload()
    await row.waitFor()
    expect(await p.locator('.av__rule--off').count()).toBe(1)
    const stored = await p.evaluate(() => JSON.parse(localStorage.getItem('zelk:automation-rules') ?? '[]') as unknown[])
    expect(stored).toEqual([expect.objectContaining({ name: 'Tell me', enabled: false, triggerId: 'task:created', actionId: 'notify:push', actionParams: { title: 'New: {{title}}' } })])
    await row.getByRole('button', { name: 'Delete rule' }).click()
    await row.waitFor({ state: 'detached' })
  })

  it('closes the editor with Escape, discarding the form', async () => {
    const p = s.page
    await p.locator('button[name="addRule"]').click()
    await p.keyboard.type('Discard me')
    await p.keyboard.press('Escape')
    await p.locator('button[name="saveRule"]').waitFor({ state: 'detached' })
    expect(await p.locator('.av__rule').count()).toBe(0)
  })

  it('runs the rules of a task added in the tasks view: a notice with its title and a note holding it as written', async () => {
    const p = s.page
    const rules = [
      { id: 'r-notify', name: 'Notice', enabled: true, triggerId: 'task:created', triggerParams: {}, actionId: 'notify:push', actionParams: { title: 'New: {{title}}' }, createdAt: 1, runCount: 0 },
      { id: 'r-note', name: 'Note', enabled: true, triggerId: 'task:created', triggerParams: {}, actionId: 'note:create', actionParams: { title: 'About {{title}}', content: 'Task: {{title}}' }, createdAt: 2, runCount: 0 },
    ]
    await p.evaluate((list) => localStorage.setItem('zelk:automation-rules', JSON.stringify(list)), rules)
    await loadFresh(p, `${s.server.url}/index.html#/tasks`)
    const quick = p.locator('[data-testid="tasks-view"] [data-testid="tk-quick-add"]')
    await quick.waitFor({ timeout: 90_000 })
    await quick.fill('Hỏi Lan <gấp> & Minh')
    await quick.press('Enter')
    await p.locator('.toast').getByText('New: Hỏi Lan <gấp> & Minh').waitFor()
    type NoteSvc = { searchNotesLike(q: string): Promise<{ id: string }[]>; getNoteById(id: string): Promise<{ title: string; content: string } | null> }
    const note = await p.waitForFunction(async () => {
      const svc = (window as Window & { __zelk_plugin_services?: Map<string, unknown> }).__zelk_plugin_services?.get('notes') as NoteSvc | undefined
      const found = (await svc?.searchNotesLike('About Hỏi Lan')) ?? []
      const n = found[0] ? await svc!.getNoteById(found[0].id) : null
      return n ? { title: n.title, content: n.content } : null
    }, null, { timeout: 30_000 })
    expect(await note.jsonValue()).toEqual({ title: 'About Hỏi Lan <gấp> & Minh', content: '<p>Task: Hỏi Lan &lt;gấp&gt; &amp; Minh</p>' })
    // The user stays on the tasks view; each rule counted its run.
    expect(await p.evaluate(() => location.hash)).toBe('#/tasks')
    await p.waitForFunction(() => (JSON.parse(localStorage.getItem('zelk:automation-rules') ?? '[]') as { runCount: number }[]).every((r) => r.runCount === 1))
  }, 120_000)

  it('raises no page errors', () => expect(s.errors).toEqual([]))
})
