// The PDF preview's small rules: the width a page is drawn at, the texts of
// the native side's PDF failures, and the words' boxes checked before they
// are laid over the picture.
import type { MessageKey } from '@/i18n'

const MIN_WIDTH = 320
const MAX_WIDTH = 2048
const STEP = 64

/** Pixels to draw a page at: the frame's width on this screen, in steps of 64 (so a small resize keeps the picture), 320–2048. */
export function pdfRenderWidth(frameWidth: number, pixelRatio: number): number {
  const want = frameWidth > 0 ? frameWidth * Math.max(1, pixelRatio) : 800
  return Math.min(MAX_WIDTH, Math.max(MIN_WIDTH, Math.ceil(want / STEP) * STEP))
}

const ERRORS: readonly [RegExp, MessageKey][] = [
  [/pdf_unreadable/, 'files.pdfUnreadable'],
  [/pdf_locked/, 'files.pdfLocked'],
  [/pdf_page_out_of_range/, 'files.pdfNoSuchPage'],
  [/pdf_failed/, 'files.pdfFailed'],
]

/** The message key of a native PDF failure, or null for any other text. */
export function pdfErrorKey(text: string): MessageKey | null {
  return ERRORS.find(([re]) => re.test(text))?.[1] ?? null
}

export interface WordBox {
  left: number
  top: number
  width: number
  height: number
  text: string
}

const fraction = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : null)

/** The answer's words as boxes (fractions of the page); malformed entries are left out. */
export function wordBoxes(words: unknown): WordBox[] {
  if (!Array.isArray(words)) return []
  const out: WordBox[] = []
  for (const w of words) {
    if (!Array.isArray(w) || w.length !== 5 || typeof w[4] !== 'string' || w[4] === '') continue
    const [left, top, width, height] = [fraction(w[0]), fraction(w[1]), fraction(w[2]), fraction(w[3])]
    if (left === null || top === null || width === null || height === null || height === 0) continue
    out.push({ left, top, width, height, text: w[4] })
  }
  return out
}
