// Sync between two devices of one account in Chromium: two browser profiles
// of the mock build, each a device with its own database and key, and the
// fake cloud on a loopback socket (each page's cloud requests are forwarded
// to it; nothing else leaves the machine). A task made on one device arrives
// on the other, the server holds only ciphertext, an edit comes back within
// a generation poll, and a concurrent edit leaves one version with the other
// kept as a conflict that can be restored from the system tab.
import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import { loadFresh, markOnboarded, openSession, screenshot, type Session } from './browser'
import { FakeCloud } from '../../web/tests/cloud/fakeCloud'
import { CLOUD_BASE, forwardTo } from './cloudRoute'
import { serveCloud, type CloudServer } from '../../web/tests/cloud/cloudServer'

const BASE = CLOUD_BASE
const EMAIL = 'an@example.com'
const PASSWORD = 'Secret-pass1'
const cloud = new FakeCloud()
let server: CloudServer
let a: Session
let b: Session

const forward = forwardTo(() => server.url)

async function device(): Promise<Session> {
  const s = await openSession({ backend: 'mock' })
  await s.page.route(`${BASE}/**`, forward)
  await markOnboarded(s)
  return s
}

const records = () => [...cloud.spaceOf(EMAIL).records.values()]
const genPolls = (token: string) => cloud.log.filter((r) => r.path === '/sync/gen' && r.token === token).length
const tokenOf = (accountIndex: number) => [...cloud.tokens.keys()][accountIndex]!
const rowTitles = (s: Session) => s.page.locator('.tk-row .tk-row__title').allTextContents()

async function openTask(s: Session, title: string) {
  await s.page.locator('.tk-row', { hasText: title }).first().click()
  return s.page.locator('[data-testid="tk-title"]')
}

/** "Sync now" in the system tab, then back to the tasks. */
async function syncNow(s: Session) {
  await s.page.goto(`${s.server.url}/index.html#/settings?tab=system`)
  await s.page.locator('button[name="syncNow"]:not([disabled])').click()
  await s.page.locator('[data-testid="sys-sync-badge"][data-status="synced"]').waitFor({ timeout: 30000 })
  await s.page.goto(`${s.server.url}/index.html#/tasks`)
}

async function rename(s: Session, from: string, to: string) {
  const input = await openTask(s, from)
  await input.fill(to)
  await input.press('Tab')
}

beforeAll(async () => {
  server = await serveCloud(cloud)
  a = await device()
  b = await device()
})
afterAll(async () => {
  await a?.close()
  await b?.close()
  await server?.close()
})

// Two browsers, key derivations, a debounce and generation polls: minutes on a loaded machine.
describe('two devices', { timeout: 240_000 }, () => {
  it('a task made on one device reaches the other; the server keeps only ciphertext', async () => {
    await loadFresh(a.page, `${a.server.url}/index.html#/register`)
    const form = a.page.locator('[data-testid="register-form"]')
    await form.locator('input[name="name"]').fill('An')
    await form.locator('input[name="email"]').fill(EMAIL)
    await form.locator('input[name="password"]').fill(PASSWORD)
    await form.locator('input[name="confirm"]').fill(PASSWORD)
    await form.locator('button[name="register"]').click()
    await a.page.locator('[data-testid="sync-indicator"]').waitFor({ timeout: 30000 })

    await a.page.goto(`${a.server.url}/index.html#/tasks`)
    const quick = a.page.locator('[data-testid="tk-quick-add"]')
    await quick.waitFor({ timeout: 60000 })
    await quick.fill('Mua sữa tươi')
    await quick.press('Enter')
    // the local change starts a run after its debounce
    await expect.poll(() => records().filter((r) => r.entity_type === 'tasks').length, { timeout: 20000 }).toBe(1)
    for (const r of records()) {
      expect(r.payload).not.toContain('Mua')
      expect(r.payload).not.toContain('sữa')
    }

    await loadFresh(b.page, `${b.server.url}/index.html#/login`)
    const login = b.page.locator('[data-testid="login-form"]')
    await login.locator('input[name="email"]').fill(EMAIL)
    await login.locator('input[name="password"]').fill(PASSWORD)
    await login.locator('button[name="signIn"]').click()
    await b.page.waitForURL(/#\/notes|#\/$/)
    // the tasks feature starts with its view; what arrived before waits in the inbox for the next run
    await b.page.goto(`${b.server.url}/index.html#/tasks`)
    await b.page.locator('[data-testid="tk-quick-add"]').waitFor({ timeout: 60000 })
    await syncNow(b)
    await expect.poll(() => rowTitles(b), { timeout: 20000 }).toContain('Mua sữa tươi')
  })

  it("an edit on the other device arrives within a generation poll", async () => {
    // A's poll has remembered the generation once, so the next change starts a run there
    await expect.poll(() => genPolls(tokenOf(0)), { timeout: 20000 }).toBeGreaterThan(0)
    await rename(b, 'Mua sữa tươi', 'Mua sữa tươi, hai hộp')
    await a.page.goto(`${a.server.url}/index.html#/tasks`)
    await expect.poll(() => rowTitles(a), { timeout: 40000 }).toContain('Mua sữa tươi, hai hộp')
  })

  it('a concurrent edit leaves the newer version and keeps the other as a restorable conflict', async () => {
    await b.context.setOffline(true)
    await b.page.goto(`${b.server.url}/index.html#/tasks`)
    await expect.poll(() => rowTitles(b), { timeout: 20000 }).toContain('Mua sữa tươi, hai hộp')
    await rename(b, 'Mua sữa tươi, hai hộp', 'Bản của B')
    await b.page.locator('[data-testid="sync-indicator"][data-state="syncIndicator.offline"]').waitFor()

    const before = cloud.spaceOf(EMAIL).gen
    await rename(a, 'Mua sữa tươi, hai hộp', 'Bản của A')
    await expect.poll(() => cloud.spaceOf(EMAIL).gen, { timeout: 20000 }).toBeGreaterThan(before)

    await b.context.setOffline(false)
    // B's next poll sees the new generation: its push is refused, A's version is applied
    await expect.poll(() => rowTitles(b), { timeout: 60000 }).toContain('Bản của A')
    await b.page.locator('[data-testid="sync-indicator"][data-state="syncIndicator.conflicts"]').waitFor({ timeout: 20000 })

    await b.page.goto(`${b.server.url}/index.html#/settings?tab=system`)
    const center = b.page.locator('[data-testid="sync-conflicts"]')
    const row = center.locator('.scc-row').first()
    await row.locator('.scc-head').click()
    const title = row.locator('.scc-diff tr', { has: b.page.locator('th[data-field="title"]') })
    await expect.poll(() => title.locator('td').allTextContents()).toEqual(['Bản của B', 'Bản của A'])
    // The field goes by its label, in a column wide enough for whole words.
    expect(await title.locator('th').textContent()).toBe('Title')
    expect(await title.locator('th').evaluate((th) => th.getBoundingClientRect().width)).toBeGreaterThan(100)
    await screenshot(b.page, 'sync-conflicts')
    await b.page.emulateMedia({ colorScheme: 'dark' })
    await screenshot(b.page, 'sync-conflicts-dark')
    await b.page.emulateMedia({ colorScheme: 'light' })

    await row.locator('button[name="restoreMine"]').click()
    await b.page.getByRole('button', { name: 'Restore', exact: true }).click()
    await center.locator('.scc-empty').waitFor({ timeout: 20000 })
    await b.page.goto(`${b.server.url}/index.html#/tasks`)
    await expect.poll(() => rowTitles(b), { timeout: 20000 }).toContain('Bản của B')
    // the restored version goes out as a newer one
    await expect.poll(() => rowTitles(a), { timeout: 40000 }).toContain('Bản của B')
    expect(a.errors.filter((e) => !e.includes('net::'))).toEqual([])
  })
})
