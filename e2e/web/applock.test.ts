// The app lock in Chromium on the browser mock's stand-in for the native
// lock: a PIN set in Settings → Security, Mod+Shift+L, five wrong PINs bring
// a countdown with the field disabled, then word that a try is allowed and
// the right PIN unlocks; the lock covers the page at start, but not after the
// reload of a change of language.
import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import { loadFresh, markOnboarded, openSession, screenshot, type Session } from './browser'

let s: Session

beforeAll(async () => {
  s = await openSession({ backend: 'mock' })
  await markOnboarded(s)
})
afterAll(async () => s?.close())

describe('app lock', () => {
  it('sets PIN 1234 in the security tab', async () => {
    const p = s.page
    await loadFresh(p, `${s.server.url}/index.html#/settings?tab=security`)
    await p.locator('button[name="enableLock"]').click()
    await p.locator('input[name="newPin"]').fill('1234')
    await p.locator('input[name="repeatPin"]').fill('1235')
    await p.locator('button[name="saveLock"]').click()
    await p.getByText('The PINs do not match.').waitFor()
    await p.locator('input[name="repeatPin"]').fill('1234')
    await p.locator('button[name="saveLock"]').click()
    await p.getByText('App lock turned on.').waitFor()
    expect(await p.locator('[data-testid="app-lock-card"] .ui-badge').textContent()).toBe('On')
  })

  it('locks with Mod+Shift+L; five wrong PINs bring a countdown with the field disabled; then the PIN unlocks', async () => {
    const p = s.page
    // The fake clock goes in only once the features that load when idle are
    // ready: the countdown's jump fires every timer due in it, and the plugin
    // loader's set-up time limit would fire on a set-up still in progress.
    await p.waitForFunction(() => performance.getEntriesByName('plugins:deferred:ready').length > 0)
    await p.clock.install()
    await p.keyboard.press('Control+Shift+L')
    const pin = p.locator('[data-testid="app-lock"] input[name="pin"]')
    await pin.waitFor()
    expect(await p.locator('.app-content').getAttribute('inert')).not.toBeNull()
    for (let i = 0; i < 5; i++) {
      await pin.fill('0000')
      await p.keyboard.press('Enter')
      if (i < 4) await p.locator('#lock-msg', { hasText: 'Wrong PIN.' }).waitFor()
    }
    await p.locator('#lock-msg', { hasText: 'Try again in 30 s' }).waitFor()
    expect(await pin.isDisabled()).toBe(true)
    expect(await p.locator('button[name="unlock"]').isDisabled()).toBe(true)
    await screenshot(p, 'web-applock-countdown')
    await p.clock.fastForward(31_000)
    await p.waitForFunction(() => !(document.querySelector('input[name="pin"]') as HTMLInputElement).disabled)
    expect(await p.locator('#lock-msg').textContent()).toBe('You can try again now.')
    await pin.fill('1234')
    await p.keyboard.press('Enter')
    await p.locator('[data-testid="app-lock"]').waitFor({ state: 'detached' })
    expect(await p.locator('.app-content').getAttribute('inert')).toBeNull()
  })

  it('covers the content at start when lock on start is set', async () => {
    const p = s.page
    await p.reload()
    await p.locator('[data-testid="app-lock"] input[name="pin"]').waitFor()
    expect(await p.locator('.app-content').evaluate((el) => getComputedStyle(el).visibility)).toBe('hidden')
    await p.locator('input[name="pin"]').fill('1234')
    await p.keyboard.press('Enter')
    await p.locator('[data-testid="app-lock"]').waitFor({ state: 'detached' })
  })

  it('changes the language without asking for the PIN, and a start after that asks again', async () => {
    const p = s.page
    await p.goto(`${s.server.url}/index.html#/settings?tab=general`)
    type Marked = Window & { beforeReload?: boolean }
    await p.evaluate(() => ((window as Marked).beforeReload = true))
    await p.locator('select[name="language"]').selectOption('vi')
    // The change reloads the page in the new language.
    await p.waitForFunction(() => (window as Marked).beforeReload !== true && document.documentElement.lang === 'vi' && document.querySelector('select[name="language"]') !== null)
    // The content stays inert until the start has read the lock, and while it is locked.
    await p.waitForFunction(() => document.querySelector('.app-content')?.hasAttribute('inert') === false)
    expect(await p.locator('[data-testid="app-lock"]').count()).toBe(0)
    await p.reload()
    await p.locator('[data-testid="app-lock"] input[name="pin"]').waitFor()
    await p.locator('input[name="pin"]').fill('1234')
    await p.keyboard.press('Enter')
    await p.locator('[data-testid="app-lock"]').waitFor({ state: 'detached' })
  })

  it('raises no page errors', () => expect(s.errors).toEqual([]))
})
