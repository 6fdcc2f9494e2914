// Text functions of notes: the one HTML sanitiser every path that writes a
// note's HTML goes through, the style filter it applies, list excerpts, tag
// names, word counts and reading time.
import type { DOMPurify as Purifier } from 'dompurify'

export const MAX_TAGS_PER_NOTE = 20
export const MAX_TAG_LENGTH = 50
export const NOTE_EXCERPT_CHARS = 120
export const LIST_HEAD_CHARS = 3000

const ALLOWED_TAGS = [
  'p', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'strong', 'em', 'u', 's', 'code', 'pre', 'mark', 'ul', 'ol', 'li', 'blockquote', 'hr', 'br',
  'a', 'img', 'figure', 'figcaption', 'table', 'thead', 'tbody', 'tr', 'td', 'th', 'input', 'label', 'div', 'span',
]
const ALLOWED_ATTR = [
  'href', 'src', 'alt', 'title', 'data-type', 'data-checked', 'type', 'class', 'target', 'rel', 'style', 'colspan', 'rowspan', 'colwidth',
  'start', 'data-id', 'data-label', 'data-align',
]

/** & < > " ' as entities: text that must show as text, never as markup. */
export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]!)
}

const STYLE_RULES: Record<string, RegExp> = {
  'text-align': /^(left|right|center|justify|start|end)$/,
  width: /^\d+(\.\d+)?(px|%|em|rem)?$/i,
  'min-width': /^\d+(\.\d+)?(px|%|em|rem)?$/i,
}

/** Keeps only text alignment and plain widths of an inline style. */
export function filterStyle(style: string): string {
  const kept: string[] = []
  for (const part of String(style ?? '').split(';')) {
    const at = part.indexOf(':')
    if (at < 0) continue
    const prop = part.slice(0, at).trim().toLowerCase()
    const value = part.slice(at + 1).trim()
    const rule = STYLE_RULES[prop]
    if (rule && rule.test(value)) kept.push(`${prop}: ${value}`)
  }
  return kept.join('; ')
}

/** The policy's settings, given to each instance once (parsing them on every call cost more than a small note's walk). */
const POLICY = { ALLOWED_TAGS, ALLOWED_ATTR, ALLOW_DATA_ATTR: false }

/** Two instances of the sanitiser under the policy: one answers HTML text, the other the body of the document it parsed. */
interface Purifiers {
  text: Purifier
  body: Purifier
}

let purifiers: Purifiers | null = null
let loading: Promise<Purifiers | null> | null = null

async function loadPurifier(): Promise<Purifiers | null> {
  if (purifiers) return purifiers
  loading ??= import('dompurify')
    .then((m) => {
      // Instances of our own, so the style hook never touches other users of the library.
      const make = (returnDom: boolean): Purifier | null => {
        const p = m.default(window)
        if (!p.isSupported) return null
        p.addHook('uponSanitizeAttribute', (_node, data) => {
          if (data.attrName !== 'style') return
          const kept = filterStyle(data.attrValue)
          if (kept === '') data.keepAttr = false
          else data.attrValue = kept
        })
        p.setConfig(returnDom ? { ...POLICY, RETURN_DOM: true } : POLICY)
        return p
      }
      const text = make(false)
      const body = make(true)
      if (!text || !body) return null
      purifiers = { text, body }
      return purifiers
    })
    .catch((err: unknown) => {
      console.warn('[Notes] Could not load the HTML sanitiser:', err)
      return null
    })
    .finally(() => {
      loading = null
    })
  return loading
}

/** Loads the sanitiser ahead of its first use, so that synchronous callers (paste) find it. */
export async function preloadSanitizer(): Promise<void> {
  await loadPurifier()
}

/** The note HTML policy, synchronously: escaped text while the sanitiser is not loaded yet. */
export function sanitizeHtmlNow(html: string): string {
  const input = String(html ?? '')
  return purifiers ? purifiers.text.sanitize(input) : escapeHtml(input)
}

/**
 * The note HTML policy: the tags and attributes the editor produces, no other
 * data-* attribute, styles filtered, script-carrying URLs removed. When the
 * sanitiser cannot be loaded the whole input is escaped, so it shows as text.
 */
export async function sanitizeHtml(html: string): Promise<string> {
  const input = String(html ?? '')
  const p = await loadPurifier()
  return p ? p.text.sanitize(input) : escapeHtml(input)
}

/** The note HTML policy answering the body of a document (below). */
export type BodySanitizer = (html: string) => HTMLElement

/**
 * The note HTML policy with its answer as the body of a document, for a
 * caller that goes on working on the elements (it saves parsing the HTML
 * again), as a synchronous function once the sanitiser is loaded, for a
 * caller with many pieces to pass; when the sanitiser cannot be loaded it
 * answers a body holding the input as text.
 */
export async function bodySanitizer(): Promise<BodySanitizer> {
  const p = await loadPurifier()
  // Its instance was configured to answer the body (RETURN_DOM), which its typing cannot see.
  if (p) return (html) => p.body.sanitize(String(html ?? '')) as unknown as HTMLElement
  return (html) => {
    const body = document.implementation.createHTMLDocument('').body
    body.textContent = String(html ?? '')
    return body
  }
}

/** The body sanitiser (above) for one piece of HTML. */
export async function sanitizeHtmlToBody(html: string): Promise<HTMLElement> {
  return (await bodySanitizer())(html)
}

const DATA_URI = /data:[a-z]+\/[a-z0-9.+-]+;base64,[a-z0-9+/=]*/gi

/** At most 120 characters of the note's text for lists; `partial` first cuts an unfinished tag at the end. */
export function noteExcerpt(html: string, partial = false): string {
  let s = String(html ?? '')
  if (partial) {
    const lt = s.lastIndexOf('<')
    if (lt >= 0 && s.indexOf('>', lt) < 0) s = s.slice(0, lt)
  }
  s = s.replace(/<[^>]*>/g, ' ').replace(DATA_URI, '').replace(/\s+/g, ' ').trim()
  return Array.from(s).slice(0, NOTE_EXCERPT_CHARS).join('')
}

/** A tag's stored form: no leading "#" or blanks, single spaces, lower case, at most 50 code points; '' = no tag. */
export function normalizeTagName(name: string): string {
  const s = String(name ?? '')
    .replace(/^[\s#]+/, '')
    .replace(/\s+/g, ' ')
    .trim()
    .toLowerCase()
  return Array.from(s).slice(0, MAX_TAG_LENGTH).join('').trim()
}

const SPACE_ENTITY = /&(nbsp|ensp|emsp|thinsp|#0*160|#x0*a0);/gi

/** Words of a note's HTML: pieces between whitespace that hold a letter or a digit. */
export function countWords(html: string): number {
  const text = String(html ?? '')
    .replace(/<[^>]*>/g, ' ')
    .replace(SPACE_ENTITY, ' ')
    .replace(/&[#a-z0-9]+;/gi, '')
  let n = 0
  for (const piece of text.split(/\s+/)) if (/[\p{L}\p{N}]/u.test(piece)) n++
  return n
}

/** Minutes to read at 200 words a minute, at least 1 for any text. */
export function readingMinutes(words: number): number {
  return words <= 0 ? 0 : Math.max(1, Math.ceil(words / 200))
}
