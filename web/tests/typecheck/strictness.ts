// Checked by the type check only (never run): the compiler settings the
// interface relies on stay on.
export function indexedReads(list: string[], map: Record<string, number>): [string, number] {
  // @ts-expect-error an indexed read may find nothing (noUncheckedIndexedAccess)
  const first: string = list[0]
  // @ts-expect-error a record read may find nothing (noUncheckedIndexedAccess)
  const n: number = map.key
  return [first, n]
}
