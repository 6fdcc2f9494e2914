// The preview's limits and the texts by which it reads native failures, and
// the sanitiser its code view goes through: only span, code and pre with
// class and style survive.
import type { DOMPurify as Purifier } from 'dompurify'

export const TEXT_PREVIEW_MAX_BYTES = 2_097_152
export const PREVIEW_MAX_BYTES = 104_857_600
export const TEXT_COLOUR_MAX_CHARS = 200_000

/** A read that failed because the original is gone or no longer granted. */
export const NOT_FOUND_PREVIEW = /not found|no such file|os error 2|cannot find|không tìm thấy|path_not_granted|not granted/i
/** The same family as open and relocate report it. */
export const OPEN_NOT_FOUND = /not granted|path_not_granted|not found|os error 2/i
/** Policy directives whose block leaves a media player or object empty. */
export const MEDIA_DIRECTIVES = ['media-src', 'object-src', 'default-src', 'img-src']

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
