// The files preview in Chromium against the native commands: the kept copy
// standing in for a deleted original, a player that cannot play, a large log
// cut and drawn a window at a time, a word found inside a file; and, on the
// browser mock (whose stand-in disk can answer a read late), late answers for
// a file selected earlier.
import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import { rm } from 'node:fs/promises'
import type { Session } from './browser'
import { homePath, queuePick } from './desktop'
import { importFiles as pick, itemNamed, openFilesSession, type Picked } from './filesPage'

let s: Session

/** Imports the files and waits for the last of them in the list (a toast may come and go while the page is busy). */
async function importFiles(files: Picked[]) {
  await pick(s, files)
  await itemNamed(s, files[files.length - 1]!.path.split('/').pop()!).waitFor({ timeout: 60000 })
}
const item = (name: string) => itemNamed(s, name)
const preview = () => s.page.getByTestId('filesPreview')
const body = () => s.page.getByTestId('previewBody')
const quick: Picked = { path: '/home/u/quick.txt', size: 10, mtime: 1700000000000, text: 'quick text' }

describe('files preview on a slow disk', () => {
  beforeAll(async () => {
    s = await openFilesSession({ backend: 'mock' })
    await s.page.getByText('This folder is empty').waitFor({ timeout: 60000 })
  }, 120000)
  afterAll(async () => s?.close())

  it('shows the file selected last when an earlier read answers late', async () => {
    await importFiles([{ path: '/home/u/slow.txt', size: 9, mtime: 1700000000000, text: 'slow text', readDelayMs: 1500 }, quick])
    await item('slow.txt').click()
    await item('quick.txt').click()
    await body().locator('.fpp__src').getByText('quick text').waitFor()
    // Past the slow read's answer: it must not replace what is shown.
    await s.page.waitForTimeout(2000)
    expect(await preview().locator('.fpp__title strong').textContent()).toBe('quick.txt')
    expect(await body().locator('.fpp__src').textContent()).toBe('quick text')
  }, 90000)
})

describe('files preview', () => {
  beforeAll(async () => {
    s = await openFilesSession()
    await s.page.getByText('This folder is empty').waitFor({ timeout: 60000 })
  }, 120000)
  afterAll(async () => s?.close())

  it('shows the kept copy with its bar when the original is deleted, and locates the file again', async () => {
    const p = s.page
    await importFiles([quick, { path: '/home/u/keep.md', size: 12, mtime: 1700000000000, text: '# kept words' }])
    await item('keep.md').click()
    await body().getByText('# kept words').waitFor()
    await preview().locator('button[name="previewCopy"]').click()
    await preview().locator('button[name="previewCopy"][aria-pressed="true"]').waitFor()

    await rm(homePath(s, '/home/u/keep.md'))
    // Selecting another file and coming back reads the original anew.
    await item('quick.txt').click()
    await body().getByText('quick text').waitFor()
    await item('keep.md').click()
    const bar = p.getByTestId('vaultBar')
    await bar.waitFor()
    expect(await bar.textContent()).toContain(homePath(s, '/home/u/keep.md'))
    await body().getByText('# kept words').waitFor()

    await queuePick(s, [{ path: '/home/u/moved/keep.md', size: 14, mtime: 1700000000000, text: '# found again' }])
    await bar.locator('button[name="locateAgain"]').click()
    await body().getByText('# found again').waitFor()
    await bar.waitFor({ state: 'detached' })
    expect(await preview().locator('.fpp__path').textContent()).toBe(homePath(s, '/home/u/moved/keep.md'))
  }, 90000)

  it('offers the system app when the player cannot play the video', async () => {
    await importFiles([{ path: '/home/u/clip.mp4', size: 4096, mtime: 1700000000000 }])
    await item('clip.mp4').click()
    const fallback = s.page.getByTestId('cannotPreview')
    await fallback.waitFor()
    expect(await fallback.textContent()).toContain('This file cannot be previewed')
    await fallback.locator('button[name="openFallback"]').waitFor()
    expect(await s.page.getByTestId('previewVideo').count()).toBe(0)
  }, 90000)

  it('cuts a 3 MiB log at 2 MiB and says so, drawing only the lines in view', async () => {
    await importFiles([{ path: '/home/u/server.log', size: 3 * 1048576, mtime: 1700000000000 }])
    await item('server.log').click()
    await body().locator('[role="note"]').waitFor()
    expect(await body().getAttribute('data-kind')).toBe('text')
    // The file holds numbered lines: the first 2 MiB of them are shown, then the mark that the text goes on.
    let numbered = ''
    for (let n = 1; numbered.length < 2097152; n++) numbered += `line ${n}\n`
    const lines = `${numbered.slice(0, 2097152)}\n…`.split('\n')
    expect(await body().locator('.fpp__code-head').textContent()).toContain(`${lines.length} lines`)
    const src = body().locator('.fpp__src')
    const gutter = body().locator('.fpp__gutter')
    const drawn = async () => ({ text: (await src.textContent())!, numbers: (await gutter.textContent())!.split('\n') })
    const top = await drawn()
    expect(top.text.startsWith('line 1\nline 2\n')).toBe(true)
    expect(top.numbers[0]).toBe('1')
    expect(top.numbers.length).toBeLessThan(100)
    // Scrolled to the end: the last lines, numbered to the last, and still only a window of them.
    await body().getByTestId('previewLines').evaluate((el) => (el.scrollTop = el.scrollHeight))
    await s.page.waitForFunction(() => document.querySelector('.fpp__src')?.textContent?.endsWith('\n…'))
    const end = await drawn()
    expect(end.numbers.at(-1)).toBe(String(lines.length))
    expect(end.text.split('\n')).toEqual(lines.slice(lines.length - end.numbers.length))
    expect(end.numbers.length).toBeLessThan(100)
    // The page still answers at once: another file's preview replaces it.
    await item('quick.txt').click()
    await src.getByText('quick text').waitFor()
  }, 90000)

  it('finds a file by a word inside it, with the word marked in its snippet', async () => {
    const p = s.page
    await importFiles([{ path: '/home/u/letter.md', size: 44, mtime: 1700000000000, text: 'Dear team,\nthe quarterly figures are ready.' }])
    await p.locator('button[name="listView"]').click()
    const box = p.locator('input[name="fileSearch"]')
    await box.fill('quarterly')
    const snippet = item('letter.md').getByTestId('contentSnippet')
    // The index reads the new file in the background: until it has, the search is typed again.
    let found = false
    for (let attempt = 0; attempt < 8 && !found; attempt++) {
      found = await snippet.waitFor({ timeout: 6000 }).then(
        () => true,
        () => false,
      )
      if (!found) {
        await box.fill('')
        await box.fill('quarterly')
      }
    }
    expect(found).toBe(true)
    expect(await snippet.locator('mark').textContent()).toBe('quarterly')
    expect(await snippet.textContent()).toBe('Dear team, the quarterly figures are ready.')
    expect(await item('letter.md').getByTestId('contentHit').textContent()).toBe('Content match: Dear team, the quarterly figures are ready.')
    // Only the hit is listed; the other files have neither the name nor the word.
    expect(await s.page.evaluate(() => [...document.querySelectorAll<HTMLElement>('.fv-item')].map((el) => el.dataset.itemName))).toEqual(['letter.md'])
    await box.fill('')
    await item('quick.txt').waitFor()
    expect(await p.getByTestId('contentSnippet').count()).toBe(0)
  }, 90000)
})
