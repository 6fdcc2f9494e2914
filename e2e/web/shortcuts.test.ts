// Every application shortcut in Chromium, pressed with the focus in the note
// editor, in the journal's text and in an input: each does what it names and
// the focused text is left as it was (Ctrl+Shift+L used to left-align the
// paragraph instead of locking; Ctrl+B in the editor stays bold, Ctrl+K there
// opens its link dialog). Ctrl+N leaves the keyboard in the new note's title,
// and Enter there moves on to the body.
import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import type { Page } from 'playwright-core'
import { loadFresh, markOnboarded, openSession, type Session } from './browser'

let s: Session

beforeAll(async () => {
  s = await openSession()
  await markOnboarded(s)
  s.page.setDefaultTimeout(10000)
  await loadFresh(s.page, `${s.server.url}/index.html#/notes`)
  await s.page.locator('[data-testid="notes-view"] .nl').waitFor({ timeout: 90000 })
})
afterAll(async () => s?.close())

const hash = (p: Page) => p.evaluate(() => location.hash)
const noteCount = async (p: Page) => Number(await p.locator('[data-testid="notes-count"]').textContent())
const focused = (p: Page) => p.evaluate(() => document.activeElement?.getAttribute('data-testid') ?? document.activeElement?.getAttribute('name') ?? document.activeElement?.className ?? '')

interface Place {
  name: string
  /** Goes there, focuses it and answers what it holds. */
  focus: (p: Page) => Promise<void>
  content: (p: Page) => Promise<string>
  editor: boolean
}
const places: Place[] = [
  {
    name: 'the note editor',
    editor: true,
    focus: async (p) => {
      await p.goto(`${s.server.url}/index.html#/notes`)
      await p.locator('.note-row', { hasText: 'Phím tắt' }).click()
      await p.locator('.tiptap-editor-body').click()
    },
    content: (p) => p.locator('.tiptap-editor-body').evaluate((el) => el.innerHTML),
  },
  {
    name: "the journal's text",
    editor: false,
    focus: async (p) => {
      await p.goto(`${s.server.url}/index.html#/journal`)
      await p.locator('textarea[name="journalText"]').click()
    },
    content: (p) => p.locator('textarea[name="journalText"]').inputValue(),
  },
  {
    name: 'an input',
    editor: false,
    focus: async (p) => {
      await p.goto(`${s.server.url}/index.html#/notes`)
      await p.locator('.note-row', { hasText: 'Phím tắt' }).click()
      await p.locator('[data-testid="note-title"]').click()
    },
    content: (p) => p.locator('[data-testid="note-title"]').inputValue(),
  },
]

interface Shortcut {
  keys: string
  /** Checks the effect and undoes it. */
  check: (p: Page, place: Place) => Promise<void>
}
const closesWithEscape = (selector: string) => async (p: Page) => {
  await p.locator(selector).waitFor()
  await p.keyboard.press('Escape')
  await p.locator(selector).waitFor({ state: 'detached' })
}
const shortcuts: Shortcut[] = [
  {
    // In the editor Ctrl+K is its link dialog: the editor claims the key before the shell.
    keys: 'Control+k',
    check: async (p, place) => {
      if (!place.editor) return closesWithEscape('.cp__input')(p)
      expect(await p.locator('.cp__input').count()).toBe(0)
      await closesWithEscape('[data-testid="link-url"]')(p)
    },
  },
  { keys: 'Control+p', check: closesWithEscape('.gs__input') },
  { keys: 'Control+/', check: closesWithEscape('.ui-dialog:has-text("Keyboard shortcuts")') },
  {
    keys: 'Control+b',
    check: async (p, place) => {
      if (place.editor) return expect(await p.locator('.shell__reveal').count()).toBe(0)
      await p.locator('.shell__reveal').waitFor()
      await p.keyboard.press('Control+b')
      await p.locator('.shell__reveal').waitFor({ state: 'detached' })
    },
  },
  {
    keys: 'Control+Shift+L',
    check: async (p) => {
      await p.waitForFunction(() => location.hash === '#/settings?tab=security')
    },
  },
  {
    keys: 'Control+n',
    check: async (p) => {
      await p.waitForFunction(() => location.hash.startsWith('#/notes'))
      // The new note is listed before its title takes the focus (the title may hold the focus already).
      await p.waitForFunction(() => document.querySelector('[data-testid="notes-count"]')?.textContent === '2')
      await p.waitForFunction(() => document.activeElement?.getAttribute('data-testid') === 'note-title')
      expect(await p.locator('[data-testid="note-title"]').inputValue()).toBe('Untitled')
      // The new note goes, so each round starts from the same list.
      await p.locator('[data-testid="note-delete"]').click()
      await p.locator('.ui-dialog .confirm-ok').click()
      await p.waitForFunction(() => document.querySelector('[data-testid="notes-count"]')?.textContent === '1')
    },
  },
  {
    keys: 'Control+t',
    check: async (p) => {
      await p.waitForFunction(() => location.hash.startsWith('#/tasks'))
      await p.waitForFunction(() => document.activeElement?.getAttribute('data-testid') === 'tk-quick-add')
    },
  },
  {
    keys: 'Control+Shift+F',
    check: async (p) => {
      await p.waitForFunction(() => location.hash.startsWith('#/notes'))
      await p.waitForFunction(() => document.activeElement?.getAttribute('data-testid') === 'notes-search')
    },
  },
]

describe('application shortcuts', { timeout: 120000 }, () => {
  it('Ctrl+N focuses the new note title, and Enter there goes on in the body', async () => {
    const p = s.page
    await p.locator('.nl .ui-empty').waitFor()
    await p.locator('#main-content').focus()
    await p.keyboard.press('Control+n')
    await p.waitForFunction(() => document.activeElement?.getAttribute('data-testid') === 'note-title')
    await p.keyboard.type('Phím tắt')
    await p.locator('.tiptap-editor-body').waitFor()
    // The first line is typed before the page draws its next frame (a busy
    // page, a fast typist): frames are held from Enter until the typing ends.
    await p.evaluate(() => {
      const w = window as unknown as { heldFrames: FrameRequestCallback[]; realFrame: typeof requestAnimationFrame }
      w.heldFrames = []
      w.realFrame = window.requestAnimationFrame
      window.requestAnimationFrame = (cb) => w.heldFrames.push(cb)
    })
    await p.keyboard.press('Enter')
    await p.keyboard.type('Dòng đầu')
    await p.evaluate(() => {
      const w = window as unknown as { heldFrames: FrameRequestCallback[]; realFrame: typeof requestAnimationFrame }
      window.requestAnimationFrame = w.realFrame
      for (const cb of w.heldFrames) w.realFrame(cb)
    })
    await p.locator('.tiptap-editor-body', { hasText: 'Dòng đầu' }).waitFor()
    expect(await p.locator('[data-testid="note-title"]').inputValue()).toBe('Phím tắt')
    expect(await noteCount(p)).toBe(1)
    await p.waitForFunction(() => document.querySelector('[data-testid="save-status"]')?.textContent?.includes('Saved'))
    await p.goto(`${s.server.url}/index.html#/journal`)
    await p.locator('textarea[name="journalText"]').fill('Nhật ký')
  })

  for (const place of places) {
    it(`every shortcut works from ${place.name} and leaves its text alone`, async () => {
      const p = s.page
      for (const sc of shortcuts) {
        await place.focus(p)
        const before = await place.content(p)
        const from = await hash(p)
        await p.keyboard.press(sc.keys)
        try {
          await sc.check(p, place)
        } catch (err) {
          throw new Error(`${sc.keys} from ${place.name} (${from} → ${await hash(p)}, focus ${await focused(p)}): ${String(err)}`)
        }
        await place.focus(p)
        expect(await place.content(p), `${sc.keys} changed ${place.name}`).toBe(before)
      }
    })
  }

  it('raises no page errors', () => expect(s.errors).toEqual([]))
})
