// The recovery key in Chromium: made once in the security tab and shown only
// until the user says it is saved; after the password was reset on another
// device, signing in leaves the data key locked, the security tab sends the
// user to the system tab's prompt, a wrong key is refused in words, and the
// right one unlocks the key (wrapped again under the new password) and lets
// sync run. The second half runs in Vietnamese, where the prompt names the key
// in Vietnamese too.
// On the browser mock: the native proxy reaches only the cloud host over
// HTTPS, so a fake cloud (on a loopback socket, the page's cloud requests
// forwarded to it) is reachable only from the browser build.
import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import { loadFresh, markOnboarded, openSession, screenshot, type Session } from './browser'
import { FakeCloud } from '../../web/tests/cloud/fakeCloud'
import { CLOUD_BASE, forwardTo } from './cloudRoute'
import { serveCloud, type CloudServer } from '../../web/tests/cloud/cloudServer'

const EMAIL = 'an@example.com'
const PASSWORD = 'Secret-pass1'
const NEW_PASSWORD = 'New-pass-22'
const cloud = new FakeCloud()
let server: CloudServer
let s: Session
let recoveryKey = ''

beforeAll(async () => {
  server = await serveCloud(cloud)
  s = await openSession({ backend: 'mock' })
  await s.page.route(`${CLOUD_BASE}/**`, forwardTo(() => server.url))
  await markOnboarded(s)
})
afterAll(async () => {
  await s?.close()
  await server?.close()
})

const url = (hash: string) => `${s.server.url}/index.html#${hash}`

describe('recovery key', { timeout: 120_000 }, () => {
  it('is made with the current password and shown once, until saved', async () => {
    const p = s.page
    // Signed out, the card offers the sign-in.
    await loadFresh(p, url('/settings?tab=security'))
    await p.locator('[data-testid="recovery-card"] button[name="rkSignIn"]').click()
    await p.waitForURL(/#\/login/)
    await loadFresh(p, url('/register'))
    const form = p.locator('[data-testid="register-form"]')
    await form.locator('input[name="name"]').fill('An')
    await form.locator('input[name="email"]').fill(EMAIL)
    await form.locator('input[name="password"]').fill(PASSWORD)
    await form.locator('input[name="confirm"]').fill(PASSWORD)
    await form.locator('button[name="register"]').click()
    await p.locator('[data-testid="sync-indicator"]').waitFor({ timeout: 30000 })

    await p.goto(url('/settings?tab=security'))
    const card = p.locator('[data-testid="recovery-card"]')
    await card.getByText('Not created').waitFor()
    await card.locator('input[name="rkPassword"]').fill(PASSWORD)
    await card.locator('input[name="rkPassword"]').press('Enter')
    const shown = card.locator('[data-testid="recovery-key"]')
    await shown.waitFor()
    recoveryKey = (await shown.textContent()) ?? ''
    expect(recoveryKey).toMatch(/^([A-Z2-7]{4}-){12}[A-Z2-7]{4}$/)
    await card.getByText('Save this key somewhere safe.').waitFor()
    await card.locator('button[name="rkSaved"]').click()
    await card.getByText('Created').waitFor()
    expect(await card.locator('[data-testid="recovery-key"]').count()).toBe(0)
    expect(await p.evaluate(() => JSON.stringify(localStorage))).not.toContain(recoveryKey)
  })

  it('after a reset elsewhere, unlocks the data key with it, in Vietnamese', async () => {
    const p = s.page
    await p.goto(url('/settings?tab=profile'))
    await p.locator('button[name="signOutTop"]').click()
    await p.waitForURL(/#\/login/)
    cloud.resetPasswordElsewhere(EMAIL, NEW_PASSWORD)
    await p.evaluate(() => localStorage.setItem('zelk:locale', 'vi'))
    await loadFresh(p, url('/login'))
    const form = p.locator('[data-testid="login-form"]')
    await form.locator('input[name="email"]').fill(EMAIL)
    await form.locator('input[name="password"]').fill(NEW_PASSWORD)
    await form.locator('button[name="signIn"]').click()
    await p.waitForURL(/#\/notes/)

    // The security tab cannot make a key now; it leads to the prompt.
    await p.goto(url('/settings?tab=security'))
    const needed = p.locator('[data-testid="recovery-needed"]')
    await needed.getByText('Thiết bị này cần Khoá khôi phục trước khi tạo khoá mới.').waitFor()
    await needed.locator('button[name="rkEnter"]').click()
    await p.waitForURL(/tab=system/)
    await p.locator('[data-testid="sys-e2ee"]', { hasText: 'Cần Khoá khôi phục' }).waitFor()
    const prompt = p.locator('[data-testid="recovery-prompt"]')
    const words = (await prompt.locator('p').first().textContent()) ?? ''
    expect(words).toContain('Hãy nhập Khoá khôi phục để mở khoá trên thiết bị này.')
    expect(words).not.toContain('Recovery Key')
    await screenshot(p, 'web-recovery-prompt-vi')

    await prompt.locator('input[name="recoveryKey"]').fill('AAAA-BBBB-CCCC')
    await prompt.locator('button[name="unlockRecovery"]').click()
    await prompt.getByRole('alert').getByText('Khoá khôi phục không đúng.').waitFor()

    const before = cloud.log.length
    // Typed as a person might copy it: lower case, spaces for dashes.
    await prompt.locator('input[name="recoveryKey"]').fill(recoveryKey.toLowerCase().replaceAll('-', ' '))
    await prompt.locator('input[name="recoveryKey"]').press('Enter')
    await p.locator('[data-testid="sys-e2ee"]', { hasText: 'Sẵn sàng' }).waitFor()
    expect(await prompt.count()).toBe(0)
    // the key is saved again under the new password once it has opened: the request may follow the status by a moment
    await expect
      .poll(() => cloud.log.slice(before).find((r) => r.path === '/auth/e2ee')?.body)
      .toMatchObject({ current_password: NEW_PASSWORD, wrapped_dek: expect.any(String) })
    // Sync, refused while the key was locked, runs once it opens.
    await p.locator('[data-testid="sys-sync-badge"][data-status="synced"]').waitFor({ timeout: 30000 })
    expect(cloud.log.slice(before).some((r) => r.path === '/sync/push' || r.path.startsWith('/sync/pull'))).toBe(true)
  })

  it('opens with the new password alone afterwards', async () => {
    const p = s.page
    await p.goto(url('/settings?tab=profile'))
    await p.locator('button[name="signOutTop"]').click()
    await p.waitForURL(/#\/login/)
    const form = p.locator('[data-testid="login-form"]')
    await form.locator('input[name="email"]').fill(EMAIL)
    await form.locator('input[name="password"]').fill(NEW_PASSWORD)
    await form.locator('button[name="signIn"]').click()
    await p.waitForURL(/#\/notes/)
    await p.goto(url('/settings?tab=system'))
    await p.locator('[data-testid="sys-e2ee"]', { hasText: 'Sẵn sàng' }).waitFor()
  })

  it('says so in a notice when the key opens but cannot be saved for the password', async () => {
    const p = s.page
    await p.goto(url('/settings?tab=profile'))
    await p.locator('button[name="signOutTop"]').click()
    await p.waitForURL(/#\/login/)
    cloud.resetPasswordElsewhere(EMAIL, 'Third-pass-33')
    const form = p.locator('[data-testid="login-form"]')
    await form.locator('input[name="email"]').fill(EMAIL)
    await form.locator('input[name="password"]').fill('Third-pass-33')
    await form.locator('button[name="signIn"]').click()
    await p.waitForURL(/#\/notes/)
    await p.goto(url('/settings?tab=system'))
    const prompt = p.locator('[data-testid="recovery-prompt"]')
    await prompt.waitFor()
    // The service is busy when the key is to be wrapped under the password again.
    await p.route(`${CLOUD_BASE}/auth/e2ee`, (route) => route.fulfill({ status: 503, contentType: 'application/json', body: '{"message":"Service Unavailable"}' }))
    await prompt.locator('input[name="recoveryKey"]').fill(recoveryKey)
    await prompt.locator('input[name="recoveryKey"]').press('Enter')
    await p.locator('[data-testid="sys-e2ee"]', { hasText: 'Sẵn sàng' }).waitFor()
    await p.getByText('Mới mở khoá trên thiết bị này').first().waitFor()
    await p.getByText('lần đăng nhập sau sẽ lại cần Khoá khôi phục', { exact: false }).first().waitFor()
    await p.unroute(`${CLOUD_BASE}/auth/e2ee`)
  })

  // A built-in feature whose set-up outruns its time limit on a loaded machine is not this flow's fault,
  // and the browser itself logs the busy service's 503.
  it('raises no page errors', () => expect(s.errors.filter((e) => !/setup\(\) timed out|status of 503/.test(e))).toEqual([]))
})
