// Reading a web clip link ("zelk://clip?d=…", the clip as base64url of UTF-8
// JSON) without ever throwing: small and loaded with the link handler, so the
// handler answers at once whether a link is a valid clip.
import { CLIP_PREFIX } from './prefix'

export const MAX_CLIP_LINK = 8000000
export const MAX_CLIP_URL = 2000
export const MAX_CLIP_TITLE = 300
export const MAX_CLIP_MD = 2000000
export const MAX_CLIP_TAGS = 20
export const MAX_CLIP_TAG = 50
const FALLBACK_TITLE = 'Trang web'

export type ClipKind = 'article' | 'selection' | 'bookmark'

export interface Clip {
  kind: ClipKind
  url: string
  title: string
  md: string
  tags: string[]
  truncated: boolean
}

const cut = (s: string, n: number) => (s.length > n ? s.slice(0, n) : s)

function fromBase64Url(text: string): string | null {
  if (!/^[A-Za-z0-9_-]*={0,2}$/.test(text)) return null
  const b64 = text.replace(/=+$/, '').replace(/-/g, '+').replace(/_/g, '/')
  if (b64.length % 4 === 1) return null
  try {
    const bin = atob(b64 + '='.repeat((4 - (b64.length % 4)) % 4))
    return new TextDecoder('utf-8', { fatal: true }).decode(Uint8Array.from(bin, (c) => c.charCodeAt(0)))
  } catch {
    return null
  }
}

function webUrl(text: string): string {
  try {
    const u = new URL(text)
    return u.protocol === 'http:' || u.protocol === 'https:' ? text : ''
  } catch {
    return ''
  }
}

/** The clip a link carries, or null for anything that is not a version-1 clip link. */
export function parseClipLink(link: unknown): Clip | null {
  if (typeof link !== 'string' || !link.startsWith(CLIP_PREFIX) || link.length > MAX_CLIP_LINK) return null
  const rest = link.slice(CLIP_PREFIX.length)
  const q = rest.indexOf('?')
  if (!(rest === '' || rest.startsWith('?') || rest.startsWith('/')) || q < 0) return null
  const d = new URLSearchParams(rest.slice(q + 1).split('#')[0]).get('d')
  if (d === null) return null
  const json = fromBase64Url(d)
  if (json === null) return null
  let raw: unknown
  try {
    raw = JSON.parse(json)
  } catch {
    return null
  }
  if (typeof raw !== 'object' || raw === null || (raw as { v?: unknown }).v !== 1) return null
  const c = raw as Record<string, unknown>
  const kind: ClipKind = c.kind === 'selection' || c.kind === 'bookmark' ? c.kind : 'article'
  const url = webUrl(cut(typeof c.url === 'string' ? c.url : '', MAX_CLIP_URL).trim())
  const title = cut(typeof c.title === 'string' ? c.title : '', MAX_CLIP_TITLE).trim() || url || FALLBACK_TITLE
  const md = kind === 'bookmark' ? '' : cut(typeof c.md === 'string' ? c.md : '', MAX_CLIP_MD)
  const tags = [
    ...new Set(
      (Array.isArray(c.tags) ? c.tags : [])
        .filter((x): x is string => typeof x === 'string')
        .map((x) => cut(x.trim(), MAX_CLIP_TAG))
        .filter((x) => x !== '')
        .slice(0, MAX_CLIP_TAGS),
    ),
  ]
  return { kind, url, title, md, tags, truncated: c.truncated === true }
}

