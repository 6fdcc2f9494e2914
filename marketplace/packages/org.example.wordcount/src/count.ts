// Counting a text: words, characters with and without white space, and the
// reading time. A word is a run of letters, marks and digits, joined by an
// apostrophe or a hyphen inside it ("don't", "e-mail"); punctuation and
// symbols standing alone ("—", "…", "=") are not words. Vietnamese text counts
// the same whether its accents are precomposed or combining marks.

export interface TextCounts {
  words: number
  characters: number
  charactersNoSpaces: number
  /** Whole minutes at 200 words a minute, at least 1 for any word. */
  readingMinutes: number
}

export const WORDS_PER_MINUTE = 200

const WORD = /[\p{L}\p{M}\p{N}]+(?:['’‑-][\p{L}\p{M}\p{N}]+)*/gu

/** The characters a reader sees: a letter with its combining marks is one. */
function graphemes(text: string): string[] {
  return [...text.normalize('NFC')]
}

export function countText(text: string): TextCounts {
  const s = String(text ?? '')
  const words = s.match(WORD)?.length ?? 0
  const chars = graphemes(s)
  const nonSpace = chars.filter((c) => !/\s/u.test(c)).length
  return {
    words,
    characters: chars.length,
    charactersNoSpaces: nonSpace,
    readingMinutes: words === 0 ? 0 : Math.max(1, Math.round(words / WORDS_PER_MINUTE)),
  }
}
