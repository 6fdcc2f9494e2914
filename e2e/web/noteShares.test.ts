// Share links of a note in Chromium on the browser mock, with the fake cloud
// on a loopback socket (the page's cloud requests are forwarded to it): a
// link is made from the editor with only ciphertext at the server, revoked
// and then forgotten; the share manager lists a link made on another device
// and revokes it.
import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import { loadFresh, markOnboarded, openSession, screenshot, type Session } from './browser'
import { FakeCloud } from '../../web/tests/cloud/fakeCloud'
import { CLOUD_BASE, forwardTo } from './cloudRoute'
import { serveCloud, type CloudServer } from '../../web/tests/cloud/cloudServer'

const EMAIL = 'chia@example.com'
const PASSWORD = 'Secret-pass1'
const cloud = new FakeCloud()
let server: CloudServer
let s: Session

const forward = forwardTo(() => server.url)

beforeAll(async () => {
  server = await serveCloud(cloud)
  s = await openSession({ backend: 'mock' })
  await s.page.route(`${CLOUD_BASE}/**`, forward)
  await markOnboarded(s)
  s.page.setDefaultTimeout(15000)
})
afterAll(async () => {
  await s?.close()
  await server?.close()
})

const shares = () => [...cloud.shares.values()]
const dialog = () => s.page.locator('.ui-dialog', { hasText: 'Share note' })

describe('note share links', { timeout: 180_000 }, () => {
  it('makes a link from the editor, revokes it and forgets it', async () => {
    const p = s.page
    await loadFresh(p, `${s.server.url}/index.html#/register`)
    const form = p.locator('[data-testid="register-form"]')
    await form.locator('input[name="name"]').fill('Chia')
    await form.locator('input[name="email"]').fill(EMAIL)
    await form.locator('input[name="password"]').fill(PASSWORD)
    await form.locator('input[name="confirm"]').fill(PASSWORD)
    await form.locator('button[name="register"]').click()
    await p.locator('[data-testid="sync-indicator"]').waitFor({ timeout: 30000 })

    await p.goto(`${s.server.url}/index.html#/notes`)
    await p.locator('[data-testid="note-new"]').click({ timeout: 60000 })
    await p.locator('[data-testid="note-title"]').fill('Bí mật chia sẻ')
    await p.locator('.tiptap-editor-body').click()
    await p.keyboard.type('Nội dung riêng tư')
    await p.locator('[data-testid="note-share"]').click()
    await dialog().locator('select[name="shareExpiry"]').selectOption('30')
    await dialog().locator('button[name="createShare"]').click()
    await dialog().locator('[data-testid="share-status"]', { hasText: 'Share link created' }).waitFor()

    expect(shares()).toHaveLength(1)
    const stored = shares()[0]!
    expect(stored.ciphertext).not.toContain('riêng')
    const url = await dialog().locator('input.slr__url').inputValue()
    const key = url.split('#k=')[1]!
    expect(url).toBe(`https://api.zelk.app/s/${stored.id}#k=${key}`)
    expect(key).toMatch(/^[A-Za-z0-9_-]{43}$/)
    // The key never reached the server, in any request.
    expect(cloud.log.some((r) => JSON.stringify(r).includes(key))).toBe(false)
    await screenshot(p, 'note-share-dialog')

    await dialog().locator('button[name="revokeShare"]').click()
    await p.locator('.ui-dialog', { hasText: 'Revoke this link?' }).locator('button[name="confirmRevoke"]').click()
    await dialog().locator('[data-testid="share-state"]', { hasText: 'Revoked' }).waitFor()
    expect(stored.revoked_at).not.toBeNull()
    expect(await dialog().locator('input.slr__url').count()).toBe(0)

    await dialog().locator('button[name="forgetShare"]').click()
    await p.locator('.ui-dialog', { hasText: 'Forget this link?' }).getByRole('button', { name: 'Forget' }).click()
    await dialog().getByText('This note has no share links yet.').waitFor()
  })

  it('the manager lists a link made on another device as remote and revokes it', async () => {
    const p = s.page
    const account = cloud.accounts.find((a) => a.email === EMAIL)!
    cloud.shares.set('sh_other', {
      id: 'sh_other', accountId: account.id, ciphertext: 'AAAA', iv: 'BBBB', created_at: new Date().toISOString(), updated_at: null, expires_at: null, revoked_at: null, view_count: 2,
    })
    await p.goto(`${s.server.url}/index.html#/settings?tab=notes-settings&section=shares`)
    const manager = p.locator('[data-testid="share-manager"]')
    const remote = manager.locator('[data-share-id="sh_other"]')
    await remote.waitFor()
    expect(await remote.textContent()).toContain('Note on another device')
    expect(await remote.locator('button[name="copyShare"], button[name="updateShare"]').count()).toBe(0)
    await expect.poll(() => p.evaluate(() => document.activeElement?.id)).toBe('nsm-title')
    await screenshot(p, 'note-shares-manager')

    await remote.locator('button[name="revokeShare"]').click()
    await p.locator('.ui-dialog', { hasText: 'Revoke this link?' }).locator('button[name="confirmRevoke"]').click()
    await manager.locator('[data-share-id="sh_other"][data-status="revoked"]').waitFor()
    expect(cloud.shares.get('sh_other')!.revoked_at).not.toBeNull()
    expect(await remote.locator('button[name="revokeShare"]').count()).toBe(0)
  })
})
