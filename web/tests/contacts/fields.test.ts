import { describe, it, expect } from 'vitest'
import {
  contactSearchKeys,
  matchesContactQuery,
  mergeLegacyGroupId,
  normalizeFieldLabel,
  parseContactQuery,
  parseExtraFields,
  parseGroupIds,
  phoneDigits,
  serializeExtraFields,
  sortContacts,
  splitFullName,
  isSafeAvatar,
  normalizeInstant,
  type Contact,
} from '@/plugins-builtin/contacts/fields'
import { normalizeBirthday, nextBirthday, ageOnDate, parseBirthday } from '@/services/dates/birthdays'
import { joinContentLines, parseContentLine, splitStructured, unescapeText, escapeText } from '@/services/contentLines'

export function contact(over: Partial<Contact> = {}): Contact {
  return {
    id: 'c1', groupId: null, groupIds: [], avatar: '', firstName: '', lastName: '', email: '', phone: '', company: '', jobTitle: '', notes: '',
    extraFields: [], birthday: '', lastContactedAt: '', deletedAt: null, createdAt: '2026-01-01T00:00:00.000Z', updatedAt: '2026-01-01T00:00:00.000Z', ...over,
  }
}

describe('field labels', () => {
  it.each([
    ['  Work  ', 'phone', 'work'],
    ['', 'phone', 'mobile'],
    ['', 'address', 'home'],
    ['   ', 'email', 'other'],
    ['MOBILE', 'email', 'mobile'],
    ['Nhà   riêng', 'phone', 'Nhà riêng'],
    ['x'.repeat(40), 'url', 'x'.repeat(30)],
    ['🙂'.repeat(31), 'url', '🙂'.repeat(30)],
  ] as const)('%j (%s) → %j', (label, kind, want) => expect(normalizeFieldLabel(label, kind)).toBe(want))
})

describe('extra fields', () => {
  const phone = (i: number) => ({ kind: 'phone', label: 'work', value: `0900${i}` })
  it.each([
    ['unparsable text', '{oops', []],
    ['a non-array', '{"kind":"phone"}', []],
    ['other kinds and non-objects skipped', [1, null, { kind: 'fax', value: '1' }, { kind: 'url', label: '', value: 'a.b' }], [{ kind: 'url', label: 'other', value: 'a.b' }]],
    ['a second marker of a kind dropped, its value emptied', [{ kind: 'phone', label: 'home', value: 'x', primary: true }, { kind: 'phone', label: 'work', primary: true }], [{ kind: 'phone', label: 'home', value: '', primary: true }]],
  ] as const)('read: %s', (_n, input, want) => expect(parseExtraFields(input)).toEqual(want))

  it('keeps the first 50 of 60 and cuts values to 500', () => {
    expect(parseExtraFields(Array.from({ length: 60 }, (_x, i) => phone(i)))).toHaveLength(50)
    expect(parseExtraFields([{ kind: 'email', label: 'x', value: 'a'.repeat(600) }])[0]!.value).toHaveLength(500)
  })
  it.each([
    ['nothing gives NULL', [], null],
    ['empty values dropped, values trimmed', [{ kind: 'phone', label: 'home', value: '  ' }, { kind: 'phone', label: 'home', value: ' 1 ' }], '[{"kind":"phone","label":"home","value":"1"}]'],
    ['a marker with the default label is not written', [{ kind: 'phone', label: 'mobile', value: '', primary: true }], null],
    ['a second phone marker is dropped', [{ kind: 'phone', label: 'home', value: '', primary: true }, { kind: 'phone', label: 'work', value: '', primary: true }], '[{"kind":"phone","label":"home","value":"","primary":true}]'],
  ] as const)('write: %s', (_n, list, want) => expect(serializeExtraFields(list)).toBe(want))
})

describe('group ids', () => {
  it.each([
    ['strings only, trimmed, once', '[" a ","a",3,"",null,"b"]', ['a', 'b']],
    ['unparsable', 'nope', []],
    ['too long ids dropped', ['x'.repeat(201), 'ok'], ['ok']],
    ['at most 50', Array.from({ length: 60 }, (_x, i) => `g${i}`), Array.from({ length: 50 }, (_x, i) => `g${i}`)],
  ] as const)('%s', (_n, input, want) => expect(parseGroupIds(input)).toEqual(want))

  it.each([
    ['same primary keeps the local list', ['A', 'C'], 'A', ['A', 'C']],
    ['another primary goes first, the old primary leaves', ['A', 'C'], 'B', ['B', 'C']],
    ['another primary already in the list moves to the front', ['A', 'B', 'C'], 'B', ['B', 'C']],
    ['no remote group keeps several local groups', ['A', 'C'], null, ['A', 'C']],
    ['no remote group empties a single group', ['A'], null, []],
    ['no local groups take the remote one', [], 'B', ['B']],
  ] as const)('mergeLegacyGroupId: %s', (_n, local, remote, want) => expect(mergeLegacyGroupId(local, remote)).toEqual(want))
})

describe('birthdays and instants', () => {
  it.each([
    ['19900501', '1990-05-01'],
    ['--0315', '--03-15'],
    ['--03-15', '--03-15'],
    ['2023-02-29', null],
    ['2024-02-29', '2024-02-29'],
    ['--02-29', '--02-29'],
    ['0999-01-01', null],
    ['1990-13-01', null],
    ['15/03/1990', null],
  ])('%s → %s', (text, want) => expect(normalizeBirthday(text)).toBe(want))
  it('gives the next birthday, the 28th of February in a common year, and the age', () => {
    expect(nextBirthday(parseBirthday('2000-02-29')!, '2026-03-01')).toEqual({ dateKey: '2027-02-28', daysUntil: 364, age: 27 })
    expect(nextBirthday(parseBirthday('--03-15')!, '2026-03-15')).toEqual({ dateKey: '2026-03-15', daysUntil: 0, age: null })
    expect(ageOnDate(parseBirthday('1990-05-01')!, '2026-04-30')).toBe(35)
  })
  it.each([
    ['', null],
    ['2026-01-02 03:04', '2026-01-02T03:04:00.000Z'],
    ['garbage', null],
    ['2026-01-02T03:04:05Z', '2026-01-02T03:04:05.000Z'],
  ])('instant %j → %j', (text, want) => expect(normalizeInstant(text)).toBe(want))
  it('reads a date alone as that local day at noon', () => expect(new Date(normalizeInstant('2026-01-02')!).getHours()).toBe(12))
})

describe('names, phones and search', () => {
  it.each([
    ['+84 912 345 678', '0912345678'],
    ['0084 912 345 678', '0912345678'],
    ['84 912', '84912'],
    ['(028) 38.123-456', '02838123456'],
  ])('phoneDigits %s → %s', (text, want) => expect(phoneDigits(text)).toBe(want))
  it.each([
    ['Nguyễn Văn An', { lastName: 'Nguyễn Văn', firstName: 'An' }],
    ['Nguyễn Thị Hồng', { lastName: 'Nguyễn Thị', firstName: 'Hồng' }],
    ['Tôn Nữ  Thị Minh   Khai', { lastName: 'Tôn Nữ Thị Minh', firstName: 'Khai' }],
    ['  Frank   Dawson ', { lastName: 'Frank', firstName: 'Dawson' }],
    ['Hồng', { lastName: '', firstName: 'Hồng' }],
    ['', { lastName: '', firstName: '' }],
  ])('splitFullName %j', (text, want) => expect(splitFullName(text)).toEqual(want))

  const people = [
    contact({ id: 'an', lastName: 'Trần', firstName: 'Ân', phone: '+84 912 345 678' }),
    contact({ id: 'dan', lastName: 'Lê', firstName: 'Đan', company: 'Acme' }),
    contact({ id: 'bo', lastName: 'Phạm', firstName: 'Bình', jobTitle: 'Kỹ sư', extraFields: [{ kind: 'phone', label: 'work', value: '028 3812 3456' }] }),
  ]
  it.each([
    ['an', { searchInCompany: true, searchInJobTitle: true }, ['an', 'dan']],
    ['0912 345', { searchInCompany: true, searchInJobTitle: true }, ['an']],
    ['3812', { searchInCompany: true, searchInJobTitle: true }, ['bo']],
    ['38', { searchInCompany: true, searchInJobTitle: true }, []],
    ['acme', { searchInCompany: false, searchInJobTitle: true }, []],
    ['ky su', { searchInCompany: true, searchInJobTitle: true }, ['bo']],
    ['', { searchInCompany: true, searchInJobTitle: true }, ['an', 'dan', 'bo']],
  ])('query %j', (q, opts, want) => {
    const query = parseContactQuery(q)
    expect(people.filter((c) => matchesContactQuery(contactSearchKeys(c, opts), query)).map((c) => c.id)).toEqual(want)
  })
  it('sorts by the Vietnamese collator and puts the never-contacted last', () => {
    expect(sortContacts(people).map((c) => c.firstName)).toEqual(['Ân', 'Bình', 'Đan'])
    const stale = [contact({ id: 'n', firstName: 'A' }), contact({ id: 'o', firstName: 'B', lastContactedAt: '2020-01-01T00:00:00.000Z' }), contact({ id: 'p', firstName: 'C', lastContactedAt: '2019-01-01T00:00:00.000Z' })]
    expect(sortContacts(stale, 'last_contacted').map((c) => c.id)).toEqual(['p', 'o', 'n'])
  })
  it.each([
    ['data:image/png;base64,iVBORw0KGgo=', true],
    ['data:image/svg+xml;base64,PHN2Zz4=', false],
    ['data:image/png;base64,abc===', false],
    ['javascript:alert(1)', false],
    [`data:image/png;base64,${'A'.repeat(204_800)}`, false],
  ])('isSafeAvatar %#', (v, want) => expect(isSafeAvatar(v)).toBe(want))
})

describe('content lines', () => {
  it('parses names, groups, quoted parameters and bare types', () => {
    expect(parseContentLine('item1.TEL;type="a:b";CELL:tel:+1')).toEqual({ name: 'TEL', params: { TYPE: 'a:b,CELL' }, value: 'tel:+1' })
    expect(parseContentLine(':x')).toBeNull()
  })
  it('escapes and splits structured values', () => {
    expect(escapeText('a,b;c\\d\r\ne')).toBe('a\\,b\\;c\\\\d\\ne')
    expect(unescapeText('a\\,b\\nc\\x')).toBe('a,b\nc\\x')
    expect(splitStructured('Doe\\;Jr;John;;')).toEqual(['Doe;Jr', 'John', '', ''])
  })
  it('folds at 75 bytes, then 74, never inside a character', () => {
    const out = joinContentLines(['NOTE:' + 'ắ'.repeat(60)])
    const pieces = out.slice(0, -2).split('\r\n ')
    const enc = new TextEncoder()
    expect(enc.encode(pieces[0]).length).toBeLessThanOrEqual(75)
    for (const p of pieces.slice(1)) expect(enc.encode(p).length).toBeLessThanOrEqual(74)
    expect(pieces.join('')).toBe('NOTE:' + 'ắ'.repeat(60))
  })
})
