// The connected-accounts store against a fake native side (credential store,
// token endpoint answers, a revoke log) and the rows in a real SQLite table
// (sql.js), with a fake clock and a browser opener that records the address.
import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest'
import initSqlJs, { type Database } from 'sql.js'
import { createPinia, setActivePinia } from 'pinia'
import { setBackend } from '@/native'
import { installCatalogue, currentLanguage } from '@/i18n'
import en from '@/i18n/en'
import { authorizationUrl, base64url, pkceChallenge, providerById, readCallback, readProfile, tokenIsFresh } from '@/services/oauth/providers'
import { isOAuthCallback, setOAuthDeps, useOAuthStore, type AccountsDb } from '@/stores/oauth'

const SQL = await initSqlJs()
let sqlDb: Database
let failInsert = false

function adaptor(): AccountsDb {
  return {
    migrate: async (script) => void sqlDb.exec(script),
    select: async (sql, values = []) => {
      const st = sqlDb.prepare(sql)
      st.bind(values as never[])
      const out: Record<string, unknown>[] = []
      while (st.step()) out.push(st.getAsObject())
      st.free()
      return out
    },
    execute: async (sql, values = []) => {
      if (failInsert && sql.startsWith('INSERT')) throw 'no such table: oauth_accounts'
      sqlDb.run(sql, values as never[])
      return sqlDb.getRowsModified()
    },
  }
}

interface Fake {
  secrets: Map<string, string>
  opened: string[]
  calls: { cmd: string; args: Record<string, unknown> }[]
  exchange: string
  refresh: string | (() => string)
  userInfo: string
}
let fake: Fake
let clock = 0

function install() {
  setBackend({
    invoke: async (cmd, a) => {
      const args = (a ?? {}) as Record<string, unknown>
      fake.calls.push({ cmd, args })
      const key = `${String(args.service)}|${String(args.account)}`
      switch (cmd) {
        case 'keychain_get':
          return fake.secrets.get(key) ?? null
        case 'keychain_set':
          fake.secrets.set(key, String(args.secret))
          return null
        case 'keychain_delete':
          fake.secrets.delete(key)
          return null
        case 'oauth_exchange_code':
          return fake.exchange
        case 'oauth_refresh_token':
          return typeof fake.refresh === 'function' ? fake.refresh() : fake.refresh
        case 'oauth_fetch_user_info':
          return fake.userInfo
        case 'oauth_revoke_token':
        case 'oauth_disconnect':
          return null
        default:
          throw `Command ${cmd} not found`
      }
    },
  })
}

const calls = (cmd: string) => fake.calls.filter((c) => c.cmd === cmd)
const stored = () => [...fake.secrets.keys()].filter((k) => k.startsWith('zelk:oauth|') && !k.includes('client-secret'))
const rows = () => sqlDb.exec('SELECT id, provider, is_default, status FROM oauth_accounts ORDER BY created_at')[0]?.values ?? []

beforeEach(() => {
  installCatalogue('en', en)
  currentLanguage.value = 'en'
  setActivePinia(createPinia())
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
  clock = 1_700_000_000_000
  failInsert = false
  waiters = []
  sqlDb = new SQL.Database()
  fake = {
    secrets: new Map(),
    opened: [],
    calls: [],
    exchange: JSON.stringify({ access_token: 'at-1', refresh_token: 'rt-1', expires_in: 3600 }),
    refresh: JSON.stringify({ access_token: 'at-2', expires_in: 3600 }),
    userInfo: JSON.stringify({ email: 'an@example.test', name: 'An' }),
  }
  install()
  setOAuthDeps({
    now: () => clock,
    openUrl,
    clientIds: { google: 'gid', github: 'ghid', notion: 'nid', linkedin: 'lid' },
  })
})
afterEach(() => {
  vi.useRealTimers()
  setOAuthDeps({})
})

/** Resolves once the browser opener has been handed `count` addresses in all. */
let waiters: { count: number; resolve: () => void }[] = []
function opened(count: number): Promise<void> {
  if (fake.opened.length >= count) return Promise.resolve()
  return new Promise((resolve) => waiters.push({ count, resolve }))
}
function openUrl(url: string): Promise<void> {
  fake.opened.push(url)
  for (const w of waiters.filter((x) => fake.opened.length >= x.count)) w.resolve()
  waiters = waiters.filter((x) => fake.opened.length < x.count)
  return Promise.resolve()
}

/** Starts a flow and answers its callback with the given query (the flow's own state unless one is given). */
async function connectWith(store: ReturnType<typeof useOAuthStore>, provider: string, query: Record<string, string> = { code: 'c1' }) {
  const before = fake.opened.length
  const flow = store.startConnect(provider, ['email'])
  flow.catch(() => {})
  await opened(before + 1)
  const state = new URL(fake.opened.at(-1)!).searchParams.get('state')!
  const q = new URLSearchParams({ state, ...query })
  await store.handleCallback(`zelk://oauth/callback?${q.toString()}`)
  return flow
}

describe('authorization address', () => {
  it.each([
    ['google', { code_challenge_method: 'S256', access_type: 'offline', prompt: 'consent' }, true],
    ['microsoft', { code_challenge_method: 'S256', response_mode: 'query' }, true],
    ['dropbox', { token_access_type: 'offline' }, true],
    ['github', {}, false],
    ['notion', { owner: 'user' }, false],
  ])('%s carries its PKCE challenge and extras', async (id, extras, pkce) => {
    const p = providerById(id)!
    const url = new URL(authorizationUrl(p, 'cid', ['a', 'b c'], 'st', pkce ? 'ch' : null))
    const q = Object.fromEntries(url.searchParams)
    expect(url.origin + url.pathname).toBe(p.authUrl)
    expect(q).toMatchObject({ client_id: 'cid', redirect_uri: 'zelk://oauth/callback', response_type: 'code', scope: 'a b c', state: 'st', ...extras })
    expect('code_challenge' in q).toBe(pkce)
  })

  it('the S256 challenge is the RFC 7636 example', async () => {
    expect(await pkceChallenge('dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk')).toBe('E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM')
    expect(base64url(new Uint8Array([251, 255]))).toBe('-_8')
  })

  it('a started flow opens an address whose challenge matches the verifier sent with the code', async () => {
    const store = useOAuthStore()
    await store.init(adaptor())
    await connectWith(store, 'google')
    const q = new URL(fake.opened[0]!).searchParams
    const sent = calls('oauth_exchange_code')[0]!.args
    expect(await pkceChallenge(String(sent.codeVerifier))).toBe(q.get('code_challenge'))
    expect(String(sent.codeVerifier)).toMatch(/^[A-Za-z0-9_-]{86}$/)
    expect(sent).toMatchObject({ tokenUrl: 'https://oauth2.googleapis.com/token', clientId: 'gid', clientSecret: null, tokenAuthHeader: null })
  })
})

describe('callback outcomes', () => {
  it.each([
    ['a state mismatch', { state: 'forged', code: 'c1' }, 'OAuth state mismatch — possible CSRF attack'],
    ['a provider error', { error: 'access_denied', error_description: 'no' }, 'OAuth callback error: access_denied — no'],
    ['no code', {}, 'OAuth callback missing authorization code'],
  ])('%s rejects the flow and stores nothing', async (_name, query, message) => {
    const store = useOAuthStore()
    await store.init(adaptor())
    await expect(connectWith(store, 'google', query)).rejects.toThrow(message)
    expect(stored()).toEqual([])
    expect(calls('oauth_exchange_code')).toEqual([])
    expect(store.pendingFlow).toBeNull()
    expect(rows()).toEqual([])
  })

  it('reads the callback fields (unreadable links included)', () => {
    expect(readCallback('zelk://oauth/callback?code=x&state=s', 's')).toEqual({ ok: true, code: 'x' })
    expect(readCallback('zelk://oauth/callback?code=x&state=s', 't')).toEqual({ ok: false, error: 'OAuth state mismatch — possible CSRF attack' })
    expect(readCallback('zelk://[bad', 's')).toEqual({ ok: false, error: 'OAuth callback error: invalid_callback_url — ' })
  })

  it('after five minutes the flow is rejected and a late callback is only logged', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const store = useOAuthStore()
    await store.init(adaptor())
    const flow = store.startConnect('google', [])
    const rejected = expect(flow).rejects.toThrow('OAuth sign-in timed out (5 minutes). Please try again.')
    await opened(1)
    vi.advanceTimersByTime(300_000)
    await rejected
    await store.handleCallback('zelk://oauth/callback?code=c&state=x')
    expect(warn.mock.calls.some((c) => String(c[1]).includes('Received callback but no pending flow:'))).toBe(true)
    expect(calls('oauth_exchange_code')).toEqual([])
    warn.mockRestore()
  })

  it('a new start settles the flow it replaces', async () => {
    const store = useOAuthStore()
    await store.init(adaptor())
    const first = store.startConnect('google', [])
    const settled = expect(first).rejects.toThrow('OAuth flow replaced by a new sign-in')
    await opened(1)
    const second = connectWith(store, 'google')
    await settled
    await expect(second).resolves.toMatchObject({ provider: 'google', email: 'an@example.test' })
  })

  it('a token answer with an error fails the connection without storing anything', async () => {
    fake.exchange = JSON.stringify({ error: 'invalid_grant', error_description: 'Bad verifier' })
    const store = useOAuthStore()
    await store.init(adaptor())
    await expect(connectWith(store, 'google')).rejects.toThrow('Token exchange failed: invalid_grant — Bad verifier')
    expect(stored()).toEqual([])
  })

  it('when the row cannot be written the stored tokens are deleted and the failure reported', async () => {
    failInsert = true
    const store = useOAuthStore()
    await store.init(adaptor())
    await expect(connectWith(store, 'google')).rejects.toThrow('Could not save the connected account: no such table: oauth_accounts')
    expect(calls('keychain_set').length).toBeGreaterThan(0)
    expect(stored()).toEqual([])
    expect(store.accounts).toEqual([])
  })

  it('OAuth callbacks are told apart from other deep links', () => {
    expect(['zelk://oauth/callback?code=1', 'ZELK://oauth/callback', 'zelk://clip?d=x', 'zelk://oauth/callbacks', 42].map(isOAuthCallback)).toEqual([
      true, true, false, false, false,
    ])
  })
})

describe('accounts kept across a restart', () => {
  it('a connected account comes back from its row; disconnect removes row, tokens and the revoke goes out', async () => {
    const store = useOAuthStore()
    await store.init(adaptor())
    const account = await connectWith(store, 'google')
    expect(account).toMatchObject({ isDefault: true, status: 'connected', scopes: ['email'], name: 'An' })

    setActivePinia(createPinia())
    const again = useOAuthStore()
    await again.init(adaptor())
    expect(again.accounts).toEqual([{ ...account }])
    expect(again.isConnected('google')).toBe(true)
    expect(await again.getToken('google')).toBe('at-1')

    await again.disconnect(account.id)
    expect(calls('oauth_revoke_token').at(-1)!.args).toEqual({ revokeUrl: 'https://oauth2.googleapis.com/revoke', token: 'at-1' })
    expect(stored()).toEqual([])
    expect(rows()).toEqual([])
    expect(again.accounts).toEqual([])
  })

  it('the view disconnect goes through the native command and still deletes the row here', async () => {
    const store = useOAuthStore()
    await store.init(adaptor())
    const a = await connectWith(store, 'google')
    await store.disconnectNative(a.id)
    expect(calls('oauth_disconnect')[0]!.args).toEqual({ accountId: a.id, revokeUrl: 'https://oauth2.googleapis.com/revoke', token: 'at-1' })
    expect(rows()).toEqual([])
  })

  it('disconnecting the default makes the next connected account of the provider the default', async () => {
    const store = useOAuthStore()
    await store.init(adaptor())
    const first = await connectWith(store, 'google')
    fake.opened = []
    clock += 1000
    const second = await connectWith(store, 'google')
    expect([first.isDefault, second.isDefault]).toEqual([true, false])
    await store.disconnect(first.id)
    expect(store.accounts.map((a) => [a.id, a.isDefault])).toEqual([[second.id, true]])
    expect(rows()).toEqual([[second.id, 'google', 1, 'connected']])
  })
})

describe('token choice', () => {
  it.each([
    ['expires in 6 minutes: from the cache', 6, 'at-1', 0],
    ['expires in 4 minutes: refreshed first', 4, 'at-2', 1],
  ])('%s', async (_name, minutes, want, refreshes) => {
    fake.exchange = JSON.stringify({ access_token: 'at-1', refresh_token: 'rt-1', expires_in: minutes * 60 })
    const store = useOAuthStore()
    await store.init(adaptor())
    await connectWith(store, 'google')
    expect(await store.getToken('google')).toBe(want)
    expect(calls('oauth_refresh_token')).toHaveLength(refreshes)
  })

  it('a refresh keeps the old refresh token when none comes back and records the new expiry', async () => {
    const store = useOAuthStore()
    await store.init(adaptor())
    const a = await connectWith(store, 'google')
    clock += 3_600_000
    expect(await store.getToken('google', a.id)).toBe('at-2')
    expect(fake.secrets.get(`zelk:oauth|${a.id}:refresh_token`)).toBe('rt-1')
    expect(fake.secrets.get(`zelk:oauth|${a.id}:access_token`)).toBe('at-2')
    const expires = sqlDb.exec('SELECT expires_at FROM oauth_accounts')[0]!.values[0]![0]
    expect(expires).toBe(new Date(clock + 3_600_000).toISOString())
  })

  it('a refresh the provider refuses marks the account expired', async () => {
    fake.refresh = JSON.stringify({ error: 'invalid_grant' })
    const store = useOAuthStore()
    await store.init(adaptor())
    const a = await connectWith(store, 'google')
    clock += 3_600_000
    await expect(store.getToken('google')).rejects.toMatchObject({ name: 'OAuthNotConnectedError', message: 'No connected account for provider: google' })
    expect(store.accounts[0]).toMatchObject({ id: a.id, status: 'expired', error: 'Session expired — please reconnect' })
    expect(rows()[0]![3]).toBe('expired')
  })

  it('no account: the not-connected error', async () => {
    const store = useOAuthStore()
    await store.init(adaptor())
    await expect(store.getToken('github')).rejects.toThrow('No connected account for provider: github')
  })

  it('a token is fresh only with more than five minutes left', () => {
    const tok = (left: number) => ({ accessToken: 'a', refreshToken: null, expiresAt: 1000 + left, tokenType: 'Bearer' })
    expect([undefined, tok(300_000), tok(300_001)].map((x) => tokenIsFresh(x, 1000))).toEqual([false, false, true])
  })
})

describe('configuration and client secrets', () => {
  it('with no client id every provider is unconfigured and no flow starts', async () => {
    setOAuthDeps({ now: () => clock, openUrl, clientIds: {} })
    const store = useOAuthStore()
    await store.init(adaptor())
    expect(['google', 'github', 'spotify'].map(store.isConfigured)).toEqual([false, false, false])
    await expect(store.startConnect('google', [])).rejects.toThrow('VITE_OAUTH_GOOGLE_CLIENT_ID')
    await expect(store.startConnect('myspace', [])).rejects.toThrow('Unknown OAuth provider: myspace')
    expect(fake.opened).toEqual([])
  })

  it('a provider that needs a secret is configured only once one is stored, and sends it from the keychain', async () => {
    const store = useOAuthStore()
    await store.init(adaptor())
    expect(store.isConfigured('github')).toBe(false)
    await expect(store.startConnect('github', [])).rejects.toThrow('not configured')
    await store.saveClientSecret('github', '  s3cret ')
    expect(fake.secrets.get('zelk:oauth|client-secret:github')).toBe('s3cret')
    expect(store.isConfigured('github')).toBe(true)
    await connectWith(store, 'github')
    expect(calls('oauth_exchange_code')[0]!.args).toMatchObject({ clientId: 'ghid', clientSecret: 's3cret', codeVerifier: null })
    await store.saveClientSecret('github', '')
    expect(store.isConfigured('github')).toBe(false)
  })

  it('Notion sends its secret as a Basic header too', async () => {
    fake.secrets.set('zelk:oauth|client-secret:notion', 'ns')
    const store = useOAuthStore()
    await store.init(adaptor())
    await connectWith(store, 'notion')
    expect(calls('oauth_exchange_code')[0]!.args.tokenAuthHeader).toBe(`Basic ${btoa('nid:ns')}`)
    expect(calls('oauth_fetch_user_info')).toEqual([])
  })
})

describe('profile fields', () => {
  it.each([
    ['Google', { email: 'a@x', name: 'A', picture: 'https://p/a' }, { email: 'a@x', name: 'A', avatar: 'https://p/a' }],
    ['GitHub', { login: 'octo', avatar_url: 'https://p/o' }, { email: null, name: 'octo', avatar: 'https://p/o' }],
    ['Microsoft', { mail: 'm@x', displayName: 'M' }, { email: 'm@x', name: 'M', avatar: null }],
    ['Facebook', { name: 'F', picture: { data: { url: 'https://p/f' } } }, { email: null, name: 'F', avatar: 'https://p/f' }],
    ['photos list', { photos: [{ value: 'https://p/1' }, { value: 'https://p/2' }] }, { email: null, name: null, avatar: 'https://p/1' }],
  ])('%s', (_name, answer, want) => {
    expect(readProfile(JSON.stringify(answer))).toEqual(want)
  })
})
