// The journal service on the browser mock's real SQLite: saving over another
// device's change, the image limits, two devices' pages of one day, search.
import { describe, it, expect, beforeEach, vi } from 'vitest'
import { createPluginContext } from '@/plugins/context'
import { JournalService, migrateJournal } from '@/plugins-builtin/journal/service'
import { JOURNAL_PLUGIN_ID, MERGE_SEPARATOR, MAX_IMAGES_PER_ENTRY, fitImages, journalLikePattern, journalWordCount, mergeJournalText, parseImages, type JournalImage } from '@/plugins-builtin/journal/model'
import en from '@/i18n/en'
import { invoke } from '@/native'
import { SYNC_PLUGIN_ID, SYNC_SCHEMA } from '@/services/sync/syncDb'
import { freshBackend, type Recorded } from '../plugins/support'

let rec: Recorded
let ctx: ReturnType<typeof createPluginContext>
let svc: JournalService

beforeEach(async () => {
  rec = await freshBackend()
  await invoke('db_migrate', { pluginId: SYNC_PLUGIN_ID, sql: SYNC_SCHEMA })
  ctx = createPluginContext(JOURNAL_PLUGIN_ID, '1.0.0')
  await migrateJournal(ctx.db)
  svc = new JournalService(ctx)
})

const PREFIX = 'data:image/png;base64,'
/** An image whose data URL is exactly `chars` long. */
const img = (id: string, chars = 40): JournalImage => ({ id, src: PREFIX + 'A'.repeat(chars - PREFIX.length), addedAt: '' })
const imgs = (prefix: string, n: number, chars?: number) => Array.from({ length: n }, (_, i) => img(`${prefix}${i}`, chars))
const storedContent = async (date: string) => (await svc.getByDate(date))?.content

describe('the streak', () => {
  /** Pages of the given days (day offsets back from 2026-06-10), each with its word count and trashed mark. */
  async function pages(list: [number, number, boolean?][]) {
    for (const [back, words, trashed] of list) {
      const date = new Date(Date.UTC(2026, 5, 10 - back)).toISOString().slice(0, 10)
      await ctx.db.execute('INSERT INTO journal_entries (id, date, content, word_count, deleted_at) VALUES (?, ?, ?, ?, ?)', [
        `p${back}`, date, 'x', words, trashed ? '2026-06-10T00:00:00Z' : null,
      ])
    }
  }
  const run = (from: number, n: number): [number, number][] => Array.from({ length: n }, (_, i) => [from + i, 3])
  it.each<[string, [number, number, boolean?][], number]>([
    ['no pages', [], 0],
    ['today alone', [[0, 5]], 1],
    ['today not yet written: the run up to yesterday', run(1, 3), 3],
    ['today written, a gap two days back', [[0, 5], [1, 5], [3, 5]], 2],
    ['a gap before yesterday', [[2, 5]], 0],
    ['a page without words breaks the run', [[0, 5], [1, 0], [2, 5]], 1],
    ['a trashed page breaks the run', [[0, 5], [1, 5, true], [2, 5]], 1],
    ['today empty, yesterday written', [[0, 0], [1, 4]], 1],
    ['a long run past a power of two', run(0, 129), 129],
    ['a long run ending on a power of two', [...run(0, 64), ...run(65, 10)], 64],
    ['over a year boundary', run(0, 400), 400],
  ])('%s', async (_n, list, want) => {
    await pages(list)
    expect(await svc.getStreak('2026-06-10')).toBe(want)
  })
})

describe('page rules', () => {
  it.each([
    ['one text holds the other', 'Sáng nay trời mưa. Chiều nắng.', 'Chiều nắng.', 'Sáng nay trời mưa. Chiều nắng.'],
    ['the other is empty', '  ', 'B', 'B'],
    ['different texts', ' A ', 'B\n', `A\n\n${MERGE_SEPARATOR}\n\nB`],
  ])('mergeJournalText: %s', (_n, a, b, want) => expect(mergeJournalText(a, b)).toBe(want))

  it.each([
    ['', 0],
    ['  một   hai\nba ', 3],
    ['<b>bold</b>text', 2],
  ])('journalWordCount(%j) = %i', (text, n) => expect(journalWordCount(text)).toBe(n))

  it('cleans images: unsafe sources, repeated and empty ids, non-arrays', () => {
    const raw = JSON.stringify([img('a'), { id: 'a', src: img('x').src }, { id: '', src: img('y').src }, { id: 'b', src: 'javascript:alert(1)' }, { id: 'c', src: 'data:image/svg+xml;base64,AAAA' }, 7, img('d')])
    expect(parseImages(raw).map((i) => i.id)).toEqual(['a', 'd'])
    expect(parseImages('{"id":"a"}')).toEqual([])
    expect(parseImages('not json')).toEqual([])
  })

  it('fits images by count and characters, keeping a later smaller one', () => {
    const big = img('big', 9_000_000)
    expect(fitImages([big, img('huge', 500_000), img('small', 1000)]).map((i) => i.id)).toEqual(['big', 'small'])
    expect(fitImages(imgs('i', 14))).toHaveLength(MAX_IMAGES_PER_ENTRY)
  })

  it.each([
    ['ngay', '%ng__%'],
    ['50% off', '%50\\%%_ff%'],
    ['a_b\\', '%_\\_b\\\\%'],
  ])('like pattern of %j', (q, want) => expect(journalLikePattern(q)).toBe(want))
})

describe('saving a day', () => {
  it.each([
    ['typed after the base is appended to the other device\'s text', 'Sáng nay đi chợ. Rồi về nhà.', 'Sáng nay đi chợ.\nTin từ máy kia.', 'Sáng nay đi chợ.\nTin từ máy kia. Rồi về nhà.'],
    ['a text that no longer starts with the base is merged with the separator', 'Viết lại từ đầu.', 'Sáng nay đi chợ.\nTin từ máy kia.', `Sáng nay đi chợ.\nTin từ máy kia.\n\n${MERGE_SEPARATOR}\n\nViết lại từ đầu.`],
    ['an unchanged stored text is simply replaced', 'Sáng nay đi chợ. Thêm.', null, 'Sáng nay đi chợ. Thêm.'],
  ])('%s', async (_n, typed, remote, want) => {
    const first = await svc.upsertEntry('2026-03-01', 'Sáng nay đi chợ.', 'good', null)
    if (remote !== null) await ctx.db.execute('UPDATE journal_entries SET content = ? WHERE id = ?', [remote, first.id])
    const saved = await svc.upsertEntry('2026-03-01', typed, 'good', first.content)
    expect(saved.content).toBe(want)
    expect(await storedContent('2026-03-01')).toBe(want)
    expect(saved.wordCount).toBe(journalWordCount(want))
    expect(saved.id).toBe(first.id)
  })

  it('refuses to write on a trashed day', async () => {
    const p = await svc.upsertEntry('2026-03-02', 'x', null)
    await svc.deleteEntry(p.id)
    await expect(svc.upsertEntry('2026-03-02', 'y', null)).rejects.toThrow(en['journal.thisDayS2'])
    await expect(svc.addImages('2026-03-02', [img('a')])).rejects.toThrow(en['journal.thisDayS2'])
  })
})

// Pages of nine million characters pass through the mock's SQLite: slow on a loaded machine.
describe('image limits', { timeout: 60_000 }, () => {
  it.each([
    ['a 13th image', () => imgs('p', 12), () => [img('new')], 'Up to 12 images per page'],
    ['500,000 characters on top of 9,000,000', () => [img('a', 4_500_000), img('b', 4_500_000)], () => [img('new', 500_000)], en['journal.imgTooBig']],
  ])('refuses %s and keeps the page as it was', async (_n, onPage, added, message) => {
    await svc.addImages('2026-04-01', onPage())
    await expect(svc.addImages('2026-04-01', added())).rejects.toThrow(message)
    expect((await svc.getByDate('2026-04-01'))!.images.map((i) => i.id)).toEqual(onPage().map((i) => i.id))
  })

  it('a new day with images only becomes a page without words; removing an image writes only when one went', async () => {
    const p = await svc.addImages('2026-04-02', [img('a'), img('b')])
    expect(p).toMatchObject({ content: '', wordCount: 0, mood: null })
    expect((await svc.removeImage('2026-04-02', 'a')).map((i) => i.id)).toEqual(['b'])
    const writes = rec.calls.length
    expect((await svc.removeImage('2026-04-02', 'zzz')).map((i) => i.id)).toEqual(['b'])
    expect(rec.calls.slice(writes).some(([cmd, a]) => cmd === 'db_execute' && String(a.sql).startsWith('UPDATE journal_entries'))).toBe(false)
  })
})

describe('two devices wrote the same day', () => {
  it('keeps the smaller id with both texts and 12 images, parks the rest, tombstones the other and moves its links', async () => {
    const local = await svc.upsertEntry('2026-05-01', 'Viết trên máy này.', null)
    await svc.addImages('2026-05-01', imgs('L', 8))
    const relink = vi.spyOn(ctx.links, 'relink').mockResolvedValue(1)
    const overflow = vi.fn()
    svc.onImageOverflow = overflow
    const remoteId = '00000000-0000-4000-8000-000000000000'
    expect(remoteId < local.id).toBe(true)
    await svc.upsertFromRemote({
      id: remoteId, date: '2026-05-01', content: 'Viết trên máy kia.', mood: 'great', word_count: 4,
      images: JSON.stringify(imgs('R', 8)), created_at: '2026-05-01T01:00:00.000Z', updated_at: '2026-05-01T02:00:00.000Z', deleted_at: null,
    })
    const rows = await ctx.db.query<{ id: string; content: string; mood: string; images: string; deleted_at: string | null }>('SELECT * FROM journal_entries')
    expect(rows).toHaveLength(1)
    const page = rows[0]!
    expect(page.id).toBe(remoteId)
    expect(page.content).toBe(`Viết trên máy kia.\n\n${MERGE_SEPARATOR}\n\nViết trên máy này.`)
    expect(page.mood).toBe('great')
    expect(parseImages(page.images).map((i) => i.id)).toEqual([...imgs('R', 8), ...imgs('L', 4)].map((i) => i.id))
    expect((await svc.getOverflowImages('2026-05-01')).map((i) => i.id)).toEqual(['L4', 'L5', 'L6', 'L7'])
    expect(overflow).toHaveBeenCalledWith('2026-05-01', 4)
    expect(relink).toHaveBeenCalledWith('journal', local.id, remoteId)
    const tomb = rec.calls.find(([cmd, a]) => cmd === 'db_execute' && String(a.sql).includes('sync_tombstones'))
    expect(JSON.stringify(tomb?.[1].params)).toContain(local.id)
  })

  it('a parked image goes back on the page under its limits', async () => {
    await svc.addImages('2026-05-02', imgs('P', 11))
    await svc.keepOverflowImages('2026-05-02', [img('x'), img('y')])
    expect((await svc.restoreOverflowImage('2026-05-02', 'x'))!.images).toHaveLength(12)
    await expect(svc.restoreOverflowImage('2026-05-02', 'y')).rejects.toThrow('Up to 12 images per page')
    expect((await svc.getOverflowImages('2026-05-02')).map((i) => i.id)).toEqual(['y'])
    expect(await svc.restoreOverflowImage('2026-05-02', 'gone')).toBeNull()
  })

  it.each([
    ['a remote deletion leaves a different live local page alone', false, true, 'local'],
    ['a live remote page replaces a trashed local one', true, false, 'remote'],
    ['a remote deletion of a trashed local page is ignored', true, true, 'local'],
  ])('%s', async (_n, localTrashed, remoteDeleted, kept) => {
    const local = await svc.upsertEntry('2026-05-03', 'local', null)
    if (localTrashed) await svc.deleteEntry(local.id)
    await svc.upsertFromRemote({ id: 'remote', date: '2026-05-03', content: 'remote', deleted_at: remoteDeleted ? '2026-05-03T00:00:00.000Z' : null })
    const rows = await ctx.db.query<{ id: string; content: string }>('SELECT id, content FROM journal_entries')
    expect(rows.map((r) => r.content)).toEqual([kept])
  })

  it('a pulled page without images keeps the local ones and is queued to push them back', async () => {
    const p = await svc.addImages('2026-05-04', [img('a')])
    await svc.upsertFromRemote({ id: p.id, date: '2026-05-04', content: 'from an older client', updated_at: '2030-01-01T00:00:00.000Z' })
    expect((await svc.getByDate('2026-05-04'))!).toMatchObject({ content: 'from an older client', images: [img('a')] })
    expect((await svc.getSyncRecords(Date.parse('2031-01-01'))).map((r) => r.entity_id)).toEqual([p.id])
  })
})

describe('search', { timeout: 30_000 }, () => {
  beforeEach(async () => {
    const pages: [string, string][] = [
      ['2026-01-01', 'Hôm nay là một ngày đẹp'],
      ['2026-01-02', 'Anh ấy Ngáy to quá'],
      ['2026-01-03', 'ngan ngát hương'],
      ['2026-01-04', 'Xong 100% việc'],
      ['2026-01-05', 'Xong 100 việc'],
      ['2026-01-06', 'ĐI <b>ngày</b>&nbsp;mai'],
    ]
    for (const [d, c] of pages) await svc.upsertEntry(d, c, null)
  })

  it.each([
    ['ngay', ['2026-01-06', '2026-01-02', '2026-01-01']],
    ['  NGÀY   mai ', ['2026-01-06']],
    ['100%', ['2026-01-04']],
    ['đi', ['2026-01-06']],
    ['', []],
  ])('%j finds %j', async (q, dates) => {
    expect((await svc.searchEntries(q)).map((e) => e.date)).toEqual(dates)
  })

  it('reads on past a first page of 200 rows the folded check turns down', async () => {
    for (let i = 0; i < 200; i++) await ctx.db.execute('INSERT INTO journal_entries (id, date, content) VALUES (?, ?, ?)', [`n${i}`, `2027-01-${String(i).padStart(3, '0')}`, 'ngan'])
    expect((await svc.searchEntries('ngay')).map((e) => e.date)).toEqual(['2026-01-06', '2026-01-02', '2026-01-01'])
  })
})
