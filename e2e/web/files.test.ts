// The files library in Chromium on the browser mock, whose stand-in disk
// answers a scripted pick: import, tag, trash and restore, in both themes.
import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import { markOnboarded, openSession, screenshot, type Session } from './browser'

let s: Session

beforeAll(async () => {
  s = await openSession()
  await markOnboarded(s)
  await s.page.goto(`${s.server.url}/index.html#/files`)
  await s.page.reload()
}, 120000)
afterAll(async () => s?.close())

interface Picked {
  path: string
  size: number
  mtime: number | null
}

/** Queues the next pick on the mock's stand-in disk and presses "Import files". */
async function importFiles(files: Picked[]) {
  const p = s.page
  await p.evaluate((list) => void ((window as unknown as { __zelkMockPick: unknown }).__zelkMockPick = list), files)
  await p.locator('button[name="importFiles"]').click()
}
const item = (name: string) => s.page.locator(`[role="option"][data-item-name="${name}"]`)
/** The names of the items shown, in display order. */
const names = () => s.page.evaluate(() => [...document.querySelectorAll<HTMLElement>('.fv-item')].map((el) => el.dataset.itemName ?? ''))

describe('files', () => {
  it('starts empty, imports three picked files and tags one', async () => {
    const p = s.page
    await p.getByText('This folder is empty').waitFor({ timeout: 60000 })
    await importFiles([
      { path: '/home/u/report.txt', size: 2048, mtime: 1700000000000 },
      { path: '/home/u/notes.md', size: 10, mtime: null },
      { path: '/home/u/budget.csv', size: 5000, mtime: 1700000000000 },
    ])
    await p.locator('.toast').getByText('Imported 3 files').waitFor()
    expect(await names()).toEqual(['budget.csv', 'notes.md', 'report.txt'])

    await item('report.txt').click()
    await p.keyboard.press('t')
    // The preview beside the list holds a tag picker of its own: act in the dialog's.
    const dialog = p.getByRole('dialog')
    await dialog.locator('button[name="manageTags"]').click()
    await dialog.locator('input[name="newTag"]').fill('Work')
    await p.keyboard.press('Enter')
    await dialog.locator('[data-tag="Work"][aria-pressed="true"]').waitFor()
    await dialog.locator('button[name="tagsClose"]').click()
    await p.locator('.fls__entry[data-filter^="tag:"]').getByText('Work').waitFor()
    expect(await p.evaluate(() => document.activeElement?.getAttribute('data-item-name'))).toBe('report.txt')
  })

  it('moves a file to the trash and restores it with its tag', async () => {
    const p = s.page
    await item('report.txt').focus()
    await p.keyboard.press('Delete')
    await p.getByText('Move file to the trash?').waitFor()
    await p.locator('button[name="deleteConfirm"]').click()
    await item('report.txt').waitFor({ state: 'detached' })
    await p.locator('[data-filter="trash"]').click()
    const row = p.locator('.ftl__row[data-item-name="report.txt"]')
    await row.waitFor()
    await row.locator('button[name="restore"]').click()
    await p.getByText('The trash is empty').waitFor()
    await p.locator('.fls__entry[data-filter^="tag:"]').click()
    await item('report.txt').waitFor()
    expect(await names()).toEqual(['report.txt'])
    await p.locator('[data-filter="all"]').click()
    await item('budget.csv').waitFor()
  })

  it('looks right in the light and dark themes', async () => {
    const p = s.page
    await p.locator('button[name="listView"]').click()
    await screenshot(p, 'web-files-list')
    await p.locator('button[name="gridView"]').click()
    await p.evaluate(() => document.documentElement.classList.add('dark'))
    await screenshot(p, 'web-files-grid-dark')
    await p.evaluate(() => document.documentElement.classList.remove('dark'))
  })
})
