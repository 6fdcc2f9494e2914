// The e-mail and connected-accounts tabs in Chromium on the browser mock:
// the SMTP presets, the saved-password badge (an empty field keeps the
// password), the test message refused outside the program, and the
// provider cards of a build without client ids.
import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import { loadFresh, markOnboarded, openSession, screenshot, type Session } from './browser'

let s: Session

beforeAll(async () => {
  s = await openSession({ backend: 'mock' })
  await markOnboarded(s)
})
afterAll(async () => s?.close())

describe('e-mail settings', () => {
  it('presets set host, port and security; the password badge stays after a save with an empty field', { timeout: 120_000 }, async () => {
    const p = s.page
    await loadFresh(p, `${s.server.url}/index.html#/settings?tab=email`)
    const host = p.locator('input[name="host"]')
    await host.waitFor()
    expect(await p.locator('button[name="test"]').isDisabled()).toBe(true)

    await p.click('[data-preset="Yahoo"]')
    expect(await host.inputValue()).toBe('smtp.mail.yahoo.com')
    expect(await p.locator('input[name="port"]').inputValue()).toBe('465')
    expect(await p.locator('input[name="secure"][value="true"]').isChecked()).toBe(true)
    expect(await p.locator('[data-preset="Yahoo"]').getAttribute('aria-pressed')).toBe('true')
    await p.click('[data-preset="Custom"]')
    expect(await host.inputValue()).toBe('')
    expect(await p.locator('input[name="port"]').inputValue()).toBe('587')
    expect(await p.locator('input[name="secure"][value="false"]').isChecked()).toBe(true)
    expect(await p.locator('.smtp-preset--active').count()).toBe(0)

    await p.click('[data-preset="Gmail"]')
    await p.fill('input[name="user"]', 'an@example.test')
    await p.fill('input[name="fromEmail"]', 'an@example.test')
    await p.fill('input[name="password"]', '  app-pass  ')
    expect(await p.locator('[data-testid="smtp-saved-badge"]').count()).toBe(0)
    await p.click('button[name="save"]')
    await p.locator('[data-testid="smtp-saved-badge"]').waitFor()
    expect(await p.locator('button[name="save"]').textContent()).toContain('Saved!')
    expect(await p.locator('input[name="password"]').inputValue()).toBe('')
    expect(await p.locator('input[name="password"]').getAttribute('placeholder')).toBe('•••••••• (saved — type to replace)')

    // A second save with the field empty keeps the stored password.
    await p.fill('input[name="fromName"]', 'An')
    await p.click('button[name="save"]')
    await p.locator('[data-testid="smtp-notice"]').waitFor({ state: 'detached' })
    expect(await p.locator('[data-testid="smtp-saved-badge"]').count()).toBe(1)

    // The browser sends no mail: the test's failure shows in the banner in
    // words a user reads, the command's own text behind its details, and
    // the banner can be closed.
    await p.click('button[name="test"]')
    const notice = p.locator('[data-testid="smtp-notice"]')
    await notice.waitFor()
    expect(await notice.textContent()).not.toContain('test_smtp_connection')
    await notice.getByRole('button', { name: 'Details' }).click()
    expect(await notice.locator('pre').textContent()).toContain('test_smtp_connection')
    await screenshot(p, 'web-settings-email')
    await notice.getByRole('button', { name: 'Close' }).click()
    await notice.waitFor({ state: 'detached' })

    await p.click('button[name="clearPassword"]')
    await p.locator('[data-testid="smtp-saved-badge"]').waitFor({ state: 'detached' })

    // The configuration (not the password) is read back when the tab opens again.
    await p.reload()
    await host.waitFor()
    await p.waitForFunction(() => (document.querySelector('input[name="host"]') as HTMLInputElement | null)?.value === 'smtp.gmail.com')
    expect(await p.locator('input[name="fromName"]').inputValue()).toBe('An')
    expect(await p.locator('[data-preset="Gmail"]').getAttribute('aria-pressed')).toBe('true')
  })
})

describe('connected accounts', () => {
  it('without client ids every provider card is unconfigured and says so in words a user reads', async () => {
    const p = s.page
    await loadFresh(p, `${s.server.url}/index.html#/settings?tab=connected`)
    await p.locator('[data-provider="google"]').waitFor()
    expect(await p.locator('[data-provider]').count()).toBe(10)
    expect(await p.locator('[data-testid="ca-unconfigured"]').count()).toBe(10)
    expect(await p.locator('[data-provider="github"] [data-testid="ca-need-config"]').textContent()).toBe('This provider cannot be connected in this build of Zelk: the build sets no client id (VITE_OAUTH_GITHUB_CLIENT_ID).')
    expect(await p.locator('button[name="connect"]').count()).toBe(0)
    await p.evaluate(() => document.documentElement.classList.add('dark'))
    await screenshot(p, 'web-settings-connected-dark')
  })
})
