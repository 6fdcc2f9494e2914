// The system tab in Chromium on the browser mock: backups are a desktop
// matter here, a check for updates finds the mock's "nothing newer", and
// telemetry stays off until turned on, then queues a page error, previews
// it, sends it to a stand-in of the service and drops it when turned off.
import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import { loadFresh, markOnboarded, openSession, screenshot, type Session } from './browser'

let s: Session

beforeAll(async () => {
  s = await openSession({ backend: 'mock' })
  await markOnboarded(s)
})
afterAll(async () => s?.close())

describe('system tab', () => {
  it('shows backups as desktop-only and checks for updates', async () => {
    const p = s.page
    await loadFresh(p, `${s.server.url}/index.html#/settings?tab=system`)
    await p.locator('[data-testid="backup-card"]').waitFor()
    expect(await p.locator('[data-testid="backup-desktop-only"]').textContent()).toContain('desktop app')
    expect(await p.locator('[data-testid="upd-status"]').textContent()).toBe('—')
    await p.locator('[data-testid="update-card"] button[name="checkUpdate"]').click()
    await p.locator('[data-testid="upd-status"]', { hasText: 'Zelk is up to date' }).waitFor()
    expect(await p.locator('[data-testid="update-card"] .ui-badge, [data-testid="update-card"] h3').first().textContent()).toContain('latest')
    await p.locator('input[name="updBeta"]').check()
    expect(await p.evaluate(() => localStorage.getItem('zelk:update-channel'))).toBe('beta')
  })

  it('collects nothing while off; when on it queues, previews, sends and clears', async () => {
    const p = s.page
    const sent: string[] = []
    let answer = 200
    await p.route('**/telemetry', async (route) => {
      sent.push(route.request().postData() ?? '')
      await route.fulfill({ status: answer, contentType: 'application/json', body: '{}' })
    })
    await loadFresh(p, `${s.server.url}/index.html#/settings?tab=system`)
    await p.locator('[data-testid="telemetry-card"]').waitFor()
    expect(await p.locator('input[name="telemetry"]').isChecked()).toBe(false)
    await p.evaluate(() => setTimeout(() => { throw new Error('while off 1234567') }))
    await p.waitForTimeout(50)
    expect(await p.evaluate(() => localStorage.getItem('zelk:telemetry-queue'))).toBeNull()

    await p.locator('input[name="telemetry"]').check()
    await p.locator('[data-testid="tel-meta"]', { hasText: '0 queued' }).waitFor()
    await p.evaluate(() => setTimeout(() => { throw new Error('lost note of lan@example.com 1234567') }))
    await p.locator('[data-testid="tel-meta"]', { hasText: '1 queued' }).waitFor()
    await p.locator('button[name="telPreview"]').click()
    const preview = await p.locator('[data-testid="tel-preview"]').textContent()
    expect(preview).toContain('Error: lost note of <email> <số>')
    expect(preview).not.toContain('lan@example.com')
    await screenshot(p, 'web-settings-system-light')
    await p.evaluate(() => document.documentElement.classList.add('dark'))
    await screenshot(p, 'web-settings-system-dark')
    await p.evaluate(() => document.documentElement.classList.remove('dark'))

    // A busy service keeps the data for the next try, and the card says so.
    answer = 503
    await p.locator('button[name="telSend"]').click()
    await p.locator('[data-testid="tel-note"]', { hasText: 'The data stays on this device for the next try.' }).waitFor()
    await p.locator('[data-testid="tel-meta"]', { hasText: '1 queued' }).waitFor()
    answer = 200
    await p.locator('button[name="telSend"]').click()
    await p.locator('[data-testid="tel-note"]', { hasText: 'Statistics sent.' }).waitFor()
    expect(sent).toHaveLength(2)
    expect(JSON.parse(sent[1]!)).toMatchObject({ os: 'linux', reports: [{ kind: 'js', count: 1 }] })
    await p.locator('[data-testid="tel-meta"]', { hasText: '0 queued' }).waitFor()

    await p.evaluate(() => setTimeout(() => { throw new Error('another') }))
    await p.locator('[data-testid="tel-meta"]', { hasText: '1 queued' }).waitFor()
    await p.locator('input[name="telemetry"]').uncheck()
    await p.locator('[data-testid="tel-note"]', { hasText: 'The reports and counts waiting on this device were deleted.' }).waitFor()
    expect(await p.evaluate(() => [localStorage.getItem('zelk:telemetry-queue'), localStorage.getItem('zelk:telemetry')])).toEqual([null, 'false'])
    await p.unroute('**/telemetry')
  })
})
