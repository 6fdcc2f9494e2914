// The files preview in Chromium on the browser mock: late answers for a file
// selected earlier, the kept copy standing in for a deleted original, and a
// player that cannot play.
import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import type { Session } from './browser'
import { importFiles as pick, itemNamed, openFilesSession, type Picked } from './filesPage'

let s: Session

beforeAll(async () => {
  s = await openFilesSession()
  await s.page.getByText('This folder is empty').waitFor({ timeout: 60000 })
}, 120000)
afterAll(async () => s?.close())

/** Imports the files and waits for the last of them in the list (a toast may come and go while the page is busy). */
async function importFiles(files: Picked[]) {
  await pick(s, files)
  await itemNamed(s, files[files.length - 1]!.path.split('/').pop()!).waitFor({ timeout: 60000 })
}
const item = (name: string) => itemNamed(s, name)
const preview = () => s.page.getByTestId('filesPreview')
const body = () => s.page.getByTestId('previewBody')

describe('files preview', () => {
  it('shows the file selected last when an earlier read answers late', async () => {
    await importFiles([
      { path: '/home/u/slow.txt', size: 9, mtime: 1700000000000, text: 'slow text', readDelayMs: 1500 },
      { path: '/home/u/quick.txt', size: 10, mtime: 1700000000000, text: 'quick text' },
    ])
    await item('slow.txt').click()
    await item('quick.txt').click()
    await body().locator('.fpp__src').getByText('quick text').waitFor()
    // Past the slow read's answer: it must not replace what is shown.
    await s.page.waitForTimeout(2000)
    expect(await preview().locator('.fpp__title strong').textContent()).toBe('quick.txt')
    expect(await body().locator('.fpp__src').textContent()).toBe('quick text')
  }, 90000)

  it('shows the kept copy with its bar when the original is deleted, and locates the file again', async () => {
    const p = s.page
    await importFiles([{ path: '/home/u/keep.md', size: 12, mtime: 1700000000000, text: '# kept words' }])
    await item('keep.md').click()
    await body().getByText('# kept words').waitFor()
    await preview().locator('button[name="previewCopy"]').click()
    await preview().locator('button[name="previewCopy"][aria-pressed="true"]').waitFor()

    await p.evaluate(() => window.__zelkMockDisk!.remove('/home/u/keep.md'))
    // Selecting another file and coming back reads the original anew.
    await item('quick.txt').click()
    await body().getByText('quick text').waitFor()
    await item('keep.md').click()
    const bar = p.getByTestId('vaultBar')
    await bar.waitFor()
    expect(await bar.textContent()).toContain('/home/u/keep.md')
    await body().getByText('# kept words').waitFor()

    await p.evaluate(() => void ((window as unknown as { __zelkMockPick: unknown }).__zelkMockPick = [{ path: '/home/u/moved/keep.md', size: 14, mtime: 1700000000000, text: '# found again' }]))
    await bar.locator('button[name="locateAgain"]').click()
    await body().getByText('# found again').waitFor()
    await bar.waitFor({ state: 'detached' })
    expect(await preview().locator('.fpp__path').textContent()).toBe('/home/u/moved/keep.md')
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
})
