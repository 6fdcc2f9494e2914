// The trash in Chromium against the native commands: emptying it under a search
// purges only the matching rows, a purge that fails midway shows the row's
// error and leaves the rest listed and selected, an unknown filter shows
// every row, the address's notes filter shows the notes only, and the page in
// both themes.
import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import { loadFresh, markOnboarded, openSession, screenshot, type Session } from './browser'

let s: Session

beforeAll(async () => {
  s = await openSession()
  await markOnboarded(s)
})
afterAll(async () => s?.close())

interface TaskSvc {
  createTask(input: { title: string }): Promise<{ id: string }>
  softDeleteTask(id: string): Promise<void>
  listTrashed(): Promise<{ id: string }[]>
  permanentDeleteTask(id: string): Promise<void>
}
type Win = Window & { __zelk_plugin_services?: Map<string, unknown> }

/** Empties the tasks' trash, then puts tasks with these titles there (through the tasks service), and opens the trash. */
async function trashTasks(titles: string[], url = '/trash'): Promise<void> {
  const p = s.page
  await loadFresh(p, `${s.server.url}/index.html#/tasks`)
  await p.waitForFunction(() => (window as Win).__zelk_plugin_services?.get('tasks'), null, { timeout: 90_000 })
  await p.evaluate(async (list) => {
    const svc = (window as Win).__zelk_plugin_services!.get('tasks') as TaskSvc
    for (const t of await svc.listTrashed()) await svc.permanentDeleteTask(t.id)
    for (const title of list) {
      const t = await svc.createTask({ title })
      await svc.softDeleteTask(t.id)
      await new Promise((r) => setTimeout(r, 5))
    }
  }, titles)
  await loadFresh(p, `${s.server.url}/index.html#${url}`)
  await p.locator('.trash__row').nth(titles.length - 1).waitFor({ timeout: 60_000 })
}

/** Waits until the rows in view, top to bottom, have these titles (the virtual list's pooled spare rows sit out of view). */
async function rowsAre(want: string[]): Promise<void> {
  await s.page.waitForFunction((w) => {
    const shown = [...document.querySelectorAll<HTMLElement>('.trash__row')]
      .filter((el) => el.getBoundingClientRect().top >= 0 && el.offsetParent !== null)
      .sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top)
      .map((el) => el.querySelector('.trash__row-title')?.textContent ?? '')
    return JSON.stringify(shown) === JSON.stringify(w)
  }, want)
}
const confirm = async () => {
  await s.page.locator('.confirm-ok').click()
}

describe('trash', () => {
  it('empties only the rows matching the search', async () => {
    const p = s.page
    await trashTasks(['Mua sữa', 'Đọc sách', 'Mua bánh'])
    await p.locator('input[name="trashSearch"]').fill('mua')
    await rowsAre(['Mua bánh', 'Mua sữa'])
    await p.locator('button[name="emptyTrash"]').click()
    expect(await p.locator('.confirm-message').textContent()).toBe('All matching items will be deleted permanently. This cannot be undone.')
    await confirm()
    await p.locator('.ui-empty', { hasText: 'No matching items' }).waitFor()
    await p.locator('input[name="trashSearch"]').fill('')
    await rowsAre(['Đọc sách'])
  }, 120_000)

  it('a purge failing midway shows the row’s error; the rows after it stay listed and selected', async () => {
    const p = s.page
    // Newest first: C, B, A.
    await trashTasks(['A', 'B', 'C'])
    await rowsAre(['C', 'B', 'A'])
    await p.evaluate(() => {
      const svc = (window as Win).__zelk_plugin_services!.get('tasks') as TaskSvc
      const real = svc.permanentDeleteTask.bind(svc)
      svc.permanentDeleteTask = async (id) => {
        const trashed = await svc.listTrashed()
        const row = trashed.find((t) => t.id === id) as { title?: string } | undefined
        if (row?.title === 'B') throw new Error('database is locked')
        return real(id)
      }
    })
    await p.locator('input[name="selectAll"]').check()
    await p.locator('button[name="purgeSelected"]').click()
    expect(await p.locator('.confirm-message').textContent()).toBe('3 selected items will be deleted permanently. This cannot be undone.')
    await confirm()
    await p.locator('[data-testid="trash-error"]', { hasText: 'B: database is locked' }).waitFor()
    await rowsAre(['B', 'A'])
    expect(await p.evaluate(() => [...document.querySelectorAll<HTMLInputElement>('.trash__row')].filter((el) => el.getBoundingClientRect().top >= 0 && el.querySelector<HTMLInputElement>('.trash__row-check')?.checked).length)).toBe(2)
    expect(await p.locator('button[name="purgeSelected"]').isEnabled()).toBe(true)
  }, 120_000)

  it('an unknown filter shows every row; a source filter only its own', async () => {
    const p = s.page
    await trashTasks(['Việc một'], '/trash?filter=bogus')
    expect(await p.locator('.trash__filter[data-filter="all"]').getAttribute('aria-current')).toBe('page')
    await p.locator('.trash__filter[data-filter="notes"]').click()
    await p.waitForFunction(() => location.hash.includes('filter=notes'))
    await p.locator('.ui-empty', { hasText: 'No notes in the trash' }).waitFor()
    await p.locator('.trash__filter[data-filter="tasks"]').click()
    await p.locator('.trash__row-title', { hasText: 'Việc một' }).waitFor()
  })

  it('opened at the notes filter (as the notes list’s trash button does), shows the trashed notes only', async () => {
    const p = s.page
    await trashTasks(['Việc trong thùng'])
    await loadFresh(p, `${s.server.url}/index.html#/notes`)
    await p.waitForFunction(() => (window as Win).__zelk_plugin_services?.get('notes'), null, { timeout: 90_000 })
    await p.evaluate(async () => {
      type NoteSvc = { createNote(i: { title: string }): Promise<{ id: string }>; deleteNote(id: string): Promise<void> }
      const svc = (window as Win).__zelk_plugin_services!.get('notes') as NoteSvc | undefined
      if (!svc) throw new Error('the notes service is not published')
      const n = await svc.createNote({ title: 'Ghi chú trong thùng' })
      await svc.deleteNote(n.id)
    })
    await loadFresh(p, `${s.server.url}/index.html#/trash?filter=notes`)
    await p.locator('.trash__row-title', { hasText: 'Ghi chú trong thùng' }).waitFor({ timeout: 60_000 })
    expect(await p.locator('.trash__filter[data-filter="notes"]').getAttribute('aria-current')).toBe('page')
    await rowsAre(['Ghi chú trong thùng'])
    // The task is in the trash all the same: the filter, not a missing source, kept it out.
    await p.locator('.trash__filter[data-filter="all"]').click()
    await p.waitForFunction(() => !location.hash.includes('filter='))
    await p.locator('.trash__row-title', { hasText: 'Việc trong thùng' }).waitFor()
  }, 120_000)

  it('looks right in both themes', async () => {
    await screenshot(s.page, 'web-trash-light')
    await s.page.evaluate(() => document.documentElement.classList.add('dark'))
    await screenshot(s.page, 'web-trash-dark')
  })

  it('raises no page errors', () => expect(s.errors).toEqual([]))
})
