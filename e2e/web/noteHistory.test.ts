// A note's version history in Chromium against the native commands: the first
// save of an editing session keeps the stored text as a version, the dialog
// previews it and compares it word by word with the open note, the arrow keys
// move through the list, and restoring brings the old text back (after a
// reload too) with a version of what it replaced.
import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import { loadFresh, markOnboarded, openSession, screenshot, type Session } from './browser'

let s: Session
const body = '.tiptap-editor-body'
type Win = Window & { __zelk_plugin_services?: Map<string, unknown> }
interface NoteSvc {
  createNote(i: { title: string; content?: string }): Promise<{ id: string }>
  getNoteById(id: string): Promise<{ content: string } | null>
}
let noteId = ''

beforeAll(async () => {
  s = await openSession()
  s.page.setDefaultTimeout(10_000)
  await markOnboarded(s)
  const p = s.page
  await loadFresh(p, `${s.server.url}/index.html#/notes`)
  await p.waitForFunction(() => (window as Win).__zelk_plugin_services?.get('notes'), null, { timeout: 90_000 })
  noteId = await p.evaluate(async () => {
    const svc = (window as Win).__zelk_plugin_services!.get('notes') as NoteSvc
    return (await svc.createNote({ title: 'Kế hoạch quý', content: '<p>Mở đầu cũ của kế hoạch</p>' })).id
  })
  await loadFresh(p, `${s.server.url}/index.html#/notes`)
  await p.locator(`[data-note-id="${noteId}"]`).click()
  await p.locator(body, { hasText: 'Mở đầu cũ của kế hoạch' }).waitFor()
})
afterAll(async () => s?.close())

const saved = () => s.page.waitForFunction(() => document.querySelector('[data-testid="save-status"]')?.textContent?.includes('Saved'))
const dialog = () => s.page.getByRole('dialog', { name: 'Version history' })
const openHistory = async () => {
  await s.page.getByRole('button', { name: 'Version history' }).click()
  await dialog().waitFor()
}

describe('note history', () => {
  it('keeps the stored text as a version at the first save, previews it and compares it with the open note', async () => {
    const p = s.page
    await p.locator(body).click()
    await p.keyboard.press('Control+End')
    await p.keyboard.type(' thêm một câu mới')
    await saved()
    await openHistory()
    const items = dialog().locator('.vh__item')
    await expect.poll(() => items.count()).toBe(1)
    expect(await items.first().textContent()).toContain('Autosave')
    await dialog().locator('.vh__html', { hasText: 'Mở đầu cũ của kế hoạch' }).waitFor()
    expect(await dialog().locator('.vh__html').textContent()).not.toContain('thêm một câu mới')

    await dialog().getByRole('tab', { name: 'Compare with current' }).click()
    await dialog().locator('.vh__diff ins', { hasText: 'thêm một câu mới' }).waitFor()
    expect(await dialog().locator('.vh__diff ins .sr-only').first().textContent()).toBe('Added:')
    await screenshot(p, 'web-note-history-compare')
  })

  it('restores the version, keeps what it replaced as a version, and the restored text stays after a reload', async () => {
    const p = s.page
    await dialog().getByRole('button', { name: 'Restore this version' }).click()
    expect(await p.locator('.confirm-message').textContent()).toContain('The current content is saved as a version first')
    await p.locator('.confirm-ok').click()
    await dialog().waitFor({ state: 'detached' })
    await p.waitForFunction((sel) => document.querySelector(sel)?.textContent === 'Mở đầu cũ của kế hoạch', body)

    await openHistory()
    const items = dialog().locator('.vh__item')
    await expect.poll(() => items.count()).toBe(2)
    expect(await items.first().textContent()).toContain('Before restore')
    await dialog().locator('.vh__html', { hasText: 'thêm một câu mới' }).waitFor()
    // The arrow keys move the selection down the list and back.
    await items.first().focus()
    await p.keyboard.press('ArrowDown')
    await expect.poll(() => items.nth(1).getAttribute('aria-selected')).toBe('true')
    await dialog().locator('.vh__html', { hasText: 'Mở đầu cũ của kế hoạch' }).waitFor()
    // One stop for Tab: the selected entry alone is in the tab order.
    expect(await dialog().locator('.vh__item[tabindex="0"]').count()).toBe(1)
    expect(await items.nth(1).getAttribute('tabindex')).toBe('0')
    await p.keyboard.press('Home')
    await expect.poll(() => items.first().getAttribute('aria-selected')).toBe('true')
    await p.keyboard.press('Escape')
    await dialog().waitFor({ state: 'detached' })

    await loadFresh(p, `${s.server.url}/index.html#/notes`)
    await p.waitForFunction(() => (window as Win).__zelk_plugin_services?.get('notes'), null, { timeout: 90_000 })
    const stored = await p.evaluate(async (id) => ((window as Win).__zelk_plugin_services!.get('notes') as NoteSvc).getNoteById(id), noteId)
    expect(stored?.content).toBe('<p>Mở đầu cũ của kế hoạch</p>')
  }, 120_000)

  it('raises no page errors', () => expect(s.errors).toEqual([]))
})
