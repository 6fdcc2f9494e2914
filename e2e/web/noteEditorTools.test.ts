// The note editor's mentions, image bar and images dropped from the desktop,
// in Chromium against the native commands.
import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import { loadFresh, markOnboarded, openSession, pngBytes as drawPng, screenshot, type Session } from './browser'
import { desktopDrop } from './desktop'

let s: Session
const body = '.tiptap-editor-body'

beforeAll(async () => {
  s = await openSession()
  s.page.setDefaultTimeout(8000)
  await markOnboarded(s)
  await loadFresh(s.page, `${s.server.url}/index.html#/notes`)
})
afterAll(async () => s?.close())

const pngBytes = (w: number, h: number) => drawPng(s.page, w, h)
const saved = () => s.page.waitForFunction(() => document.querySelector('[data-testid="save-status"]')?.textContent?.includes('Saved'))

async function newNote(title: string): Promise<void> {
  const p = s.page
  await p.locator('[data-testid="note-new"]').click()
  await p.waitForFunction(() => document.querySelector<HTMLInputElement>('[data-testid="note-title"]')?.value === 'Untitled')
  await p.locator('[data-testid="note-title"]').fill(title)
  await saved()
}

describe('the note editor', () => {
  it('offers the other notes after "[[", inserts the chosen one and opens it on a click', async () => {
    const p = s.page
    await newNote('Trip plan')
    await newNote('Tripod review')
    await newNote('Groceries')
    await newNote('Trip log')
    await p.locator(body).click()
    await p.keyboard.type('see [[tri')
    const list = p.locator('[data-testid="mention-list"] [role="option"]')
    await list.first().waitFor()
    // The open note ("Trip log") is never offered.
    const shown = (await list.allTextContents()).map((x) => x.trim())
    expect([...shown].sort()).toEqual(['Trip plan', 'Tripod review'])
    const selected = () => p.locator('[data-testid="mention-list"] [aria-selected="true"]').textContent().then((x) => x?.trim())
    expect(await selected()).toBe(shown[0])
    await p.keyboard.press('ArrowDown')
    expect(await selected()).toBe(shown[1])
    await p.keyboard.press('ArrowDown')
    expect(await selected()).toBe(shown[0])
    await p.keyboard.press('ArrowUp')
    expect(await selected()).toBe(shown[1])
    await p.keyboard.type('p p')
    await p.waitForFunction(() => document.querySelectorAll('[data-testid="mention-list"] [role="option"]').length === 1)
    expect(await selected()).toBe('Trip plan')
    await p.keyboard.press('Enter')
    await p.locator('[data-testid="mention-list"]').waitFor({ state: 'detached' })
    const mention = p.locator(`${body} span[data-type="mention"]`)
    expect(await mention.evaluate((el) => [el.textContent, el.getAttribute('data-label'), el.className])).toEqual(['[[Trip plan', 'Trip plan', 'note-mention'])
    await p.keyboard.type('and more')
    expect(await p.locator(body).textContent()).toBe('see [[Trip plan and more')
    await saved()
    // Escape closes the list and typing on does not bring it back.
    await p.keyboard.type(' [[gro')
    await list.first().waitFor()
    await p.keyboard.press('Escape')
    await p.locator('[data-testid="mention-list"]').waitFor({ state: 'detached' })
    await p.keyboard.type('c')
    expect(await p.locator('[data-testid="mention-list"]').count()).toBe(0)
    await screenshot(p, 'editor-mention')
    await mention.click()
    await p.waitForFunction(() => document.querySelector<HTMLInputElement>('[data-testid="note-title"]')?.value === 'Trip plan')
  })

  it('sizes, centres and deletes an image through its bar, and the stored HTML follows', async () => {
    const p = s.page
    await newNote('Pictures')
    const bytes = await pngBytes(200, 100)
    await p.locator(body).evaluate((el, b) => {
      const dt = new DataTransfer()
      dt.items.add(new File([new Uint8Array(b)], 'green.png', { type: 'image/png' }))
      const r = el.getBoundingClientRect()
      el.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true, clientX: r.left + 10, clientY: r.top + 10 }))
    }, bytes)
    const frame = p.locator(`${body} .imv`)
    await frame.waitFor()
    await frame.hover()
    const bar = p.getByTestId('image-bar')
    await bar.getByRole('button', { name: 'Width 50%' }).click()
    await bar.getByRole('button', { name: 'Align center' }).click()
    expect(await frame.evaluate((el) => [el.style.width, el.getAttribute('data-align')])).toEqual(['50%', 'center'])
    await saved()
    const stored = () => p.evaluate(() => (document.querySelector('.tiptap-editor-body') as HTMLElement & { editor?: unknown }).innerHTML)
    expect(await stored()).toContain('data-align="center"')
    await screenshot(p, 'editor-image-bar')
    await bar.getByRole('button', { name: 'Width 100%' }).click()
    await bar.getByRole('button', { name: 'Align left' }).click()
    expect(await frame.evaluate((el) => [el.style.width, el.getAttribute('data-align')])).toEqual(['100%', null])
    await bar.getByRole('button', { name: 'Delete image' }).click()
    await frame.waitFor({ state: 'detached' })
    await saved()
  })

  it('takes images dropped from the desktop and warns about the file that is not one', async () => {
    const p = s.page
    await newNote('From the desktop')
    await p.locator(body).click()
    await p.keyboard.type('before')
    const small = await pngBytes(120, 80)
    const wide = await pngBytes(3000, 600)
    await desktopDrop(s, { '/home/u/small.png': small, '/home/u/notes.txt': null, '/home/u/wide.png': wide })
    await p.waitForFunction((sel) => document.querySelectorAll(`${sel} img[src^="data:"]`).length === 2, body)
    await p.waitForFunction((sel) => [...document.querySelectorAll<HTMLImageElement>(`${sel} img`)].every((i) => i.naturalWidth > 0), body)
    const sizes = await p.locator(`${body} img`).evaluateAll((els: HTMLImageElement[]) => els.map((i) => [i.naturalWidth, i.naturalHeight, i.src.slice(0, 14)]))
    expect(sizes).toEqual([
      [120, 80, 'data:image/png'],
      [1920, 384, 'data:image/web'],
    ])
    await p.getByText('Only images can be dropped here — skipped 1 file').first().waitFor()
    await saved()
  })

  it('raises no page errors', () => expect(s.errors).toEqual([]))
})
