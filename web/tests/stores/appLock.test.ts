// The app lock store against a fake native side that keeps a PIN, counts
// wrong attempts and locks out after five; a fake clock drives inactivity.
import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { setBackend } from '@/native'
import { installCatalogue, currentLanguage } from '@/i18n'
import en from '@/i18n/en'
import { appLockErrorText, lockScreenMessage, pinProblem, setAppLockDeps, useAppLockStore } from '@/stores/appLock'

interface FakeLock {
  pin: string | null
  fails: number
  until: number
  idleMinutes: number
  lockOnStart: boolean
  lockOnHide: boolean
  calls: string[]
}
let native: FakeLock
let clock = 0

function status() {
  return { enabled: native.pin !== null, idleMinutes: native.idleMinutes, lockOnStart: native.lockOnStart, lockOnHide: native.lockOnHide, biometric: false, biometricAvailable: false, retryAfterMs: Math.max(0, native.until - clock) }
}
function check(pin: string) {
  if (native.until > clock) return { ok: false, retryAfterMs: native.until - clock, attemptsLeft: 0 }
  if (pin === native.pin) {
    native.fails = 0
    return { ok: true, retryAfterMs: 0, attemptsLeft: 5 }
  }
  native.fails += 1
  if (native.fails >= 5) native.until = clock + 30_000
  return { ok: false, retryAfterMs: Math.max(0, native.until - clock), attemptsLeft: Math.max(0, 5 - native.fails) }
}

beforeEach(() => {
  installCatalogue('en', en)
  currentLanguage.value = 'en'
  setActivePinia(createPinia())
  clock = 1_000_000
  native = { pin: null, fails: 0, until: 0, idleMinutes: 0, lockOnStart: false, lockOnHide: false, calls: [] }
  setAppLockDeps({ now: () => clock })
  setBackend({
    invoke: async (cmd, a) => {
      const args = (a ?? {}) as Record<string, unknown>
      native.calls.push(cmd)
      switch (cmd) {
        case 'applock_status':
          return status()
        case 'applock_enable':
          if ([...String(args.pin)].length < 4) throw 'pin_too_short:4'
          native.pin = String(args.pin)
          Object.assign(native, { idleMinutes: args.idleMinutes, lockOnStart: args.lockOnStart, lockOnHide: args.lockOnHide })
          return status()
        case 'applock_verify':
          return check(String(args.pin))
        case 'applock_disable': {
          const r = check(String(args.pin))
          if (r.ok) native.pin = null
          return r
        }
        case 'applock_reset':
          native.pin = null
          return null
        case 'app_meta_get':
          return 'dev-1'
        default:
          throw `Command ${cmd} not found`
      }
    },
  })
})
afterEach(() => {
  useAppLockStore().dispose()
  setBackend(null)
})

describe('texts', () => {
  it.each([
    ['pin_too_short:6', 'The PIN must be at least 6 characters.'],
    ['pin_too_short', 'The PIN must be at least 4 characters.'],
    ['pin_too_long:32', 'The PIN can be at most 32 characters.'],
    ['pin_invalid_chars', 'The PIN contains characters that are not allowed.'],
    ['already_enabled', 'The app lock is already on.'],
    ['not_enabled', 'The app lock is not on.'],
    ['biometric_unavailable', 'Biometric unlock is not available on this device.'],
    ['Không đọc được app-lock.json', 'Không đọc được app-lock.json'],
  ])('%s → %s', (code, text) => expect(appLockErrorText(code)).toBe(text))
  it.each([
    ['123', 'The PIN must be at least 4 characters.'],
    ['😀😀😀😀', null],
    ['1'.repeat(33), 'The PIN can be at most 32 characters.'],
  ])('PIN %s', (pin, want) => expect(pinProblem(pin)).toBe(want))
})

describe('app lock', () => {
  it('locks at start when asked, unlocks with the PIN, and counts down after five wrong PINs', async () => {
    native.pin = '1234'
    native.lockOnStart = true
    const s = useAppLockStore()
    expect(s.ready).toBe(false)
    await s.init()
    expect(s).toMatchObject({ ready: true, locked: true })
    for (let i = 1; i <= 4; i++) {
      expect(await s.unlock('0000')).toBe(false)
      expect(s.attemptsLeft).toBe(5 - i)
      expect(s.error).toBe('Wrong PIN.')
    }
    expect(await s.unlock('0000')).toBe(false)
    expect(s.error).toBe('Too many wrong attempts. Please wait before trying again.')
    expect(s.retryUntil).toBe(clock + 30_000)
    clock += 30_000
    expect(await s.unlock('1234')).toBe(true)
    expect(s).toMatchObject({ locked: false, attemptsLeft: null, retryUntil: 0 })
  })

  it.each([
    ['an unlocked app reloading itself at once stays unlocked', { unlocked: true, after: 2_000 }, false],
    ['a locked app reloading itself stays locked', { unlocked: false, after: 2_000 }, true],
    ['a mark older than a few seconds counts for nothing', { unlocked: true, after: 20_000 }, true],
    ['a mark from the future counts for nothing', { unlocked: true, after: -5_000 }, true],
  ])('lock on start across a reload the interface makes: %s', async (_what, o, lockedAfter) => {
    native.pin = '1234'
    native.lockOnStart = true
    const before = useAppLockStore()
    await before.init()
    if (o.unlocked) await before.unlock('1234')
    before.carryUnlockAcrossReload()
    clock += o.after
    // The reload: a new page, a new store.
    setActivePinia(createPinia())
    const after = useAppLockStore()
    await after.init()
    expect(after.locked).toBe(lockedAfter)
    // The mark is spent: the start after that is a start again.
    setActivePinia(createPinia())
    const next = useAppLockStore()
    await next.init()
    expect(next.locked).toBe(true)
    before.dispose()
    after.dispose()
    next.dispose()
  })

  it('never locks for inactivity with idle 0, but locks on hide', async () => {
    native.pin = '1234'
    native.lockOnHide = true
    const s = useAppLockStore()
    await s.init()
    clock += 10 * 3_600_000
    s.checkIdle()
    expect(s.locked).toBe(false)
    vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden')
    document.dispatchEvent(new Event('visibilitychange'))
    expect(s.locked).toBe(true)
    vi.restoreAllMocks()
  })

  it('locks after the idle minutes; activity at most once a second moves the mark', async () => {
    native.pin = '1234'
    native.idleMinutes = 5
    const s = useAppLockStore()
    await s.init()
    clock += 4 * 60_000
    window.dispatchEvent(new Event('pointerdown'))
    clock += 4 * 60_000
    s.checkIdle()
    expect(s.locked).toBe(false)
    clock += 60_001
    s.checkIdle()
    expect(s.locked).toBe(true)
  })

  it('turning it off stops the lock and its watchers', async () => {
    const s = useAppLockStore()
    await s.init()
    await s.enable('😀😀😀😀', { idleMinutes: 1, lockOnStart: false, lockOnHide: false })
    expect(s.enabled).toBe(true)
    expect((await s.disable('😀😀😀😀')).ok).toBe(true)
    expect(s.enabled).toBe(false)
    clock += 3_600_000
    s.checkIdle()
    s.lock()
    expect(s.locked).toBe(false)
  })

  it('resets only after an ok login answer, never sends a request without an account, and ends busy on every path', async () => {
    native.pin = '1234'
    native.lockOnStart = true
    const s = useAppLockStore()
    await s.init()
    const fetch = vi.fn<typeof globalThis.fetch>()
    setAppLockDeps({ fetch, apiBase: () => 'http://127.0.0.1:9', accountEmail: () => null })
    expect(await s.resetWithAccountPassword('pw')).toBe('Sign in to your account to reset the PIN.')
    expect(fetch).not.toHaveBeenCalled()
    setAppLockDeps({ accountEmail: () => 'an@x.vn' })
    const cases: [() => Promise<Response>, string | null][] = [
      [() => Promise.reject(new TypeError('offline')), 'You are offline. Connect to the internet to reset the PIN.'],
      [() => Promise.resolve(new Response('', { status: 429 })), 'Too many attempts. Please try again later.'],
      [() => Promise.resolve(new Response('', { status: 401 })), 'Incorrect account password.'],
    ]
    for (const [answer, want] of cases) {
      fetch.mockImplementationOnce(answer)
      expect(await s.resetWithAccountPassword('pw')).toBe(want)
      expect(s.busy).toBe(false)
      expect(s.locked).toBe(true)
      expect(native.calls).not.toContain('applock_reset')
    }
    fetch.mockResolvedValueOnce(new Response('{"token":"secret"}', { status: 200 }))
    expect(await s.resetWithAccountPassword('pw')).toBeNull()
    expect(s).toMatchObject({ locked: false, enabled: false, busy: false })
    const [url, init] = fetch.mock.calls.at(-1)!
    expect(url).toBe('http://127.0.0.1:9/auth/login')
    expect(JSON.parse(init!.body as string)).toEqual({ email: 'an@x.vn', password: 'pw', device_name: 'Zelk', device_platform: 'desktop', device_uid: 'dev-1' })
  })

  it('says under the field what holds now: the countdown, then that a try is allowed, never "0 attempts left"', () => {
    const now = 1_000_000
    const cases: [string, Parameters<typeof lockScreenMessage>[0], string][] = [
      ['nothing yet', { error: '', retryUntil: 0, now, attemptsLeft: null }, ''],
      ['a wrong PIN with many tries left', { error: 'Wrong PIN.', retryUntil: 0, now, attemptsLeft: 4 }, 'Wrong PIN.'],
      ['a wrong PIN with few tries left', { error: 'Wrong PIN.', retryUntil: 0, now, attemptsLeft: 1 }, 'Wrong PIN. · 1 attempt left'],
      ['the lock-out running', { error: 'Too many wrong attempts. Please wait before trying again.', retryUntil: now + 29_100, now, attemptsLeft: 0 },
        'Too many wrong attempts. Please wait before trying again. · Try again in 30 s'],
      ['a lock-out found at start', { error: '', retryUntil: now + 5_000, now, attemptsLeft: null },
        'Too many wrong attempts. Please wait before trying again. · Try again in 5 s'],
      ['the lock-out over', { error: 'Too many wrong attempts. Please wait before trying again.', retryUntil: now - 1, now, attemptsLeft: 0 }, 'You can try again now.'],
      ['no count is no count', { error: 'Wrong PIN.', retryUntil: 0, now, attemptsLeft: 0 }, 'Wrong PIN.'],
    ]
    for (const [what, state, want] of cases) expect(lockScreenMessage(state), what).toBe(want)
  })
})
