// The account in Chromium on the browser mock: the cloud requests are
// answered inside the browser by a request route over an in-memory fake of
// the cloud service (nothing leaves the machine). Register from onboarding
// step 3 and back, a signed-in /login goes to "/", sign out, sign in again
// with a six-digit code, and sign out.
import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import type { Route } from 'playwright-core'
import { openSession, screenshot, type Session } from './browser'
import { FakeCloud } from '../../web/tests/cloud/fakeCloud'
import { CLOUD_BASE, CORS } from './cloudRoute'

const BASE = CLOUD_BASE
let s: Session
const cloud = new FakeCloud()

async function answer(route: Route) {
  const req = route.request()
  if (req.method() === 'OPTIONS') return route.fulfill({ status: 204, headers: CORS })
  const auth = (await req.allHeaders()).authorization ?? ''
  const path = new URL(req.url()).pathname.slice('/api/v1'.length)
  const body = req.postData()
  const a = cloud.handle({
    method: req.method(),
    path,
    token: auth.startsWith('Bearer ') ? auth.slice(7) : null,
    body: body ? (JSON.parse(body) as Record<string, unknown>) : {},
  })
  return route.fulfill({ status: a.status, body: a.body, headers: { ...CORS, 'Content-Type': 'application/json' } })
}

beforeAll(async () => {
  s = await openSession({ backend: 'mock' })
  await s.page.route(`${BASE}/**`, answer)
  await s.page.goto(`${s.server.url}/index.html#/onboarding`)
  await s.page.evaluate(() => localStorage.setItem('zelk:locale', 'en'))
  await s.page.reload()
})
afterAll(async () => s?.close())

describe('account', () => {
  it('registers from onboarding step 3 and comes back signed in', async () => {
    const p = s.page
    await p.getByRole('button', { name: 'Get started' }).click()
    await p.getByRole('button', { name: 'Next' }).click()
    await p.locator('[data-step="3"]').waitFor()
    await p.locator('button[name="obRegister"]').click()
    await p.waitForURL(/#\/register\?next=onboarding/)
    await screenshot(p, 'web-register')
    const form = p.locator('[data-testid="register-form"]')
    await form.locator('input[name="name"]').fill('An Nguyễn')
    await form.locator('input[name="email"]').fill('an@example')
    await form.locator('input[name="password"]').fill('short')
    await form.locator('button[name="register"]').click()
    await p.getByText('Invalid email').waitFor()
    await p.getByText('The password must be at least 8 characters.').waitFor()
    await form.locator('input[name="email"]').fill('an@example.com')
    await form.locator('input[name="password"]').fill('Secret-pass1')
    expect(await p.locator('[data-testid="strength"]').textContent()).toContain('Strong')
    await form.locator('input[name="confirm"]').fill('Secret-pass1')
    await form.locator('button[name="register"]').click()
    await p.locator('[data-testid="ob-signed-in"]').waitFor()
    expect(await p.locator('[data-testid="ob-signed-in"]').textContent()).toContain('an@example.com')
    // the account requests only: once signed in, the sync engine talks too
    const paths = cloud.log.filter((r) => r.path.startsWith('/auth')).map((r) => `${r.method} ${r.path}`)
    expect(paths).toEqual(['POST /auth/register', 'PUT /auth/key-check', 'PUT /auth/e2ee'])
    expect(typeof cloud.log[0]?.body.crypto_salt).toBe('string')
    expect(cloud.accounts[0]?.e2ee_version).toBe(2)
  })

  it('sends a signed-in user away from /login', async () => {
    const p = s.page
    await p.goto(`${s.server.url}/index.html#/login`)
    await p.locator('[data-step]').waitFor()
    expect(p.url()).not.toContain('/login')
  })

  it('finishes onboarding and signs out from the profile tab', async () => {
    const p = s.page
    await p.locator('button[name="obSkip"]').click()
    await p.getByRole('button', { name: 'Start using Zelk' }).click()
    await p.waitForURL(/#\/notes/)
    await p.goto(`${s.server.url}/index.html#/settings?tab=profile`)
    expect(await p.locator('[data-testid="profile-email"]').textContent()).toBe('an@example.com')
    await p.locator('button[name="signOut"]').click()
    await p.waitForURL(/#\/login/)
    expect(cloud.log.filter((r) => r.path.startsWith('/auth')).at(-1)?.path).toBe('/auth/logout')
    expect(await p.evaluate(() => localStorage.getItem('zelk_token'))).toBeNull()
  })

  it('signs in with a six-digit code: digits only, confirm at six', async () => {
    const p = s.page
    cloud.accounts[0]!.mfaCode = '123456'
    const form = p.locator('[data-testid="login-form"]')
    await form.locator('button[name="signIn"]').click()
    await p.getByText('Please enter your email').waitFor()
    await form.locator('input[name="email"]').fill('an@example.com')
    await form.locator('input[name="password"]').fill('wrong-password')
    await form.locator('button[name="signIn"]').click()
    // The server's own words stay behind the details; the user reads what happened.
    const refused = p.locator('[data-testid="auth-error"]', { hasText: 'The email or password is incorrect.' })
    await refused.waitFor()
    await refused.getByRole('button', { name: 'Details' }).click()
    await refused.getByText('These credentials do not match our records.').waitFor()
    await form.locator('input[name="password"]').fill('Secret-pass1')
    await form.locator('button[name="signIn"]').click()
    const code = p.locator('[data-testid="mfa-form"] input[name="code"]')
    await code.waitFor()
    await code.pressSequentially('12a3b4')
    expect(await code.inputValue()).toBe('1234')
    expect(await p.locator('button[name="confirmMfa"]').isDisabled()).toBe(true)
    await code.pressSequentially('5699')
    expect(await code.inputValue()).toBe('123456')
    await screenshot(p, 'web-login-code')
    await p.keyboard.press('Enter')
    await p.waitForURL(/#\/notes/)
    await p.goto(`${s.server.url}/index.html#/settings?tab=system`)
    await p.locator('[data-testid="sys-e2ee"]', { hasText: 'Ready' }).waitFor()
  })

  it('signs out again', async () => {
    const p = s.page
    await p.goto(`${s.server.url}/index.html#/settings?tab=profile`)
    await p.locator('button[name="signOutTop"]').click()
    await p.waitForURL(/#\/login/)
    await p.emulateMedia({ colorScheme: 'dark' })
    await screenshot(p, 'web-login-dark')
    await p.goto(`${s.server.url}/index.html#/settings?tab=profile`)
    await p.locator('[data-testid="login-wall"]').waitFor()
  })

  // The browser itself logs the refused wrong-password sign-in; nothing else.
  it('raises no page errors', () => expect(s.errors.filter((e) => !e.includes('status of 422'))).toEqual([]))
})
