// The notes list as a window of the view: pages read from a row's place in
// each order and scope, and a store that slides a bounded window both ways.
import { describe, it, expect, beforeAll, beforeEach, afterEach } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { initNotesStore, resetNotesService, useNotesStore } from '@/plugins-builtin/notes/store'
import { noteKey, UNFILED_NOTEBOOK_ID, type Note, type NoteService, type NoteSort } from '@/plugins-builtin/notes/service'
import { PAGE_SIZE, WINDOW_MAX } from '@/plugins-builtin/notes/composables/useNoteList'
import { notesBackend } from './support'

type Ctx = Awaited<ReturnType<typeof notesBackend>>['ctx']

/**
 * `count` notes, the i-th changed i minutes after the first: every 7th pinned,
 * every 5th in notebook "nb", and runs of equal times, word counts and titles
 * that differ only in case, so every order has ties for the id to break.
 */
async function seed(ctx: Ctx, count: number): Promise<void> {
  for (const table of ['notes', 'notebooks']) await ctx.db.execute(`DELETE FROM ${table}`)
  await ctx.db.execute(`INSERT INTO notebooks (id, name, sort_order, created_at, updated_at) VALUES ('nb', 'Sổ', 0, '2026-01-01', '2026-01-01')`)
  await ctx.db.execute(
    `WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE i + 1 < ?)
     INSERT INTO notes (id, notebook_id, title, content, is_pinned, is_deleted, created_at, updated_at, word_count, excerpt)
     SELECT printf('n%05d', (i * 7919) % 100000), CASE WHEN i % 5 = 0 THEN 'nb' END,
            CASE WHEN i % 2 = 0 THEN 'Ghi chú ' ELSE 'ghi chú ' END || (i / 3), '', CASE WHEN i % 7 = 0 THEN 1 ELSE 0 END, 0,
            strftime('%Y-%m-%dT%H:%M:%S.000Z', '2026-01-01', '+' || (i / 2) || ' minutes'),
            strftime('%Y-%m-%dT%H:%M:%S.000Z', '2026-02-01', '+' || (i / 3) || ' minutes'), i % 4, 'đoạn ' || i
     FROM c`,
    [count],
  )
}

const ids = (rows: Note[]) => rows.map((n) => n.id)

describe('pages read from a place', () => {
  let ctx: Ctx
  let service: NoteService
  beforeAll(async () => {
    ;({ ctx, service } = await notesBackend())
    await seed(ctx, 61)
  })

  it.each([
    ['updated', null],
    ['created', null],
    ['title', null],
    ['words', null],
    ['updated', 'nb'],
    ['title', UNFILED_NOTEBOOK_ID],
  ] as [NoteSort, string | null][])('walks the %s order of scope %s both ways as the counted pages do', async (sort, scope) => {
    const all = await service.getAllNotes(scope, 1000, 0, sort)
    expect(all.length).toBeGreaterThan(10)
    const forward: Note[] = []
    let page = await service.getNotesPage(scope, sort, null, 4)
    while (page.length > 0) {
      forward.push(...page)
      if (page.length < 4) break
      page = await service.getNotesPage(scope, sort, noteKey(page[page.length - 1]!, sort), 4)
    }
    expect(ids(forward)).toEqual(ids(all))
    const backward: Note[] = [all[all.length - 1]!]
    page = await service.getNotesPage(scope, sort, noteKey(all[all.length - 1]!, sort), 4, true)
    while (page.length > 0) {
      backward.unshift(...page)
      page = await service.getNotesPage(scope, sort, noteKey(page[0]!, sort), 4, true)
    }
    expect(ids(backward)).toEqual(ids(all))
  })
})

describe('the list window', () => {
  let ctx: Ctx
  let store: ReturnType<typeof useNotesStore>
  let service: NoteService
  const total = 1000
  beforeAll(async () => {
    ;({ ctx } = await notesBackend())
  })
  beforeEach(async () => {
    await seed(ctx, total)
    setActivePinia(createPinia())
    service = initNotesStore(ctx)
    store = useNotesStore()
  })
  afterEach(() => resetNotesService())

  /** The window, but for the open note that it keeps wherever it is, is one unbroken run of the view's order. */
  async function expectRun(): Promise<string[]> {
    const open = store.activeNoteId
    const all = ids(await service.getAllNotes(null, total, 0, store.sortBy)).filter((id) => id !== open)
    const listed = new Set(store.notes.map((n) => n.id).filter((id) => id !== open))
    const at = all.findIndex((id) => listed.has(id))
    const run = all.slice(at, at + listed.size)
    expect(new Set(run)).toEqual(listed)
    return run
  }

  it('slides down and back up holding at most its size, with the open note kept and the full count', async () => {
    await store.loadAll()
    expect(store.notes).toHaveLength(PAGE_SIZE)
    expect([store.hasEarlierNotes, store.hasMoreNotes, store.totalNotesCount]).toEqual([false, true, total])
    const open = store.activeNoteId
    expect(open).toBe(store.notes[0]!.id)
    let pages = 0
    while (store.hasMoreNotes) {
      await store.loadMoreNotes()
      expect(store.notes.length).toBeLessThanOrEqual(WINDOW_MAX + 1)
      pages++
    }
    // The last page was full, so one more read found the end.
    expect(pages).toBe(total / PAGE_SIZE)
    expect(store.hasEarlierNotes).toBe(true)
    // The open note stays for the editor although the window moved past it.
    expect(store.activeNote?.id).toBe(open)
    const deep = await expectRun()
    expect(deep.length).toBe(WINDOW_MAX - 1)
    const all = ids(await service.getAllNotes(null, total, 0, 'updated'))
    expect(deep[deep.length - 1]).toBe(all[total - 1])

    while (store.hasEarlierNotes) {
      await store.loadEarlierNotes()
      expect(store.notes.length).toBeLessThanOrEqual(WINDOW_MAX)
    }
    // Back at the top: the run starts right after the open note, the first of the view.
    expect(all[0]).toBe(open)
    expect((await expectRun())[0]).toBe(all[1])
    expect(store.hasMoreNotes).toBe(true)
  })

  it('reads again where it stands after a sync, and from the top after a change of order', async () => {
    await store.loadAll()
    for (let i = 0; i < 6; i++) await store.loadMoreNotes()
    const before = await expectRun()
    await ctx.db.execute(`UPDATE notes SET title = 'đổi từ máy khác' WHERE id = ?`, [before[10]])
    await store.loadAllForSync()
    expect(store.hasEarlierNotes).toBe(true)
    expect(store.notes.find((n) => n.id === before[10])?.title).toBe('đổi từ máy khác')
    expect(await expectRun()).toEqual(before)

    await store.setSortBy('title')
    expect(store.hasEarlierNotes).toBe(false)
    const open = (id: string) => id !== store.activeNoteId
    expect(ids(store.notes).filter(open)).toEqual(ids(await service.getAllNotes(null, PAGE_SIZE, 0, 'title')).filter(open))
    await store.loadMoreNotes()
    await expectRun()
  })
})
