// The notes screen in Chromium against the native commands: create, edit, pin, move
// to a notebook, tag, trash, restore and search, and the state survives a
// reload.
import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import { loadFresh, markOnboarded, openSession, screenshot, type Session } from './browser'

let s: Session

beforeAll(async () => {
  s = await openSession()
  await markOnboarded(s)
  s.page.setDefaultTimeout(8000)
  await s.page.addInitScript(() => {
    window.shownRows = () =>
      [...document.querySelectorAll<HTMLElement>('.note-row')]
        .map((el) => ({ top: el.getBoundingClientRect().top, title: el.querySelector('.note-row__title')?.textContent ?? '' }))
        .filter((r) => r.top > -1000)
        .sort((a, b) => a.top - b.top)
        .map((r) => r.title)
  })
  await loadFresh(s.page, `${s.server.url}/index.html#/notes`)
  await s.page.locator('[data-testid="notes-view"] .nl').waitFor({ timeout: 60_000 })
})
afterAll(async () => s?.close())

// The virtual list keeps spare rows out of sight and in any order: the shown rows, top to bottom.
declare global {
  interface Window {
    shownRows: () => string[]
  }
}
const rowTitles = () => s.page.evaluate(() => window.shownRows())
const rowCount = async (n: number) => s.page.waitForFunction((want) => window.shownRows().length === want, n)

/** A new note from the list's button; answers once its title field is focused. */
async function newNote(): Promise<void> {
  const before = (await rowTitles()).length
  await s.page.locator('[data-testid="note-new"]').click()
  await s.page.waitForFunction((n) => {
    const el = document.querySelector<HTMLInputElement>('[data-testid="note-title"]')
    return window.shownRows().length === n + 1 && el !== null && document.activeElement === el && el.value === 'Untitled'
  }, before)
}

describe('notes', () => {
  it('starts empty, then creates and edits a note that is saved', async () => {
    const p = s.page
    await p.locator('.nl .ui-empty').waitFor()
    await newNote()
    const title = p.locator('[data-testid="note-title"]')
    expect(await title.evaluate((el: HTMLInputElement) => el.selectionStart === 0 && el.selectionEnd === el.value.length)).toBe(true)
    await title.fill('Kế hoạch tuần')
    await p.locator('.tiptap-editor-body').click()
    await p.keyboard.type('Gặp ')
    await p.keyboard.press('Control+b')
    await p.keyboard.type('nhóm')
    await p.keyboard.press('Control+b')
    await p.keyboard.type(' thứ hai')
    await p.waitForFunction(() => document.querySelector('[data-testid="save-status"]')?.textContent?.includes('Saved'))
    expect(await rowTitles()).toEqual(['Kế hoạch tuần'])
    expect(await p.locator('.note-row__excerpt').first().textContent()).toBe('Gặp nhóm thứ hai')
    // Nobody is signed in: the saved change waits for no sync, and no count says so.
    expect(await p.locator('.nb__pending').count()).toBe(0)
  })

  it('pins, moves to a new notebook and tags a note', async () => {
    const p = s.page
    await newNote()
    await p.locator('[data-testid="note-title"]').fill('Second')
    await rowCount(2)
    // Pin the first note: it goes back to the top.
    await p.locator('.note-row', { hasText: 'Kế hoạch tuần' }).click()
    await p.locator('[data-testid="note-pin"]').click()
    await p.waitForFunction(() => document.querySelector('.note-row .note-row__pin') !== null)
    expect((await rowTitles())[0]).toBe('Kế hoạch tuần')

    await p.locator('[data-testid="nb-new"]').click()
    await p.locator('.nb-field').fill('Work')
    await p.locator('.nb-field').press('Enter')
    await p.locator('.nb-row', { hasText: 'Work' }).waitFor()
    await p.locator('[data-testid="note-notebook"]').selectOption({ label: 'Work' })
    await p.waitForFunction(() => document.querySelector('.nb-row .nb-count')?.textContent === '1')

    await p.locator('[data-testid="tag-input"]').fill('#Việc  Nhà')
    await p.locator('[data-testid="tag-input"]').press('Enter')
    await p.locator('.ti__tag', { hasText: '#việc nhà' }).waitFor()
    await p.locator('.nb-chip', { hasText: '#việc nhà' }).click()
    await rowCount(1)
    expect(await rowTitles()).toEqual(['Kế hoạch tuần'])
    await p.locator('.nb-chip', { hasText: '#việc nhà' }).click()
    await rowCount(2)
  })

  it('finds a note typed without diacritics', async () => {
    const p = s.page
    await p.locator('[data-testid="notes-search"]').fill('ke hoach')
    await rowCount(1)
    expect(await rowTitles()).toEqual(['Kế hoạch tuần'])
    await p.locator('[data-testid="notes-search"]').fill('nothing like this')
    await p.locator('.nl .ui-empty', { hasText: 'No notes found' }).waitFor()
    await p.locator('[data-testid="notes-search"]').fill('')
    await rowCount(2)
  })

  it('moves a note to the trash and restores it', async () => {
    const p = s.page
    await p.locator('.note-row', { hasText: 'Second' }).click()
    await p.locator('[data-testid="note-delete"]').click()
    await p.locator('.ui-dialog button', { hasText: 'Move to trash' }).click()
    await rowCount(1)
    // The footer's Trash opens the shell's trash on the notes' part of it.
    await p.locator('[data-testid="notes-trash"]').click()
    await p.waitForURL(/#\/trash\?filter=notes$/)
    const row = p.locator('.trash__row', { hasText: 'Second' })
    await row.waitFor()
    await row.locator('button[name="restoreOne"]').click()
    await row.waitFor({ state: 'detached' })
    await p.evaluate(() => (location.hash = '#/notes'))
    await rowCount(2)
  })

  it('keeps everything across a reload, and looks right in both themes', async () => {
    const p = s.page
    await p.reload()
    await rowCount(2)
    expect((await rowTitles()).sort()).toEqual(['Kế hoạch tuần', 'Second'])
    await p.locator('.note-row', { hasText: 'Kế hoạch tuần' }).click()
    await p.locator('.ti__tag', { hasText: '#việc nhà' }).waitFor()
    expect(await p.locator('.tiptap-editor-body').evaluate((el) => el.innerHTML)).toBe('<p>Gặp <strong>nhóm</strong> thứ hai</p>')
    expect(await p.locator('.nb-row', { hasText: 'Work' }).locator('.nb-count').textContent()).toBe('1')
    await screenshot(p, 'notes-light')
    await p.evaluate(() => document.documentElement.classList.add('dark'))
    await screenshot(p, 'notes-dark')
    await p.evaluate(() => document.documentElement.classList.remove('dark'))
  })

  it('raises no page errors', () => expect(s.errors).toEqual([]))
})
