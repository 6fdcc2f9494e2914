// Reading a large folded vCard against unfolding the same text with the
// calendar's content-line unfolder (the baseline: one pass, no parsing):
// a card whose PHOTO is folded at 75 columns, as encoders write it, and the
// same size folded after every character. Both readers are linear, so the
// time per MB stays the same as the file grows; the printed means divided
// by the sizes in the names give it. Run: cd web && npx vitest bench --run bench/
import { bench, describe } from 'vitest'
import { unfoldContentLines } from '@/services/contentLines'
import { parseVcards } from '@/plugins-builtin/contacts/vcard'

/** A card with a PHOTO of `photoChars` base64 characters, folded every `width` characters. */
function foldedCard(photoChars: number, width: number): string {
  const b64 = '/9j/' + 'QUJDRA'.repeat(Math.ceil(photoChars / 6)).slice(0, photoChars - 4)
  const line = `PHOTO;ENCODING=b;TYPE=JPEG:${b64}`
  const folded: string[] = [line.slice(0, width)]
  for (let i = width; i < line.length; i += width) folded.push(` ${line.slice(i, i + width)}`)
  return ['BEGIN:VCARD', 'VERSION:3.0', 'FN:Nguyễn Thị Ánh', 'N:Nguyễn;Thị Ánh;;;', 'TEL;TYPE=CELL:0903123456', ...folded, 'END:VCARD', ''].join('\r\n')
}

const mb = (s: string) => (new TextEncoder().encode(s).length / 1e6).toFixed(2)

for (const [what, text] of [
  ['PHOTO folded at 75 columns', foldedCard(2_400_000, 75)],
  ['PHOTO folded after every character', foldedCard(640_000, 1)],
] as const) {
  describe(`${what} (${mb(text)} MB)`, () => {
    bench('content-line unfolder (baseline)', () => {
      unfoldContentLines(text)
    })
    bench('vCard reader', () => {
      if (parseVcards(text).length !== 1) throw new Error('the card was not read')
    })
  })
}
