// The list's orders as the database keeps them: names folded for sorting
// (Vietnamese marks and đ taken off, A to Z lowered) in plain columns the
// code writes beside the names, with an index per order, so a page of the
// list is a short index read from a row's place. The same fold and
// comparison in code place a contact that was written meanwhile in the
// listed window.
import type { Contact, SortKey } from './fields'

const TONES = ['', '\u0300', '\u0301', '\u0309', '\u0303', '\u0323']
const VOWELS: [string, string][] = [
  ['a', 'a'], ['a\u0306', 'a'], ['a\u0302', 'a'], ['e', 'e'], ['e\u0302', 'e'], ['i', 'i'],
  ['o', 'o'], ['o\u0302', 'o'], ['o\u031b', 'o'], ['u', 'u'], ['u\u031b', 'u'], ['y', 'y'],
]

/** Every marked Vietnamese letter, both cases, with the plain lower-case letter it sorts as. */
export const SORT_FOLDS: readonly (readonly [string, string])[] = (() => {
  const out: [string, string][] = [['đ', 'd'], ['Đ', 'd']]
  for (const [vowel, plain] of VOWELS)
    for (const tone of TONES) {
      const lower = `${vowel}${tone}`.normalize('NFC')
      if (lower === plain) continue
      out.push([lower, plain], [lower.toUpperCase(), plain])
    }
  return out
})()

const FOLD_OF = new Map(SORT_FOLDS)
const FOLD_RE = new RegExp(`[A-Z${SORT_FOLDS.map(([c]) => c).join('')}]`, 'g')

/** A text as the sort columns hold it. */
export const sortFold = (s: string): string => s.replace(FOLD_RE, (c) => FOLD_OF.get(c) ?? c.toLowerCase())

/**
 * The folded columns and the columns they fold. The code writes a key with
 * its name on every write; a row written without one holds '' until it is
 * filled (fillSortKeys). Kept as stored columns, not generated ones: an
 * integrity check evaluates a generated column's expression for every row,
 * and the fold is over a hundred replace() calls.
 */
export const SORT_COLUMNS = [
  ['first_key', 'first_name'],
  ['last_key', 'last_name'],
  ['company_key', 'company'],
] as const

/** One part of an order: its SQL expression and the same value of a contact in code. */
interface KeyPart {
  sql: string
  of: (c: Contact) => string | number
}

export interface ListOrder {
  parts: readonly KeyPart[]
  /** Newest first: every part and the id run downward. */
  desc: boolean
}

/**
 * The other columns the orders read, generated: an order's parts are plain
 * columns, so a page's place is a range of its index (an expression there
 * would have SQLite scan the index from its start). Each is one cheap
 * expression, which costs an integrity check nothing measurable.
 */
export const RANK_COLUMNS = [
  "ALTER TABLE contacts ADD COLUMN company_rank INTEGER GENERATED ALWAYS AS (company = '') VIRTUAL",
  "ALTER TABLE contacts ADD COLUMN contacted_key TEXT GENERATED ALWAYS AS (COALESCE(last_contacted_at, '')) VIRTUAL",
  "ALTER TABLE contacts ADD COLUMN contacted_rank INTEGER GENERATED ALWAYS AS (COALESCE(last_contacted_at, '') = '') VIRTUAL",
]

const first: KeyPart = { sql: 'first_key', of: (c) => sortFold(c.firstName) }
const last: KeyPart = { sql: 'last_key', of: (c) => sortFold(c.lastName) }

export const LIST_ORDERS: Record<SortKey, ListOrder> = {
  first_name: { parts: [first, last], desc: false },
  last_name: { parts: [last, first], desc: false },
  // Contacts without a company (or never contacted) after the others.
  company: { parts: [{ sql: 'company_rank', of: (c) => (c.company === '' ? 1 : 0) }, { sql: 'company_key', of: (c) => sortFold(c.company) }, first, last], desc: false },
  created_at: { parts: [{ sql: 'created_at', of: (c) => c.createdAt }], desc: true },
  last_contacted: { parts: [{ sql: 'contacted_rank', of: (c) => (c.lastContactedAt === '' ? 1 : 0) }, { sql: 'contacted_key', of: (c) => c.lastContactedAt }, first, last], desc: false },
}

export const listOrder = (sort: SortKey): ListOrder => LIST_ORDERS[sort] ?? LIST_ORDERS.first_name

/** A row's place in an order: its key values then its id. */
export type Place = readonly (string | number)[]

/** The index each order reads its pages from (live contacts only). */
export function orderIndexSql(name: string, sort: SortKey): string {
  const o = listOrder(sort)
  return `CREATE INDEX IF NOT EXISTS ${name} ON contacts(${[...o.parts.map((p) => p.sql), 'id'].join(', ')}) WHERE deleted_at IS NULL`
}

export const placeOf = (c: Contact, sort: SortKey): Place => [...listOrder(sort).parts.map((p) => p.of(c)), c.id]

const cmp = (a: string | number, b: string | number) => (a < b ? -1 : a > b ? 1 : 0)

/** How two places compare in the order the pages are read in (BINARY text order, as SQLite's). */
export function comparePlaces(a: Place, b: Place, sort: SortKey): number {
  const desc = listOrder(sort).desc
  for (let i = 0; i < a.length; i++) {
    const d = cmp(a[i]!, b[i]!)
    if (d !== 0) return desc ? -d : d
  }
  return 0
}
