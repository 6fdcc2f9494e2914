// The browser mock's stand-in for the native app lock: a salted SHA-256 of
// the PIN (never the PIN itself) and the settings in local storage, five
// wrong attempts then a lock-out of 30 s doubling up to 15 minutes, and the
// same error codes as the native side.
import type { AppLockStatus, PinCheck } from '../commands'
import type { MockHandlers } from './types'

const KEY = 'zelk-mock:app-lock'
const MAX_ATTEMPTS = 5

interface LockFile {
  salt: string
  hash: string
  idleMinutes: number
  lockOnStart: boolean
  lockOnHide: boolean
  fails: number
  lockouts: number
  until: number
}

function read(): LockFile | null {
  try {
    const v = JSON.parse(localStorage.getItem(KEY) ?? 'null') as LockFile | null
    return v && typeof v.hash === 'string' ? v : null
  } catch {
    return null
  }
}
const write = (f: LockFile | null) => (f ? localStorage.setItem(KEY, JSON.stringify(f)) : localStorage.removeItem(KEY))

async function digest(salt: string, pin: string): Promise<string> {
  const bytes = new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(`${salt}:${pin}`)))
  return [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('')
}

function checkPin(pin: unknown): string {
  if (typeof pin !== 'string') throw 'pin_invalid_chars'
  const n = [...pin].length
  if (n < 4) throw 'pin_too_short:4'
  if (n > 32) throw 'pin_too_long:32'
  if (/\p{Cc}/u.test(pin)) throw 'pin_invalid_chars'
  return pin
}

function status(): AppLockStatus {
  const f = read()
  return {
    enabled: f !== null,
    idleMinutes: f?.idleMinutes ?? 0,
    lockOnStart: f?.lockOnStart ?? false,
    lockOnHide: f?.lockOnHide ?? false,
    biometric: false,
    biometricAvailable: false,
    retryAfterMs: f ? Math.max(0, f.until - Date.now()) : 0,
  }
}

async function verify(pin: unknown): Promise<PinCheck> {
  const f = read()
  if (!f) throw 'not_enabled'
  const wait = f.until - Date.now()
  if (wait > 0) return { ok: false, retryAfterMs: wait, attemptsLeft: 0 }
  if ((await digest(f.salt, String(pin))) === f.hash) {
    write({ ...f, fails: 0, lockouts: 0, until: 0 })
    return { ok: true, retryAfterMs: 0, attemptsLeft: MAX_ATTEMPTS }
  }
  const fails = f.fails + 1
  if (fails >= MAX_ATTEMPTS) {
    const ms = Math.min(15 * 60_000, 30_000 * 2 ** f.lockouts)
    write({ ...f, fails: 0, lockouts: f.lockouts + 1, until: Date.now() + ms })
    return { ok: false, retryAfterMs: ms, attemptsLeft: 0 }
  }
  write({ ...f, fails })
  return { ok: false, retryAfterMs: 0, attemptsLeft: MAX_ATTEMPTS - fails }
}

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v >= 0 ? Math.floor(v) : 0)

export const APP_LOCK_COMMANDS = {
  applock_status: () => status(),
  async applock_enable(a) {
    if (read()) throw 'already_enabled'
    const pin = checkPin(a.pin)
    const salt = crypto.randomUUID()
    write({ salt, hash: await digest(salt, pin), idleMinutes: num(a.idleMinutes), lockOnStart: a.lockOnStart === true, lockOnHide: a.lockOnHide === true, fails: 0, lockouts: 0, until: 0 })
    return status()
  },
  applock_verify: (a) => verify(a.pin),
  async applock_change_pin(a) {
    const r = await verify(a.current)
    if (!r.ok) return r
    const pin = checkPin(a.newPin)
    const f = read()!
    const salt = crypto.randomUUID()
    write({ ...f, salt, hash: await digest(salt, pin) })
    return r
  },
  applock_update_settings(a) {
    const f = read()
    if (!f) throw 'not_enabled'
    write({ ...f, idleMinutes: num(a.idleMinutes), lockOnStart: a.lockOnStart === true, lockOnHide: a.lockOnHide === true })
    return status()
  },
  async applock_disable(a) {
    const r = await verify(a.pin)
    if (r.ok) write(null)
    return r
  },
  applock_reset: () => {
    write(null)
    return null
  },
  applock_biometric_available: () => false,
  applock_biometric_unlock: () => {
    throw 'biometric_unavailable'
  },
} satisfies MockHandlers<
  | 'applock_status'
  | 'applock_enable'
  | 'applock_verify'
  | 'applock_change_pin'
  | 'applock_update_settings'
  | 'applock_disable'
  | 'applock_reset'
  | 'applock_biometric_available'
  | 'applock_biometric_unlock'
>
