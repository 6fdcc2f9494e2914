// Sandboxed plugins started on first use, in Chromium against the browser
// mock, with the page's clock under the test's control: a plugin that ran
// once is started again only when its sidebar item is opened (a view and a
// search at once start one frame), leaves when idle and comes back as
// proxies; {keep: true} keeps it, a plugin that never answers goes after
// five seconds; a deeper search wakes only the plugins that declined.
import { describe, it, expect, beforeEach, afterAll } from 'vitest'
import { openSession, screenshot, type Session } from './browser'

type Api = {
  start(id: string, source: string, permissions: string[]): Promise<string>
  startLazily(id: string, source: string, permissions: string[]): Promise<string>
  stop(id: string, keepUi?: boolean): void
  stubbed(id: string): boolean
  search(q: string): Promise<{ titles: string[]; declined: string[] }>
  deepSearch(ids: string[]): Promise<void>
}

/** A plugin with a page and a search; `beforeIdleUnload` notes that it was asked, then runs the given body. */
const plugin = (name: string, beforeIdleUnload = 'return true') => `
const { h } = window.Vue;
let context;
window.__ZELK_PLUGIN_EXPORT__ = {
  setup(ctx) {
    context = ctx;
    ctx.ui.registerSidebarItem({ id: 'main', label: '${name}', icon: 'lucide:Layers', component: {
      setup() { return () => h('div', { class: 'own-view' }, '${name} view'); },
    } });
    ctx.search.register({ label: '${name}', query: async (q) => [{ id: 'r', title: '${name} found ' + q }] });
  },
  beforeIdleUnload() { void context.storage.setItem('asked', 'yes'); ${beforeIdleUnload} },
};
`

let s: Session
/** Calls one function of the test page's sandbox interface. */
const call = <K extends keyof Api>(name: K, ...args: Parameters<Api[K]>): Promise<Awaited<ReturnType<Api[K]>>> =>
  s.page.evaluate(([n, rest]) => (window as unknown as { __sbx: Record<string, (...a: unknown[]) => unknown> }).__sbx[n]!(...rest), [name, args] as const) as never
/** Waits for a value on a loaded machine (a start takes seconds there). */
const poll = <T>(fn: () => Promise<T>) => expect.poll(fn, { timeout: 30000, interval: 200 })
const frames = (id: string) => s.page.locator(`#zelk-sandbox-layer iframe[data-plugin-id="${id}"]`)

/** Runs a plugin once (which leaves its snapshot), stops it, and starts it again as the next run of the interface would. */
async function ranBefore(id: string, source: string): Promise<void> {
  expect(await call('start', id, source, ['search:register'])).toBe('ok')
  await call('stop', id)
  await s.page.clock.runFor(500)
  expect(await call('startLazily', id, source, ['search:register'])).toBe('ok')
}

/** Moves the page's clock a second at a time until the plugin was asked whether it may go. */
async function untilAsked(id: string): Promise<void> {
  await s.page.clock.runFor('04:50')
  for (let i = 0; i < 200; i++) {
    if (await s.page.evaluate((k) => localStorage.getItem(k) !== null, `plugin.${id}.__kv__.asked`)) return
    await s.page.clock.runFor(1000)
  }
  throw new Error(`${id} was never asked`)
}

beforeEach(async () => {
  await s?.close()
  s = await openSession()
  await s.page.clock.install()
  await s.page.goto(`${s.server.url}/tests/e2e-sandbox/host.html`)
  await s.page.waitForFunction(() => '__sbx' in window)
  await s.page.evaluate(() => localStorage.setItem('plugin.idle_unload_min', '5'))
})
afterAll(async () => {
  await s?.close()
})

describe('sandboxed plugins started on first use', () => {
  it('shows the item of a sleeping plugin, then its view in one frame for a view and a search at once', async () => {
    const id = 'com.e2e.cards'
    await ranBefore(id, plugin('Cards'))
    const item = s.page.locator(`.sb-item[data-key="${id}:main"]`)
    await poll(() => item.textContent()).toBe('Cards')
    expect(await frames(id).count()).toBe(0)
    expect(await call('stubbed', id)).toBe(true)
    // A click and a search together.
    await item.click()
    const [found] = await Promise.all([call('search', 'ab'), s.page.locator('.lazy-surface').waitFor({ state: 'attached' }).catch(() => {})])
    expect(found.titles).toEqual(['Cards found ab'])
    await poll(() => frames(id).count()).toBe(1)
    const frame = (await (await frames(id).elementHandle())!.contentFrame())!
    await frame.locator('.own-view').waitFor()
    expect(await frame.locator('.own-view').textContent()).toBe('Cards view')
    await screenshot(s.page, 'sandbox-lazy-woken')
    expect(await call('stubbed', id)).toBe(false)
  }, 90000)

  it('stops the plugin after the idle limit and puts the proxies back; {keep: true} keeps another', async () => {
    await ranBefore('com.e2e.idle', plugin('Idle'))
    await ranBefore('com.e2e.keeper', plugin('Keeper', 'return false'))
    for (const id of ['com.e2e.idle', 'com.e2e.keeper']) {
      await s.page.locator(`.sb-item[data-key="${id}:main"]`).click()
      await poll(() => call('stubbed', id)).toBe(false)
    }
    await s.page.locator('#close-view').click()
    await untilAsked('com.e2e.keeper')
    await poll(() => call('stubbed', 'com.e2e.idle')).toBe(true)
    // Past the five seconds the question may take, the one that asked to stay is still there.
    await s.page.clock.runFor(6000)
    await poll(() => frames('com.e2e.idle').count()).toBe(0)
    expect(await call('stubbed', 'com.e2e.keeper')).toBe(false)
    expect(await frames('com.e2e.keeper').count()).toBe(1)
    // The proxy opens the view again, in a new frame.
    await s.page.locator('.sb-item[data-key="com.e2e.idle:main"]').click()
    await poll(() => frames('com.e2e.idle').count()).toBe(1)
  }, 90000)

  it('stops a plugin that never answers the question five seconds after asking', async () => {
    const id = 'com.e2e.silent'
    await ranBefore(id, plugin('Silent', 'return new Promise(() => {})'))
    await s.page.locator(`.sb-item[data-key="${id}:main"]`).click()
    await poll(() => call('stubbed', id)).toBe(false)
    await s.page.locator('#close-view').click()
    // The sweep asks once it has been idle five minutes; the answer never comes.
    await untilAsked(id)
    expect(await call('stubbed', id)).toBe(false)
    await s.page.clock.runFor(5100)
    await poll(() => call('stubbed', id)).toBe(true)
    await s.page.clock.runFor(500)
    expect(await frames(id).count()).toBe(0)
  }, 90000)

  it('wakes for a deeper search only the plugins that declined the query', async () => {
    await ranBefore('com.e2e.finds', plugin('Finds'))
    await ranBefore('com.e2e.misses', plugin('Misses'))
    // The second one found nothing fifteen times and was probed a moment ago.
    await s.page.evaluate(() => {
      const key = 'zelk:sandbox-search:com.e2e.misses'
      const snap = JSON.parse(localStorage.getItem('zelk:sandbox-snap:com.e2e.misses')!) as { key: string }
      localStorage.setItem(key, JSON.stringify({ key: snap.key, misses: 15, lastHitAt: 0, lastProbeAt: Date.now() }))
    })
    const first = await call('search', 'query')
    expect(first).toEqual({ titles: ['Finds found query'], declined: ['com.e2e.misses'] })
    expect([await frames('com.e2e.finds').count(), await frames('com.e2e.misses').count()]).toEqual([1, 0])
    await call('deepSearch', first.declined)
    expect(await call('search', 'query')).toEqual({ titles: ['Finds found query', 'Misses found query'], declined: [] })
    expect(await frames('com.e2e.misses').count()).toBe(1)
  }, 90000)
})
