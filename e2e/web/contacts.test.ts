// Contacts in Chromium against the native commands: quick add in Vietnamese name
// order, search by folded name and by phone, a duplicate pair merged and
// undone, the main phone's removal promoting an extra number, and an image
// dropped from the desktop becoming the avatar only when let go on it.
import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import { loadFresh, markOnboarded, openSession, pngBytes, screenshot, type Session } from './browser'
import { desktopDrop } from './desktop'

let s: Session

beforeAll(async () => {
  s = await openSession()
  await markOnboarded(s)
  await loadFresh(s.page, `${s.server.url}/index.html#/contacts`)
})
afterAll(async () => s?.close())

/** The names of the rows the virtual list shows (its pooled spare rows sit out of view). */
async function rowNames(): Promise<string[]> {
  return s.page.evaluate(() =>
    [...document.querySelectorAll<HTMLElement>('.ctv-row')]
      .filter((el) => el.getBoundingClientRect().top >= 0 && el.offsetParent !== null)
      .sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top)
      .map((el) => el.querySelector('.ctv-row__name')?.textContent ?? ''),
  )
}
const listCount = (n: number) => s.page.waitForFunction((want) => document.querySelector('.ctv-list__head .ctv-count')?.textContent === String(want), n)

/**
 * Adds a contact and waits for its own pane: the name alone can already show
 * when the open contact bears the same one, and text typed then lands in a pane
 * that is about to be replaced.
 */
async function quickAdd(name: string) {
  const p = s.page
  const before = await p.evaluate(() => document.querySelector('.ctd')?.getAttribute('data-contact-detail') ?? null)
  await p.locator('button[name="addContact"]').click()
  await p.locator('input[name="quickName"]').fill(name)
  await p.keyboard.press('Enter')
  await p.waitForFunction(
    ([n, old]) => {
      const pane = document.querySelector('.ctd')
      return pane !== null && pane.getAttribute('data-contact-detail') !== old && pane.querySelector('.ctd-name')?.textContent === n
    },
    [name, before] as const,
  )
}

describe('contacts', () => {
  it('shows the empty list, then adds "Nguyễn Văn An" with the last name "Nguyễn Văn" and the first name "An"', async () => {
    const p = s.page
    await p.locator('.ctv-list').getByText('No contacts yet').waitFor()
    await quickAdd('Nguyễn Văn An')
    expect(await p.locator('input[name="lastName"]').inputValue()).toBe('Nguyễn Văn')
    expect(await p.locator('input[name="firstName"]').inputValue()).toBe('An')
    expect(await rowNames()).toEqual(['Nguyễn Văn An'])
  })

  it('finds "Ân" when searching "an", and a phone by its digits', async () => {
    const p = s.page
    await quickAdd('Trần Ân')
    await quickAdd('Lê Bình')
    await p.locator('input[name="phone"]').fill('+84 912 345 678')
    await p.locator('input[name="firstName"]').click()
    await p.locator('input[name="contactSearch"]').fill('an')
    await listCount(2)
    // By first name, "An" and "Ân" fold alike; the last names decide.
    expect(await rowNames()).toEqual(['Nguyễn Văn An', 'Trần Ân'])
    await p.locator('input[name="contactSearch"]').fill('0912 345')
    await listCount(1)
    expect(await rowNames()).toEqual(['Lê Bình'])
    await p.locator('input[name="contactSearch"]').fill('')
  })

  it('shows a pair sharing a phone under "Duplicate contacts"; Merge, then Undo restores both', async () => {
    const p = s.page
    await quickAdd('Lê Bình')
    await p.locator('input[name="phone"]').fill('0912 345 678')
    await p.locator('input[name="email"]').fill('binh@x.vn')
    await p.locator('input[name="firstName"]').click()
    // The saved e-mail redraws the list and its duplicates entry; click the entry once that is done.
    await p.locator('.ctv-row', { hasText: 'binh@x.vn' }).waitFor()
    const entry = p.locator('[data-testid="duplicates-entry"]')
    await entry.waitFor()
    expect(await entry.textContent()).toContain('Duplicate contacts')
    // The list pane has its own button with the count.
    expect((await p.locator('button[name="listDuplicates"]').textContent())?.replace(/\s+/g, ' ').trim()).toBe('Duplicate contacts 1')
    await entry.click()
    await p.getByText('Likely').waitFor()
    await screenshot(p, 'web-contacts-duplicates')
    await p.locator('button[name="mergeGroup"]').click()
    await p.locator('button[name="mergeConfirm"]').click()
    await p.locator('.toast').getByText('Merged 2 contacts').waitFor()
    await listCount(3)
    expect(await p.locator('[data-testid="duplicates-entry"]').count()).toBe(0)
    await p.locator('.sb-bell').click()
    await p.locator('.np').getByRole('button', { name: 'Undo' }).click()
    await listCount(4)
    await p.locator('[data-testid="duplicates-entry"]').waitFor()
    await p.keyboard.press('Escape')
  })

  it('removing the main phone promotes the "home" number', async () => {
    const p = s.page
    await quickAdd('Phạm Chi')
    await p.locator('input[name="phone"]').fill('0900 000 001')
    await p.locator('input[name="firstName"]').click()
    await p.locator('button[name="add-phone"]').click()
    const extra = p.locator('[data-extra-kind="phone"] .ctd-extra').nth(1)
    await extra.locator('input').fill('028 3812 3456')
    await extra.locator('select').selectOption('home')
    await p.locator('button[name="remove-main-phone"]').click()
    await p.waitForFunction(() => (document.querySelector('input[name="phone"]') as HTMLInputElement).value === '028 3812 3456')
    expect(await p.locator('[data-main="phone"] select').inputValue()).toBe('home')
    expect(await p.locator('[data-extra-kind="phone"] .ctd-extra').count()).toBe(1)
    await p.reload()
    await p.locator('.ctv-row', { hasText: 'Phạm Chi' }).first().click()
    expect(await p.locator('input[name="phone"]').inputValue()).toBe('028 3812 3456')
    expect(await p.locator('[data-main="phone"] select').inputValue()).toBe('home')
    await screenshot(p, 'web-contacts-detail')
    await p.evaluate(() => document.documentElement.classList.add('dark'))
    await screenshot(p, 'web-contacts-detail-dark')
  })

  it('takes an image dropped from the desktop onto the avatar, and none let go elsewhere in the pane', async () => {
    const p = s.page
    await p.evaluate(() => document.documentElement.classList.remove('dark'))
    await quickAdd('Võ Dung')
    const png = await pngBytes(p, 96, 64, '#0ea5e9')
    const box = (await p.locator('.ctd-avatar').boundingBox())!
    const pane = (await p.locator('.ctd').boundingBox())!
    const drop = (files: Record<string, number[] | null>, x: number, y: number) => desktopDrop(s, files, { x, y })
    // The skipped text file's notice shows the drop was read and judged.
    await drop({ '/home/u/face.png': png, '/home/u/readme.txt': null }, pane.x + pane.width - 20, pane.y + pane.height / 2)
    await p.getByText('Only images can be dropped here — skipped 1 file').first().waitFor()
    await p.waitForTimeout(300)
    expect(await p.locator('.ctd-avatar img').count()).toBe(0)
    await drop({ '/home/u/face.png': png }, box.x + box.width / 2, box.y + box.height / 2)
    await p.locator('.ctd-avatar img').waitFor()
    expect(await p.locator('.ctd-avatar img').getAttribute('src')).toMatch(/^data:image\/(webp|jpeg);base64,/)
    await p.locator('.ctd-head').getByRole('button', { name: 'Remove photo' }).waitFor()
  })

  it('offers a birthday and a contact date instead of empty date fields, tells the time since the last contact, and links another contact', async () => {
    const p = s.page
    await quickAdd('Phạm Thu')
    // An empty date field shows today's date in the desktop web view: nothing of the kind is shown until asked for.
    expect(await p.locator('input[name="birthday"]').count()).toBe(0)
    expect(await p.locator('input[name="lastContactedDate"]').count()).toBe(0)
    expect(await p.locator('[data-testid="last-contacted"]').textContent()).toBe('Never contacted yet')
    await p.locator('button[name="addBirthday"]').click()
    const bday = p.locator('input[name="birthday"]')
    expect(await bday.inputValue()).toBe('')
    await bday.fill('1990-05-01')
    await bday.dispatchEvent('change')
    await p.locator('[data-testid="bday-line"]').waitFor()
    await p.locator('button[name="markContacted"]').click()
    await p.locator('[data-testid="last-contacted"]', { hasText: 'Contacted today' }).waitFor()
    await p.locator('[data-testid="contact-links"] .li__add').click()
    const picker = p.getByRole('dialog', { name: 'Add link' })
    await picker.locator('input[type="search"]').fill('Nguyễn')
    await picker.locator('.lp__hit', { hasText: 'Nguyễn Văn An' }).click()
    await p.locator('[data-testid="contact-links"] .li__title', { hasText: 'Nguyễn Văn An' }).waitFor()
  })

  it('raises no page errors', () => expect(s.errors).toEqual([]))
})
