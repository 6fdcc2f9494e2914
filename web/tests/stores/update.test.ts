// The update store against a fake updater: what a check sends, what its
// answers and errors become, installing with progress, and the background
// schedule on a fake clock.
import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { setBackend } from '@/native'
import { deliver } from '@/native/bridge'
import { installCatalogue, currentLanguage } from '@/i18n'
import en from '@/i18n/en'
import { setTelemetryEnabled } from '@/services/telemetry'
import {
  classifyCheckError,
  classifyInstallError,
  installId,
  startUpdateSchedule,
  useUpdateStore,
} from '@/stores/update'

interface Fake {
  checks: Record<string, string>[]
  answer: unknown
  fail: string | null
  installFail: string | null
  installs: number[]
  restarts: number
}
let fake: Fake

const found = (version = '3.62.0') => ({ rid: 7, currentVersion: '3.61.54', version, date: '2026-12-01', body: 'Notes', rawJson: {} })

beforeEach(() => {
  installCatalogue('en', en)
  currentLanguage.value = 'en'
  localStorage.clear()
  setTelemetryEnabled(false)
  setActivePinia(createPinia())
  fake = { checks: [], answer: null, fail: null, installFail: null, installs: [], restarts: 0 }
  setBackend({
    invoke: async (cmd, a) => {
      const args = (a ?? {}) as Record<string, unknown>
      switch (cmd) {
        case 'plugin:updater|check':
          fake.checks.push(args.headers as Record<string, string>)
          if (fake.fail) throw fake.fail
          return fake.answer
        case 'plugin:updater|download_and_install':
          fake.installs.push(Number(args.rid))
          deliver('updater://download', { event: 'Started', data: { contentLength: 400 } })
          deliver('updater://download', { event: 'Progress', data: { chunkLength: 100 } })
          if (fake.installFail) throw fake.installFail
          deliver('updater://download', { event: 'Progress', data: { chunkLength: 300 } })
          deliver('updater://download', { event: 'Finished', data: {} })
          return null
        case 'plugin:process|restart':
          fake.restarts++
          return null
        default:
          throw `Command ${cmd} not found`
      }
    },
  })
})

afterEach(() => {
  setBackend(null)
  vi.useRealTimers()
})

describe('classifying errors', () => {
  it.each([
    ['signature verification failed', "The update's signature could not be verified."],
    ['network unreachable', 'Could not reach the update server.'],
    ['connect ECONNREFUSED 127.0.0.1:443', 'Could not reach the update server.'],
    ['Could not fetch the release information: error sending request for url (https://releases.zelk.app/latest): Could not resolve host: releases.zelk.app', 'Could not reach the update server.'],
    ['Could not fetch the release information: error sending request for url (https://releases.zelk.app/latest): Operation timed out after 30001 milliseconds', 'The server took too long to answer. Try again in a moment.'],
    ['Could not fetch a valid release JSON from the remote: status 500', 'The server had a problem and could not answer. Try again later.'],
  ])('%s', (text, shown) => {
    const outcome = classifyCheckError(text)
    expect(outcome).toMatchObject({ upToDate: false, failure: { text: shown, detail: text } })
  })

  it.each([
    'No update found',
    'None of the fallback platforms `["linux-x86_64"]` were found in the response `platforms` object',
    'PLATFORMS` OBJECT missing',
  ])('up to date: %s', (text) => {
    expect(classifyCheckError(text)).toEqual({ upToDate: true })
  })

  it.each([
    ['the update signature does not match', 'Signature error'],
    ['disk full', 'Something went wrong. The details say what happened.'],
  ])('install: %s', (text, shown) => {
    expect(classifyInstallError(text)).toMatchObject({ text: shown, detail: text })
  })
})

describe('checking', () => {
  it('sends the channel, and the install id only while telemetry is on', async () => {
    const upd = useUpdateStore()
    await upd.checkUpdate()
    expect(fake.checks[0]).toEqual({ 'X-Zelk-Channel': 'stable' })
    setTelemetryEnabled(true)
    await upd.checkUpdate()
    expect(fake.checks[1]).toEqual({ 'X-Zelk-Channel': 'stable', 'X-Zelk-Install': installId() })
  })

  it.each([
    ['missing', null, true],
    ['7 characters', 'abcdefg', true],
    ['with a space', 'abc def ghi', true],
    ['a valid one', 'install-1234', false],
  ])('a stored install id %s is %s replaced', (_what, stored, replaced) => {
    if (stored !== null) localStorage.setItem('zelk:install-id', stored)
    const id = installId()
    expect(id !== stored).toBe(replaced)
    expect(id).toMatch(/^[A-Za-z0-9-]{8,64}$/)
    expect(installId()).toBe(id)
  })

  it('switching to beta forgets the known update and the next check asks for beta', async () => {
    fake.answer = found()
    const upd = useUpdateStore()
    await upd.checkUpdate()
    expect(upd.status).toBe('available')
    upd.setChannel('beta')
    expect(upd.updateInfo).toBeNull()
    expect(upd.status).toBe('idle')
    expect(localStorage.getItem('zelk:update-channel')).toBe('beta')
    await upd.checkUpdate()
    expect(fake.checks.at(-1)).toEqual({ 'X-Zelk-Channel': 'beta' })
  })

  it('an update found is available; none is up to date, then idle after 5 s', async () => {
    vi.useFakeTimers()
    const upd = useUpdateStore()
    fake.answer = found()
    await upd.checkUpdate()
    expect(upd.status).toBe('available')
    expect(upd.newVersion).toBe('3.62.0')
    expect(upd.updateInfo).toEqual({ version: '3.62.0', body: 'Notes', date: '2026-12-01' })
    upd.dismiss()
    fake.answer = null
    await upd.checkUpdate()
    expect(upd.status).toBe('up-to-date')
    expect(upd.lastCheckedAt).toBeGreaterThan(0)
    vi.advanceTimersByTime(5000)
    expect(upd.status).toBe('idle')
  })

  it.each([
    ['a background failure keeps a known update available', false, true, 'available', null],
    ['a background failure without one goes idle', false, false, 'idle', null],
    ['an interactive failure shows its error', true, false, 'error', 'The server had a problem and could not answer. Try again later.'],
  ])('%s', async (_what, interactive, known, status, error) => {
    const upd = useUpdateStore()
    if (known) {
      fake.answer = found()
      await upd.checkUpdate()
    }
    fake.fail = 'status 500'
    await upd.checkUpdate(interactive)
    expect(upd.status).toBe(status)
    expect(upd.error).toBe(error)
    expect(upd.failure?.detail ?? null).toBe(error && 'status 500')
  })

  it('a no-update text is shown as up to date, not as an error', async () => {
    fake.fail = 'None of the fallback platforms `["linux-x86_64"]` were found in the response `platforms` object'
    const upd = useUpdateStore()
    await upd.checkUpdate(true)
    expect(upd.status).toBe('up-to-date')
    expect(upd.error).toBeNull()
  })
})

describe('installing', () => {
  it('downloads with progress from the events, then restarts', async () => {
    fake.answer = found()
    const upd = useUpdateStore()
    await upd.checkUpdate()
    await upd.installUpdate()
    expect(fake.installs).toEqual([7])
    expect(upd.totalBytes).toBe(400)
    expect(upd.downloadedBytes).toBe(400)
    expect(upd.progress).toBe(100)
    expect(fake.restarts).toBe(1)
  })

  it('a refused signature is an error, and nothing restarts', async () => {
    vi.useFakeTimers()
    fake.answer = found()
    fake.installFail = 'the update signature does not match the downloaded package'
    const upd = useUpdateStore()
    await upd.checkUpdate()
    await upd.installUpdate()
    expect(upd.status).toBe('error')
    expect(upd.error).toBe('Signature error')
    expect(upd.progress).toBe(25)
    expect(fake.restarts).toBe(0)
    vi.advanceTimersByTime(10_000)
    expect(upd.status).toBe('idle')
  })

  it('does nothing without an update', async () => {
    const upd = useUpdateStore()
    await upd.installUpdate()
    expect(fake.installs).toEqual([])
  })
})

describe('the schedule', () => {
  it('checks 30 s after start, then on ticks and wakes only 6 hours after its last check', async () => {
    vi.useFakeTimers()
    let clock = 0
    const stop = startUpdateSchedule(() => clock)
    const advance = async (ms: number) => {
      clock += ms
      await vi.advanceTimersByTimeAsync(ms)
    }
    window.dispatchEvent(new Event('focus'))
    await advance(29_000)
    expect(fake.checks).toHaveLength(0)
    await advance(1_000)
    expect(fake.checks).toHaveLength(1)
    await advance(15 * 60_000)
    window.dispatchEvent(new Event('focus'))
    await vi.advanceTimersByTimeAsync(0)
    expect(fake.checks).toHaveLength(1)
    await advance(6 * 3600_000)
    expect(fake.checks).toHaveLength(2)
    const interactive = useUpdateStore()
    await interactive.checkUpdate(true)
    expect(fake.checks).toHaveLength(3)
    await advance(15 * 60_000)
    expect(fake.checks).toHaveLength(3)
    stop()
    await advance(7 * 3600_000)
    expect(fake.checks).toHaveLength(3)
  })
})
