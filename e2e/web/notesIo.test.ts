// Notes leaving and entering in Chromium on the browser mock: a clip link
// opens the confirmation dialog and nothing is stored without Save; a folder
// exported to the mock's stand-in disk imports again without adding anything.
import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import { loadFresh, markOnboarded, openSession, screenshot, type Session } from './browser'

let s: Session

beforeAll(async () => {
  s = await openSession({ backend: 'mock' })
  await markOnboarded(s)
  s.page.setDefaultTimeout(10000)
}, 120000)
afterAll(async () => s?.close())

const b64url = (text: string) => Buffer.from(text, 'utf8').toString('base64url')
const clipLink = (clip: Record<string, unknown>) => `zelk://clip?d=${b64url(JSON.stringify({ v: 1, ...clip }))}`

/** Loads the notes screen as a start that came with these deep links. */
async function startWith(links: string[]): Promise<void> {
  await s.page.evaluate((l) => sessionStorage.setItem('e2e-links', JSON.stringify(l)), links)
  await loadFresh(s.page, `${s.server.url}/index.html#/notes`)
  await s.page.locator('[data-testid="notes-view"] .nl').waitFor({ timeout: 60_000 })
}

const dialog = () => s.page.locator('[data-testid="clip-dialog"]')
const noteTitles = () => s.page.evaluate(() => [...document.querySelectorAll('.note-row__title')].map((el) => el.textContent ?? ''))
const notebookNames = () => s.page.evaluate(() => [...document.querySelectorAll('.nb-row')].map((el) => (el.textContent ?? '').trim()))

describe('web clips', () => {
  beforeAll(async () => {
    // The mock answers the links of the start from the page's own list.
    await s.page.addInitScript(() => {
      const l = sessionStorage.getItem('e2e-links')
      ;(window as { __zelkMockDeepLinks?: unknown }).__zelkMockDeepLinks = l ? JSON.parse(l) : null
    })
  })

  it('opens the dialog for a clip link, and Cancel stores nothing', async () => {
    const p = s.page
    await startWith([clipLink({ url: 'https://www.example.com/page', title: 'Example page', md: '# Hello\n\nSome *text*', tags: ['web', 'read'] })])
    await dialog().waitFor()
    expect(await p.locator('input[name="clipTitle"]').inputValue()).toBe('Example page')
    expect(await p.locator('input[name="clipTags"]').inputValue()).toBe('web, read')
    expect(await dialog().getByText('example.com', { exact: true }).count()).toBe(1)
    await dialog().getByText('Only save if you just clicked Web Clipper yourself').waitFor()
    await screenshot(p, 'clip-dialog')
    await p.locator('button[name="clipCancel"]').click()
    await dialog().waitFor({ state: 'detached' })
    await p.locator('.nl .ui-empty').waitFor()
    expect(await noteTitles()).toEqual([])
    expect((await notebookNames()).some((n) => n.includes('Web Clipper'))).toBe(false)
  })

  it('ignores a link that is not a clip, and saves a clip into "Web Clipper" after Save', async () => {
    const p = s.page
    await startWith(['zelk://clip?d=e2e%20clip'])
    await p.waitForTimeout(500)
    expect(await dialog().count()).toBe(0)

    await startWith([clipLink({ url: 'https://news.example.org/a', title: 'Clipped article', md: 'Body of the page' })])
    await dialog().waitFor()
    await p.locator('input[name="clipTitle"]').fill('My clip')
    await p.locator('button[name="clipSave"]').click()
    await dialog().waitFor({ state: 'detached' })
    await p.locator('.toast').getByText('Saved to Notes').waitFor()
    await p.waitForFunction(() => [...document.querySelectorAll('.note-row__title')].some((el) => el.textContent === 'My clip'))
    await p.waitForFunction(() => [...document.querySelectorAll('.nb-row')].some((el) => (el.textContent ?? '').includes('Web Clipper')))
  })
})

describe('notes folder export and import', () => {
  it('exports the notes as a folder, and importing that folder adds nothing', async () => {
    const p = s.page
    await startWith([])
    await loadFresh(p, `${s.server.url}/index.html#/settings?tab=export`)
    const exportCard = p.locator('[data-export="notes"]')
    const card = p.locator('[data-testid="notes-import-card"]')
    await card.waitFor({ timeout: 60_000 })
    await p.locator('[data-testid="apple-notes-unsupported"]').getByText('Apple Notes import is only available on macOS.').waitFor()
    expect(await p.locator('button[name="appleNotesStart"]').count()).toBe(0)
    const pickFolder = (path: string) =>
      p.evaluate((folder) => void ((window as unknown as { __zelkMockPick: unknown }).__zelkMockPick = [{ path: folder, size: 0, mtime: null, dir: true }]), path)

    await pickFolder('/home/u/out')
    await exportCard.locator('button[name="notesExportFolder"]').click()
    const done = exportCard.getByText(/^Exported 1 note to \/home\/u\/out\/Zelk-ghi-chu-\d{4}-\d{2}-\d{2}$/)
    await done.waitFor()
    const root = (await done.textContent())!.replace(/^Exported 1 note to /, '')

    await pickFolder(root)
    await card.locator('button[name="notesImportFolder"]').click()
    await card.locator('[data-testid="notes-import-result"]').getByText('Imported 0 notes, skipped 1 duplicate.').waitFor()
    await screenshot(p, 'notes-io-card')
    await loadFresh(p, `${s.server.url}/index.html#/notes`)
    await p.waitForFunction(() => document.querySelectorAll('.note-row__title').length > 0)
    expect(await noteTitles()).toEqual(['My clip'])
  })
})
