import { describe, it, expect } from 'vitest'
import { buildMerge, cleanDismissedPairs, defaultMergeChoices, findDuplicateGroups, mergeFieldOptions, mergeNotes, pickPrimaryContact } from '@/plugins-builtin/contacts/duplicates'
import { findDuplicateGroupsInBackground } from '@/plugins-builtin/contacts/duplicatesBackground'
import { contact } from './fields.test'

const c = contact

describe('finding duplicates', () => {
  it.each([
    ['a phone written two ways', [c({ id: 'a', phone: '0912 345 678' }), c({ id: 'b', phone: '+84 912 345 678' })], [{ ids: ['a', 'b'], confidence: 'high', reasons: ['phone'] }]],
    ['the same name words in another order', [c({ id: 'a', lastName: 'Nguyễn Văn', firstName: 'An' }), c({ id: 'b', lastName: 'An Nguyễn', firstName: 'Văn' })], [{ ids: ['a', 'b'], confidence: 'medium', reasons: ['name'] }]],
    ['names with conflicting birth years', [c({ id: 'a', firstName: 'An', birthday: '1990-05-01' }), c({ id: 'b', firstName: 'An', birthday: '1991-05-01' })], []],
    ['names with a year-less matching birthday', [c({ id: 'a', firstName: 'An', birthday: '1990-05-01' }), c({ id: 'b', firstName: 'An', birthday: '--05-01' })], [{ ids: ['a', 'b'], reasons: ['name'] }]],
    ['same name, different phones and e-mails', [c({ id: 'a', firstName: 'An', phone: '0911111111', email: 'a@x.vn' }), c({ id: 'b', firstName: 'An', phone: '0922222222', email: 'b@x.vn' })], []],
    ['short numbers never link', [c({ id: 'a', phone: '113', firstName: 'X' }), c({ id: 'b', phone: '113', firstName: 'Y' })], []],
    ['e-mails compared without spaces and case', [c({ id: 'a', email: 'An@X.vn ' }), c({ id: 'b', extraFields: [{ kind: 'email', label: 'work', value: 'an@x.vn' }] })], [{ ids: ['a', 'b'], confidence: 'high', reasons: ['email'] }]],
    ['links are transitive', [c({ id: 'a', phone: '0911111111', firstName: 'P' }), c({ id: 'b', phone: '0911111111', firstName: 'Q', lastName: 'R' }), c({ id: 'c', firstName: 'R', lastName: 'Q' })], [{ ids: ['a', 'b', 'c'], reasons: ['phone', 'name'] }]],
    ['trashed contacts are left out', [c({ id: 'a', phone: '0911111111' }), c({ id: 'b', phone: '0911111111', deletedAt: '2026-01-01' })], []],
  ])('%s', (_n, list, want) => expect(findDuplicateGroups(list)).toMatchObject(want))

  it('never links a dismissed pair again; a fourth contact still joins two of them', () => {
    const trio = ['a', 'b', 'c'].map((id) => c({ id, phone: '0911111111' }))
    const dismissed = cleanDismissedPairs([['b', 'a'], ['a', 'c'], ['c', 'b'], ['a', 'b'], ['x', 'x'], 'junk'])
    expect(dismissed).toEqual([['a', 'b'], ['a', 'c'], ['b', 'c']])
    expect(findDuplicateGroups(trio, dismissed)).toEqual([])
    const fourth = c({ id: 'd', phone: '0911111111' })
    expect(findDuplicateGroups([...trio, fourth], dismissed).map((g) => g.ids)).toEqual([['a', 'b', 'c', 'd']])
  })
  it('answers in the background with the contacts current when it arrives', async () => {
    const list = ['a', 'b', 'c'].map((id) => c({ id, phone: '0911111111' }))
    const pair = [c({ id: 'x', email: 'x@y.vn' }), c({ id: 'y', email: 'X@y.vn' })]
    const now = [list[0]!, list[2]!, ...pair]
    const groups = await findDuplicateGroupsInBackground([...list, ...pair], [], () => now)
    expect(groups.map((g) => [g.key, g.ids])).toEqual([['a|c', ['a', 'c']], ['x|y', ['x', 'y']]])
    expect(groups[0]!.contacts[1]).toBe(list[2])
    // A group that lost all but one member goes.
    expect(await findDuplicateGroupsInBackground(list, [], () => [list[1]!])).toEqual([])
  })

  it('lists high groups first', () => {
    const list = [c({ id: 'n1', firstName: 'Zed' }), c({ id: 'n2', firstName: 'Zed' }), c({ id: 'p1', phone: '0911111111' }), c({ id: 'p2', phone: '0911111111' })]
    expect(findDuplicateGroups(list).map((g) => g.confidence)).toEqual(['high', 'medium'])
  })
})

describe('merging', () => {
  const a = c({ id: 'a', firstName: 'An', lastName: 'Nguyễn', phone: '0912 345 678', groupIds: ['g1', 'g2'], groupId: 'g1', notes: 'Bạn cũ', updatedAt: '2026-01-01' })
  const b = c({
    id: 'b', firstName: 'An', lastName: 'Nguyen', phone: '+84 912 345 678', email: 'an@x.vn', groupIds: ['g3', 'g1'], groupId: 'g3', notes: 'ban cu',
    extraFields: [{ kind: 'phone', label: 'home', value: '028 1111 2222' }], lastContactedAt: '2026-02-01T00:00:00.000Z', updatedAt: '2026-02-01',
  })
  it('picks the most complete contact, then the later edit', () => {
    expect(pickPrimaryContact([a, b])).toBe('b')
    expect(pickPrimaryContact([c({ id: 'x', updatedAt: '1' }), c({ id: 'y', updatedAt: '2' })])).toBe('y')
  })
  it('offers distinct candidates with the kept contact first', () => {
    expect(mergeFieldOptions([a, b], 'a', 'lastName')).toEqual(['Nguyễn'])
    expect(mergeFieldOptions([a, b], 'b', 'phone')).toEqual(['+84 912 345 678', '028 1111 2222'])
  })
  it('builds the merge with the kept primary group first, one note and the latest contact time', () => {
    const m = buildMerge([a, b], { ...defaultMergeChoices([a, b], 'a'), primaryId: 'a' })
    expect(m.keptId).toBe('a')
    expect(m.removedIds).toEqual(['b'])
    expect(m.patch).toMatchObject({
      lastName: 'Nguyễn', phone: '0912 345 678', email: 'an@x.vn', groupIds: ['g1', 'g2', 'g3'], groupId: 'g1', notes: 'Bạn cũ', lastContactedAt: '2026-02-01T00:00:00.000Z',
    })
    // The markers carry the labels the chosen main values had (default ones are not stored).
    expect(m.patch.extraFields).toEqual([
      { kind: 'phone', label: 'mobile', value: '', primary: true },
      { kind: 'email', label: 'other', value: '', primary: true },
      { kind: 'phone', label: 'home', value: '028 1111 2222' },
    ])
    expect(() => buildMerge([a], { primaryId: 'a', fields: {} })).toThrow('merge needs at least 2 contacts')
  })
  it('marks the chosen main value with the label it had', () => {
    const x = c({ id: 'x', phone: '0911', extraFields: [{ kind: 'phone', label: 'work', value: '0922' }] })
    const y = c({ id: 'y', phone: '0933' })
    const m = buildMerge([x, y], { primaryId: 'x', fields: { phone: '0922' } })
    expect(m.patch.extraFields).toEqual([{ kind: 'phone', label: 'work', value: '', primary: true }, { kind: 'phone', label: 'mobile', value: '0911' }, { kind: 'phone', label: 'mobile', value: '0933' }])
  })
  it.each([
    [['Hello', 'HÉLLO'], 'Hello'],
    [['a longer note', 'longer'], 'a longer note'],
    [['longer', 'a longer note'], 'longer\n\n———\n\na longer note'],
    [['', '  ', 'x'], 'x'],
  ])('notes %j', (notes, want) => expect(mergeNotes(notes)).toBe(want))
})
