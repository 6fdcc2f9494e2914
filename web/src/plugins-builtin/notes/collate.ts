// Vietnamese collation for names and titles in lists.
const collator = new Intl.Collator('vi', { sensitivity: 'base', numeric: true })

export const foldCompare = (a: string, b: string): number => collator.compare(a, b)
