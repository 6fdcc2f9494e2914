// The files library in Chromium against the native commands, files picked
// from a real disk: import, tag, trash and restore, keyboard and mouse
// selection, dragging to move, undoing a trash, a large folder, both themes.
import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import { screenshot, seedRows, type Session } from './browser'
import { desktopDragOver, desktopDrop, homePath } from './desktop'
import { importFiles as pick, itemNamed, openFilesSession, type Picked } from './filesPage'

let s: Session

beforeAll(async () => {
  s = await openFilesSession()
}, 120000)
afterAll(async () => s?.close())

const importFiles = (files: Picked[]) => pick(s, files)
const item = (name: string) => itemNamed(s, name)
/** The names of the selected items, in display order. */
const selected = () =>
  s.page.evaluate(() => [...document.querySelectorAll<HTMLElement>('.fv-item[aria-selected="true"]')].map((el) => el.dataset.itemName ?? ''))
/** The names of the items shown, in display order. */
const names = () => s.page.evaluate(() => [...document.querySelectorAll<HTMLElement>('.fv-item')].map((el) => el.dataset.itemName ?? ''))
/** Creates a folder in the current one and opens it. */
async function openNewFolder(name: string) {
  const p = s.page
  await p.locator('button[name="newFolder"]').click()
  await p.locator('input[name="newFolderName"]').fill(name)
  await p.keyboard.press('Enter')
  await item(name).click()
  await p.getByText('This folder is empty').waitFor()
}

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

  it('extends the selection with Shift+Down and selects everything with Ctrl+A', async () => {
    const p = s.page
    await p.locator('button[name="listView"]').click()
    await item('budget.csv').click()
    await p.keyboard.press('Shift+ArrowDown')
    await p.locator('.fb-bulk__count').getByText('2 selected').waitFor()
    expect(await selected()).toEqual(['budget.csv', 'notes.md'])
    expect(await p.evaluate(() => document.activeElement?.getAttribute('data-item-name'))).toBe('notes.md')
    await p.keyboard.press('Escape')
    expect(await selected()).toEqual([])
    await p.keyboard.press('Control+a')
    await p.locator('.fb-bulk__count').getByText('3 selected').waitFor()
    expect(await selected()).toEqual(['budget.csv', 'notes.md', 'report.txt'])
    await p.keyboard.press('Escape')
  })

  it('drags two selected files out of a folder onto "My files"', async () => {
    const p = s.page
    await openNewFolder('Box')
    await importFiles([
      { path: '/home/u/box/a.txt', size: 1, mtime: 1700000000000 },
      { path: '/home/u/box/b.txt', size: 1, mtime: 1700000000000 },
    ])
    await p.locator('.toast').getByText('Imported 2 files').waitFor()
    await item('a.txt').click()
    await item('b.txt').click({ modifiers: ['Shift'] })
    await p.locator('.fb-bulk__count').getByText('2 selected').waitFor()

    const from = (await item('a.txt').boundingBox())!
    const to = (await p.locator('.ftb__crumb[data-drop-folder="__root__"]').boundingBox())!
    await p.mouse.move(from.x + from.width / 2, from.y + from.height / 2)
    await p.mouse.down()
    await p.mouse.move(to.x + to.width / 2, to.y + to.height / 2, { steps: 8 })
    await p.locator('.fv__ghost').getByText('2 items').waitFor()
    await p.mouse.up()
    await p.getByText('This folder is empty').waitFor()
    await p.locator('.ftb__crumb[data-drop-folder="__root__"]').click()
    await item('a.txt').waitFor()
    expect(await names()).toEqual(['Box', 'a.txt', 'b.txt', 'budget.csv', 'notes.md', 'report.txt'])
  })

  it('trashes two files at once and brings both back with Undo', async () => {
    const p = s.page
    // The case before ended with a drag, and clicks within 200 ms of a drag are ignored on purpose.
    await p.waitForTimeout(300)
    await item('a.txt').click()
    await item('b.txt').click({ modifiers: ['Shift'] })
    await p.locator('.fb-bulk__count').getByText('2 selected').waitFor()
    await p.keyboard.press('Delete')
    await p.locator('button[name="deleteConfirm"]').click()
    const toast = p.locator('.toast').filter({ hasText: 'Moved 2 items to the trash' })
    await toast.waitFor()
    await item('a.txt').waitFor({ state: 'detached' })
    expect(await names()).toEqual(['Box', 'budget.csv', 'notes.md', 'report.txt'])
    await toast.getByRole('button', { name: 'Undo' }).click()
    await item('b.txt').waitFor()
    expect(await names()).toEqual(['Box', 'a.txt', 'b.txt', 'budget.csv', 'notes.md', 'report.txt'])
    await p.locator('[data-filter="trash"]').click()
    await p.getByText('The trash is empty').waitFor()
    await p.locator('[data-filter="all"]').click()
    await item('Box').waitFor()
  })

  it.each(['list', 'grid'])('renames with F2 in the %s and gives focus back, Escape keeping the name', async (view) => {
    const p = s.page
    await p.locator(`button[name="${view}View"]`).click()
    const [from, to] = view === 'list' ? ['a.txt', 'alpha.txt'] : ['alpha.txt', 'a.txt']
    await item(from).focus()
    await p.keyboard.press('F2')
    await p.locator('input[name="renameItem"]').fill(to)
    await p.keyboard.press('Enter')
    await item(to).waitFor()
    expect(await p.evaluate(() => document.activeElement?.getAttribute('data-item-name'))).toBe(to)
    await p.keyboard.press('F2')
    await p.locator('input[name="renameItem"]').fill('never.txt')
    await p.keyboard.press('Escape')
    await p.locator('input[name="renameItem"]').waitFor({ state: 'detached' })
    expect(await names()).toContain(to)
    expect(await names()).not.toContain('never.txt')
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

  it('shows where dragged desktop files will go, hides it on leaving, and imports the drop', async () => {
    const p = s.page
    await p.locator('.ftb__crumb[data-drop-folder="__root__"]').click()
    const hint = p.getByRole('status', { name: 'Drop files to add them' })
    await desktopDragOver(s, true)
    await hint.getByText('Drop to add to My files').waitFor()
    // It never takes the pointer, so the drop lands on the window beneath it.
    expect(await hint.evaluate((el) => getComputedStyle(el).pointerEvents)).toBe('none')
    await p.evaluate(() => document.documentElement.classList.add('dark'))
    await screenshot(p, 'web-files-drop-hint-dark')
    await p.evaluate(() => document.documentElement.classList.remove('dark'))
    await desktopDragOver(s, false)
    await hint.waitFor({ state: 'detached' })

    await desktopDragOver(s, true)
    await hint.waitFor()
    await desktopDrop(s, { '/home/u/dropped.txt': null })
    await hint.waitFor({ state: 'detached' })
    await item('dropped.txt').waitFor()
  })

  it('goes to the last of 5,000 files with End, drawing only a window of them', async () => {
    const p = s.page
    await openNewFolder('Big')
    // The rows go in with one statement through the program's own command, as 5,000 imports would put them.
    const added = await seedRows(
      s,
      'com.zelk.files',
      `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000)
       INSERT INTO file_items (id, parent_id, name, mime_type, size, fs_path, created_at, updated_at)
       SELECT 'big-' || i, (SELECT id FROM file_items WHERE name = 'Big' AND mime_type = 'folder'), 'f' || i || '.txt', 'text/plain', 1,
              ?1 || '/f' || i || '.txt', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z' FROM n`,
      [homePath(s, '/home/u/big')],
    )
    expect(added).toBe(5000)
    // The page read again, from "My files": the folder opens at its top.
    await p.reload()
    await p.locator('.ftb__crumb[data-drop-folder="__root__"]').click({ timeout: 60000 })
    await item('Big').click()
    await item('f1.txt').focus()
    await p.keyboard.press('End')
    await item('f5000.txt').waitFor()
    expect(await p.evaluate(() => document.activeElement?.getAttribute('data-item-name'))).toBe('f5000.txt')
    const box = (await item('f5000.txt').boundingBox())!
    const view = (await p.locator('.fv__scroll').boundingBox())!
    expect(box.y).toBeGreaterThanOrEqual(view.y - 1)
    expect(box.y + box.height).toBeLessThanOrEqual(view.y + view.height + 1)
    expect(await p.locator('.fv-item').count()).toBeLessThan(200)
    await p.keyboard.press('Home')
    await item('f1.txt').waitFor()
    expect(await p.evaluate(() => document.activeElement?.getAttribute('data-item-name'))).toBe('f1.txt')
  }, 300000)
})
