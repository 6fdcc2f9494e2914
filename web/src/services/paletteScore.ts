// Score of a command label against the palette's query (both folded as
// search folds them, so "ghi chu" finds "Ghi chú"):
// the query as one piece scores 100 + (100 − its position); its letters in
// order but spread out score Σ (10 − 0.1 × position); otherwise no match.
import { foldForSearch } from './fold'

export function paletteScore(label: string, query: string): number | null {
  const l = foldForSearch(label)
  const q = foldForSearch(query)
  const at = l.indexOf(q)
  if (at >= 0) return 100 + (100 - at)
  let score = 0
  let from = 0
  for (const ch of q) {
    const i = l.indexOf(ch, from)
    if (i < 0) return null
    score += 10 - 0.1 * i
    from = i + 1
  }
  return score
}
