// The script and style bytes the page fetches at start, a figure machine load
// does not disturb: serves a built interface on loopback, opens it in Debian's
// Chromium (the browser mock answers the commands) and lists every request
// until the network has been quiet for QUIET_MS. Two starts are measured:
// the first run (onboarding) and a returning user's Today page. Figures:
//   - "static": what the entry imports statically — fetched before the
//     document's load event, so before the desktop program's first paint;
//   - "settled": everything fetched by the time the first screen settled;
//   - "js heap": the page's script heap in use then, after a collection
//     (Chromium's, a stand-in for the web view's: the code compiled and the
//     objects the start-up left).
// The browser mock's own chunks (sql.js and the mock backend) are counted
// apart, since the desktop program does not load them.
//
//   node bench/startup_scripts.mjs [DIST]   (default web/dist; needs web/node_modules)
import { createServer } from 'node:http'
import { readFile, readdir, mkdtemp, rm } from 'node:fs/promises'
import { existsSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve, extname } from 'node:path'
import { createRequire } from 'node:module'

const here = resolve(import.meta.dirname, '..')
const dist = resolve(process.argv[2] ?? join(here, 'web/dist'))
const require = createRequire(join(here, 'web/package.json'))
const { chromium } = require('playwright-core')
const QUIET_MS = Number(process.env.QUIET_MS ?? 2000)
const CHROMIUM = process.env.ZELK_CHROMIUM ?? '/usr/bin/chromium'

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.wasm': 'application/wasm', '.json': 'application/json' }
const server = createServer(async (req, res) => {
  const path = decodeURIComponent(new URL(req.url ?? '/', 'http://127.0.0.1').pathname)
  const file = join(dist, path === '/' ? 'index.html' : path)
  if (!file.startsWith(dist) || !existsSync(file)) return void res.writeHead(404).end()
  res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream', 'Cache-Control': 'no-store' }).end(await readFile(file))
})
await new Promise((r) => server.listen(0, '127.0.0.1', r))
const base = `http://127.0.0.1:${server.address().port}`

// Static import graph of the built chunks.
const assets = join(dist, 'assets')
const text = new Map()
for (const f of await readdir(assets)) if (f.endsWith('.js')) text.set(f, await readFile(join(assets, f), 'utf8'))
const staticImports = (f) => [...(text.get(f) ?? '').matchAll(/(?:import|export)\s*(?:[\w$*{}\s,]+from\s*)?["']\.\/([^"']+\.js)["']/g)].map((m) => m[1])
const closure = (roots) => {
  const seen = new Set()
  const todo = [...roots]
  while (todo.length) {
    const f = todo.pop()
    if (seen.has(f)) continue
    seen.add(f)
    todo.push(...staticImports(f))
  }
  return seen
}
const html = await readFile(join(dist, 'index.html'), 'utf8')
const entry = /src="\/assets\/([^"]+\.js)"/.exec(html)[1]
const entryGraph = closure([entry])
const mockRoot = [...text.keys()].find((f) => text.get(f).includes('__zelkMockSeed'))
const mockOnly = new Set([...closure(mockRoot ? [mockRoot] : [])].filter((f) => !entryGraph.has(f)))
const size = (f) => Buffer.byteLength(text.get(f) ?? '')
const kB = (n) => (n / 1024).toFixed(1)

async function measure(onboarded) {
  const profile = await mkdtemp(join(tmpdir(), 'zelk-scripts-'))
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    viewport: { width: 1200, height: 750 },
  })
  await context.route(/^(?!http:\/\/127\.0\.0\.1:)[a-z-]+:\/\//, (route) => route.abort())
  const page = context.pages()[0] ?? (await context.newPage())
  if (onboarded) {
    await page.goto(`${base}/index.html#/onboarding`)
    await page.evaluate(() => {
      localStorage.setItem('zelk:onboarding-done', '1')
      localStorage.setItem('zelk:locale', 'vi')
    })
    // The mock's database is kept in IndexedDB: let the first start write it.
    await page.waitForTimeout(QUIET_MS)
    await page.goto('about:blank')
  }
  const seen = []
  let last = Date.now()
  page.on('request', (r) => {
    last = Date.now()
    const u = new URL(r.url())
    if (u.origin === base && u.pathname.startsWith('/assets/')) seen.push(u.pathname.slice('/assets/'.length))
  })
  await page.goto(`${base}/index.html${onboarded ? '#/today' : ''}`, { waitUntil: 'load' })
  const atLoad = seen.length
  while (Date.now() - last < QUIET_MS) await page.waitForTimeout(200)
  const cdp = await context.newCDPSession(page)
  await cdp.send('HeapProfiler.collectGarbage')
  const heap = (await cdp.send('Runtime.getHeapUsage')).usedSize
  await context.close()
  await rm(profile, { recursive: true, force: true })
  const js = [...new Set(seen)].filter((f) => f.endsWith('.js'))
  const css = [...new Set(seen)].filter((f) => f.endsWith('.css'))
  const real = js.filter((f) => !mockOnly.has(f))
  const cssBytes = (await Promise.all(css.map((f) => readFile(join(assets, f))))).reduce((a, b) => a + b.length, 0)
  return {
    atLoadJs: [...new Set(seen.slice(0, atLoad))].filter((f) => f.endsWith('.js') && !mockOnly.has(f)),
    real,
    mock: js.filter((f) => mockOnly.has(f)),
    cssBytes,
    cssCount: css.length,
    heap,
  }
}

const sum = (fs) => fs.reduce((a, f) => a + size(f), 0)
console.log(`dist: ${dist}`)
console.log(`static graph of the entry: ${entryGraph.size} chunks, ${kB(sum([...entryGraph]))} kB`)
for (const onboarded of [false, true]) {
  const r = await measure(onboarded)
  const name = onboarded ? 'returning user, Today' : 'first run, onboarding'
  console.log(`${name}:`)
  console.log(`  js by load event   ${String(r.atLoadJs.length).padStart(4)} chunks ${kB(sum(r.atLoadJs)).padStart(8)} kB`)
  console.log(`  js when settled    ${String(r.real.length).padStart(4)} chunks ${kB(sum(r.real)).padStart(8)} kB`)
  console.log(`  css when settled   ${String(r.cssCount).padStart(4)} files  ${kB(r.cssBytes).padStart(8)} kB`)
  console.log(`  js heap in use               ${(r.heap / 1048576).toFixed(1).padStart(8)} MB`)
  console.log(`  (browser mock      ${String(r.mock.length).padStart(4)} chunks ${kB(sum(r.mock)).padStart(8)} kB, not counted)`)
  if (process.env.LIST) for (const f of r.real.sort((a, b) => size(b) - size(a))) console.log(`    ${kB(size(f)).padStart(7)} kB  ${f}`)
}
server.close()
