// The mock's calendar feed download. A browser has no address guard and no
// way around the pages' cross-origin rules, so feeds are not fetched: the
// answers come from a table kept in local storage (filled by a developer or
// a browser test), after the same URL checks and refusals as the program.
import type { MockHandlers } from './types'
import type { FetchIcsAnswer } from '../commands'
import { MOCK_KEYS, readMockValue } from './keys'

interface StubFeed {
  status?: number
  body?: string
  etag?: string | null
  lastModified?: string | null
}

function stubs(): Record<string, StubFeed> {
  try {
    const v: unknown = JSON.parse(readMockValue(MOCK_KEYS.icsFeeds) ?? '{}')
    return v && typeof v === 'object' ? (v as Record<string, StubFeed>) : {}
  } catch {
    return {}
  }
}

/** Host names and literal addresses the program refuses (loopback, private, link-local, unspecified). */
function isInternalHost(host: string): boolean {
  const h = host.replace(/^\[|\]$/g, '').toLowerCase()
  if (h === 'localhost' || h.endsWith('.localhost') || h === '::' || h === '::1' || /^f[cd]/.test(h) || h.startsWith('fe80:')) return true
  const m = /^(\d+)\.(\d+)\.(\d+)\.(\d+)$/.exec(h)
  if (!m) return false
  const [a, b] = [Number(m[1]), Number(m[2])]
  return a === 0 || a === 10 || a === 127 || (a === 169 && b === 254) || (a === 172 && b >= 16 && b <= 31) || (a === 192 && b === 168) || (a === 100 && b >= 64 && b <= 127)
}

const optText = (v: unknown, key: string): string | null => {
  if (v === undefined || v === null) return null
  if (typeof v !== 'string') throw `invalid args \`${key}\` for command \`fetch_ics\`: expected a string`
  return v
}

export const FEED_COMMANDS = {
  fetch_ics: (a): FetchIcsAnswer => {
    const text = optText(a.url, 'url')
    if (text === null) throw 'command fetch_ics missing required key url'
    const etag = optText(a.etag, 'etag')
    optText(a.lastModified, 'lastModified')
    let url: URL
    try {
      url = new URL(text)
    } catch {
      throw 'invalid_url'
    }
    if ((url.protocol !== 'http:' && url.protocol !== 'https:') || url.hostname === '' || url.username !== '' || url.password !== '') throw 'invalid_url'
    if (isInternalHost(url.hostname)) throw 'blocked_address'
    const feed = stubs()[url.href]
    if (!feed) throw 'network:feeds are not downloaded in the browser preview'
    const status = feed.status ?? 200
    if (etag !== null && feed.etag && etag === feed.etag) return { status: 304, body: null, etag, lastModified: feed.lastModified ?? null }
    if (status < 200 || status > 299) throw `http_status:${status}`
    const body = feed.body ?? ''
    if (!/^BEGIN:VCALENDAR/i.test(body.replace(/^\uFEFF/, '').trimStart())) throw 'not_calendar'
    return { status: 200, body, etag: feed.etag ?? null, lastModified: feed.lastModified ?? null }
  },
} satisfies MockHandlers<'fetch_ics'>
