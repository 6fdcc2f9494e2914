// The signed-in account of the cloud service: register, sign in (with a second
// factor when the account has one), restore the session at start (also
// offline, from a cached profile), sign out, edit the profile and change the
// password. The key half (unlocking the data key) is ./authKeys. The session
// token stays with the native side; the page only knows whether one exists.
import { computed, ref } from 'vue'
import { defineStore } from 'pinia'
import { errorText, invoke } from '@/native'
import { createLogger } from '@/services/logger'
import { reportFailure, type FailureContext, type FailureView } from '@/services/failures'
import { CLOUD_API_BASE, CloudApiError, clearSessionToken, cloudApi, ensureDeviceId, loadSessionToken } from '@/services/cloud/client'
import { readUser, userIdOf, type CloudUser } from '@/services/cloud/user'
import { setAppLockDeps } from './appLock'
import { createKeyClient } from './authKeys'

const log = createLogger('Auth')

export interface DeviceDescription {
  device_name: string
  device_platform: string
}

/** How this device introduces itself at register and login. */
export function deviceDescription(platform = navigator.platform, userAgent = navigator.userAgent): DeviceDescription {
  const ua = userAgent.toLowerCase()
  const kind = ua.includes('win')
    ? 'windows'
    : ua.includes('mac')
      ? 'macos'
      : ua.includes('iphone') || ua.includes('ipad')
        ? 'ios'
        : ua.includes('android')
          ? 'android'
          : 'linux'
  return { device_name: platform || 'Desktop', device_platform: kind }
}

export interface RegisterForm extends DeviceDescription {
  name: string
  email: string
  password: string
  password_confirmation: string
}

export interface LoginForm extends DeviceDescription {
  email: string
  password: string
}

/** Whether a failed request means the session is gone. */
export function isSessionGone(err: unknown): boolean {
  if (err instanceof CloudApiError && err.status === 401) return true
  const text = errorText(err)
  return text.includes('401') || text.toLowerCase().includes('unauthenticated')
}

/** The failures of the sign-in's own requests, with what a refusal of each means (a wrong password, a wrong code). */
const refusalContext = new WeakMap<object, FailureContext>()
function refusedAs(context: FailureContext): (err: unknown) => never {
  return (err) => {
    if (err instanceof CloudApiError) refusalContext.set(err, context)
    throw err
  }
}

type SignOutHook = () => void | Promise<void>
const signOutHooks = new Set<SignOutHook>()
/** Work to undo at sign-out after the account state is cleared (the sync engine's reset). */
export function onSignOut(hook: SignOutHook): () => void {
  signOutHooks.add(hook)
  return () => signOutHooks.delete(hook)
}

export const useAuthStore = defineStore('auth', () => {
  const hasToken = ref(false)
  /** The keyring held the session but was locked at start: the user is asked to unlock it. */
  const keyringLocked = ref(false)
  const user = ref<CloudUser | null>(null)
  const isAuthenticated = computed(() => hasToken.value && user.value !== null)
  const isLoading = ref(false)
  const authError = ref<string | null>(null)
  /** The last failed account request as the user reads it; `authError` holds its text. */
  const authFailure = ref<FailureView | null>(null)
  const mfaRequired = ref(false)
  const mfaSession = ref<string | null>(null)
  const offlineProfile = ref(false)
  const cryptoUnlocked = ref(false)
  const needsRecovery = ref(false)
  const keyMismatch = ref(false)

  /** The e-mail and password of the login that asked for a code; memory only. */
  let pendingCreds: { email: string; password: string } | null = null

  function setUser(u: CloudUser | null): void {
    user.value = u
    if (u && !offlineProfile.value) void writeProfileCache(u)
  }

  async function writeProfileCache(u: CloudUser): Promise<void> {
    const value = JSON.stringify({ id: u.id ?? null, name: u.name ?? null, email: u.email ?? null, avatar_url: u.avatar_url ?? null })
    try {
      await invoke('app_meta_set', { scope: 'auth', key: 'profile_cache', value })
    } catch {
      /* the cache only helps offline starts */
    }
  }

  const keys = createKeyClient({ user, cryptoUnlocked, needsRecovery, keyMismatch, setUser })

  // The app-lock reset checks the account password against the same cloud.
  setAppLockDeps({ apiBase: () => CLOUD_API_BASE, accountEmail: () => (isAuthenticated.value ? (user.value?.email ?? null) : null) })

  async function takeToken(answer: Record<string, unknown>): Promise<void> {
    if (answer.token) {
      hasToken.value = true
    } else {
      hasToken.value = false
      await clearSessionToken()
    }
  }

  /**
   * Runs one account request with the loading flag and the error the view
   * shows: a failed request to the cloud by its kind, in the interface
   * language (a refused sign-in or code reads as such, see `refusedAs`),
   * with the server's or the transport's own text as its detail; the key
   * client's failures are the interface's own texts already.
   */
  async function request<T>(work: () => Promise<T>): Promise<T> {
    isLoading.value = true
    authError.value = null
    authFailure.value = null
    try {
      return await work()
    } catch (err) {
      const own = errorText(err)
      authFailure.value =
        err instanceof CloudApiError ? reportFailure('Auth', err, refusalContext.get(err) ?? 'cloud') : { kind: 'unknown', text: own, detail: own, status: null }
      authError.value = authFailure.value.text
      throw err
    } finally {
      isLoading.value = false
    }
  }

  function register(form: RegisterForm): Promise<void> {
    return request(async () => {
      let salt: string | null = null
      try {
        salt = await invoke('generate_crypto_salt')
      } catch {
        salt = null
      }
      const ans = await cloudApi('/auth/register', {
        method: 'POST',
        captureToken: true,
        body: JSON.stringify({ ...form, crypto_salt: salt ?? undefined, device_uid: await ensureDeviceId() }),
      })
      await takeToken(ans)
      const u = readUser(ans.user)
      setUser(u)
      const useSalt = salt ?? u?.crypto_salt ?? null
      if (useSalt) {
        await keys.cacheSalt(userIdOf(u), useSalt)
        await keys.unlockAfterSignIn(form.password, form.email, u)
      }
    })
  }

  function login(form: LoginForm): Promise<void> {
    return request(async () => {
      const ans = await cloudApi('/auth/login', {
        method: 'POST',
        captureToken: true,
        body: JSON.stringify({ ...form, device_uid: await ensureDeviceId() }),
      }).catch(refusedAs('signIn'))
      if (ans.requires_mfa) {
        mfaRequired.value = true
        mfaSession.value = typeof ans.mfa_session === 'string' ? ans.mfa_session : null
        pendingCreds = { email: form.email, password: form.password }
        return
      }
      await takeToken(ans)
      const u = readUser(ans.user)
      setUser(u)
      try {
        const me = await cloudApi('/auth/me')
        const fresh = readUser(me.user)
        if (fresh) setUser(fresh)
      } catch {
        /* the login answer's user stays */
      }
      await keys.unlockAfterSignIn(form.password, form.email, u)
    })
  }

  function confirmMfa(code: string): Promise<void> {
    return request(async () => {
      const ans = await cloudApi('/auth/mfa/login', {
        method: 'POST',
        captureToken: true,
        body: JSON.stringify({ code, mfa_session: mfaSession.value }),
      }).catch(refusedAs('code'))
      await takeToken(ans)
      const u = readUser(ans.user)
      setUser(u)
      mfaRequired.value = false
      mfaSession.value = null
      const creds = pendingCreds
      pendingCreds = null
      if (creds) await keys.unlockAfterSignIn(creds.password, creds.email, u)
    })
  }

  function cancelMfa(): void {
    mfaRequired.value = false
    mfaSession.value = null
    pendingCreds = null
    authError.value = null
    authFailure.value = null
  }

  async function logout(): Promise<void> {
    try {
      await cloudApi('/auth/logout', { method: 'POST' })
    } catch {
      /* signing out here goes on without the server */
    }
    await keys.lock(user.value ? userIdOf(user.value) : null, 'e2ee_lock on logout failed')
    hasToken.value = false
    await clearSessionToken()
    user.value = null
    offlineProfile.value = false
    try {
      await invoke('app_meta_set', { scope: 'auth', key: 'profile_cache', value: '' })
    } catch {
      /* nothing cached to clear */
    }
    keys.clearKeyState()
    pendingCreds = null
    mfaRequired.value = false
    mfaSession.value = null
    await runSignOutHooks()
  }

  async function runSignOutHooks(): Promise<void> {
    for (const hook of [...signOutHooks]) {
      try {
        await hook()
      } catch (err) {
        log.warn('sign-out hook failed:', errorText(err))
      }
    }
  }

  async function fetchMe(): Promise<void> {
    if (!hasToken.value) return
    try {
      const ans = await cloudApi('/auth/me')
      const u = readUser(ans.user)
      if (!u) return
      offlineProfile.value = false
      setUser(u)
    } catch (err) {
      if (!isSessionGone(err)) return
      hasToken.value = false
      await clearSessionToken()
      user.value = null
      offlineProfile.value = false
      // The server ended the session: the next account must not inherit this one's sync state.
      await runSignOutHooks()
    }
  }

  let onlineWaiting = false
  /** The cached profile of the last online start becomes the user; answers whether there was one. */
  async function applyProfileCache(): Promise<boolean> {
    let cached: CloudUser | null = null
    try {
      const text = await invoke('app_meta_get', { scope: 'auth', key: 'profile_cache' })
      cached = text ? readUser(JSON.parse(text)) : null
    } catch {
      cached = null
    }
    if (!cached || cached.id === undefined || cached.id === null) return false
    offlineProfile.value = true
    user.value = cached
    if (!onlineWaiting && typeof window !== 'undefined') {
      onlineWaiting = true
      window.addEventListener(
        'online',
        () => {
          onlineWaiting = false
          if (offlineProfile.value) void fetchMe()
        },
        { once: true },
      )
    }
    return true
  }

  /** At start, beside the first plugin load: never throws. */
  async function restoreSession(): Promise<void> {
    try {
      const loaded = await loadSessionToken()
      keyringLocked.value = loaded === 'locked'
      hasToken.value = loaded === true
      if (!hasToken.value) return
      if (await applyProfileCache()) {
        const kc = await keys.restoreKey(true)
        void (async () => {
          await fetchMe()
          if (!hasToken.value) {
            await keys.lock(null, 'e2ee_lock after 401 failed')
            cryptoUnlocked.value = false
            return
          }
          if (kc && !offlineProfile.value) await keys.keyCheck(kc, user.value?.e2ee_key_check)
        })()
        return
      }
      await fetchMe()
      if (!user.value && hasToken.value) await applyProfileCache()
      await keys.restoreKey(false)
    } catch (err) {
      log.warn('restoring the session failed:', errorText(err))
    }
  }

  /** Asks the desktop to unlock the keyring, then restores the session it holds; answers whether it is unlocked. */
  async function unlockKeyring(): Promise<boolean> {
    let unlocked = false
    try {
      unlocked = await invoke('keychain_unlock')
    } catch (err) {
      log.warn('keychain_unlock failed:', errorText(err))
    }
    if (unlocked) await restoreSession()
    return unlocked
  }

  async function forgotPassword(email: string): Promise<void> {
    try {
      await cloudApi('/auth/forgot-password', { method: 'POST', body: JSON.stringify({ email }) })
    } catch (err) {
      log.warn('forgotPassword error (suppressed):', errorText(err))
    }
  }

  function resetPassword(fields: Record<string, unknown>): Promise<void> {
    return request(async () => {
      await cloudApi('/auth/reset-password', { method: 'POST', body: JSON.stringify(fields) })
    })
  }

  function updateProfile(fields: Record<string, unknown>): Promise<void> {
    return request(async () => {
      const body = { ...fields }
      if (typeof fields.password === 'string' && fields.password !== '') {
        Object.assign(body, (await keys.passwordChangeMaterial(fields.password)) ?? {})
      }
      const ans = await cloudApi('/auth/profile', { method: 'PUT', body: JSON.stringify(body) })
      const u = readUser(ans.user)
      if (u) setUser(u)
    })
  }

  return {
    hasToken,
    keyringLocked,
    unlockKeyring,
    user,
    isAuthenticated,
    isLoading,
    authError,
    authFailure,
    mfaRequired,
    mfaSession,
    offlineProfile,
    cryptoUnlocked,
    needsRecovery,
    keyMismatch,
    register,
    login,
    confirmMfa,
    cancelMfa,
    logout,
    fetchMe,
    restoreSession,
    forgotPassword,
    resetPassword,
    updateProfile,
    unlockWithRecoveryKey: keys.unlockWithRecoveryKey,
    createRecoveryKey: keys.createRecoveryKey,
  }
})
