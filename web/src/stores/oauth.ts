// The connected-accounts store: the authorization-code flow in the system
// browser (PKCE where the provider takes it, the state checked on the
// callback, five minutes at most), the tokens in the credential store with a
// memory cache and refresh, and one row per account kept under the pseudo
// plugin id com.zelk.accounts, so the accounts survive a restart.
import { defineStore } from 'pinia'
import { computed, ref, shallowRef } from 'vue'
import { errorText, invoke, opener } from '@/native'
import type { JsonValue } from '@/native/commands'
import { t } from '@/i18n'
import { createLogger } from '@/services/logger'
import {
  DEFAULT_LIFETIME_S, FLOW_TIMEOUT_MS, KEYCHAIN_SERVICE, PROVIDERS, REDIRECT_URI, accessTokenKey, authorizationUrl,
  basicAuthHeader, buildClientIds, clientSecretKey, pkceChallenge, providerById, randomToken, readCallback, readProfile,
  readTokenAnswer, refreshTokenKey, tokenIsFresh, type CachedToken, type OAuthProvider, type Profile,
} from '@/services/oauth/providers'

export const ACCOUNTS_PLUGIN_ID = 'com.zelk.accounts'

export type AccountStatus = 'idle' | 'connected' | 'expired' | 'error'

export interface OAuthAccount {
  id: string
  provider: string
  email: string | null
  name: string | null
  avatar: string | null
  scopes: string[]
  isDefault: boolean
  status: AccountStatus
  error: string | null
  createdAt: string
  expiresAt: string | null
}

export type DbRow = Record<string, unknown>

/** Where the account rows are kept. */
export interface AccountsDb {
  migrate(script: string): Promise<void>
  select(sql: string, values?: unknown[]): Promise<DbRow[]>
  execute(sql: string, values?: unknown[]): Promise<unknown>
}

export const ACCOUNTS_SCHEMA = `CREATE TABLE IF NOT EXISTS oauth_accounts (
  id TEXT PRIMARY KEY,
  provider TEXT NOT NULL,
  email TEXT,
  name TEXT,
  avatar TEXT,
  scopes TEXT NOT NULL DEFAULT '[]',
  is_default INTEGER DEFAULT 0,
  status TEXT DEFAULT 'idle',
  error_msg TEXT,
  created_at TEXT NOT NULL,
  expires_at TEXT
);
CREATE TABLE IF NOT EXISTS oauth_usage_log (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id TEXT NOT NULL,
  plugin_id TEXT NOT NULL,
  scopes_used TEXT NOT NULL DEFAULT '[]',
  used_at TEXT NOT NULL
);`

/** The rows through the plugin SQL commands, in the pseudo plugin's own tables. */
export const accountsDb: AccountsDb = {
  async migrate(sql) {
    await invoke('db_migrate', { pluginId: ACCOUNTS_PLUGIN_ID, sql })
  },
  async select(sql, values = []) {
    const rows: unknown = await invoke('db_query', { pluginId: ACCOUNTS_PLUGIN_ID, sql, params: values as JsonValue[] })
    return Array.isArray(rows) ? (rows as DbRow[]) : []
  },
  execute: (sql, values = []) => invoke('db_execute', { pluginId: ACCOUNTS_PLUGIN_ID, sql, params: values as JsonValue[] }),
}

export class OAuthNotConnectedError extends Error {
  constructor(provider: string) {
    super(`No connected account for provider: ${provider}`)
    this.name = 'OAuthNotConnectedError'
  }
}

interface PendingFlow {
  state: string
  codeVerifier: string | null
  provider: string
  scopes: string[]
  accountId: string
  startedAt: number
  resolve: (a: OAuthAccount) => void
  reject: (e: Error) => void
  timer: ReturnType<typeof setTimeout>
}

export interface OAuthDeps {
  now: () => number
  openUrl: (url: string) => Promise<unknown>
  clientIds: Record<string, string>
}

const defaults = (): OAuthDeps => ({
  now: () => Date.now(),
  openUrl: (url) => opener.openUrl(url),
  clientIds: buildClientIds(import.meta.env),
})
let deps: OAuthDeps = defaults()

/** Tests replace the clock, the browser opener and the client ids. */
export function setOAuthDeps(d: Partial<OAuthDeps>): void {
  deps = { ...defaults(), ...d }
}

const log = createLogger('OAuth')

function rowToAccount(r: DbRow): OAuthAccount {
  let scopes: string[] = []
  try {
    const parsed: unknown = JSON.parse(typeof r.scopes === 'string' ? r.scopes : '[]')
    if (Array.isArray(parsed)) scopes = parsed.filter((s): s is string => typeof s === 'string')
  } catch {
    /* a damaged list reads as none */
  }
  const text = (v: unknown) => (typeof v === 'string' ? v : null)
  const status = text(r.status)
  return {
    id: String(r.id),
    provider: String(r.provider),
    email: text(r.email),
    name: text(r.name),
    avatar: text(r.avatar),
    scopes,
    isDefault: r.is_default === 1 || r.is_default === true,
    status: status === 'connected' || status === 'expired' || status === 'error' ? status : 'idle',
    error: text(r.error_msg),
    createdAt: text(r.created_at) ?? '',
    expiresAt: text(r.expires_at),
  }
}

const keychainGet = (account: string) =>
  invoke('keychain_get', { service: KEYCHAIN_SERVICE, account }).then(
    (v) => (typeof v === 'string' && v !== '' ? v : null),
    () => null,
  )
const keychainDelete = (account: string) => invoke('keychain_delete', { service: KEYCHAIN_SERVICE, account }).catch(() => null)

export const useOAuthStore = defineStore('oauth', () => {
  const accounts = ref<OAuthAccount[]>([])
  // Shallow: the flow is compared by identity when it settles.
  const pendingFlow = shallowRef<PendingFlow | null>(null)
  const isLoading = ref(false)
  /** Providers whose client secret is in the credential store. */
  const secretSaved = ref<Record<string, boolean>>({})
  /** The providers' client ids, as the build gave them. */
  const clientIds = ref<Record<string, string>>({ ...deps.clientIds })
  const cache = new Map<string, CachedToken>()
  let db: AccountsDb = accountsDb

  const connectedProviders = computed(() => [...new Set(accounts.value.filter((a) => a.status === 'connected').map((a) => a.provider))])

  /** Whether the build gave the provider a client id. */
  function hasClientId(provider: string): boolean {
    const p = providerById(provider)
    return p !== undefined && !!clientIds.value[p.id]
  }

  /** Known, with a client id, and with its client secret stored where it needs one. */
  function isConfigured(provider: string): boolean {
    const p = providerById(provider)
    if (!p || !hasClientId(provider)) return false
    return !p.needsSecret || secretSaved.value[p.id] === true
  }

  function accountsByProvider(provider: string): OAuthAccount[] {
    return accounts.value.filter((a) => a.provider === provider)
  }

  function isConnected(provider: string, accountId?: string): boolean {
    return accounts.value.some((a) => a.provider === provider && a.status === 'connected' && (accountId === undefined || a.id === accountId))
  }

  async function loadSecrets(): Promise<void> {
    const found: Record<string, boolean> = {}
    for (const p of PROVIDERS) if (p.needsSecret) found[p.id] = (await keychainGet(clientSecretKey(p.id))) !== null
    secretSaved.value = found
  }

  async function init(adaptor: AccountsDb = accountsDb): Promise<void> {
    db = adaptor
    isLoading.value = true
    try {
      await db.migrate(ACCOUNTS_SCHEMA)
      const rows = await db.select('SELECT * FROM oauth_accounts ORDER BY created_at ASC')
      accounts.value = rows.map(rowToAccount)
      await loadSecrets()
    } finally {
      isLoading.value = false
    }
  }

  /** Keeps (or, for an empty text, removes) a provider's client secret in the credential store. */
  async function saveClientSecret(provider: string, secret: string): Promise<void> {
    const p = providerById(provider)
    if (!p?.needsSecret) throw new Error(`Unknown OAuth provider: ${provider}`)
    const value = secret.trim()
    if (value === '') await invoke('keychain_delete', { service: KEYCHAIN_SERVICE, account: clientSecretKey(p.id) })
    else await invoke('keychain_set', { service: KEYCHAIN_SERVICE, account: clientSecretKey(p.id), secret: value })
    secretSaved.value = { ...secretSaved.value, [p.id]: value !== '' }
  }

  function settle(flow: PendingFlow): void {
    clearTimeout(flow.timer)
    if (pendingFlow.value === flow) pendingFlow.value = null
  }

  function rejectFlow(flow: PendingFlow, err: Error): void {
    settle(flow)
    flow.reject(err)
  }

  /** `replaceId`: signing in again to an account keeps its id (its row and tokens are replaced). */
  async function startConnect(provider: string, scopes: string[], replaceId?: string): Promise<OAuthAccount> {
    const p = providerById(provider)
    if (!p) throw new Error(`Unknown OAuth provider: ${provider}`)
    if (!isConfigured(provider)) {
      throw new Error(`OAuth provider ${p.name} is not configured: set ${p.clientIdSetting}${p.needsSecret ? ' and its client secret' : ''}`)
    }
    const old = pendingFlow.value
    if (old) {
      // An older flow is settled either way: a dialog waiting on it must not spin forever.
      const timedOut = deps.now() - old.startedAt > FLOW_TIMEOUT_MS
      rejectFlow(old, new Error(timedOut ? 'OAuth flow timed out' : 'OAuth flow replaced by a new sign-in'))
    }
    const state = randomToken(16)
    const codeVerifier = p.pkce ? randomToken(64) : null
    const challenge = codeVerifier ? await pkceChallenge(codeVerifier) : null
    const url = authorizationUrl(p, clientIds.value[p.id]!, scopes, state, challenge)
    return new Promise<OAuthAccount>((resolve, reject) => {
      const flow: PendingFlow = {
        state, codeVerifier, provider: p.id, scopes: [...scopes], accountId: replaceId && accountsByProvider(p.id).some((a) => a.id === replaceId) ? replaceId : crypto.randomUUID(), startedAt: deps.now(), resolve, reject,
        timer: setTimeout(() => {
          if (pendingFlow.value === flow) rejectFlow(flow, new Error(t('oauth.timeout')))
        }, FLOW_TIMEOUT_MS),
      }
      pendingFlow.value = flow
      deps.openUrl(url).catch((err: unknown) => rejectFlow(flow, new Error(errorText(err))))
    })
  }

  /** The token request's secret and header for a provider (null where none is sent). */
  async function secretOf(p: OAuthProvider): Promise<{ clientSecret: string | null; tokenAuthHeader: string | null }> {
    if (!p.needsSecret) return { clientSecret: null, tokenAuthHeader: null }
    const secret = await keychainGet(clientSecretKey(p.id))
    if (secret === null) throw new Error(`OAuth provider ${p.name} is not configured: its client secret is missing`)
    return { clientSecret: secret, tokenAuthHeader: p.basicAuth ? basicAuthHeader(clientIds.value[p.id] ?? '', secret) : null }
  }

  async function storeTokens(accountId: string, access: string, refresh: string | undefined): Promise<void> {
    await invoke('keychain_set', { service: KEYCHAIN_SERVICE, account: accessTokenKey(accountId), secret: access })
    if (refresh) await invoke('keychain_set', { service: KEYCHAIN_SERVICE, account: refreshTokenKey(accountId), secret: refresh })
  }

  async function forgetTokens(accountId: string): Promise<void> {
    cache.delete(accountId)
    await keychainDelete(accessTokenKey(accountId))
    await keychainDelete(refreshTokenKey(accountId))
  }

  async function completeFlow(flow: PendingFlow, code: string): Promise<OAuthAccount> {
    const p = providerById(flow.provider)!
    const { clientSecret, tokenAuthHeader } = await secretOf(p)
    const answer = readTokenAnswer(
      await invoke('oauth_exchange_code', {
        tokenUrl: p.tokenUrl, clientId: clientIds.value[p.id] ?? '', clientSecret, code, codeVerifier: flow.codeVerifier,
        redirectUri: REDIRECT_URI, tokenAuthHeader,
      }),
      'Token exchange failed',
    )
    let profile: Profile = { email: null, name: null, avatar: null }
    if (p.userInfoUrl) {
      try {
        profile = readProfile(await invoke('oauth_fetch_user_info', { userInfoUrl: p.userInfoUrl, accessToken: answer.access_token }))
      } catch (err) {
        log.warn('Failed to fetch user profile:', errorText(err))
      }
    }
    const now = deps.now()
    const expiresAt = now + (answer.expires_in ?? DEFAULT_LIFETIME_S) * 1000
    await storeTokens(flow.accountId, answer.access_token, answer.refresh_token)
    cache.set(flow.accountId, { accessToken: answer.access_token, refreshToken: answer.refresh_token ?? null, expiresAt, tokenType: answer.token_type ?? 'Bearer' })
    const account: OAuthAccount = {
      id: flow.accountId, provider: p.id, ...profile, scopes: flow.scopes,
      isDefault: accountsByProvider(p.id).find((a) => a.id === flow.accountId)?.isDefault ?? accountsByProvider(p.id).length === 0,
      status: 'connected', error: null, createdAt: new Date(now).toISOString(), expiresAt: new Date(expiresAt).toISOString(),
    }
    try {
      await db.execute(
        "INSERT OR REPLACE INTO oauth_accounts (id, provider, email, name, avatar, scopes, is_default, status, error_msg, created_at, expires_at) VALUES (?, ?, ?, ?, ?, ?, ?, 'connected', NULL, ?, ?)",
        [account.id, account.provider, account.email, account.name, account.avatar, JSON.stringify(account.scopes), account.isDefault ? 1 : 0, account.createdAt, account.expiresAt],
      )
    } catch (err) {
      // Without its row the account would not come back: its tokens go too.
      await forgetTokens(account.id)
      throw new Error(`Could not save the connected account: ${errorText(err)}`)
    }
    const at = accounts.value.findIndex((a) => a.id === account.id)
    accounts.value = at < 0 ? [...accounts.value, account] : accounts.value.map((a) => (a.id === account.id ? account : a))
    return account
  }

  async function handleCallback(url: string, adaptor?: AccountsDb): Promise<void> {
    if (adaptor) db = adaptor
    const flow = pendingFlow.value
    if (!flow) {
      log.warn('Received callback but no pending flow:', url)
      return
    }
    settle(flow)
    const reading = readCallback(url, flow.state)
    if (!reading.ok) {
      flow.reject(new Error(reading.error))
      return
    }
    try {
      flow.resolve(await completeFlow(flow, reading.code))
    } catch (err) {
      flow.reject(err instanceof Error ? err : new Error(errorText(err)))
    }
  }

  function pickAccount(provider: string, accountId?: string): OAuthAccount | undefined {
    const own = accountsByProvider(provider)
    if (accountId !== undefined) return own.find((a) => a.id === accountId)
    return own.find((a) => a.isDefault) ?? own.find((a) => a.status === 'connected')
  }

  function patch(id: string, fields: Partial<OAuthAccount>): void {
    accounts.value = accounts.value.map((a) => (a.id === id ? { ...a, ...fields } : a))
  }

  /** After a restart: the stored access token with the expiry its row keeps. */
  async function restoreCached(account: OAuthAccount): Promise<CachedToken | undefined> {
    const expiresAt = account.expiresAt ? Date.parse(account.expiresAt) : NaN
    const accessToken = await keychainGet(accessTokenKey(account.id))
    if (!accessToken || Number.isNaN(expiresAt)) return undefined
    const token: CachedToken = { accessToken, refreshToken: await keychainGet(refreshTokenKey(account.id)), expiresAt, tokenType: 'Bearer' }
    cache.set(account.id, token)
    return token
  }

  async function getToken(provider: string, accountId?: string, adaptor?: AccountsDb): Promise<string> {
    const write = adaptor ?? db
    const account = pickAccount(provider, accountId)
    if (!account) throw new OAuthNotConnectedError(provider)
    if (account.status === 'error') throw new Error(`OAuth account error: ${account.error ?? ''}`)
    const now = deps.now()
    const cached = cache.get(account.id) ?? (await restoreCached(account))
    if (cached && tokenIsFresh(cached, now)) return cached.accessToken
    const refresh = cached?.refreshToken ?? (await keychainGet(refreshTokenKey(account.id)))
    const p = providerById(provider)
    if (refresh && p) {
      try {
        const { clientSecret } = await secretOf(p)
        const answer = readTokenAnswer(
          await invoke('oauth_refresh_token', { tokenUrl: p.tokenUrl, clientId: clientIds.value[p.id] ?? '', clientSecret, refreshToken: refresh }),
          'Token refresh failed',
        )
        const expiresAt = deps.now() + (answer.expires_in ?? DEFAULT_LIFETIME_S) * 1000
        const keptRefresh = answer.refresh_token ?? refresh
        cache.set(account.id, { accessToken: answer.access_token, refreshToken: keptRefresh, expiresAt, tokenType: answer.token_type ?? 'Bearer' })
        await storeTokens(account.id, answer.access_token, answer.refresh_token)
        const iso = new Date(expiresAt).toISOString()
        await write.execute("UPDATE oauth_accounts SET expires_at = ?, status = 'connected', error_msg = NULL WHERE id = ?", [iso, account.id]).catch((err: unknown) =>
          log.warn('Could not record the refreshed expiry:', errorText(err)),
        )
        patch(account.id, { status: 'connected', error: null, expiresAt: iso })
        return answer.access_token
      } catch (err) {
        log.warn('Token refresh failed:', errorText(err))
      }
      // A token that has not run out yet still serves while the refresh fails.
      if (cached && cached.expiresAt > deps.now()) return cached.accessToken
    } else {
      const stored = cached?.accessToken ?? (await keychainGet(accessTokenKey(account.id)))
      if (stored) return stored
    }
    const msg = t('oauth.expired')
    await write.execute('UPDATE oauth_accounts SET status = ?, error_msg = ? WHERE id = ?', ['expired', msg, account.id]).catch(() => {})
    patch(account.id, { status: 'expired', error: msg })
    throw new OAuthNotConnectedError(provider)
  }

  /** The account leaves the list; the next connected account of its provider becomes the default when it was. */
  async function dropAccount(id: string): Promise<void> {
    const gone = accounts.value.find((a) => a.id === id)
    if (!gone) return
    cache.delete(id)
    await db.execute('DELETE FROM oauth_accounts WHERE id = ?', [id])
    accounts.value = accounts.value.filter((a) => a.id !== id)
    if (gone.isDefault) {
      const next = accounts.value.find((a) => a.provider === gone.provider && a.status === 'connected')
      if (next) await setDefault(next.id)
    }
  }

  async function disconnect(accountId: string, adaptor?: AccountsDb): Promise<void> {
    if (adaptor) db = adaptor
    const account = accounts.value.find((a) => a.id === accountId)
    if (!account) return
    const p = providerById(account.provider)
    const token = await keychainGet(accessTokenKey(accountId))
    if (p?.revokeUrl && token) await invoke('oauth_revoke_token', { revokeUrl: p.revokeUrl, token }).catch(() => null)
    await forgetTokens(accountId)
    await dropAccount(accountId)
  }

  /** The settings view's disconnect: revoked, tokens and the core row deleted natively, then the row here. */
  async function disconnectNative(accountId: string): Promise<void> {
    const account = accounts.value.find((a) => a.id === accountId)
    if (!account) return
    const token = await keychainGet(accessTokenKey(accountId))
    try {
      await invoke('oauth_disconnect', { accountId, revokeUrl: providerById(account.provider)?.revokeUrl ?? null, token })
    } catch (err) {
      log.warn('Revoke at provider failed (non-critical):', errorText(err))
      await forgetTokens(accountId)
    }
    await dropAccount(accountId)
  }

  async function setDefault(accountId: string, adaptor?: AccountsDb): Promise<void> {
    if (adaptor) db = adaptor
    const account = accounts.value.find((a) => a.id === accountId)
    if (!account) return
    await db.execute('UPDATE oauth_accounts SET is_default = 0 WHERE provider = ?', [account.provider])
    await db.execute('UPDATE oauth_accounts SET is_default = 1 WHERE id = ?', [accountId])
    accounts.value = accounts.value.map((a) => (a.provider === account.provider ? { ...a, isDefault: a.id === accountId } : a))
  }

  return {
    accounts, connectedProviders, pendingFlow, isLoading, secretSaved, clientIds,
    init, startConnect, handleCallback, getToken, disconnect, disconnectNative, setDefault, saveClientSecret,
    accountsByProvider, isConnected, isConfigured, hasClientId,
  }
})

/** Whether a deep link is an OAuth callback (handed to the store rather than to the other readers). */
export function isOAuthCallback(link: unknown): link is string {
  return typeof link === 'string' && /^zelk:\/\/oauth\/callback(?:[?#/]|$)/i.test(link)
}
