// Telemetry: what scrubbing leaves of messages and stacks, what fingerprints
// group, the rate window, the queue rules, what a send's answer does to the
// pending data, and that nothing is collected while it is off.
import { describe, it, expect, beforeEach, vi } from 'vitest'
import { cleanStack, fingerprintSource, firstFrame, foldMessage, scrub } from '@/services/telemetry/scrub'

type Telemetry = typeof import('@/services/telemetry')

async function fresh(enabled: boolean): Promise<Telemetry> {
  localStorage.clear()
  if (enabled) localStorage.setItem('zelk:telemetry', 'true')
  vi.resetModules()
  return import('@/services/telemetry')
}

const queue = () => JSON.parse(localStorage.getItem('zelk:telemetry-queue') ?? '[]') as { count: number; message: string; fingerprint: string }[]

describe('scrubbing', () => {
  it.each([
    ['mail to an.nguyen+x@example.com.vn failed', 'mail to <email> failed'],
    ['note 0f8fad5b-d9cb-469f-a165-70867728950e missing', 'note <id> missing'],
    ['note 0F8FAD5B-D9CB-469F-A165-70867728950E missing', 'note <id> missing'],
    ['GET /x?token=abc123&page=2', 'GET /x?token=<ẩn>&page=2'],
    ['Authorization: Bearer eyJhbGciOi.xyz', 'Authorization: Bearer <ẩn>'],
    ['password: hunter2 rejected', 'password: <ẩn> rejected'],
    ['API_KEY=sk-live-1', 'API_KEY=<ẩn>'],
    ["secret:'quoted' stays", "secret:'quoted' stays"],
    ['open /home/minh/notes.db', 'open /home/<user>/notes.db'],
    ['open /Users/Lan Anh/x', 'open /Users/<user> Anh/x'],
    ['open C:\\Users\\minh\\AppData', 'open C:\\Users\\<user>\\AppData'],
    ['order 1234567 and 12345', 'order <số> and 12345'],
    ['said "this is a rather long quoted sentence" ok', 'said "…" ok'],
    ['said “this is a rather long quoted sentence” ok', 'said “…” ok'],
    ['said "short one" ok', 'said "short one" ok'],
    ['token=a@b.co', 'token=<ẩn>'],
  ])('%s → %s', (input, output) => {
    expect(scrub(input)).toBe(output)
  })

  it('cleans stacks to file names with their positions, scrubbed, 21 lines at most', () => {
    const stack = [
      'TypeError: x is undefined',
      '    at save (zelkapp://localhost/assets/index-a1B2c3D4.js:10:20)',
      '    at https://cdn.example.com/lib/vendor.mjs?v=3#top:1:2',
      'load@file:///home/minh/app/main-Zz9_8y7X.js:5:6',
      '    at blob:zelkapp://localhost/0f8fad5b-d9cb-469f-a165-70867728950e:3:4',
      ...Array.from({ length: 30 }, (_, i) => `    at f${i} (zelkapp://localhost/assets/f.js:${i}:1)`),
    ].join('\n')
    const lines = cleanStack(stack).split('\n')
    expect(lines).toHaveLength(21)
    expect(lines[1]).toBe('    at save (index.js:10:20)')
    expect(lines[2]).toBe('    at vendor.mjs:1:2')
    expect(lines[3]).toBe('load@main.js:5:6')
    expect(lines[4]).toBe('    at <id>:3:4')
    expect(cleanStack('x'.repeat(5000))).toHaveLength(4000)
  })
})

describe('fingerprints', () => {
  it.each([
    ['digits are folded', 'row 12 of 40', 'row 37 of 95', true],
    ['quoted text is folded', 'no note "abc"', 'no note "a much longer title"', true],
    ['other words are not', 'row 1 failed', 'row 1 passed', false],
  ])('%s', (_what, a, b, same) => {
    expect(fingerprintSource('js', undefined, a, '') === fingerprintSource('js', undefined, b, '')).toBe(same)
  })

  it('takes the first frame without its line and column', () => {
    expect(firstFrame('Error: x\n    at save (index.js:10:20)\n    at b (c.js:1:1)')).toBe('at save (index.js')
    expect(firstFrame('load@main.js:5:6')).toBe('load@main.js')
    expect(foldMessage('id 42 in "abc" and \'d\'')).toBe('id ## in "" and \'\'')
    expect(fingerprintSource('plugin', 'com.x', 'm', '')).toBe('plugin|com.x|m|')
  })
})

describe('recording', () => {
  let now = 1_000_000
  beforeEach(() => {
    now = 1_000_000
  })

  it('takes 30 reports per minute; later ones count on up to 1000', async () => {
    const tel = await fresh(true)
    const err = new TypeError('cannot read x of undefined')
    for (let i = 0; i < 40; i++) void tel.recordError('js', err, {}, now)
    await tel.recordError('js', err, {}, now)
    expect(queue()).toHaveLength(1)
    expect(queue()[0]!.count).toBe(30)
    expect(queue()[0]!.message).toBe('TypeError: cannot read x of undefined')
    expect(queue()[0]!.fingerprint).toMatch(/^[0-9a-f]{32}$/)
    for (let minute = 1; minute <= 40; minute++)
      for (let i = 0; i < 30; i++) void tel.recordError('js', err, {}, now + minute * 61_000)
    await tel.recordError('js', err, {}, now + 41 * 61_000)
    expect(queue()[0]!.count).toBe(1000)
    expect(tel.telemetryState.queued).toBe(1)
  })

  it('keeps the newest 50 reports and stores them scrubbed', async () => {
    const tel = await fresh(true)
    for (let i = 0; i < 55; i++) await tel.recordError('js', new Error(`fault ${'abcdefghij'[i % 10]}${String.fromCharCode(97 + Math.floor(i / 10))}`), {}, now + i * 61_000)
    expect(queue()).toHaveLength(50)
    await tel.recordError('promise', 'token=s3cr3t from a@b.io', {}, now + 100 * 61_000)
    expect(queue().at(-1)!.message).toBe('token=<ẩn> from <email>')
  })

  it('collects nothing while off, and turning it off drops what was pending', async () => {
    const off = await fresh(false)
    await off.recordError('js', new Error('x'), {}, now)
    off.recordPluginSession('com.zelk.notes', '1.0.0')
    expect(localStorage.getItem('zelk:telemetry-queue')).toBeNull()
    expect(localStorage.getItem('zelk:telemetry-usage')).toBeNull()

    const on = await fresh(true)
    await on.recordError('js', new Error('x'), {}, now)
    on.recordPluginSession('com.zelk.notes', '1.0.0')
    on.recordPluginSession('com.zelk.notes', '1.0.0')
    expect(on.pendingPayloadPreview().usage).toEqual([
      expect.objectContaining({ plugin_id: 'com.zelk.notes', plugin_version: '1.0.0', sessions: 2 }),
    ])
    on.setTelemetryEnabled(false)
    expect(localStorage.getItem('zelk:telemetry-queue')).toBeNull()
    expect(localStorage.getItem('zelk:telemetry-usage')).toBeNull()
    expect(on.telemetryState.queued).toBe(0)
    const fetchFn = vi.fn()
    expect(await on.flushTelemetry(fetchFn)).toBe(false)
    expect(fetchFn).not.toHaveBeenCalled()
  })
})

describe('sending', () => {
  it.each([
    [200, true, true, true],
    [400, false, true, false],
    [429, false, false, false],
    [500, false, false, false],
  ])('an answer %d: accepted %s, cleared %s, send time recorded %s', async (status, accepted, cleared, recorded) => {
    const tel = await fresh(true)
    await tel.recordError('js', new Error('boom'))
    const fetchFn = vi.fn(async () => new Response('{}', { status }))
    expect(await tel.flushTelemetry(fetchFn)).toBe(accepted)
    const [url, init] = fetchFn.mock.calls[0] as unknown as [string, RequestInit]
    expect(url).toMatch(/\/telemetry$/)
    const body = JSON.parse(init.body as string)
    expect(body).toMatchObject({ app_version: '0.0.0-dev', reports: [expect.objectContaining({ message: 'Error: boom' })], usage: [] })
    expect(['linux', 'macos', 'windows', 'other']).toContain(body.os)
    expect(queue().length === 0).toBe(cleared)
    expect(localStorage.getItem('zelk:telemetry-last-sent') !== null).toBe(recorded)
  })

  it('keeps the data when the network fails, and sends nothing when nothing is pending', async () => {
    const tel = await fresh(true)
    const idle = vi.fn()
    expect(await tel.flushTelemetry(idle)).toBe(false)
    expect(idle).not.toHaveBeenCalled()
    await tel.recordError('js', new Error('boom'))
    expect(await tel.flushTelemetry(async () => Promise.reject(new TypeError('Failed to fetch')))).toBe(false)
    expect(queue()).toHaveLength(1)
  })

  it.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'macos'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'windows'],
    ['Mozilla/5.0 (X11; Linux x86_64)', 'linux'],
    ['Something', 'other'],
  ])('%s is %s', async (ua, os) => {
    const tel = await fresh(false)
    expect(tel.osName(ua)).toBe(os)
  })
})
