// The journal store on the browser mock's SQLite with a fake clock: delayed
// saves go to the day typed on, typing during a save or a read is kept, the
// day change moves an empty today, and the streak and month helpers.
import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest'
import { createPluginContext } from '@/plugins/context'
import { JournalService, migrateJournal } from '@/plugins-builtin/journal/service'
import { JOURNAL_PLUGIN_ID } from '@/plugins-builtin/journal/model'
import { LIST_PAGE, SAVE_DELAY_MS, resetJournalService, useJournalStore } from '@/plugins-builtin/journal/store'
import { journalRuntime } from '@/plugins-builtin/journal/runtime'
import { monthGrid, monthSummary, shiftMonth } from '@/plugins-builtin/journal/month'
import { invoke } from '@/native'
import { SYNC_PLUGIN_ID, SYNC_SCHEMA } from '@/services/sync/syncDb'
import { freshBackend } from '../plugins/support'

let svc: JournalService
let store: ReturnType<typeof useJournalStore>

/** A promise the test lets go of. */
function gate() {
  let open!: () => void
  const p = new Promise<void>((r) => (open = r))
  return { p, open }
}

beforeEach(async () => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] })
  vi.setSystemTime(new Date(2026, 5, 10, 12, 0, 0))
  // The shared today follows the clock on focus.
  window.dispatchEvent(new Event('focus'))
  await freshBackend()
  await invoke('db_migrate', { pluginId: SYNC_PLUGIN_ID, sql: SYNC_SCHEMA })
  const ctx = createPluginContext(JOURNAL_PLUGIN_ID, '1.0.0')
  await migrateJournal(ctx.db)
  journalRuntime.setUp(ctx)
  svc = journalRuntime.started()!
  store = useJournalStore()
  await store.loadAll()
})
afterEach(() => {
  resetJournalService()
  vi.useRealTimers()
})

const stored = async (date: string) => (await svc.getByDate(date))?.content

/** Opens 2026-06-10 again with its read held, types the text meanwhile, then lets the read answer. */
async function typeDuringRead(text: string) {
  const held = gate()
  const read = svc.getByDate.bind(svc)
  vi.spyOn(svc, 'getByDate').mockImplementationOnce(async (d) => {
    await held.p
    return read(d)
  })
  const selecting = store.selectDate('2026-06-10')
  await vi.advanceTimersByTimeAsync(0)
  store.setContent(text)
  held.open()
  await selecting
}

describe('typing and saving', () => {
  it('switching days within the delay saves the text to the first day', async () => {
    await store.selectDate('2026-06-08')
    store.setContent('Thứ hai')
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS - 200)
    await store.selectDate('2026-06-09')
    expect(await stored('2026-06-08')).toBe('Thứ hai')
    expect(await svc.getByDate('2026-06-09')).toBeNull()
    expect(store.activeDate).toBe('2026-06-09')
    expect(store.entries.map((e) => e.date)).toEqual(['2026-06-08'])
  })

  it('keystrokes typed while a save is held stay, and are saved next', async () => {
    const held = gate()
    const upsert = svc.upsertEntry.bind(svc)
    vi.spyOn(svc, 'upsertEntry').mockImplementationOnce(async (...a) => {
      await held.p
      return upsert(...a)
    })
    store.setContent('Sáng')
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS)
    expect(store.saving).toBe(true)
    store.setContent('Sáng nay mưa')
    held.open()
    await vi.advanceTimersByTimeAsync(0)
    expect(store.activeEntry!.content).toBe('Sáng nay mưa')
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS)
    expect(await stored('2026-06-10')).toBe('Sáng nay mưa')
    expect(store.saving).toBe(false)
  })

  it('another device\'s text arriving during a save goes before what was typed meanwhile', async () => {
    store.setContent('A.')
    await store.flushSave()
    await invoke('db_execute', { pluginId: JOURNAL_PLUGIN_ID, sql: "UPDATE journal_entries SET content = 'A. Remote.'", params: [] })
    const held = gate()
    const upsert = svc.upsertEntry.bind(svc)
    vi.spyOn(svc, 'upsertEntry').mockImplementationOnce(async (...a) => {
      await held.p
      return upsert(...a)
    })
    store.setContent('A. B.')
    const saving = store.flushSave()
    store.setContent('A. B. C.')
    held.open()
    await saving
    expect(store.activeEntry!.content).toBe('A. Remote. B. C.')
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS)
    expect(await stored('2026-06-10')).toBe('A. Remote. B. C.')
  })

  it('text typed while the open day is read again is kept after the stored text', async () => {
    store.setContent('Một.')
    await store.flushSave()
    await invoke('db_execute', { pluginId: JOURNAL_PLUGIN_ID, sql: "UPDATE journal_entries SET content = 'Một. Máy kia.'", params: [] })
    await typeDuringRead('Một. Hai.')
    expect(store.activeEntry!.content).toBe('Một. Máy kia. Hai.')
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS)
    expect(await stored('2026-06-10')).toBe('Một. Máy kia. Hai.')
  })

  it('text typed while a day with no page yet is read stays in the editor and is saved to it', async () => {
    await typeDuringRead('Trang mới')
    expect(store.activeEntry?.content).toBe('Trang mới')
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS)
    expect(await stored('2026-06-10')).toBe('Trang mới')
    // The page now has its id, so the view can say it is saved.
    expect(store.activeEntry?.id).toBeTruthy()
    expect(store.saving).toBe(false)
  })

  it('a failed save keeps the text, shows the error and is retried by the next save', async () => {
    vi.spyOn(svc, 'upsertEntry').mockRejectedValueOnce(new Error('disk full'))
    store.setContent('Giữ lại')
    await store.flushSave()
    expect(store.saveError).toBe('disk full')
    expect(store.activeEntry!.content).toBe('Giữ lại')
    await store.flushSave()
    expect(store.saveError).toBeNull()
    expect(await stored('2026-06-10')).toBe('Giữ lại')
  })
})

describe('the day change', () => {
  it.each([
    ['an empty today moves to the new day', '', '2026-06-11'],
    ['a page with text stays open', 'Còn viết dở', '2026-06-10'],
  ])('%s', async (_n, text, want) => {
    if (text) {
      store.setContent(text)
      await store.flushSave()
    }
    vi.setSystemTime(new Date(2026, 5, 11, 0, 0, 5))
    window.dispatchEvent(new Event('focus'))
    await vi.advanceTimersByTimeAsync(0)
    await vi.waitFor(() => expect(store.activeDate).toBe(want))
  })
})

describe('streak and month', () => {
  it('the grid starts on Monday, fills only the month and marks today and the future', () => {
    const weeks = monthGrid(2026, 6, [{ date: '2026-06-10', wordCount: 150, mood: 'good' }, { date: '2026-05-31', wordCount: 900, mood: null }], '2026-06-10')
    expect(weeks[0]![0]!.date).toBe('2026-06-01')
    expect(weeks.flat().find((c) => c.date === '2026-06-10')).toMatchObject({ isToday: true, level: 2, mood: 'good' })
    expect(weeks.flat().find((c) => c.date === '2026-06-11')!.isFuture).toBe(true)
    expect(weeks.at(-1)!.at(-1)!.date).toBe('2026-07-05')
    expect(monthSummary(2026, 6, [{ date: '2026-06-10', wordCount: 150, mood: 'good' }, { date: '2026-06-02', wordCount: 0, mood: 'bad' }])).toMatchObject({ daysWritten: 1, daysInMonth: 30, totalWords: 150, moodTotal: 2 })
    expect([shiftMonth(2026, 1, -1), shiftMonth(2026, 12, 1)]).toEqual([{ year: 2025, month: 12 }, { year: 2027, month: 1 }])
  })

  it('saving updates the streak and the shown month at once', async () => {
    await store.loadMonth(2026, 6)
    store.setContent('một hai ba')
    await store.flushSave()
    expect(store.streak).toBe(1)
    expect(store.monthStats).toEqual([{ date: '2026-06-10', wordCount: 3, mood: null }])
    const id = store.activeEntry!.id
    await store.deleteEntry(id)
    expect(store.streak).toBe(0)
  })
})

describe('the day list in pages', () => {
  /** `n` written days back from yesterday, by one statement. */
  async function seedDays(n: number) {
    await invoke('db_execute', {
      pluginId: JOURNAL_PLUGIN_ID,
      sql: `INSERT INTO journal_entries (id, date, content, word_count)
            WITH RECURSIVE d(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM d WHERE i < ?)
            SELECT 'day-' || i, date('2026-06-09', '-' || i || ' days'), 'Trang ' || i, 2 FROM d`,
      params: [n - 1],
    })
  }
  const DAYS = 2 * LIST_PAGE + 30

  it('reads a page, the next ones as asked and the rest at once, in order and without repeats', async () => {
    await seedDays(DAYS)
    await store.loadAll()
    expect(store.entries).toHaveLength(LIST_PAGE)
    expect(store.hasMore).toBe(true)
    expect(store.streak).toBe(DAYS)
    // Two asks at once read one page after the other, never the same one twice.
    await Promise.all([store.loadMore(), store.loadMore()])
    expect(store.entries).toHaveLength(2 * LIST_PAGE)
    await store.loadRest()
    const dates = store.entries.map((e) => e.date)
    expect(dates).toHaveLength(DAYS)
    expect(new Set(dates).size).toBe(DAYS)
    expect([...dates].sort().reverse()).toEqual(dates)
    expect(store.hasMore).toBe(false)
  })

  it('a reload keeps the rows read; a save of a day not read yet waits for its page; a trashed page stays out', async () => {
    await seedDays(DAYS)
    await store.loadAll()
    await store.loadMore()
    await store.selectDate('2025-11-01')
    store.setContent('Một ngày cũ')
    await store.flushSave()
    expect(store.entries.some((e) => e.date === '2025-11-01')).toBe(false)
    await store.reloadIfLoaded()
    expect(store.entries).toHaveLength(2 * LIST_PAGE)
    const old = store.entries.at(-1)!
    await store.deleteEntry(old.id)
    await store.loadRest()
    expect(store.entries.some((e) => e.id === old.id)).toBe(false)
    expect(store.entries).toHaveLength(DAYS - 1)
  })
})
