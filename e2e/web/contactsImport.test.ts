// The contacts' import card in Chromium against the native commands: one card
// reads "Imported 1 contact.", a long file shows how many cards of how many
// are written with a bar, and the outcome of an import the user left the
// card during waits as a notice in the application.
import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import { loadFresh, markOnboarded, openSession, type Session } from './browser'
import { queuePick } from './desktop'

let s: Session

beforeAll(async () => {
  s = await openSession()
  await markOnboarded(s)
})
afterAll(async () => s?.close())

const CARD = '[data-import="contacts"]'

function vcf(count: number, tag: string): string {
  const lines: string[] = []
  for (let i = 0; i < count; i++)
    lines.push('BEGIN:VCARD', 'VERSION:3.0', `N:Nguyễn Văn;${tag} ${i};;;`, `TEL;TYPE=CELL:09${tag}${String(i).padStart(7, '0')}`, `EMAIL:${tag}.${i}@example.vn`, 'CATEGORIES:Khách hàng', 'END:VCARD')
  return lines.join('\r\n') + '\r\n'
}

async function pick(name: string, text: string) {
  await queuePick(s, [{ path: `/home/u/${name}`, size: Buffer.byteLength(text), mtime: Date.now(), text }])
  await s.page.locator(`${CARD} button[name="chooseFiles"]`).click()
}

describe('the contacts import card', () => {
  it('says "Imported 1 contact." for one card', async () => {
    const p = s.page
    await loadFresh(p, `${s.server.url}/index.html#/settings?tab=export`)
    await p.locator(`${CARD} button[name="chooseFiles"]`).waitFor({ timeout: 60_000 })
    await pick('one.vcf', vcf(1, '11'))
    await p.locator(`${CARD} [data-testid="import-status"]`, { hasText: 'Imported 1 contact.' }).waitFor()
  })

  it('shows the count and a bar while a long file is written, and keeps the outcome as a notice once the user leaves', async () => {
    const p = s.page
    await pick('many.vcf', vcf(4000, '22'))
    await p.locator(`${CARD} [data-testid="import-progress"]`).waitFor()
    await expect.poll(() => p.locator(`${CARD} button[name="chooseFiles"]`).textContent(), { timeout: 60_000 }).toMatch(/^Importing… [\d,]+ of 4,000$/)
    await p.evaluate(() => (location.hash = '#/today'))
    await p.locator('.sb-bell').click()
    await p.locator('.np', { hasText: 'Import finished: Contacts' }).waitFor({ timeout: 120_000 })
    expect(await p.locator('.np').textContent()).toContain('Imported 4000 contacts.')
  })

  it('raises no page errors', () => expect(s.errors).toEqual([]))
})
