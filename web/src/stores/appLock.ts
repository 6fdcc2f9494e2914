// The app lock in the interface: the native status, when to lock (at start,
// after inactivity, when the window is hidden, on demand), unlocking with the
// PIN (the native side counts wrong attempts and imposes the lock-out), and
// the PIN reset by the account password.
import { defineStore } from 'pinia'
import { computed, ref, watch, type Ref } from 'vue'
import { t } from '@/i18n'
import { can, errorText, invoke } from '@/native'
import type { AppLockStatus, PinCheck } from '@/native/commands'

export const ACTIVITY_THROTTLE_MS = 1000
export const IDLE_CHECK_MS = 10_000
export const IDLE_CHOICES = [0, 1, 5, 15, 30, 60] as const
export const PIN_MIN = 4
export const PIN_MAX = 32

export const DEFAULT_STATUS: Readonly<AppLockStatus> = Object.freeze({
  enabled: false,
  idleMinutes: 0,
  lockOnStart: false,
  lockOnHide: false,
  biometric: false,
  biometricAvailable: false,
  retryAfterMs: 0,
})

const ERROR_CODES: Record<string, (arg: string | undefined) => string> = {
  pin_too_short: (n) => t('lock.errShort', { n: n && /^\d+$/.test(n) ? Number(n) : PIN_MIN }),
  pin_too_long: (n) => t('lock.errLong', { n: n && /^\d+$/.test(n) ? Number(n) : PIN_MAX }),
  pin_invalid_chars: () => t('lock.errChars'),
  already_enabled: () => t('lock.errAlready'),
  not_enabled: () => t('lock.errNotEnabled'),
  biometric_unavailable: () => t('lock.errBio'),
}

/** The text shown for a failed app-lock command: a known code in the interface language, else the text itself. */
export function appLockErrorText(err: unknown): string {
  const text = errorText(err)
  const colon = text.indexOf(':')
  const code = colon < 0 ? text : text.slice(0, colon)
  const arg = colon < 0 ? undefined : text.slice(colon + 1).trim()
  const known = Object.hasOwn(ERROR_CODES, code) ? ERROR_CODES[code] : undefined
  return known ? known(arg) : text
}

export interface LockMessageState {
  error: string
  /** When the lock-out ends (ms since the epoch), 0 without one. */
  retryUntil: number
  now: number
  attemptsLeft: number | null
}

/**
 * What the lock screen says under the PIN field: while a lock-out runs, that
 * there were too many tries and the seconds left; once it has run out, that
 * a try is allowed again (the count of the lock-out's answer no longer
 * holds); otherwise the last error, with the tries left when few remain.
 */
export function lockScreenMessage(s: LockMessageState): string {
  if (s.retryUntil > 0) {
    const seconds = Math.ceil((s.retryUntil - s.now) / 1000)
    return seconds > 0 ? `${t('lock.tooMany')} · ${t('lock.retryIn', { s: seconds })}` : t('lock.canRetry')
  }
  if (!s.error) return ''
  const few = s.attemptsLeft !== null && s.attemptsLeft > 0 && s.attemptsLeft <= 3
  return few ? `${s.error} · ${t('lock.attemptsLeft', { n: s.attemptsLeft })}` : s.error
}

/** The interface's own PIN length check (code points), before a command. */
export function pinProblem(pin: string): string | null {
  const n = [...pin].length
  if (n < PIN_MIN) return t('lock.errShort', { n: PIN_MIN })
  if (n > PIN_MAX) return t('lock.errLong', { n: PIN_MAX })
  return null
}

/** What a PIN screen shows of its tries: busy while a check runs, the error, the lock-out's end, the tries left. */
export interface PinEntry {
  busy: Ref<boolean>
  error: Ref<string>
  /** When the lock-out ends (ms since the epoch), 0 without one. */
  retryUntil: Ref<number>
  attemptsLeft: Ref<number | null>
}

/** Puts the answer of a PIN check in the entry: the lock-out's end, counted from now, and the tries left after a wrong PIN. */
export function recordPinCheck(entry: Pick<PinEntry, 'retryUntil' | 'attemptsLeft'>, r: PinCheck, now: number): void {
  entry.retryUntil.value = r.retryAfterMs > 0 ? now + r.retryAfterMs : 0
  entry.attemptsLeft.value = r.ok ? null : r.attemptsLeft
}

/**
 * Checks the app-lock PIN with the native side, which counts wrong tries and
 * imposes the lock-out, and shows the answer in the entry: the lock-out, the
 * tries left and the error in the interface language. onRight runs as soon
 * as the PIN is known right, before the entry stops being busy.
 */
export async function verifyPin(pin: string, entry: PinEntry, now: () => number, onRight: () => void): Promise<boolean> {
  entry.busy.value = true
  entry.error.value = ''
  try {
    const r = await invoke('applock_verify', { pin })
    recordPinCheck(entry, r, now())
    if (r.ok) {
      onRight()
      return true
    }
    entry.error.value = r.retryAfterMs > 0 ? t('lock.tooMany') : t('lock.wrongPin')
    return false
  } catch (err) {
    entry.error.value = appLockErrorText(err)
    return false
  } finally {
    entry.busy.value = false
  }
}

export interface AppLockDeps {
  now: () => number
  fetch: typeof fetch
  apiBase: () => string
  accountEmail: () => string | null
}

const defaultDeps: AppLockDeps = {
  now: () => Date.now(),
  fetch: (...a) => fetch(...a),
  apiBase: () => (import.meta.env.VITE_API_BASE as string | undefined) ?? 'https://api.zelk.app',
  accountEmail: () => null,
}

let deps: AppLockDeps = defaultDeps
/** Replaces the clock, fetch, API base or account source (tests, and the account client once it exists). */
export function setAppLockDeps(d: Partial<AppLockDeps>): void {
  deps = { ...deps, ...d }
}

// A reload the interface makes itself (the change of language reloads the
// page in the new language) is no start: an app unlocked before it stays
// unlocked after it. The mark lives in this tab's session storage, is read
// once by the next start and holds for a few seconds only.
const CARRY_KEY = 'zelk:applock-carry'
const CARRY_MS = 15_000

function takeCarriedUnlock(now: number): boolean {
  try {
    const v = sessionStorage.getItem(CARRY_KEY)
    sessionStorage.removeItem(CARRY_KEY)
    const at = Number(v)
    return v !== null && Number.isFinite(at) && now >= at && now - at < CARRY_MS
  } catch {
    return false
  }
}

export const useAppLockStore = defineStore('appLock', () => {
  const status = ref<AppLockStatus>({ ...DEFAULT_STATUS })
  const ready = ref(false)
  const locked = ref(false)
  const busy = ref(false)
  const error = ref('')
  const retryUntil = ref(0)
  const attemptsLeft = ref<number | null>(null)
  const enabled = computed(() => status.value.enabled)

  // The native reminder pass shows only that something is due while the
  // lock screen is up: it hears of each change (and of the first state).
  watch(
    () => ready.value && locked.value,
    (on) => {
      if (!ready.value || !can('reminders')) return
      invoke('reminders_set_locked', { locked: on }).catch((err) => console.warn('[AppLock] reminders_set_locked failed:', err))
    },
  )

  let lastActivity = deps.now()
  let lastActivityUpdate = 0
  let timer: ReturnType<typeof setInterval> | null = null
  let listening = false
  const ACTIVITY_EVENTS = ['pointerdown', 'pointermove', 'keydown', 'wheel', 'touchstart'] as const

  function noteActivity() {
    const now = deps.now()
    if (now - lastActivityUpdate < ACTIVITY_THROTTLE_MS) return
    lastActivityUpdate = now
    lastActivity = now
  }

  function checkIdle() {
    const s = status.value
    if (!s.enabled || locked.value || s.idleMinutes <= 0) return
    if (deps.now() - lastActivity >= s.idleMinutes * 60_000) lock()
  }

  function onVisibility() {
    if (document.visibilityState === 'hidden') {
      if (status.value.enabled && status.value.lockOnHide) lock()
    } else checkIdle()
  }

  function watchers(on: boolean) {
    if (on && !listening) {
      for (const e of ACTIVITY_EVENTS) window.addEventListener(e, noteActivity, { passive: true, capture: true })
      document.addEventListener('visibilitychange', onVisibility)
      listening = true
    } else if (!on && listening) {
      for (const e of ACTIVITY_EVENTS) window.removeEventListener(e, noteActivity, { capture: true })
      document.removeEventListener('visibilitychange', onVisibility)
      listening = false
    }
    if (on && !timer) timer = setInterval(checkIdle, IDLE_CHECK_MS)
    if (!on && timer) {
      clearInterval(timer)
      timer = null
    }
  }

  function setRetry(ms: number) {
    retryUntil.value = ms > 0 ? deps.now() + ms : 0
  }

  function apply(s: AppLockStatus) {
    status.value = { ...DEFAULT_STATUS, ...s }
    setRetry(status.value.retryAfterMs)
    watchers(status.value.enabled)
    if (!status.value.enabled) locked.value = false
  }

  const entry: PinEntry = { busy, error, retryUntil, attemptsLeft }
  const record = (r: PinCheck) => recordPinCheck(entry, r, deps.now())

  async function readStatus(): Promise<AppLockStatus> {
    try {
      return await invoke('applock_status')
    } catch {
      return { ...DEFAULT_STATUS }
    }
  }

  async function init() {
    const carried = takeCarriedUnlock(deps.now())
    apply(await readStatus())
    locked.value = status.value.enabled && status.value.lockOnStart && !carried
    lastActivity = deps.now()
    ready.value = true
  }

  /** Before a reload the interface makes itself: an unlocked app stays unlocked across that reload only. */
  function carryUnlockAcrossReload() {
    if (!ready.value || locked.value) return
    try {
      sessionStorage.setItem(CARRY_KEY, String(deps.now()))
    } catch {
      // Without session storage the reload counts as a start and asks for the PIN.
    }
  }

  function lock() {
    if (!status.value.enabled) return
    error.value = ''
    attemptsLeft.value = null
    locked.value = true
  }

  function unlock(pin: string): Promise<boolean> {
    return verifyPin(pin, entry, () => deps.now(), () => {
      locked.value = false
      lastActivity = deps.now()
    })
  }

  async function unlockWithBiometric(): Promise<boolean> {
    if (!status.value.biometric) return false
    try {
      if (!(await invoke('applock_biometric_unlock', { reason: t('lock.bioReason') }))) return false
      locked.value = false
      error.value = ''
      lastActivity = deps.now()
      return true
    } catch {
      return false
    }
  }

  async function enable(pin: string, o: { idleMinutes: number; lockOnStart: boolean; lockOnHide: boolean }) {
    apply(await invoke('applock_enable', { pin, ...o }))
    lastActivity = deps.now()
  }

  async function updateSettings(o: { idleMinutes: number; lockOnStart: boolean; lockOnHide: boolean; biometric: boolean }) {
    apply(await invoke('applock_update_settings', o))
  }

  async function changePin(current: string, newPin: string): Promise<PinCheck> {
    const r = await invoke('applock_change_pin', { current, newPin })
    record(r)
    return r
  }

  async function disable(pin: string): Promise<PinCheck> {
    const r = await invoke('applock_disable', { pin })
    record(r)
    if (r.ok) apply(await readStatus())
    return r
  }

  /** Null when the PIN was reset, else the text to show. Never unlocks without an ok answer of the cloud login. */
  async function resetWithAccountPassword(password: string): Promise<string | null> {
    const email = deps.accountEmail()
    if (!email) return t('lock.resetNeedAccount')
    busy.value = true
    try {
      let deviceId: string | undefined
      try {
        deviceId = (await invoke('app_meta_get', { scope: 'sync', key: 'device_id' })) ?? undefined
      } catch {
        deviceId = undefined
      }
      let res: Response
      try {
        res = await deps.fetch(`${deps.apiBase()}/auth/login`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', Accept: 'application/json' },
          body: JSON.stringify({ email, password, device_name: 'Zelk', device_platform: 'desktop', device_uid: deviceId }),
          credentials: 'omit',
        })
      } catch {
        return t('lock.resetOffline')
      }
      if (res.ok) {
        await invoke('applock_reset')
        apply(await readStatus())
        locked.value = false
        return null
      }
      return res.status === 429 ? t('lock.resetThrottled') : t('lock.resetWrong')
    } catch (err) {
      return appLockErrorText(err)
    } finally {
      busy.value = false
    }
  }

  /** Ends the watchers (tests; the store lives as long as the page otherwise). */
  function dispose() {
    watchers(false)
  }

  return {
    status, ready, locked, busy, error, retryUntil, attemptsLeft, enabled,
    init, lock, carryUnlockAcrossReload, unlock, unlockWithBiometric, enable, updateSettings, changePin, disable, resetWithAccountPassword, dispose,
    /** For the idle check's tests: runs the check now. */
    checkIdle,
  }
})
