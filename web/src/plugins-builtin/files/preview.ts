// The preview's limits and the texts by which it reads native failures, the
// short kind name of its header, and the sanitiser its code view goes
// through: only span, code and pre with class and style survive.
import type { DOMPurify as Purifier } from 'dompurify'
import type { MessageKey } from '@/i18n'

export const TEXT_PREVIEW_MAX_BYTES = 2_097_152
export const PREVIEW_MAX_BYTES = 104_857_600
export const TEXT_COLOUR_MAX_CHARS = 200_000

/** A read that failed because the original is gone or no longer granted. */
export const NOT_FOUND_PREVIEW = /not found|no such file|os error 2|cannot find|không tìm thấy|path_not_granted|not granted/i
/** The same family as open and relocate report it. */
export const OPEN_NOT_FOUND = /not granted|path_not_granted|not found|os error 2/i
/** Policy directives whose block leaves a media player or object empty. */
export const MEDIA_DIRECTIVES = ['media-src', 'object-src', 'default-src', 'img-src']

/** The message key of a failed archive listing, or null for a text shown as it is. */
export function archiveErrorKey(text: string): MessageKey | null {
  if (text.includes('archive_tool_missing')) return 'files.archiveToolMissing'
  if (text.includes('archive_failed')) return 'files.archiveUnreadable'
  return null
}

/**
 * A short name of a file's kind for the preview's header: the extension in
 * capitals ("DOCX", "PDF"), else a short MIME subtype of a file that is not
 * text ("JPEG"), else null (the caller shows its own word for a file).
 */
export function shortKindName(name: string, mimeType: string): string | null {
  const dot = name.lastIndexOf('.')
  const ext = dot > 0 ? name.slice(dot + 1) : ''
  if (/^[\p{L}\p{N}]{1,6}$/u.test(ext)) return ext.toUpperCase()
  const [type, sub = ''] = mimeType.toLowerCase().split('/')
  const short = sub.replace(/^x-/, '')
  return type !== 'text' && /^[a-z0-9]{2,5}$/.test(short) ? short.toUpperCase() : null
}

function base64Of(bytes: Uint8Array): string {
  let bin = ''
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000))
  return btoa(bin)
}

/**
 * The text of a text file's first bytes. Plain UTF-8 (no byte-order mark, no
 * zero byte) is decoded here; anything else (UTF-16, Windows-1258, TCVN3, a
 * UTF-8 character cut at the end of the read) by the native reader, so the
 * preview shows what the content search read. Bytes it takes for binary, or
 * a failed call, fall back to UTF-8 with replacement characters.
 */
export async function decodePreviewText(buffer: ArrayBuffer, nativeDecode: (base64: string) => Promise<{ text: string | null } | undefined>): Promise<string> {
  const bytes = new Uint8Array(buffer)
  const marked = (bytes[0] === 0xff && bytes[1] === 0xfe) || (bytes[0] === 0xfe && bytes[1] === 0xff)
  if (!marked && !bytes.subarray(0, 8192).includes(0)) {
    try {
      return new TextDecoder('utf-8', { fatal: true }).decode(bytes)
    } catch {
      // not UTF-8: the native reader decides
    }
  }
  try {
    const text = (await nativeDecode(base64Of(bytes)))?.text
    if (typeof text === 'string') return text
  } catch (err) {
    console.warn('[Files] text decoding failed:', err)
  }
  return new TextDecoder('utf-8').decode(bytes)
}

/**
 * An archive's members as the preview lists them: a tar made of "." lists
 * every name under "./" and the folder "./" itself; the names are shown
 * without that prefix and the folder itself is left out.
 */
export function shownMembers<T extends { name: string }>(members: readonly T[]): T[] {
  return members.flatMap((m) => {
    const name = m.name.replace(/^(?:\.\/+)+/, '')
    return name === '' || name === '.' ? [] : [name === m.name ? m : { ...m, name }]
  })
}

/** The size in a "file_too_large:{bytes}" failure, else null. */
export function tooLargeSize(text: string): number | null {
  const m = /file_too_large:(\d+)/.exec(text)
  return m ? Number(m[1]) : null
}

let purifier: Promise<Purifier | null> | null = null
const loadPurifier = () =>
  (purifier ??= import('dompurify')
    .then((m) => {
      const p = m.default(window)
      return p.isSupported ? p : null
    })
    .catch((err: unknown) => {
      console.warn('[Files] Could not load the HTML sanitiser:', err)
      purifier = null
      return null
    }))

/** The highlighted code with everything but span, code and pre (and class, style) removed; plain text when no sanitiser is at hand. */
export async function sanitizeCode(html: string): Promise<string> {
  const p = await loadPurifier()
  if (!p) return html.replace(/<[^>]*>/g, '')
  return p.sanitize(html, { ALLOWED_TAGS: ['span', 'code', 'pre'], ALLOWED_ATTR: ['class', 'style'] })
}

/** The height of one line of the text preview, in pixels (its CSS sets the same). */
export const TEXT_LINE_PX = 18

const TAG_OR_BREAK = /<(\/?)(span|code|pre)\b[^>]*>|\n/g

/**
 * The highlighted (and sanitised) HTML cut into one piece per line, each
 * whole on its own: an element open at a line break is closed at the end of
 * the line and opened again at the start of the next, so that any run of
 * lines can be drawn alone.
 */
export function htmlLines(html: string): string[] {
  const lines: string[] = []
  const open: string[] = []
  let line = ''
  let from = 0
  for (const m of html.matchAll(TAG_OR_BREAK)) {
    line += html.slice(from, m.index)
    from = m.index + m[0].length
    if (m[0] === '\n') {
      for (let k = open.length - 1; k >= 0; k--) line += `</${/^<(\w+)/.exec(open[k]!)![1]}>`
      lines.push(line)
      line = open.join('')
    } else if (m[1] === '/') {
      open.pop()
      line += m[0]
    } else {
      open.push(m[0])
      line += m[0]
    }
  }
  lines.push(line + html.slice(from))
  return lines
}
