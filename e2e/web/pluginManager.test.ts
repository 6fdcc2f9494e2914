// The plugin manager and the trust center in Chromium on the browser mock:
// an imported package waits for consent and stays off when the user cancels,
// a re-import states the version change, uninstalling keeps or deletes the
// data, blocking a running plugin stops it and enabling it then fails with
// the blocked notice, and the sandbox requirement turns off only after the
// danger confirmation.
import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import type { Page } from 'playwright-core'
import { loadFresh, markOnboarded, openSession, screenshot, type Session } from './browser'

let s: Session
const CLOCK = { id: 'com.acme.clock', name: 'World Clock', version: '1.0.0', icon: '🕒', description: 'Time zones side by side', permissions: ['network', 'database:read'], sandbox: true }

async function offer(p: Page, path: string, pkg: Record<string, unknown>) {
  await p.evaluate(
    ([path, pkg]) => {
      const shelf = JSON.parse(localStorage.getItem('zelk-mock:plugin-packages') ?? '{}') as Record<string, unknown>
      localStorage.setItem('zelk-mock:plugin-packages', JSON.stringify({ ...shelf, [path as string]: pkg }))
      localStorage.setItem('zelk-mock:open-dialog', path as string)
    },
    [path, pkg] as const,
  )
}
const card = (p: Page, id: string) => p.locator(`.ipc[data-plugin-id="${id}"]`)
const toast = (p: Page, text: string) => p.locator('.toast', { hasText: text })

async function openPlugins(p: Page) {
  await loadFresh(p, `${s.server.url}/index.html#/settings?tab=plugins`)
  await card(p, 'com.zelk.notes').waitFor()
}

beforeAll(async () => {
  s = await openSession({ backend: 'mock' })
  await markOnboarded(s)
})
afterAll(async () => s?.close())

describe('importing a plugin', () => {
  it('lists the package off and asks for consent; cancelling leaves it off', async () => {
    const p = s.page
    await openPlugins(p)
    await offer(p, '/pkgs/clock-1.0.0.zip', CLOCK)
    await p.locator('[data-action="import"]').click()
    const consent = p.getByRole('dialog', { name: 'Confirm permissions for World Clock' })
    await consent.locator('[data-permission="network"]').waitFor()
    expect(await consent.locator('[data-field="signature"]').textContent()).toBe('Unsigned')
    expect(await consent.locator('[data-permission="network"]').textContent()).toContain('Sensitive')
    expect(await consent.locator('[data-permission="database:read"]').textContent()).not.toContain('Sensitive')
    expect(await consent.getByText('Only enable plugins from sources you trust.', { exact: false }).count()).toBe(1)
    await screenshot(p, 'plugin-consent-light')
    await consent.getByRole('button', { name: 'Cancel' }).click()
    await expect.poll(() => consent.count()).toBe(0)
    const c = card(p, 'com.acme.clock')
    expect(await c.getByRole('switch').getAttribute('aria-checked')).toBe('false')
    expect(await c.locator('[data-field="kind"]').textContent()).toBe('Loaded')
    expect(await c.textContent()).toContain('○ Off')
    // Still off after the page starts again.
    await openPlugins(p)
    expect(await card(p, 'com.acme.clock').getByRole('switch').getAttribute('aria-checked')).toBe('false')
  })

  it('says which version replaced which on a re-import, and asks again', async () => {
    const p = s.page
    await offer(p, '/pkgs/clock-1.1.0.zip', { ...CLOCK, version: '1.1.0', permissions: ['network', 'fs:read'] })
    await p.locator('[data-action="import"]').click()
    await toast(p, 'World Clock: replaced v1.0.0 with v1.1.0.').waitFor()
    const consent = p.getByRole('dialog', { name: 'Confirm permissions for World Clock' })
    await consent.locator('[data-permission="fs:read"]').waitFor()
    await consent.getByRole('button', { name: 'Cancel' }).click()
    const c = card(p, 'com.acme.clock')
    await expect.poll(() => c.locator('.ipc__version').textContent()).toBe('v1.1.0')
    expect(await p.locator('.ipc[data-plugin-id="com.acme.clock"]').count()).toBe(1)
    expect(await c.getByRole('switch').getAttribute('aria-checked')).toBe('false')
  })

  it('uninstalls keeping the data, and with the data once the box is ticked', async () => {
    const p = s.page
    const confirm = p.getByRole('alertdialog', { name: 'Remove plugin?' })
    await card(p, 'com.acme.clock').locator('[data-action="uninstall"]').click()
    await confirm.getByText('Plugin "World Clock" will be removed from this device.').waitFor()
    await confirm.getByRole('button', { name: 'Remove' }).click()
    await toast(p, 'World Clock was removed from the list (data kept).').waitFor()
    await expect.poll(() => card(p, 'com.acme.clock').count()).toBe(0)

    await offer(p, '/pkgs/clock-1.1.0.zip', { ...CLOCK, version: '1.1.0' })
    await p.locator('[data-action="import"]').click()
    await p.getByRole('dialog', { name: 'Confirm permissions for World Clock' }).getByRole('button', { name: 'Cancel' }).click()
    await card(p, 'com.acme.clock').locator('[data-action="uninstall"]').click()
    await confirm.getByRole('checkbox').check()
    await confirm.getByRole('button', { name: 'Remove' }).click()
    await toast(p, 'World Clock was removed along with all its data.').waitFor()
    await expect.poll(() => card(p, 'com.acme.clock').count()).toBe(0)
  })
})

describe('the trust center', () => {
  it('stops a running plugin when it is blocked, and enabling it then fails with the blocked notice', async () => {
    const p = s.page
    await loadFresh(p, `${s.server.url}/index.html#/settings?tab=privacy`)
    await p.locator('.sidebar [data-id="com.zelk.journal:journal"]').waitFor()
    const row = p.locator('.tcv__row[data-plugin-id="com.zelk.journal"]')
    await row.getByRole('radio', { name: 'Blocked' }).click()
    await expect.poll(() => p.locator('.sidebar [data-id="com.zelk.journal:journal"]').count()).toBe(0)
    await row.locator('[data-state="off"]').waitFor()
    expect(await p.locator('.tcv__counts').textContent()).toContain('1 blocked')
    await row.locator('.tcv__line').click()
    await row.getByText('Plugin ID').waitFor()
    await screenshot(p, 'plugin-trust-center-light')

    await openPlugins(p)
    const c = card(p, 'com.zelk.journal')
    expect(await c.getByRole('switch').getAttribute('aria-checked')).toBe('false')
    await c.getByRole('switch').click()
    await toast(p, 'Journal is blocked in Settings → Privacy → Trust levels. Unblock it there before turning it on.').waitFor()
    expect(await c.getByRole('switch').getAttribute('aria-checked')).toBe('false')
    expect(await p.locator('.sidebar [data-id="com.zelk.journal:journal"]').count()).toBe(0)

    // Unblocking loads nothing.
    await loadFresh(p, `${s.server.url}/index.html#/settings?tab=privacy`)
    await p.locator('.tcv__row[data-plugin-id="com.zelk.journal"]').getByRole('radio', { name: 'Trusted', exact: true }).click()
    await p.waitForTimeout(300)
    expect(await p.locator('.sidebar [data-id="com.zelk.journal:journal"]').count()).toBe(0)
  })
})

describe('plugin settings', () => {
  it('turns the sandbox requirement off only after the danger confirmation', async () => {
    const p = s.page
    await openPlugins(p)
    await p.locator('[data-action="plugin-settings"]').click()
    const box = p.locator('input[name="requireSandbox"]')
    expect(await box.isChecked()).toBe(true)
    await box.click()
    const confirm = p.getByRole('alertdialog', { name: 'Turn off sandbox enforcement?' })
    await confirm.getByRole('button', { name: 'Cancel' }).click()
    await expect.poll(() => box.isChecked()).toBe(true)
    expect(await p.evaluate(() => localStorage.getItem('plugin.require_sandbox'))).not.toBe('false')

    await box.click()
    await confirm.getByRole('button', { name: 'Turn off anyway' }).click()
    await expect.poll(() => box.isChecked()).toBe(false)
    await p.locator('[data-testid="sandbox-off-warning"]').waitFor()
    expect(await p.evaluate(() => localStorage.getItem('plugin.require_sandbox'))).toBe('false')

    // Start on demand off keeps the idle choice but disables it.
    await p.selectOption('select[name="idleUnload"]', '30')
    await p.locator('input[name="lazyStart"]').uncheck()
    expect(await p.locator('select[name="idleUnload"]').isDisabled()).toBe(true)
    expect(await p.locator('select[name="idleUnload"]').inputValue()).toBe('30')
    await p.keyboard.press('Escape')
    await p.locator('[data-testid="sandbox-off-banner"]').waitFor()
    await p.evaluate(() => document.documentElement.classList.add('dark'))
    await screenshot(p, 'plugin-manager-dark')
    await p.locator('[data-testid="sandbox-off-banner"]').getByRole('button', { name: 'Turn back on' }).click()
    await expect.poll(() => p.locator('[data-testid="sandbox-off-banner"]').count()).toBe(0)
    await p.evaluate(() => document.documentElement.classList.remove('dark'))
  })

  it('raises no page errors', () => expect(s.errors).toEqual([]))
})
