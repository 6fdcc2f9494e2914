// The journal's page and image rules: the limits, image cleaning and fitting,
// word counts, previews, the merge of two texts of one day and the search
// pattern. Pure functions, shared by the service, the store and the views.
import type { MessageKey } from '@/i18n'
import { foldForSearch } from '@/services/fold'

export const JOURNAL_PLUGIN_ID = 'com.zelk.journal'
export const JOURNAL_ENTITY = 'journal_entries'

export const JOURNAL_MOODS = ['great', 'good', 'okay', 'bad', 'awful'] as const
export type JournalMood = (typeof JOURNAL_MOODS)[number]
export const MOOD_EMOJI: Record<JournalMood, string> = { great: '😄', good: '🙂', okay: '😐', bad: '😕', awful: '😞' }
export const MOOD_LABEL_KEY: Record<JournalMood, MessageKey> = {
  great: 'journal.moodGreat',
  good: 'journal.moodGood',
  okay: 'journal.moodOkay',
  bad: 'journal.moodBad',
  awful: 'journal.moodAwful',
}
export const isMood = (v: unknown): v is JournalMood => (JOURNAL_MOODS as readonly unknown[]).includes(v)
export const moodOrNull = (v: unknown): JournalMood | null => (isMood(v) ? v : null)

export const JOURNAL_IMAGE_TYPES = ['image/png', 'image/jpeg', 'image/webp', 'image/gif', 'image/bmp', 'image/avif'] as const
export const JOURNAL_IMAGE_ACCEPT = JOURNAL_IMAGE_TYPES.join(',')
export const MAX_IMAGES_PER_ENTRY = 12
export const MAX_IMAGE_SRC_CHARS = 6_291_456
export const MAX_ENTRY_IMAGES_CHARS = 9_437_184
export const MAX_IMAGE_INPUT_BYTES = 26_214_400

export interface JournalImage {
  id: string
  src: string
  addedAt: string
}

export interface JournalEntry {
  id: string
  date: string
  content: string
  mood: JournalMood | null
  images: JournalImage[]
  wordCount: number
  deletedAt: string | null
  createdAt: string
  updatedAt: string
  preview?: string
}

const SAFE_SRC = /^data:image\/(png|jpeg|webp|gif|bmp|avif);base64,[A-Za-z0-9+/]*={0,2}$/

export function isSafeImageSrc(src: unknown): src is string {
  return typeof src === 'string' && src.length <= MAX_IMAGE_SRC_CHARS && SAFE_SRC.test(src)
}

/** The images of a JSON text or array: objects with a new, non-empty text id and a safe source. */
export function parseImages(value: unknown): JournalImage[] {
  let list: unknown = value
  if (typeof value === 'string') {
    if (value.trim() === '') return []
    try {
      list = JSON.parse(value)
    } catch {
      return []
    }
  }
  if (!Array.isArray(list)) return []
  const seen = new Set<string>()
  const out: JournalImage[] = []
  for (const item of list) {
    if (item === null || typeof item !== 'object') continue
    const { id, src, addedAt } = item as Record<string, unknown>
    if (typeof id !== 'string' || id === '' || seen.has(id) || !isSafeImageSrc(src)) continue
    seen.add(id)
    out.push({ id, src, addedAt: typeof addedAt === 'string' ? addedAt : '' })
  }
  return out
}

export const serializeImages = (images: readonly JournalImage[]): string => JSON.stringify(images.map(({ id, src, addedAt }) => ({ id, src, addedAt })))
export const imagesChars = (images: readonly JournalImage[]): number => images.reduce((n, i) => n + i.src.length, 0)

/** The images kept in order within the count and character limits; a later, smaller image can still fit. */
export function fitImages(images: readonly JournalImage[]): JournalImage[] {
  const kept: JournalImage[] = []
  let chars = 0
  for (const img of images) {
    if (kept.length >= MAX_IMAGES_PER_ENTRY || chars + img.src.length > MAX_ENTRY_IMAGES_CHARS) continue
    kept.push(img)
    chars += img.src.length
  }
  return kept
}

/** The first list, then the second's images with new ids, fitted; what did not fit is `dropped`, in order. */
export function mergeImagesWithOverflow(first: readonly JournalImage[], second: readonly JournalImage[]): { kept: JournalImage[]; dropped: JournalImage[] } {
  const ids = new Set(first.map((i) => i.id))
  const all = [...first, ...second.filter((i) => !ids.has(i.id))]
  const kept = fitImages(all)
  const keptIds = new Set(kept.map((i) => i.id))
  return { kept, dropped: all.filter((i) => !keptIds.has(i.id)) }
}

export const mergeImages = (first: readonly JournalImage[], second: readonly JournalImage[]): JournalImage[] => mergeImagesWithOverflow(first, second).kept
export const remainingSlots = (count: number): number => Math.max(0, MAX_IMAGES_PER_ENTRY - count)

/** Why a picked file cannot be added: "type", "size", or null when it can. */
export function checkImageFile(file: { type: string; size: number }): 'type' | 'size' | null {
  if (!(JOURNAL_IMAGE_TYPES as readonly string[]).includes(file.type.toLowerCase())) return 'type'
  if (file.size > MAX_IMAGE_INPUT_BYTES) return 'size'
  return null
}

/** The page's images as Markdown, one per paragraph (the Markdown export). */
export const imagesMarkdown = (json: unknown): string =>
  parseImages(json)
    .map((img, i) => `![${i + 1}](${img.src})`)
    .join('\n\n')

const stripTags = (text: string): string => text.replace(/<[^>]*>/g, ' ')

export function journalWordCount(text: string): number {
  const clean = stripTags(text).replace(/\s+/g, ' ').trim()
  return clean === '' ? 0 : clean.split(' ').filter((p) => p !== '').length
}

export const journalPreview = (text: string): string => stripTags(text.replace(/&nbsp;/g, ' ')).slice(0, 200)

export const MERGE_SEPARATOR = '— — — (gộp từ thiết bị khác) — — —'

/** Two texts of one day joined: one that holds the other wins, else both with the separator line. */
export function mergeJournalText(a: string, b: string): string {
  const x = a.trim()
  const y = b.trim()
  if (y === '' || x.includes(y)) return a
  if (x === '' || y.includes(x)) return b
  return `${x}\n\n${MERGE_SEPARATOR}\n\n${y}`
}

/** The folded, single-spaced query searches compare against. */
export const journalQuery = (query: string): string => foldForSearch(query.trim().replace(/\s+/g, ' '))

/** The LIKE pattern of a folded query: blanks match any run, vowels and "d" any one character (accents), LIKE's own characters escaped. */
export function journalLikePattern(q: string): string {
  let out = ''
  for (const ch of q) {
    if (/\s/.test(ch)) out += '%'
    else if ('aeiouyd'.includes(ch)) out += '_'
    else if (ch === '\\' || ch === '%' || ch === '_') out += `\\${ch}`
    else out += ch
  }
  return `%${out}%`
}

/** Whether a page's text holds the folded query, tags and "&nbsp;" read as blanks and blank runs as one. */
export const contentMatches = (content: string, q: string): boolean => journalQuery(stripTags(content.replace(/&nbsp;/g, ' '))).includes(q)
