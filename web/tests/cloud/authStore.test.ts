// The account store and its key half against the browser mock's key
// commands, behind a fake native proxy that keeps the session token as the
// program does (captured out of login answers, never handed to the page) and
// a fake cloud service in memory.
import { describe, it, expect, beforeAll, beforeEach, afterEach } from 'vitest'
import initSqlJs, { type SqlJsStatic } from 'sql.js'
import { createRequire } from 'node:module'
import { dirname, join } from 'node:path'
import { createPinia, setActivePinia } from 'pinia'
import { setBackend, type Backend } from '@/native'
import { createMockBackend } from '@/native/mock/index'
import { browserMockWorld } from '@/app/browserMock'
import { memoryStore } from '@/native/mock/store'
import { installCatalogue, currentLanguage } from '@/i18n'
import en from '@/i18n/en'
import { CLOUD_API_BASE } from '@/services/cloud/client'
import { deviceDescription, isSessionGone, useAuthStore } from '@/stores/auth'
import { CloudApiError } from '@/services/cloud/client'
import { FakeCloud } from './fakeCloud'

const require = createRequire(import.meta.url)
const sqlDir = dirname(require.resolve('sql.js/dist/sql-wasm.wasm'))
let sql: SqlJsStatic

interface Program {
  cloud: FakeCloud
  mock: Backend
  token: string | null
  offline: boolean
  calls: { cmd: string; args: Record<string, unknown> }[]
  /** What the page received from the proxy, to prove no token reaches it. */
  pageSaw: string[]
}
let p: Program

/** The native side: the mock's commands, and the cloud proxy with its token. */
function program(cloud: FakeCloud, mock: Backend): Backend {
  return {
    async invoke(cmd, args) {
      p.calls.push({ cmd, args })
      if (cmd === 'auth_token_load') return p.token !== null
      if (cmd === 'auth_token_clear') {
        p.token = null
        return null
      }
      if (cmd === 'db_snapshot') return '/backups/e2ee-v2.db'
      if (cmd !== 'api_request') return mock.invoke(cmd, args)
      if (p.offline) throw 'api_request: error sending request for url: dns error'
      const req = args.req as { url: string; method: string; body: string | null; captureToken: boolean }
      const path = req.url.slice(CLOUD_API_BASE.length)
      const ans = cloud.handle({ method: req.method, path, token: p.token, body: req.body ? (JSON.parse(req.body) as Record<string, unknown>) : {} })
      let body = ans.body
      if (req.captureToken && ans.status < 300) {
        const v = JSON.parse(body) as Record<string, unknown>
        if (typeof v.token === 'string' && v.token) {
          p.token = v.token
          v.token = true
          body = JSON.stringify(v)
        }
      }
      p.pageSaw.push(body)
      return { status: ans.status, body, contentType: 'application/json' }
    },
  }
}

beforeAll(async () => {
  sql = await initSqlJs({ locateFile: (f: string) => join(sqlDir, f) })
})

beforeEach(async () => {
  installCatalogue('en', en)
  currentLanguage.value = 'en'
  localStorage.clear()
  const cloud = new FakeCloud()
  const mock = await createMockBackend({ sql, store: memoryStore(), world: browserMockWorld() })
  p = { cloud, mock, token: null, offline: false, calls: [], pageSaw: [] }
  window.__ZELK_NATIVE__ = { version: 1 }
  setBackend(program(cloud, mock))
  setActivePinia(createPinia())
})
afterEach(() => {
  delete window.__ZELK_NATIVE__
  setBackend(null)
})

const device = { device_name: 'Linux x86_64', device_platform: 'linux' }
const form = (email = 'an@example.com', password = 'Secret-pass1') => ({ name: 'An Nguyễn', email, password, password_confirmation: password, ...device })
const sent = (path: string) => p.cloud.log.filter((r) => r.path === path)
const cmds = () => p.calls.map((c) => c.cmd).filter((c) => c !== 'api_request')
const status = () => p.mock.invoke('e2ee_status', {})

/** A program restart: the memory key is gone, the stored copy and the token stay. */
async function restart() {
  await p.mock.invoke('e2ee_lock', { userId: null })
  setActivePinia(createPinia())
  p.calls = []
  return useAuthStore()
}

describe('register', () => {
  it('caches a new salt, unlocks with version 1, publishes the key check and migrates to version 2 at once', async () => {
    const auth = useAuthStore()
    await auth.register(form())
    expect(auth.isAuthenticated).toBe(true)
    expect(auth.cryptoUnlocked).toBe(true)
    expect(auth.keyMismatch).toBe(false)
    const reg = sent('/auth/register')[0]!.body
    expect(reg).toMatchObject({ email: 'an@example.com', device_platform: 'linux' })
    expect(typeof reg.crypto_salt).toBe('string')
    expect(typeof reg.device_uid).toBe('string')
    expect(await p.mock.invoke('app_meta_get', { scope: 'crypto', key: 'salt_v1:1' })).toBe(reg.crypto_salt)
    // the key check ends before the migration, which takes a backup first
    expect(p.cloud.log.map((r) => `${r.method} ${r.path}`)).toEqual(['POST /auth/register', 'PUT /auth/key-check', 'PUT /auth/e2ee'])
    expect(cmds()).toEqual(expect.arrayContaining(['generate_crypto_salt', 'e2ee_unlock_v1', 'db_snapshot', 'e2ee_wrap_with_password']))
    expect(p.calls.find((c) => c.cmd === 'db_snapshot')?.args).toEqual({ label: 'e2ee-v2' })
    expect(p.cloud.accounts[0]).toMatchObject({ e2ee_version: 2, e2ee_key_check: expect.any(String) })
    expect(auth.user?.e2ee_version).toBe(2)
    // the page never saw a token
    expect(p.pageSaw.join('\n')).not.toContain('tok-')
    expect(p.pageSaw[0]).toContain('"token":true')
  })

  it('shows the refusal in the interface language, the server message as its detail, and stays signed out', async () => {
    const auth = useAuthStore()
    await auth.register(form())
    await auth.logout()
    await expect(auth.register(form())).rejects.toThrow('The email has already been taken.')
    expect(auth.authError).toBe('The server did not accept the request. Check what you entered, then try again.')
    expect(auth.authFailure?.detail).toBe('The email has already been taken.')
    expect(auth.isLoading).toBe(false)
  })
})

describe('login and the key', () => {
  async function account(email = 'an@example.com', password = 'Secret-pass1') {
    const auth = useAuthStore()
    await auth.register(form(email, password))
    await auth.logout()
    p.cloud.log = []
    p.calls = []
    return auth
  }

  it('unlocks a version-2 account with the password', async () => {
    const auth = await account()
    await auth.login({ email: 'an@example.com', password: 'Secret-pass1', ...device })
    expect(auth.cryptoUnlocked).toBe(true)
    expect(auth.needsRecovery).toBe(false)
    expect(cmds()).toContain('e2ee_unlock_v2')
    expect(cmds()).not.toContain('e2ee_wrap_with_password')
  })

  it('a wrong password fails the login and leaves the key locked', async () => {
    const auth = await account()
    await expect(auth.login({ email: 'an@example.com', password: 'nope', ...device })).rejects.toThrow('These credentials do not match our records.')
    // The view reads what happened in the interface language; the server's words are the detail.
    expect(auth.authFailure).toMatchObject({ kind: 'rejected', text: auth.authError, detail: 'These credentials do not match our records.', status: 422 })
    expect(auth.authError).not.toContain('credentials')
    expect(auth.isAuthenticated).toBe(false)
    expect(await status()).toBe(false)
  })

  it('after a reset elsewhere: signed in but locked, then the recovery key unlocks and re-wraps under the new password', async () => {
    const auth = useAuthStore()
    await auth.register(form())
    const rk = await auth.createRecoveryKey('Secret-pass1')
    expect(rk).toMatch(/^([A-Z2-7]{4}-){12}[A-Z2-7]{4}$/)
    expect(auth.user?.has_recovery_key).toBe(true)
    await auth.logout()
    p.cloud.resetPasswordElsewhere('an@example.com', 'New-pass-22')

    await auth.login({ email: 'an@example.com', password: 'New-pass-22', ...device })
    expect(auth.isAuthenticated).toBe(true)
    expect({ unlocked: auth.cryptoUnlocked, recovery: auth.needsRecovery, mismatch: auth.keyMismatch }).toEqual({ unlocked: false, recovery: true, mismatch: true })

    await expect(auth.unlockWithRecoveryKey('AAAA-BBBB')).rejects.toThrow('Incorrect Recovery Key.')
    expect(auth.needsRecovery).toBe(true)

    p.cloud.log = []
    await auth.unlockWithRecoveryKey(rk.toLowerCase().replaceAll('-', ' '))
    expect({ unlocked: auth.cryptoUnlocked, recovery: auth.needsRecovery, mismatch: auth.keyMismatch }).toEqual({ unlocked: true, recovery: false, mismatch: false })
    expect(sent('/auth/e2ee')[0]?.body).toMatchObject({ current_password: 'New-pass-22', wrapped_dek: expect.any(String) })

    // the new password now opens the key without the recovery key
    await auth.logout()
    await auth.login({ email: 'an@example.com', password: 'New-pass-22', ...device })
    expect(auth.cryptoUnlocked).toBe(true)
    expect(auth.needsRecovery).toBe(false)
  })

  it('refuses a recovery key for an account without one, and creating one while locked', async () => {
    const auth = await account()
    await auth.login({ email: 'an@example.com', password: 'Secret-pass1', ...device })
    await expect(auth.unlockWithRecoveryKey('ABCD')).rejects.toThrow('This account has no Recovery Key yet.')
    await p.mock.invoke('e2ee_lock', { userId: null })
    auth.cryptoUnlocked = false
    p.calls = []
    await expect(auth.createRecoveryKey('Secret-pass1')).rejects.toThrow('The encryption key is not unlocked.')
    expect(cmds()).toEqual([])
  })

  it('a version-1 account whose key check disagrees is not migrated', async () => {
    const auth = useAuthStore()
    p.cloud.accounts.push({
      id: 9, name: 'B', email: 'b@example.com', password: 'pw-123456', mfaCode: null, crypto_salt: 'c2FsdA==', e2ee_version: 1,
      e2ee_kdf_salt: null, e2ee_wrapped_dek: null, e2ee_rk_salt: null, e2ee_wrapped_dek_rk: null, e2ee_key_check: 'ffff', created_at: '',
    })
    await auth.login({ email: 'b@example.com', password: 'pw-123456', ...device })
    expect(auth.cryptoUnlocked).toBe(true)
    expect(auth.keyMismatch).toBe(true)
    expect(sent('/auth/e2ee')).toEqual([])
    expect(p.calls.find((c) => c.cmd === 'e2ee_unlock_v1')?.args).toMatchObject({ salt: 'c2FsdA==', userId: '9' })
    // Nor is a recovery key made of a key the account does not know.
    await expect(auth.createRecoveryKey('pw-123456')).rejects.toThrow("This device's encryption key does not match your account")
    expect(cmds()).not.toContain('e2ee_create_recovery')
  })

  it('a second factor: the code signs in and unlocks with the remembered password; cancel forgets it', async () => {
    const auth = await account()
    p.cloud.accounts[0]!.mfaCode = '123456'
    await auth.login({ email: 'an@example.com', password: 'Secret-pass1', ...device })
    expect({ mfa: auth.mfaRequired, token: auth.hasToken }).toEqual({ mfa: true, token: false })
    await expect(auth.confirmMfa('000000')).rejects.toThrow('Invalid code')
    await auth.confirmMfa('123456')
    expect({ mfa: auth.mfaRequired, signedIn: auth.isAuthenticated, unlocked: auth.cryptoUnlocked }).toEqual({ mfa: false, signedIn: true, unlocked: true })

    await auth.logout()
    await auth.login({ email: 'an@example.com', password: 'Secret-pass1', ...device })
    auth.cancelMfa()
    expect(auth.mfaRequired).toBe(false)
    p.calls = []
    await expect(auth.confirmMfa('123456')).rejects.toThrow()
    expect(cmds()).not.toContain('e2ee_unlock_v2')
  })

  it('a login answer without a token clears any stored token', async () => {
    const auth = useAuthStore()
    p.token = 'stale'
    p.cloud.handle = () => ({ status: 200, body: '{"user":{"id":3}}' })
    await auth.login({ email: 'x@example.com', password: 'pw', ...device })
    expect(auth.hasToken).toBe(false)
    expect(p.token).toBeNull()
  })

  it('a password change while unlocked re-wraps the key; while locked it sends no key material', async () => {
    const auth = useAuthStore()
    await auth.register(form())
    await auth.updateProfile({ current_password: 'Secret-pass1', password: 'Second-pass2', password_confirmation: 'Second-pass2' })
    expect(Object.keys(sent('/auth/profile')[0]!.body).sort()).toEqual(
      ['current_password', 'e2ee_key_proof', 'e2ee_kdf_salt', 'e2ee_wrapped_dek', 'password', 'password_confirmation'].sort(),
    )
    await auth.logout()
    await auth.login({ email: 'an@example.com', password: 'Second-pass2', ...device })
    expect(auth.cryptoUnlocked).toBe(true)
    await p.mock.invoke('e2ee_lock', { userId: null })
    auth.cryptoUnlocked = false
    await auth.updateProfile({ current_password: 'Second-pass2', password: 'Third-pass3', password_confirmation: 'Third-pass3' })
    expect(Object.keys(sent('/auth/profile')[1]!.body)).not.toContain('e2ee_wrapped_dek')
  })
})

describe('logout', () => {
  it('tells the server, forgets the key and its stored copy, the token and the cached profile', async () => {
    const auth = useAuthStore()
    await auth.register(form())
    p.calls = []
    await auth.logout()
    expect(p.cloud.log.at(-1)?.path).toBe('/auth/logout')
    expect(cmds().slice(0, 2)).toEqual(['e2ee_lock', 'auth_token_clear'])
    expect(p.calls.find((c) => c.cmd === 'e2ee_lock')?.args).toEqual({ userId: '1' })
    expect({ token: p.token, user: auth.user, unlocked: auth.cryptoUnlocked }).toEqual({ token: null, user: null, unlocked: false })
    expect(await p.mock.invoke('app_meta_get', { scope: 'auth', key: 'profile_cache' })).toBe('')
    expect(await p.mock.invoke('e2ee_restore', { userId: '1' })).toBeNull()
  })

  it('signs out locally when the server cannot be reached', async () => {
    const auth = useAuthStore()
    await auth.register(form())
    p.offline = true
    await auth.logout()
    expect(auth.isAuthenticated).toBe(false)
    expect(p.token).toBeNull()
  })
})

describe('restoreSession', () => {
  it('online with a cached profile: the stored key comes back and the deferred key check runs', async () => {
    let auth = useAuthStore()
    await auth.register(form())
    auth = await restart()
    await auth.restoreSession()
    expect({ user: auth.user?.email, offline: auth.offlineProfile, unlocked: auth.cryptoUnlocked }).toEqual({ user: 'an@example.com', offline: true, unlocked: true })
    await new Promise((r) => setTimeout(r, 20))
    expect(auth.offlineProfile).toBe(false)
    expect(auth.keyMismatch).toBe(false)
    expect(await status()).toBe(true)
  })

  it('offline: the cached user, the key without a check, and the profile fetched on the first "online" event', async () => {
    let auth = useAuthStore()
    await auth.register(form())
    auth = await restart()
    p.offline = true
    await auth.restoreSession()
    await new Promise((r) => setTimeout(r, 20))
    expect({ signedIn: auth.isAuthenticated, offline: auth.offlineProfile, unlocked: auth.cryptoUnlocked }).toEqual({ signedIn: true, offline: true, unlocked: true })
    p.offline = false
    window.dispatchEvent(new Event('online'))
    await new Promise((r) => setTimeout(r, 20))
    expect(auth.offlineProfile).toBe(false)
    expect(auth.user?.e2ee_version).toBe(2)
  })

  it.each([
    ['a 401 with a message other than the word', 'Token expired'],
    ['a 401 saying unauthenticated', 'Unauthenticated.'],
  ])('%s drops the session and locks the key, keeping its stored copy', async (_name, message) => {
    let auth = useAuthStore()
    await auth.register(form())
    auth = await restart()
    p.cloud.expireTokens = message
    await auth.restoreSession()
    await new Promise((r) => setTimeout(r, 20))
    expect({ token: auth.hasToken, user: auth.user, unlocked: auth.cryptoUnlocked }).toEqual({ token: false, user: null, unlocked: false })
    expect(p.token).toBeNull()
    expect(p.calls.find((c) => c.cmd === 'e2ee_lock')?.args).toEqual({ userId: null })
    expect(await status()).toBe(false)
    expect(await p.mock.invoke('e2ee_restore', { userId: '1' })).not.toBeNull()
  })

  it('without a cached profile: fetches the user, then restores the key with the check at once', async () => {
    let auth = useAuthStore()
    await auth.register(form())
    await p.mock.invoke('app_meta_set', { scope: 'auth', key: 'profile_cache', value: '' })
    auth = await restart()
    await auth.restoreSession()
    expect({ offline: auth.offlineProfile, unlocked: auth.cryptoUnlocked, mismatch: auth.keyMismatch }).toEqual({ offline: false, unlocked: true, mismatch: false })
    expect(cmds()).toEqual(expect.arrayContaining(['auth_token_load', 'e2ee_restore']))
  })

  it('without a token: signed out, nothing asked of the server', async () => {
    const auth = useAuthStore()
    await auth.restoreSession()
    expect(auth.isAuthenticated).toBe(false)
    expect(p.cloud.log).toEqual([])
  })
})

describe('helpers', () => {
  it.each([
    ['Win32', 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'windows'],
    ['MacIntel', 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'macos'],
    ['iPhone', 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0)', 'ios'],
    ['Linux armv8l', 'Mozilla/5.0 (Linux; Android 14)', 'android'],
    ['', 'Mozilla/5.0 (X11; Linux x86_64)', 'linux'],
  ])('deviceDescription(%s)', (platform, ua, kind) => {
    expect(deviceDescription(platform, ua)).toEqual({ device_name: platform || 'Desktop', device_platform: kind })
  })

  it.each([
    [new CloudApiError('Token expired', 401), true],
    [new CloudApiError('Forbidden', 403), false],
    [new Error('UNAUTHENTICATED'), true],
    [new Error('Cannot reach the server.'), false],
  ])('isSessionGone(%s) = %s', (err, gone) => expect(isSessionGone(err)).toBe(gone))
})
