// The import and export tab in Chromium on the browser mock: an empty export
// says so, a task list leaves as a CSV download that reads back, a vCard file
// imported twice adds its contacts once, the page in both themes, and a
// locked journal offers no export.
import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import { readFile } from 'node:fs/promises'
import { loadFresh, markOnboarded, openSession, screenshot, type Session, turnOnAppLock } from './browser'

let s: Session

beforeAll(async () => {
  s = await openSession({ backend: 'mock' })
  await s.page.clock.setFixedTime(new Date(2026, 4, 20, 9, 0))
  await markOnboarded(s)
})
afterAll(async () => s?.close())

const card = (id: string) => s.page.locator(`[data-export="${id}"]`)

async function openTab() {
  await loadFresh(s.page, `${s.server.url}/index.html#/settings?tab=export`)
  await card('tasks').waitFor({ timeout: 60_000 })
}

describe('export', () => {
  it('lists the cards in order and says so when there is nothing to export', async () => {
    await openTab()
    // Each feature adds its card when it has started: the list is complete
    // once the last of them has (the calendar can come after the others).
    const ids = () => s.page.locator('[data-export]').evaluateAll((els) => els.map((e) => e.getAttribute('data-export')).filter((x) => x !== 'notes'))
    await expect.poll(ids, { timeout: 30_000 }).toEqual(['tasks', 'calendar', 'contacts', 'kanban', 'journal'])
    expect(await card('tasks').locator('select[name="format"]').inputValue()).toBe('csv')
    expect(await card('calendar').locator('select[name="format"]').inputValue()).toBe('ics')
    await card('tasks').locator('button[name="export"]').click()
    await card('tasks').locator('[data-testid="export-status"]', { hasText: 'No data to export.' }).waitFor()
  })

  it('downloads the tasks as CSV that reads back with its guard and quoting', async () => {
    const p = s.page
    await loadFresh(p, `${s.server.url}/index.html#/tasks`)
    const quick = p.locator('[data-testid="tk-quick-add"]')
    await quick.waitFor({ timeout: 90_000 })
    for (const title of ['=1+1', 'Mua sữa, bánh']) {
      await quick.fill(title)
      await quick.press('Enter')
      await p.locator('.tk-row .tk-row__title', { hasText: title }).waitFor()
    }
    await openTab()
    const [download] = await Promise.all([p.waitForEvent('download'), card('tasks').locator('button[name="export"]').click()])
    expect(download.suggestedFilename()).toBe('zelk_tasks_2026-05-20.csv')
    const text = await readFile((await download.path())!, 'utf8')
    const lines = text.split('\r\n')
    expect(lines[0]).toBe('\uFEFFid,title,notes,status,priority,due_date,project,completed_at,created_at,updated_at')
    expect(lines.map((l) => l.split(',')[1]).slice(1)).toEqual(["'=1+1", '"Mua sữa'])
    expect(lines[2]).toContain(',"Mua sữa, bánh",')
    expect(text.endsWith('\n')).toBe(false)
    await card('tasks').locator('[data-testid="export-status"]', { hasText: 'Saved: zelk_tasks_2026-05-20.csv' }).waitFor()
  })

  it('looks right in both themes', async () => {
    await screenshot(s.page, 'web-data-export-light')
    await s.page.evaluate(() => document.documentElement.classList.add('dark'))
    await screenshot(s.page, 'web-data-export-dark')
    await s.page.evaluate(() => document.documentElement.classList.remove('dark'))
  })
})

describe('import', () => {
  it('imports a vCard file and skips its contacts the second time', async () => {
    const p = s.page
    await openTab()
    const vcf = 'BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lê;An;;;\r\nFN:Lê An\r\nTEL:+84 90 123 4567\r\nEND:VCARD\r\nBEGIN:VCARD\r\nVERSION:3.0\r\nN:Trần;Bình;;;\r\nFN:Trần Bình\r\nEMAIL:binh@x.vn\r\nEND:VCARD\r\n'
    const input = p.locator('[data-import-input="contacts"]')
    const file = { name: 'people.vcf', mimeType: 'text/vcard', buffer: Buffer.from(vcf) }
    await input.setInputFiles(file)
    const status = p.locator('[data-import="contacts"] [data-testid="import-status"]')
    await status.filter({ hasText: 'Imported 2 contacts.' }).waitFor()
    await input.setInputFiles(file)
    await status.filter({ hasText: 'Imported 0 contacts, skipped 2 duplicates.' }).waitFor()
  })

})

describe('a locked journal', () => {
  it('shows the lock panel in place of its export', async () => {
    const p = s.page
    // The journal lock stands only behind the app lock: set a PIN, then turn the journal lock on.
    await turnOnAppLock(p, s.server.url)
    await p.evaluate(() => localStorage.setItem('plugin.com.zelk.journal.lockEnabled', 'true'))
    await loadFresh(p, `${s.server.url}/index.html#/settings?tab=export`)
    const appPin = p.locator('[data-testid="app-lock"] input[name="pin"]')
    await appPin.waitFor({ timeout: 60_000 })
    await appPin.fill('1234')
    await p.keyboard.press('Enter')
    await p.locator('[data-testid="app-lock"]').waitFor({ state: 'detached' })
    await card('journal').locator('[data-testid="journal-lock"]').waitFor({ timeout: 60_000 })
    expect(await card('journal').locator('button[name="export"]').count()).toBe(0)
    expect(await card('journal').locator('[data-testid="export-status"]').count()).toBe(0)
    await screenshot(p, 'web-data-export-journal-locked')
  })

  it('raises no page errors', () => expect(s.errors).toEqual([]))
})
