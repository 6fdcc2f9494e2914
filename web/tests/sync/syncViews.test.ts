// What the sync indicator and the conflict list show: the first indicator
// state that applies, and a conflict's kind, title and differing fields.
import { describe, it, expect } from 'vitest'
import { indicatorState, type IndicatorInput } from '@/app/shell/syncIndicator'
import { conflictTitle, diffFields, fieldLabel, kindKey, shownValue } from '@/app/views/settings/sync/conflictView'
import { installCatalogue, currentLanguage, t } from '@/i18n'
import en from '@/i18n/en'
import vi from '@/i18n/vi'

const base: IndicatorInput = {
  signedIn: true,
  needsRecovery: false,
  keyMismatch: false,
  status: 'synced',
  error: '',
  conflicts: 0,
  quarantined: 0,
  online: true,
  lastSync: null,
}

describe('the sync indicator', () => {
  it.each<{ name: string; s: Partial<IndicatorInput>; want: { key: string; tone: string; badge: string | null; dot: boolean } | null }>([
    { name: 'signed out: hidden', s: { signedIn: false, status: 'error' }, want: null },
    { name: 'recovery before everything', s: { needsRecovery: true, keyMismatch: true, status: 'error', conflicts: 3 }, want: { key: 'syncIndicator.recovery', tone: 'danger', badge: null, dot: true } },
    { name: 'mismatch before an error', s: { keyMismatch: true, status: 'error' }, want: { key: 'syncIndicator.keyMismatch', tone: 'danger', badge: null, dot: true } },
    { name: 'an error with its text', s: { status: 'error', error: 'boom', conflicts: 2 }, want: { key: 'syncIndicator.errorDetail', tone: 'danger', badge: null, dot: true } },
    { name: 'an error without text', s: { status: 'error' }, want: { key: 'syncIndicator.error', tone: 'danger', badge: null, dot: true } },
    { name: 'conflicts before quarantine', s: { conflicts: 4, quarantined: 1 }, want: { key: 'syncIndicator.conflicts', tone: 'warning', badge: '4', dot: false } },
    { name: 'more than nine', s: { quarantined: 12 }, want: { key: 'syncIndicator.quarantined', tone: 'warning', badge: '9+', dot: false } },
    { name: 'offline before syncing', s: { online: false, status: 'syncing' }, want: { key: 'syncIndicator.offline', tone: 'muted', badge: null, dot: false } },
    { name: 'syncing', s: { status: 'syncing', lastSync: '2026-03-01T10:00:00Z' }, want: { key: 'syncIndicator.syncing', tone: 'accent', badge: null, dot: false } },
    { name: 'the last sync time', s: { lastSync: '2026-03-01T10:00:00Z' }, want: { key: 'syncIndicator.syncedAt', tone: 'success', badge: null, dot: false } },
    { name: 'never synced', s: {}, want: { key: 'syncIndicator.on', tone: 'success', badge: null, dot: false } },
  ])('$name', (c) => {
    const got = indicatorState({ ...base, ...c.s }, () => 'T')
    expect(got && { key: got.key, tone: got.tone, badge: got.badge, dot: got.dot }).toEqual(c.want)
  })

  it('passes the error and the time into the text', () => {
    expect(indicatorState({ ...base, status: 'error', error: 'Push failed: HTTP 500' }, () => '')?.params).toEqual({ error: 'Push failed: HTTP 500' })
    expect(indicatorState({ ...base, lastSync: 'x' }, (iso) => `at ${iso}`)?.params).toEqual({ time: 'at x' })
  })
})

describe('a conflict as shown', () => {
  it.each([
    ['notes', 'common.notes'],
    ['journal_entries', 'common.journal'],
    ['kanban_cards', 'syncConflicts.kanbanCards'],
    ['entity_links', null],
  ])('kind of %s', (type, key) => expect(kindKey(type)).toBe(key))

  it.each([
    [{ title: ' Chợ ', name: 'n' }, 'Chợ'],
    [{ name: 'Sổ' }, 'Sổ'],
    [{ first_name: 'An', last_name: 'Nguyễn' }, 'Nguyễn An'],
    [{ date: '2026-03-01' }, '2026-03-01'],
    [{ body: 'x' }, ''],
    [null, ''],
  ])('title of %j', (payload, want) => expect(conflictTitle(payload)).toBe(want))

  it('lists only the fields that differ, without the bookkeeping ones, as text', () => {
    const mine = { id: '1', updated_at: 'a', title: 'Chợ', content: '<p>Mua   <b>sữa</b></p>', tags: ['a'], done: false, __sync_resolved: true }
    const current = { id: '1', updated_at: 'b', title: 'Chợ', content: '', tags: ['a', 'b'], done: false, due: null }
    expect(diffFields(mine, current)).toEqual([
      { field: 'content', mine: 'Mua sữa', current: '—' },
      { field: 'tags', mine: '["a"]', current: '["a","b"]' },
    ])
  })

  it('names the fields by their labels in the interface language, a plugin\'s own field by its name', () => {
    installCatalogue('en', en)
    installCatalogue('vi', vi)
    const cases: [string, 'en' | 'vi', string][] = [
      ['content', 'en', 'Content'],
      ['content', 'vi', 'Nội dung'],
      ['last_contacted_at', 'vi', 'Liên hệ lần cuối'],
      ['due_date', 'en', 'Due date'],
      ['p_word_goal', 'vi', 'p_word_goal'],
      ['constructor', 'en', 'constructor'],
    ]
    for (const [field, lang, want] of cases) {
      currentLanguage.value = lang
      expect(fieldLabel(field, t), `${field} (${lang})`).toBe(want)
    }
    currentLanguage.value = 'vi'
  })

  it('cuts a long value at 400 characters', () => {
    expect(shownValue('y'.repeat(500))).toBe(`${'y'.repeat(400)}…`)
    expect(shownValue(0)).toBe('0')
    expect(shownValue('<br>')).toBe('—')
  })
})
