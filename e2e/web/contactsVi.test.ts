// The contacts in Vietnamese, in Chromium against the native commands: quick
// add in Vietnamese name order, the birthday asked for rather than an empty
// date field, "Không rõ năm" turned off inventing no year, the time since the
// last contact in words, and the import card's outcome.
import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import { loadFresh, markOnboarded, openSession, type Session } from './browser'
import { queuePick } from './desktop'

let s: Session

beforeAll(async () => {
  s = await openSession()
  await markOnboarded(s, 'vi')
})
afterAll(async () => s?.close())

describe('danh bạ', () => {
  it('adds "Trần Thị Mai", asks for the birthday, keeps a year unknown without inventing one, and tells the last contact in words', async () => {
    const p = s.page
    await loadFresh(p, `${s.server.url}/index.html#/contacts`)
    await p.locator('button[name="addContact"]').click({ timeout: 60_000 })
    await p.locator('input[name="quickName"]').fill('Trần Thị Mai')
    await p.keyboard.press('Enter')
    await p.locator('.ctd-name', { hasText: 'Trần Thị Mai' }).waitFor()
    expect(await p.locator('input[name="lastName"]').inputValue()).toBe('Trần Thị')
    expect(await p.locator('input[name="firstName"]').inputValue()).toBe('Mai')
    expect(await p.locator('input[name="birthday"]').count()).toBe(0)
    await p.getByRole('button', { name: 'Thêm ngày sinh' }).click()
    await p.getByLabel('Không rõ năm').check()
    await p.locator('select[name="bdayMonth"]').selectOption('3')
    await p.locator('[data-testid="bday-line"]').waitFor()
    // Turned off again, the year stays unknown until a date is picked: no age appears.
    await p.getByLabel('Không rõ năm').uncheck()
    expect(await p.locator('input[name="birthday"]').inputValue()).toBe('')
    expect(await p.locator('[data-testid="bday-line"]').textContent()).not.toContain('tuổi')
    await p.getByRole('button', { name: 'Vừa liên hệ' }).click()
    await p.locator('[data-testid="last-contacted"]', { hasText: 'Đã liên hệ hôm nay' }).waitFor()
    await p.locator('[data-testid="contact-links"] h3', { hasText: 'Liên kết' }).waitFor()
  })

  it('says what the import card did in Vietnamese', async () => {
    const p = s.page
    await loadFresh(p, `${s.server.url}/index.html#/settings?tab=export`)
    const card = p.locator('[data-import="contacts"]')
    await card.locator('button[name="chooseFiles"]').waitFor({ timeout: 60_000 })
    const text = 'BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lê;Hoa;;;\r\nTEL:0911 222 333\r\nEND:VCARD\r\n'
    await queuePick(s, [{ path: '/home/u/mot.vcf', size: Buffer.byteLength(text), mtime: Date.now(), text }])
    await card.locator('button[name="chooseFiles"]').click()
    await card.locator('[data-testid="import-status"]', { hasText: 'Đã nhập 1 liên hệ.' }).waitFor()
  })

  it('raises no page errors', () => expect(s.errors).toEqual([]))
})
