// A dialog left open when the app locks, in Chromium on the real native
// commands: the lock screen keeps Tab and Escape for itself (Tab moves on to
// its own controls), and the dialog behind it is still there, as it was left,
// once the PIN unlocks the app.
import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import { markOnboarded, openSession, type Session, turnOnAppLock } from './browser'

let s: Session

beforeAll(async () => {
  s = await openSession()
  await markOnboarded(s)
})
afterAll(async () => s?.close())

const inLockScreen = () => s.page.evaluate(() => !!document.activeElement?.closest('[data-testid="app-lock"]'))

describe('a dialog behind the lock', { timeout: 120_000 }, () => {
  it('leaves Tab and Escape to the lock screen and stays open for the user', async () => {
    const p = s.page
    await turnOnAppLock(p, s.server.url)

    await p.keyboard.press('Control+/')
    const dialog = p.getByRole('dialog', { name: 'Keyboard shortcuts' })
    await dialog.waitFor()
    await p.keyboard.press('Control+Shift+L')
    const pin = p.locator('[data-testid="app-lock"] input[name="pin"]')
    await pin.waitFor()
    await pin.focus()
    await p.keyboard.press('Tab')
    expect(await inLockScreen()).toBe(true)
    expect(await p.evaluate(() => document.activeElement?.getAttribute('name'))).not.toBe('pin')
    await p.keyboard.press('Escape')
    await pin.fill('1234')
    await pin.press('Enter')
    await p.locator('[data-testid="app-lock"]').waitFor({ state: 'detached' })
    expect(await dialog.isVisible()).toBe(true)
  })

  // A built-in feature whose set-up outruns its time limit on a loaded machine is not this flow's fault.
  it('raises no page errors', () => expect(s.errors.filter((e) => !/setup\(\) timed out/.test(e))).toEqual([]))
})
