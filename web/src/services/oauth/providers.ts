// The OAuth providers accounts can be connected with, and the pure steps of
// the authorization-code flow: the authorization address, the callback's
// reading, the token choice and the profile fields of a user-information
// answer. Client ids are build settings; no client secret is built in: a
// provider that needs one reads it from the credential store, where the
// user enters it on the provider's card.

export const REDIRECT_URI = 'zelk://oauth/callback'
export const FLOW_TIMEOUT_MS = 300_000
/** A cached token counts as valid while it expires later than this from now. */
export const TOKEN_MARGIN_MS = 300_000
export const DEFAULT_LIFETIME_S = 3600

export const KEYCHAIN_SERVICE = 'zelk:oauth'
export const accessTokenKey = (accountId: string) => `${accountId}:access_token`
export const refreshTokenKey = (accountId: string) => `${accountId}:refresh_token`
export const clientSecretKey = (provider: string) => `client-secret:${provider}`

export interface OAuthProvider {
  id: string
  name: string
  color: string
  authUrl: string
  tokenUrl: string
  userInfoUrl: string | null
  revokeUrl: string | null
  pkce: boolean
  /** The token requests carry the client secret (read from the credential store). */
  needsSecret: boolean
  /** The token request's Authorization is "Basic " + base64 of id ":" secret. */
  basicAuth: boolean
  extraParams: Record<string, string>
  defaultScopes: string[]
  /** The build setting that supplies the client id. */
  clientIdSetting: string
}

type Row = [
  id: string, name: string, color: string, auth: string, token: string, userInfo: string | null, revoke: string | null,
  pkce: boolean, secret: boolean, extra: Record<string, string>, scopes: string[], basic?: boolean,
]

const ROWS: Row[] = [
  ['google', 'Google', '#4285F4', 'https://accounts.google.com/o/oauth2/v2/auth', 'https://oauth2.googleapis.com/token',
    'https://openidconnect.googleapis.com/v1/userinfo', 'https://oauth2.googleapis.com/revoke', true, false,
    { access_type: 'offline', prompt: 'consent' }, ['openid', 'email', 'profile']],
  ['github', 'GitHub', '#24292F', 'https://github.com/login/oauth/authorize', 'https://github.com/login/oauth/access_token',
    'https://api.github.com/user', null, false, true, {}, ['read:user', 'user:email']],
  ['microsoft', 'Microsoft', '#0078D4', 'https://login.microsoftonline.com/common/oauth2/v2.0/authorize',
    'https://login.microsoftonline.com/common/oauth2/v2.0/token', 'https://graph.microsoft.com/v1.0/me', null, true, false,
    { response_mode: 'query' }, ['openid', 'email', 'profile', 'https://graph.microsoft.com/User.Read', 'offline_access']],
  ['facebook', 'Facebook', '#1877F2', 'https://www.facebook.com/v19.0/dialog/oauth',
    'https://graph.facebook.com/v19.0/oauth/access_token', 'https://graph.facebook.com/me?fields=id,name,email,picture', null,
    false, true, {}, ['email', 'public_profile']],
  ['notion', 'Notion', '#000000', 'https://api.notion.com/v1/oauth/authorize', 'https://api.notion.com/v1/oauth/token', null,
    null, false, true, { owner: 'user' }, [], true],
  ['spotify', 'Spotify', '#1DB954', 'https://accounts.spotify.com/authorize', 'https://accounts.spotify.com/api/token',
    'https://api.spotify.com/v1/me', null, true, false, {}, ['user-read-private', 'user-read-email']],
  ['slack', 'Slack', '#4A154B', 'https://slack.com/oauth/v2/authorize', 'https://slack.com/api/oauth.v2.access',
    'https://slack.com/api/users.identity', null, false, true, {}, ['identity.basic', 'identity.email']],
  ['discord', 'Discord', '#5865F2', 'https://discord.com/oauth2/authorize', 'https://discord.com/api/oauth2/token',
    'https://discord.com/api/users/@me', null, false, true, {}, ['identify', 'email']],
  ['dropbox', 'Dropbox', '#0061FF', 'https://www.dropbox.com/oauth2/authorize', 'https://api.dropboxapi.com/oauth2/token', null,
    null, true, false, { token_access_type: 'offline' }, ['account_info.read', 'files.metadata.read']],
  ['linkedin', 'LinkedIn', '#0A66C2', 'https://www.linkedin.com/oauth/v2/authorization',
    'https://www.linkedin.com/oauth/v2/accessToken', 'https://api.linkedin.com/v2/userinfo', null, true, true, {},
    ['openid', 'profile', 'email']],
]

export const PROVIDERS: readonly OAuthProvider[] = ROWS.map(
  ([id, name, color, authUrl, tokenUrl, userInfoUrl, revokeUrl, pkce, needsSecret, extraParams, defaultScopes, basic]) => ({
    id, name, color, authUrl, tokenUrl, userInfoUrl, revokeUrl, pkce, needsSecret, extraParams, defaultScopes,
    basicAuth: basic === true,
    clientIdSetting: `VITE_OAUTH_${id.toUpperCase()}_CLIENT_ID`,
  }),
)

export function providerById(id: string): OAuthProvider | undefined {
  return PROVIDERS.find((p) => p.id === id)
}

/** The client ids given to the build (empty where none was). */
export function buildClientIds(env: Record<string, unknown>): Record<string, string> {
  const out: Record<string, string> = {}
  for (const p of PROVIDERS) {
    const v = env[p.clientIdSetting]
    out[p.id] = typeof v === 'string' ? v.trim() : ''
  }
  return out
}

const BASE64URL: Record<string, string> = { '+': '-', '/': '_', '=': '' }
export function base64url(bytes: Uint8Array): string {
  let bin = ''
  for (const b of bytes) bin += String.fromCharCode(b)
  return btoa(bin).replace(/[+/=]/g, (c) => BASE64URL[c]!)
}

export function randomToken(bytes: number): string {
  return base64url(crypto.getRandomValues(new Uint8Array(bytes)))
}

/** The S256 challenge of a PKCE verifier. */
export async function pkceChallenge(verifier: string): Promise<string> {
  return base64url(new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(verifier))))
}

export function authorizationUrl(
  p: OAuthProvider,
  clientId: string,
  scopes: string[],
  state: string,
  challenge: string | null,
): string {
  const q = new URLSearchParams({ client_id: clientId, redirect_uri: REDIRECT_URI, response_type: 'code', scope: scopes.join(' '), state })
  if (p.pkce && challenge) {
    q.set('code_challenge', challenge)
    q.set('code_challenge_method', 'S256')
  }
  for (const [k, v] of Object.entries(p.extraParams)) q.set(k, v)
  return `${p.authUrl}${p.authUrl.includes('?') ? '&' : '?'}${q.toString()}`
}

export type CallbackReading =
  | { ok: true; code: string }
  | { ok: false; error: string }

/** Reads a callback link against the pending flow's state; the error texts are the ones the flow is rejected with. */
export function readCallback(link: string, expectedState: string): CallbackReading {
  let q: URLSearchParams
  try {
    q = new URL(link.replace(/^[a-zA-Z][a-zA-Z0-9+.-]*:/, 'https:')).searchParams
  } catch {
    q = new URLSearchParams({ error: 'invalid_callback_url' })
  }
  const error = q.get('error')
  if (q.get('state') !== expectedState && error !== 'invalid_callback_url') {
    return { ok: false, error: 'OAuth state mismatch — possible CSRF attack' }
  }
  if (error) return { ok: false, error: `OAuth callback error: ${error} — ${q.get('error_description') ?? ''}` }
  const code = q.get('code')
  if (!code) return { ok: false, error: 'OAuth callback missing authorization code' }
  return { ok: true, code }
}

export interface TokenAnswer {
  access_token: string
  refresh_token?: string
  expires_in?: number
  token_type?: string
}

/** The provider's JSON answer to a token request, or the failure's text (prefixed by `what`). */
export function readTokenAnswer(text: string, what: string): TokenAnswer {
  let j: unknown
  try {
    j = JSON.parse(text)
  } catch {
    throw new Error(`${what}: not a JSON answer`)
  }
  const o = (j !== null && typeof j === 'object' ? j : {}) as Record<string, unknown>
  if (o.error !== undefined && o.error !== null) {
    const error = typeof o.error === 'string' ? o.error : JSON.stringify(o.error)
    throw new Error(`${what}: ${error} — ${typeof o.error_description === 'string' ? o.error_description : ''}`)
  }
  if (typeof o.access_token !== 'string' || o.access_token === '') throw new Error(`${what}: no access token in the answer`)
  return {
    access_token: o.access_token,
    refresh_token: typeof o.refresh_token === 'string' && o.refresh_token !== '' ? o.refresh_token : undefined,
    expires_in: typeof o.expires_in === 'number' && o.expires_in > 0 ? o.expires_in : undefined,
    token_type: typeof o.token_type === 'string' ? o.token_type : undefined,
  }
}

export interface Profile {
  email: string | null
  name: string | null
  avatar: string | null
}

const firstText = (o: Record<string, unknown>, keys: string[]): string | null => {
  for (const k of keys) if (typeof o[k] === 'string' && o[k] !== '') return o[k]
  return null
}

/** E-mail, name and picture of a user-information answer, whichever names the provider uses. */
export function readProfile(text: string): Profile {
  const j: unknown = JSON.parse(text)
  const o = (j !== null && typeof j === 'object' ? j : {}) as Record<string, unknown>
  let avatar = firstText(o, ['picture', 'avatar_url'])
  // Facebook answers its picture as {data: {url}}.
  const pic = o.picture as { data?: { url?: unknown } } | undefined
  if (!avatar && typeof pic?.data?.url === 'string') avatar = pic.data.url
  if (!avatar && Array.isArray(o.photos) && o.photos.length > 0) {
    const first = o.photos[0] as { value?: unknown } | null
    if (typeof first?.value === 'string') avatar = first.value
  }
  return { email: firstText(o, ['email', 'mail']), name: firstText(o, ['name', 'login', 'displayName']), avatar }
}

export interface CachedToken {
  accessToken: string
  refreshToken: string | null
  expiresAt: number
  tokenType: string
}

/** Whether a cached token may be handed out now without a refresh. */
export function tokenIsFresh(t: CachedToken | undefined, now: number): boolean {
  return t !== undefined && t.expiresAt - now > TOKEN_MARGIN_MS
}

export function basicAuthHeader(clientId: string, secret: string): string {
  return `Basic ${btoa(String.fromCharCode(...new TextEncoder().encode(`${clientId}:${secret}`)))}`
}
