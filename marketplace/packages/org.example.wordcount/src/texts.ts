// The page's and the command's texts in both interface languages; the
// plugin picks one through its context's i18n.
import type { TextCounts } from './count'

export type Texts = { vi: string; en: string }
export const T = {
  title: { vi: 'Đếm từ', en: 'Word count' },
  placeholder: { vi: 'Dán hoặc gõ một đoạn văn bản…', en: 'Paste or type a text…' },
  words: { vi: 'Từ', en: 'Words' },
  characters: { vi: 'Ký tự', en: 'Characters' },
  noSpaces: { vi: 'Ký tự (không tính khoảng trắng)', en: 'Characters (no spaces)' },
  reading: { vi: 'Thời gian đọc', en: 'Reading time' },
  clear: { vi: 'Xoá văn bản', en: 'Clear the text' },
  command: { vi: 'Đếm từ của văn bản đã lưu', en: 'Count the words of the saved text' },
  empty: { vi: 'Chưa có văn bản nào — mở trang Đếm từ để dán một đoạn.', en: 'No text yet — open the Word count page to paste one.' },
  saveFailed: { vi: 'Không lưu được văn bản', en: "Couldn't save the text" },
} satisfies Record<string, Texts>

export type Pick = (t: Texts) => string

/** "1 từ", "12 từ"; "1 word", "12 words". */
export function wordsText(n: number, pick: Pick): string {
  return pick({ vi: `${n} từ`, en: n === 1 ? '1 word' : `${n} words` })
}

export function minutesText(n: number, pick: Pick): string {
  return pick({ vi: `${n} phút`, en: n === 1 ? '1 minute' : `${n} minutes` })
}

/** The answer of the command: "12 từ · 60 ký tự · 1 phút đọc". */
export function summary(c: TextCounts, pick: Pick): string {
  const chars = pick({ vi: `${c.characters} ký tự`, en: c.characters === 1 ? '1 character' : `${c.characters} characters` })
  const reading = pick({ vi: `${minutesText(c.readingMinutes, pick)} đọc`, en: `${minutesText(c.readingMinutes, pick)} to read` })
  return `${wordsText(c.words, pick)} · ${chars} · ${reading}`
}
