// The one road of every cloud API request. In the desktop window it goes
// through the native proxy `api_request`, which alone holds the session
// token, adds it as a bearer token, refuses every other host and, when asked,
// takes a new token out of a login answer before the page sees it. In a plain
// browser (the browser mock) the page's own fetch carries a token kept in
// memory and under `zelk_token`. Either way callers get a standard Response,
// whatever its status; only a proxy failure or an abort rejects.
import { can, errorText, invoke } from '@/native'
import type { ApiResponse } from '@/native/commands'
import { t } from '@/i18n'
import { createLogger } from '@/services/logger'
import { STORAGE_KEYS, readStored, removeStored, writeStored } from '@/services/storage'

const log = createLogger('Auth')

/** The cloud API base: HTTPS on the cloud host, path "/api/v1" (a build setting). */
export const CLOUD_API_BASE: string = cloudBase(import.meta.env.VITE_CLOUD_API_BASE)

function cloudBase(configured: string | undefined): string {
  const fallback = 'https://api.zelk.app/api/v1'
  if (!configured) return fallback
  try {
    const u = new URL(configured)
    if (u.protocol !== 'https:' || u.username || u.password) return fallback
    return configured.replace(/\/+$/, '')
  } catch {
    return fallback
  }
}

export interface CloudFetchOptions {
  method?: string
  headers?: Record<string, string>
  body?: string
  timeoutMs?: number
  captureToken?: boolean
  signal?: AbortSignal
}

/** The texts the native proxy answers for a refused request, used alike in the browser. */
const REFUSED_HOST = 'api_request: chỉ gọi được máy chủ Zelk'
const NO_BODY = new Set([204, 205, 304])

function abortReason(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException('The operation was aborted.', 'AbortError')
}

/** A Response of the native answer; an answer of the wrong shape is a failed request. */
function responseOf(a: ApiResponse): Response {
  if (!a || typeof a !== 'object' || !Number.isInteger(a.status) || a.status < 200 || a.status > 599) {
    throw new TypeError('api_request: invalid answer')
  }
  const headers = new Headers()
  if (typeof a.contentType === 'string' && a.contentType !== '') headers.set('Content-Type', a.contentType)
  // Bytes, so a text body adds no Content-Type of its own.
  const body = NO_BODY.has(a.status) ? null : new TextEncoder().encode(typeof a.body === 'string' ? a.body : '')
  return new Response(body, { status: a.status, headers })
}

/** Races the call against the signal; a late answer after an abort is dropped. */
function withSignal<T>(call: Promise<T>, signal: AbortSignal | undefined): Promise<T> {
  if (!signal) return call
  return new Promise<T>((resolve, reject) => {
    // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors -- the signal's own reason, as fetch rejects
    const onAbort = () => reject(abortReason(signal))
    signal.addEventListener('abort', onAbort, { once: true })
    call.then(
      (v) => {
        signal.removeEventListener('abort', onAbort)
        if (!signal.aborted) resolve(v)
      },
      (e: unknown) => {
        signal.removeEventListener('abort', onAbort)
        // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors -- passed on unchanged
        if (!signal.aborted) reject(e)
      },
    )
  })
}

// ---- browser mode: the token in the page -------------------------------------

let pageToken: string | null = null

/** Only the cloud API's own origin ever sees the page's token. */
function isCloudUrl(url: string): boolean {
  try {
    return new URL(url).origin === new URL(CLOUD_API_BASE).origin
  } catch {
    return false
  }
}

async function browserFetch(url: string, o: CloudFetchOptions): Promise<Response> {
  if (!isCloudUrl(url)) throw new TypeError(REFUSED_HOST)
  const headers: Record<string, string> = { ...(o.headers ?? {}) }
  for (const name of Object.keys(headers)) if (name.toLowerCase() === 'authorization') delete headers[name]
  if (pageToken) headers.Authorization = `Bearer ${pageToken}`
  const res = await fetch(url, {
    method: o.method ?? 'GET',
    headers,
    body: o.body,
    signal: o.signal,
    credentials: 'omit',
    redirect: 'error',
  })
  if (!o.captureToken || !res.ok) return res
  const text = await res.text()
  let body = text
  try {
    const v: unknown = JSON.parse(text)
    if (v !== null && typeof v === 'object' && !Array.isArray(v)) {
      const rec = v as Record<string, unknown>
      if (typeof rec.token === 'string' && rec.token !== '') {
        pageToken = rec.token
        writeStored(STORAGE_KEYS.legacyToken, rec.token)
        rec.token = true
        body = JSON.stringify(rec)
      }
    }
  } catch {
    /* not JSON: handed on as it came */
  }
  return new Response(NO_BODY.has(res.status) ? null : body, {
    status: res.status,
    headers: { 'Content-Type': 'application/json' },
  })
}

// ---- the client --------------------------------------------------------------

/**
 * Sends one request to the cloud API. Resolves with a Response for every
 * HTTP status; rejects with a TypeError of the proxy's text, or with the
 * signal's reason ("AbortError" when it has none).
 */
export async function cloudFetch(url: string, options: CloudFetchOptions = {}): Promise<Response> {
  const { signal } = options
  if (signal?.aborted) throw abortReason(signal)
  if (!can('nativeNetwork')) return withSignal(browserFetch(url, options), signal)
  const call = invoke('api_request', {
    req: {
      url,
      method: options.method ?? 'GET',
      headers: options.headers ?? {},
      body: options.body ?? null,
      timeoutMs: options.timeoutMs ?? null,
      captureToken: Boolean(options.captureToken),
    },
  }).then(responseOf, (err: unknown) => {
    throw new TypeError(errorText(err))
  })
  return withSignal(call, signal)
}

/**
 * A fetch-shaped wrapper: a URL text, URL or Request and an init object; the
 * header names lower-cased, any authorization header dropped, a body only
 * when it is text.
 */
export function cloudFetchAdapter(input: string | URL | Request, init: RequestInit = {}): Promise<Response> {
  const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url
  const headers: Record<string, string> = {}
  new Headers(init.headers ?? {}).forEach((value, name) => {
    if (name !== 'authorization') headers[name] = value
  })
  return cloudFetch(url, {
    method: init.method,
    headers,
    body: typeof init.body === 'string' ? init.body : undefined,
    signal: init.signal ?? undefined,
  })
}

/** The credential store's answer while the keyring is locked: the entry may well be there. */
export const KEYRING_LOCKED = 'keyring_locked'

/**
 * Whether a session exists; brings a legacy page token over to the native
 * store once. 'locked': the keyring is locked, so whether one exists is not
 * known (the user is asked to unlock it, and is not signed out).
 */
export async function loadSessionToken(): Promise<boolean | 'locked'> {
  const legacy = readStored(STORAGE_KEYS.legacyToken)
  if (!can('nativeNetwork')) {
    pageToken = legacy && legacy !== '' ? legacy : null
    return pageToken !== null
  }
  try {
    if (await invoke('auth_token_load')) {
      removeStored(STORAGE_KEYS.legacyToken)
      return true
    }
    if (legacy && legacy.trim() !== '') {
      await invoke('auth_token_import', { token: legacy })
      removeStored(STORAGE_KEYS.legacyToken)
      return true
    }
    return false
  } catch (err) {
    if (errorText(err) === KEYRING_LOCKED) return 'locked'
    log.warn('auth_token_load:', errorText(err))
    return false
  }
}

/** Forgets the session token everywhere. */
export async function clearSessionToken(): Promise<void> {
  pageToken = null
  removeStored(STORAGE_KEYS.legacyToken)
  if (!can('nativeNetwork')) return
  try {
    await invoke('auth_token_clear')
  } catch (err) {
    log.warn('auth_token_clear:', errorText(err))
  }
}

/** The JSON headers of the account requests. */
export function apiHeaders(): Record<string, string> {
  return { 'Content-Type': 'application/json', Accept: 'application/json' }
}

/** A failed account request: the text to show, the HTTP status when the server answered, and what failed underneath when it did not. */
export class CloudApiError extends Error {
  constructor(
    message: string,
    readonly status: number | null,
    options?: { cause?: unknown },
  ) {
    super(message, options)
    this.name = 'CloudApiError'
  }
}

/**
 * One JSON request below the base: the parsed body of an ok answer; else a
 * CloudApiError with `accountKey.network` (no answer), `accountKey.server` (not JSON), or the
 * answer's `message` ("HTTP n" without one).
 */
export async function cloudApi<T = Record<string, unknown>>(path: string, init: CloudFetchOptions = {}): Promise<T> {
  let res: Response
  try {
    res = await cloudFetch(CLOUD_API_BASE + path, { ...init, headers: { ...apiHeaders(), ...(init.headers ?? {}) } })
  } catch (err) {
    throw new CloudApiError(t('accountKey.network'), null, { cause: err })
  }
  let body: unknown
  try {
    body = JSON.parse(await res.text())
  } catch {
    throw new CloudApiError(t('accountKey.server', { status: res.status }), res.status)
  }
  if (!res.ok) {
    const message = body !== null && typeof body === 'object' ? (body as Record<string, unknown>).message : undefined
    throw new CloudApiError(typeof message === 'string' && message !== '' ? message : `HTTP ${res.status}`, res.status)
  }
  return body as T
}

/** This installation's id at the server: read, or created once (empty when it can be neither). */
export async function ensureDeviceId(): Promise<string | undefined> {
  try {
    const v = await invoke('app_meta_get', { scope: 'sync', key: 'device_id' })
    if (typeof v === 'string' && v !== '') return v
    const id = crypto.randomUUID()
    await invoke('app_meta_set', { scope: 'sync', key: 'device_id', value: id })
    return id
  } catch {
    return undefined
  }
}
