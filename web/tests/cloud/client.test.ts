// The cloud client over a fake native proxy (desktop window) and a fake page
// fetch (browser mode): statuses become responses, proxy failures and aborts
// reject, a late answer after an abort is dropped, the token stays out of the
// page, and the account helper maps failures to the texts the views show.
import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest'
import { setBackend } from '@/native'
import { installCatalogue, currentLanguage } from '@/i18n'
import en from '@/i18n/en'
import {
  CLOUD_API_BASE,
  CloudApiError,
  clearSessionToken,
  cloudApi,
  cloudFetch,
  cloudFetchAdapter,
  loadSessionToken,
} from '@/services/cloud/client'
import { cardRequest } from '@/app/views/settings/account/cardRequest'
import { failureMessage, type FailureContext } from '@/services/failures'

type Native = (cmd: string, args: Record<string, unknown>) => unknown
let calls: { cmd: string; args: Record<string, unknown> }[]

function native(answer: Native) {
  window.__ZELK_NATIVE__ = { version: 1 }
  calls = []
  setBackend({
    invoke: async (cmd, args) => {
      calls.push({ cmd, args })
      return answer(cmd, args)
    },
  })
}

beforeEach(() => {
  installCatalogue('en', en)
  currentLanguage.value = 'en'
  localStorage.clear()
})
afterEach(() => {
  delete window.__ZELK_NATIVE__
  setBackend(null)
  vi.unstubAllGlobals()
})

describe('cloudFetch through the native proxy', () => {
  it('hands the request over with the defaults and the capture flag coerced', async () => {
    native(() => ({ status: 200, body: '{}', contentType: 'application/json' }))
    await cloudFetch(`${CLOUD_API_BASE}/auth/me`)
    await cloudFetch(`${CLOUD_API_BASE}/auth/login`, { method: 'POST', body: '{"a":1}', captureToken: 1 as unknown as boolean, timeoutMs: 5000 })
    expect(calls.map((c) => c.args.req)).toEqual([
      { url: `${CLOUD_API_BASE}/auth/me`, method: 'GET', headers: {}, body: null, timeoutMs: null, captureToken: false },
      { url: `${CLOUD_API_BASE}/auth/login`, method: 'POST', headers: {}, body: '{"a":1}', timeoutMs: 5000, captureToken: true },
    ])
  })

  it.each([
    { status: 200, body: '{"ok":true}', type: 'application/json', text: '{"ok":true}' },
    { status: 404, body: '{"message":"no"}', type: null, text: '{"message":"no"}' },
    { status: 500, body: 'oops', type: 'text/plain', text: 'oops' },
    { status: 204, body: 'ignored', type: null, text: '' },
    { status: 205, body: 'ignored', type: null, text: '' },
    { status: 304, body: 'ignored', type: null, text: '' },
  ])('answers status $status as a response', async ({ status, body, type, text }) => {
    native(() => ({ status, body, contentType: type }))
    const res = await cloudFetch(`${CLOUD_API_BASE}/x`)
    expect(res.status).toBe(status)
    expect(res.headers.get('Content-Type')).toBe(type)
    expect(await res.text()).toBe(text)
  })

  it.each([
    ['the proxy refuses', () => Promise.reject('api_request: chỉ gọi được máy chủ Zelk'), 'api_request: chỉ gọi được máy chủ Zelk'],
    ['the answer has no valid status', () => ({ status: 0, body: '' }), 'api_request: invalid answer'],
  ])('rejects with a TypeError when %s', async (_name, answer, text) => {
    native(answer)
    const err = await cloudFetch(`${CLOUD_API_BASE}/x`).catch((e: unknown) => e)
    expect(err).toBeInstanceOf(TypeError)
    expect((err as Error).message).toBe(text)
  })

  it('rejects at once for a signal aborted before, without calling the proxy', async () => {
    native(() => ({ status: 200, body: '' }))
    const c = new AbortController()
    c.abort()
    const err = await cloudFetch(`${CLOUD_API_BASE}/x`, { signal: c.signal }).catch((e: unknown) => e)
    expect((err as DOMException).name).toBe('AbortError')
    expect(calls).toEqual([])
    const withReason = new AbortController()
    withReason.abort('stopped')
    await expect(cloudFetch(`${CLOUD_API_BASE}/x`, { signal: withReason.signal })).rejects.toBe('stopped')
  })

  it('rejects when aborted mid-call and drops the late answer', async () => {
    let answer!: (v: unknown) => void
    native(() => new Promise((r) => (answer = r)))
    const c = new AbortController()
    const settled: unknown[] = []
    const p = cloudFetch(`${CLOUD_API_BASE}/x`, { signal: c.signal }).then(
      () => settled.push('resolved'),
      (e: unknown) => settled.push(e),
    )
    await Promise.resolve()
    c.abort()
    await p
    answer({ status: 200, body: 'late' })
    await new Promise((r) => setTimeout(r, 0))
    expect(settled).toEqual([c.signal.reason])
    expect((settled[0] as DOMException).name).toBe('AbortError')
  })
})

describe('cloudFetchAdapter', () => {
  it('lower-cases header names, drops authorization and passes only text bodies', async () => {
    native(() => ({ status: 200, body: '' }))
    await cloudFetchAdapter(new URL(`${CLOUD_API_BASE}/shares`), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: 'Bearer stolen', 'X-Trace': '1' },
      body: '{}',
    })
    await cloudFetchAdapter(new Request(`${CLOUD_API_BASE}/shares/1`), { body: new Blob(['x']) })
    expect(calls.map((c) => c.args.req)).toMatchObject([
      { url: `${CLOUD_API_BASE}/shares`, method: 'POST', headers: { 'content-type': 'application/json', 'x-trace': '1' }, body: '{}' },
      { url: `${CLOUD_API_BASE}/shares/1`, method: 'GET', headers: {}, body: null },
    ])
  })
})

describe('the session token', () => {
  it.each([
    { name: 'native token present: a legacy key is only removed', loaded: true, legacy: 'old', want: true, imported: false },
    { name: 'no native token: the legacy one is imported once', loaded: false, legacy: 'old', want: true, imported: true },
    { name: 'neither', loaded: false, legacy: null, want: false, imported: false },
  ])('loadSessionToken: $name', async ({ loaded, legacy, want, imported }) => {
    if (legacy) localStorage.setItem('zelk_token', legacy)
    native((cmd) => (cmd === 'auth_token_load' ? loaded : null))
    expect(await loadSessionToken()).toBe(want)
    expect(localStorage.getItem('zelk_token')).toBeNull()
    expect(calls.some((c) => c.cmd === 'auth_token_import' && c.args.token === 'old')).toBe(imported)
  })

  it('loadSessionToken answers false when the native side fails, keeping the legacy token for later', async () => {
    localStorage.setItem('zelk_token', 'old')
    native(() => Promise.reject('keyring locked'))
    expect(await loadSessionToken()).toBe(false)
    expect(localStorage.getItem('zelk_token')).toBe('old')
  })

  it("loadSessionToken answers 'locked' for a locked keyring: the session may be there, nothing is imported", async () => {
    localStorage.setItem('zelk_token', 'old')
    native(() => Promise.reject('keyring_locked'))
    expect(await loadSessionToken()).toBe('locked')
    expect(localStorage.getItem('zelk_token')).toBe('old')
    expect(calls.some((c) => c.cmd === 'auth_token_import')).toBe(false)
  })

  it('clearSessionToken clears the native token and the page key, and survives a failure', async () => {
    localStorage.setItem('zelk_token', 'old')
    native(() => Promise.reject('no keyring'))
    await clearSessionToken()
    expect(calls.map((c) => c.cmd)).toEqual(['auth_token_clear'])
    expect(localStorage.getItem('zelk_token')).toBeNull()
  })
})

describe('cloudFetch in the browser', () => {
  function page(answers: Response[]) {
    const seen: { url: string; init: RequestInit }[] = []
    vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
      seen.push({ url, init })
      return answers.shift()!
    })
    return seen
  }

  it('captures a login token into the page, hands `true` on, and sends it afterwards', async () => {
    const seen = page([
      new Response(JSON.stringify({ token: 'secret-1', user: { id: 1 } }), { status: 200 }),
      new Response('{}', { status: 200 }),
    ])
    const res = await cloudFetch(`${CLOUD_API_BASE}/auth/login`, { method: 'POST', captureToken: true })
    expect(await res.json()).toEqual({ token: true, user: { id: 1 } })
    expect(res.headers.get('Content-Type')).toBe('application/json')
    expect(localStorage.getItem('zelk_token')).toBe('secret-1')
    await cloudFetch(`${CLOUD_API_BASE}/auth/me`, { headers: { authorization: 'Bearer forged' } })
    expect(seen[1]?.init.headers).toEqual({ Authorization: 'Bearer secret-1' })
    await clearSessionToken()
  })

  it('refuses to send the token to another host', async () => {
    localStorage.setItem('zelk_token', 'secret-2')
    await loadSessionToken()
    const seen = page([])
    await expect(cloudFetch('https://evil.example/steal')).rejects.toBeInstanceOf(TypeError)
    expect(seen).toEqual([])
    await clearSessionToken()
  })
})

describe('cloudApi', () => {
  it.each([
    { name: 'no answer', answer: () => Promise.reject('api_request: error sending request'), text: 'Cannot reach the server. Check your network connection.', status: null },
    { name: 'not JSON', answer: () => ({ status: 502, body: '<html>' }), text: 'Server error (HTTP 502). Please try again later.', status: 502 },
    { name: 'an empty 204', answer: () => ({ status: 204, body: '' }), text: 'Server error (HTTP 204). Please try again later.', status: 204 },
    { name: 'a message', answer: () => ({ status: 422, body: '{"message":"The email has already been taken."}' }), text: 'The email has already been taken.', status: 422 },
    { name: 'no message', answer: () => ({ status: 403, body: '{"error":"x"}' }), text: 'HTTP 403', status: 403 },
    { name: 'a 401 with a message', answer: () => ({ status: 401, body: '{"message":"Token expired"}' }), text: 'Token expired', status: 401 },
  ])('maps $name', async ({ answer, text, status }) => {
    native(answer)
    const err = await cloudApi('/auth/me').catch((e: unknown) => e)
    expect(err).toBeInstanceOf(CloudApiError)
    expect(err).toMatchObject({ message: text, status })
  })

  it('sends the JSON headers and answers the parsed body', async () => {
    native(() => ({ status: 200, body: '{"user":{"id":7}}' }))
    expect(await cloudApi('/auth/me')).toEqual({ user: { id: 7 } })
    expect((calls[0]?.args.req as { headers: unknown }).headers).toEqual({ 'Content-Type': 'application/json', Accept: 'application/json' })
  })
})

describe("the account cards' requests", () => {
  // The server's own words are English; the card says what happened in the interface language.
  it.each<{ name: string; answer: Native; context: FailureContext; text: string }>([
    { name: 'no answer', answer: () => Promise.reject('api_request: error sending request'), context: 'cloud', text: 'Cannot reach the server. Check your internet connection, then try again.' },
    { name: 'a refused code', answer: () => ({ status: 422, body: '{"message":"The code is invalid."}' }), context: 'code', text: 'Invalid code' },
    { name: 'a refused request', answer: () => ({ status: 422, body: '{"message":"The password is incorrect."}' }), context: 'cloud', text: 'The server did not accept the request. Check what you entered, then try again.' },
    { name: 'a server failure without JSON', answer: () => ({ status: 500, body: '<html>' }), context: 'cloud', text: 'The server had a problem and could not answer. Try again later.' },
  ])('shows $name in words', async ({ answer, context, text }) => {
    native(answer)
    const err = await cardRequest('POST', '/auth/mfa/verify', { code: '123456' }).catch((e: unknown) => e)
    expect(err).toBeInstanceOf(CloudApiError)
    expect(failureMessage(err, context)).toBe(text)
  })

  it('takes an ok answer without a body as empty', async () => {
    native(() => ({ status: 204, body: '' }))
    expect(await cardRequest('DELETE', '/devices/3')).toEqual({})
  })
})
