// The note editor in Chromium against the native commands: input-method composition,
// find and replace across marks, pasting rich HTML with script, and an image
// dropped into the note and scaled down.
import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import { loadFresh, markOnboarded, openSession, screenshot, seedRows, type Session } from './browser'

let s: Session
const body = '.tiptap-editor-body'

beforeAll(async () => {
  s = await openSession()
  s.page.setDefaultTimeout(8000)
  await markOnboarded(s)
  await loadFresh(s.page, `${s.server.url}/index.html#/notes`)
  await s.page.locator('[data-testid="note-new"]').click()
  await s.page.locator(body).waitFor()
})
afterAll(async () => s?.close())

const html = () => s.page.locator(body).evaluate((el) => el.innerHTML)
const saved = () => s.page.waitForFunction(() => document.querySelector('[data-testid="save-status"]')?.textContent?.includes('Saved'))

describe('the note editor', () => {
  it('takes text composed by an input method (Telex) as one word', async () => {
    const p = s.page
    await p.locator(body).click()
    const cdp = await s.context.newCDPSession(p)
    for (const step of ['v', 'vi', 'vie', 'viet', 'việt']) await cdp.send('Input.imeSetComposition', { text: step, selectionStart: step.length, selectionEnd: step.length })
    await cdp.send('Input.insertText', { text: 'việt' })
    await p.keyboard.type(' nam')
    await p.waitForFunction((sel) => document.querySelector(sel)?.textContent === 'việt nam', body)
    await saved()
  })

  it('finds across marks and replaces every match', async () => {
    const p = s.page
    await p.locator(body).click()
    await p.keyboard.press('Control+a')
    await p.keyboard.type('hel')
    await p.keyboard.press('Control+b')
    await p.keyboard.type('lo')
    await p.keyboard.press('Control+b')
    await p.keyboard.type(' world Hello')
    await p.keyboard.press('Control+h')
    await p.locator('[data-testid="find-input"]').fill('hello')
    await p.waitForFunction(() => document.querySelector('[data-testid="find-count"]')?.textContent === '1/2')
    expect(await p.locator(`${body} .find-match`).count()).toBeGreaterThanOrEqual(2)
    await p.locator('[data-testid="replace-input"]').fill('bye')
    await p.locator('[data-testid="replace-all"]').click()
    await p.waitForFunction((sel) => document.querySelector(sel)?.textContent === 'bye world bye', body)
    expect(await p.locator('[data-testid="find-count"]').textContent()).toBe('0/0')
    await p.keyboard.press('Escape')
  })

  it('pastes rich HTML without its script', async () => {
    const p = s.page
    await p.locator(body).click()
    await p.keyboard.press('Control+a')
    await p.keyboard.press('Delete')
    await p.locator(body).evaluate((el) => {
      const dt = new DataTransfer()
      dt.setData('text/html', '<p><strong>rich</strong> text</p><script>window.__pwned = 1</script><img src="x" onerror="window.__pwned = 2"><a href="javascript:window.__pwned=3">bad</a>')
      dt.setData('text/plain', 'rich text bad')
      el.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }))
    })
    await p.waitForFunction((sel) => document.querySelector(sel)?.textContent?.includes('rich text'), body)
    const h = await html()
    expect(h).toContain('<strong>rich</strong>')
    expect(h).not.toMatch(/script|onerror|javascript:/)
    expect(await p.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined()
  })

  it('scales an image dropped into the note to 1920 px', async () => {
    const p = s.page
    await p.locator(body).evaluate(async (el) => {
      const c = document.createElement('canvas')
      c.width = 4000
      c.height = 1000
      const g = c.getContext('2d')!
      g.fillStyle = '#3b82f6'
      g.fillRect(0, 0, 4000, 1000)
      for (let i = 0; i < 400; i++) g.fillRect((i * 97) % 4000, (i * 53) % 1000, 7, 7)
      const blob = await new Promise<Blob>((r) => c.toBlob((b) => r(b!), 'image/png'))
      const dt = new DataTransfer()
      dt.items.add(new File([blob], 'wide.png', { type: 'image/png' }))
      const r = el.getBoundingClientRect()
      el.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true, clientX: r.left + 10, clientY: r.top + 10 }))
    })
    const img = p.locator(`${body} img[src^="data:"]`)
    await img.waitFor()
    await p.waitForFunction((sel) => (document.querySelector(`${sel} img[src^="data:"]`) as HTMLImageElement | null)?.naturalWidth === 1920, body)
    const dims = await img.evaluate((el: HTMLImageElement) => [el.naturalWidth, el.naturalHeight, el.src.slice(0, 15)])
    expect(dims).toEqual([1920, 480, 'data:image/webp'])
    await saved()
    await screenshot(p, 'editor-light')
    await p.evaluate(() => document.documentElement.classList.add('dark'))
    await screenshot(p, 'editor-dark')
    await p.evaluate(() => document.documentElement.classList.remove('dark'))
  })

  it('keeps the formatting across a reload', async () => {
    const p = s.page
    await p.reload()
    await p.locator(`${body} img[src^="data:"]`).waitFor()
    expect(await html()).toContain('<strong>rich</strong>')
  })

  it('links the note to a task found by a word of its title', async () => {
    const p = s.page
    // The task is written through the program's own command once the tasks
    // feature has made its table.
    const insert = "INSERT INTO tasks (id, title) VALUES ('task-minh', 'Gọi cho Minh')"
    await expect.poll(() => seedRows(s, 'com.zelk.tasks', insert).catch(() => 0), { timeout: 30_000 }).toBe(1)
    await p.locator('.li__add').first().click()
    const picker = p.getByRole('dialog', { name: 'Add link' })
    await picker.locator('input[type="search"]').fill('Minh')
    await picker.locator('.lp__hit', { hasText: 'Gọi cho Minh' }).click()
    await p.locator('.li__title', { hasText: 'Gọi cho Minh' }).waitFor()
  })

  // The pasted image's address "x" does not exist; the editor library parses pasted HTML once before the
  // sanitised copy is used, and the page's policy refuses the inline handler there (nothing runs, nothing is kept).
  it('raises no page errors but those of the pasted fixture', () =>
    expect(s.errors.filter((e) => !e.includes('inline event handler') && !e.includes('404'))).toEqual([]))
})
