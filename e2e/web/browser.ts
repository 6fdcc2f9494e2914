// Starts Debian's Chromium through playwright-core with a fresh profile, and
// serves the e2e build of the interface on loopback. The page runs against
// the real native commands: a headless runner of its own per session (a fresh
// data folder and home), reached through the loopback bridge. A session
// opened with `backend: 'mock'` runs on the browser mock instead, for the
// cases that need a fault only the mock can make.
import { chromium, type BrowserContext, type Page } from 'playwright-core'
import { mkdtemp, rm, mkdir } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { serveStatic, type StaticServer } from './server'
import { startRunner, type Runner } from './runner'

export const ARTIFACTS = resolve(import.meta.dirname, '../artifacts')
export const WEB_DIST = join(ARTIFACTS, 'web-dist')
const CHROMIUM = process.env.ZELK_CHROMIUM ?? '/usr/bin/chromium'

export interface Session {
  context: BrowserContext
  page: Page
  server: StaticServer
  /** The native side (absent on the browser mock). */
  native?: Runner
  errors: string[]
  close(): Promise<void>
}

export interface SessionOptions {
  /** Runs the page (and the native side) in that zone; the machine's own otherwise. */
  timezoneId?: string
  /** 'mock': the browser mock answers instead of the native commands. */
  backend?: 'native' | 'mock'
}

/** A fresh browser profile and, unless on the mock, a fresh native side. */
export async function openSession(options: SessionOptions = {}): Promise<Session> {
  const server = await serveStatic(WEB_DIST)
  const native =
    options.backend === 'mock' ? undefined : await startRunner({ pageOrigin: server.url, timezoneId: options.timezoneId })
  if (native) server.forwardBridge(native.port)
  const profile = await mkdtemp(join(tmpdir(), 'zelk-chromium-'))
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
    viewport: { width: 1200, height: 750 },
    ...(options.timezoneId ? { timezoneId: options.timezoneId } : {}),
  })
  const page = context.pages()[0] ?? (await context.newPage())
  const errors: string[] = []
  page.on('pageerror', (e) => errors.push(String(e)))
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text())
  })
  // Nothing leaves loopback: any other address is refused.
  await context.route(/^(?!http:\/\/127\.0\.0\.1:)[a-z-]+:\/\//, (route) => route.abort())
  // The launch token reaches the top frame before any page script runs, as
  // the desktop shell's injected script holds it.
  if (native) {
    await context.addInitScript((token: string) => {
      if (window === window.top) (window as { __ZELK_LOOPBACK__?: string }).__ZELK_LOOPBACK__ = token
    }, native.token)
  }
  return {
    context,
    page,
    server,
    native,
    errors,
    async close() {
      await context.close()
      await server.close()
      await native?.close()
      await rm(profile, { recursive: true, force: true })
    },
  }
}

/**
 * Fills a plugin's tables with one statement: through the program's own
 * db_execute on the native side; on the mock in one transaction and one
 * save (thousands of writes through the commands would each save its whole
 * database). Answers the rows changed.
 */
export async function seedRows(s: Session, pluginId: string, sql: string, params: unknown[] = []): Promise<number> {
  if (s.native) return (await s.native.call('db_execute', { pluginId, sql, params })) as number
  return s.page.evaluate(([id, text, values]) => window.__zelkMockSeed!(id, text, values), [pluginId, sql, params] as [string, string, unknown[]])
}

export async function screenshot(page: Page, name: string): Promise<void> {
  await mkdir(ARTIFACTS, { recursive: true })
  await page.screenshot({ path: join(ARTIFACTS, `${name}.png`) })
}

/**
 * Loads the address as a new document. Going to an address that differs only
 * in its #fragment is a same-document navigation, and a reload issued right
 * after it can still reload the previous entry on a loaded machine; a blank
 * page in between makes it a full load of exactly this address.
 */
export async function loadFresh(page: Page, url: string): Promise<void> {
  await page.goto('about:blank')
  await page.goto(url)
}

/** Opens the interface once and marks onboarding done in the language given, as a returning user has it. */
export async function markOnboarded(s: Session, locale: 'en' | 'vi' = 'en'): Promise<void> {
  await s.page.goto(`${s.server.url}/index.html#/onboarding`)
  await s.page.evaluate((lang) => {
    localStorage.setItem('zelk:onboarding-done', '1')
    localStorage.setItem('zelk:locale', lang)
  }, locale)
}

/** PNG bytes of a plain picture of the given size, drawn in the page. */
export function pngBytes(page: Page, width: number, height: number, colour = '#16a34a'): Promise<number[]> {
  return page.evaluate(
    async ([w, h, fill]: [number, number, string]) => {
      const c = document.createElement('canvas')
      c.width = w
      c.height = h
      const g = c.getContext('2d')!
      g.fillStyle = fill
      g.fillRect(0, 0, w, h)
      const blob = await new Promise<Blob>((r) => c.toBlob((b) => r(b!), 'image/png'))
      return [...new Uint8Array(await blob.arrayBuffer())]
    },
    [width, height, colour] as [number, number, string],
  )
}

/** Turns the app lock on from the security tab with the PIN 1234. */
export async function turnOnAppLock(page: Page, origin: string): Promise<void> {
  await loadFresh(page, `${origin}/index.html#/settings?tab=security`)
  await page.locator('button[name="enableLock"]').click()
  await page.locator('input[name="newPin"]').fill('1234')
  await page.locator('input[name="repeatPin"]').fill('1234')
  await page.locator('button[name="saveLock"]').click()
  await page.getByText('App lock turned on.').waitFor()
}
