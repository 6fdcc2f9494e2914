import { describe, it, expect, beforeEach, vi } from 'vitest'
import { invoke } from '@/native'
import { currentLanguage, installCatalogue } from '@/i18n'
import vi_ from '@/i18n/vi'
import { createPluginContext, type PluginContext } from '@/plugins/context'
import { freshBackend } from '../plugins/support'
import { SYNC_PLUGIN_ID, SYNC_SCHEMA, syncDb } from '@/services/sync/syncDb'
import { setupKanbanSchema } from '@/plugins-builtin/kanban/schema'
import { KanbanExtrasService, KanbanService, type Card } from '@/plugins-builtin/kanban/kanbanService'
import { isDoneColumnName } from '@/plugins-builtin/kanban/doneColumns'
import { cardPasses, dueBucket, emptyFilter, lanePlan, laneKeyOf, lanesFor } from '@/plugins-builtin/kanban/lanes'
import { autoArchiveDays, initKanbanStore, useKanbanStore } from '@/plugins-builtin/kanban/store'

let ctx: PluginContext
let svc: KanbanService
let ext: KanbanExtrasService

beforeEach(async () => {
  await freshBackend()
  await invoke('db_migrate', { pluginId: SYNC_PLUGIN_ID, sql: SYNC_SCHEMA })
  ctx = createPluginContext('com.zelk.kanban', '1.8.5')
  await setupKanbanSchema(ctx.db)
  svc = new KanbanService(ctx.db)
  ext = new KanbanExtrasService(ctx.db)
})

const card = (over: Partial<Card> = {}): Card => ({
  id: 'c',
  columnId: 'col',
  title: 'Viết báo cáo',
  description: 'Gửi sếp',
  priority: 'none',
  dueDate: null,
  deletedAt: null,
  archivedAt: null,
  sortOrder: 1,
  createdAt: '',
  updatedAt: '',
  ...over,
})
const titlesOf = async (columnId: string) =>
  (await ctx.db.query<{ title: string }>('SELECT title FROM kanban_cards WHERE column_id = ? ORDER BY sort_order', [columnId])).map((r) => r.title)

describe('board rules', () => {
  it.each([
    ['Đã xong', true],
    ['DONE ', true],
    ['Hoàn thành', true],
    ['completed', true],
    ['Done!', false],
    ['Doing', false],
  ])('done column name %j → %s', (name, want) => expect(isDoneColumnName(name)).toBe(want))

  // 2026-12-13 is a Sunday, 2026-12-14 a Monday.
  it.each([
    ['2026-12-13', '2026-12-13', 'today'],
    ['2026-12-13', '2026-12-14', 'later'],
    ['2026-12-14', '2026-12-20', 'week'],
    ['2026-12-14', '2026-12-21', 'later'],
    ['2026-12-14', '2026-12-10', 'overdue'],
    ['2026-12-14', null, 'none'],
  ])('due bucket seen on %s of %s is %s', (today, due, want) => expect(dueBucket(due, today)).toBe(want))

  it('keys a card to its row per mode: first label in board order, priority, due bucket', () => {
    const c = card({ priority: 'urgent' as never, dueDate: '2026-12-15' })
    expect(laneKeyOf(c, 'priority', [], [], '2026-12-14')).toBe('p:none')
    expect(laneKeyOf(card({ priority: 'high' }), 'priority', [], [], '2026-12-14')).toBe('p:high')
    expect(laneKeyOf(c, 'label', ['C', 'A'], ['A', 'B', 'C'], '2026-12-14')).toBe('l:A')
    expect(laneKeyOf(c, 'label', [], ['A'], '2026-12-14')).toBe('l:')
    expect(laneKeyOf(c, 'due', [], [], '2026-12-14')).toBe('d:week')
    expect(laneKeyOf(c, 'none', [], [], '2026-12-14')).toBe('')
    const labels = ['A', 'B'].map((id) => ({ id, boardId: 'b', name: id, color: '#000', sortOrder: 0, createdAt: '', updatedAt: '' }))
    expect(lanesFor('label', labels, new Set())).toEqual(['l:A', 'l:B', 'l:'])
    expect(lanesFor('due', labels, new Set(['d:later', 'd:overdue']))).toEqual(['d:overdue', 'd:later', 'd:none'])
  })

  it.each<[string, string, string[], object]>([
    // label order A, B, C
    ['l:A', 'l:B', ['A', 'C'], { blocked: false, remove: 'A', add: 'B' }],
    ['l:', 'l:C', [], { blocked: false, add: 'C' }],
    ['l:A', 'l:C', ['A', 'B'], { blocked: false, remove: 'A', add: 'C' }],
    ['l:A', 'l:', ['A'], { blocked: false, remove: 'A' }],
    ['l:A', 'l:A', ['A'], { blocked: false }],
  ])('label drag %s → %s with %j', (from, to, has, want) => expect(lanePlan('label', from, to, has)).toEqual(want))

  it('refuses due-row moves and maps priority rows', () => {
    expect(lanePlan('due', 'd:none', 'd:today', [])).toEqual({ blocked: true })
    expect(lanePlan('priority', 'p:none', 'p:high', [])).toEqual({ blocked: false, priority: 'high' })
  })

  it.each<[string, object, boolean]>([
    ['words in any order, accents folded', { text: 'bao viet' }, true],
    ['a word of the description', { text: 'sep' }, true],
    ['a missing word', { text: 'bao xyz' }, false],
    ['one of the chosen labels', { labelIds: ['L2', 'L9'] }, true],
    ['none of the chosen labels', { labelIds: ['L9'] }, false],
    ['a chosen priority', { priorities: ['high', 'low'] }, true],
    ['another priority', { priorities: ['low'] }, false],
    ['due this week (Mon–Sun)', { due: 'week' }, true],
    ['due today', { due: 'today' }, false],
    ['no due date wanted', { due: 'none' }, false],
  ])('filter: %s', (_name, patch, want) => {
    const c = card({ priority: 'high', dueDate: '2026-12-20' })
    expect(cardPasses(c, { ...emptyFilter(), ...patch }, ['L1', 'L2'], '2026-12-14')).toBe(want)
  })

  it.each([
    [7, 7],
    [10, 10],
    [10.7, 10],
    [-3, 0],
    ['abc', 0],
    [null, 0],
  ])('auto-archive setting %j reads as %i days', (v, want) => expect(autoArchiveDays(v)).toBe(want))
})

describe('KanbanService', () => {
  it('creates a board with three columns named in the language of that moment', async () => {
    installCatalogue('vi', vi_)
    currentLanguage.value = 'vi'
    const b = await svc.createBoard('Dự án')
    expect((await svc.getColumns(b.id)).map((c) => [c.name, c.sortOrder])).toEqual([
      ['Cần làm', 1],
      ['Đang làm', 2],
      ['Hoàn thành', 3],
    ])
    currentLanguage.value = 'en'
    const e = await svc.createBoard('Project')
    expect((await svc.getColumns(e.id)).map((c) => c.name)).toEqual(['To do', 'In progress', 'Done'])
  })

  it('moves every card of a deleted column, trashed and archived too, to the end of the target in stored order', async () => {
    const b = await svc.createBoard('B')
    const [todo, doing] = await svc.getColumns(b.id)
    await svc.createCard(todo!.id, 'kept')
    const x = await svc.createCard(doing!.id, 'x')
    const y = await svc.createCard(doing!.id, 'y')
    const z = await svc.createCard(doing!.id, 'z')
    await svc.deleteCard(y.id)
    await svc.archiveCard(z.id)
    await svc.deleteColumn(doing!.id, todo!.id)
    expect(await titlesOf(todo!.id)).toEqual(['kept', 'x', 'y', 'z'])
    expect((await ctx.db.query('SELECT id FROM kanban_columns WHERE id = ?', [doing!.id])).length).toBe(0)
    expect(await syncDb.query("SELECT entity_id FROM sync_tombstones WHERE entity_type = 'kanban_columns'")).toEqual([{ entity_id: doing!.id }])
    void x
  })

  it('archives a column with its live cards and brings back only those, not a card archived on its own', async () => {
    const b = await svc.createBoard('B')
    const [col] = await svc.getColumns(b.id)
    const alone = await svc.createCard(col!.id, 'alone')
    const a = await svc.createCard(col!.id, 'a')
    const c = await svc.createCard(col!.id, 'c')
    await svc.archiveCard(alone.id, '2026-12-01T00:00:00.000Z')
    expect((await svc.archiveColumn(col!.id, '2026-12-10T00:00:00.000Z')).sort()).toEqual([a.id, c.id].sort())
    expect((await svc.getCards(b.id)).length).toBe(0)
    const arch = await svc.listArchived(b.id)
    expect(arch.columns.map((x) => [x.id, x.cardCount])).toEqual([[col!.id, 2]])
    await svc.unarchiveColumn(col!.id)
    expect((await svc.getCards(b.id)).map((x) => x.title)).toEqual(['a', 'c'])
    expect((await svc.listArchived(b.id)).cards.map((x) => x.title)).toEqual(['alone'])
  })

  it('trashes the cards of a deleted board and restores one to the first board, or refuses without any', async () => {
    const b = await svc.createBoard('Gone')
    const [col] = await svc.getColumns(b.id)
    const one = await svc.createCard(col!.id, 'one')
    const two = await svc.createCard(col!.id, 'two')
    const label = await ext.createLabel(b.id, 'L', '#f59e0b')
    await ext.setCardLabel(one.id, label.id, true)
    await svc.deleteBoard(b.id)
    expect((await svc.listTrashedCards()).map((x) => x.title).sort()).toEqual(['one', 'two'])
    expect(await ctx.db.query('SELECT deleted_at FROM kanban_labels WHERE deleted_at IS NULL')).toEqual([])
    await expect(svc.restoreCard(one.id)).rejects.toThrow('No board to restore the card into — create a board first.')
    expect((await svc.listTrashedCards()).length).toBe(2)
    const first = await svc.createBoard('First')
    await svc.createBoard('Second')
    await svc.restoreCard(two.id)
    const [firstCol] = await svc.getColumns(first.id)
    expect((await svc.getCards(first.id)).map((x) => [x.title, x.columnId])).toEqual([['two', firstCol!.id]])
    const tombs = await syncDb.query("SELECT entity_type FROM sync_tombstones WHERE entity_type IN ('kanban_boards', 'kanban_columns')")
    expect(tombs.length).toBe(4)
  })

  it('revives the same card-label row (card:label) instead of making another', async () => {
    const b = await svc.createBoard('B')
    const [col] = await svc.getColumns(b.id)
    const c = await svc.createCard(col!.id, 'c')
    const l = await ext.createLabel(b.id, 'L', '#f59e0b')
    await ext.setCardLabel(c.id, l.id, true)
    await ext.setCardLabel(c.id, l.id, false)
    expect(await ext.getCardLabelMap(b.id)).toEqual({})
    await ext.setCardLabel(c.id, l.id, true)
    expect(await ctx.db.query('SELECT id, deleted_at FROM kanban_card_labels')).toEqual([{ id: `${c.id}:${l.id}`, deleted_at: null }])
    expect(await ext.getCardLabelMap(b.id)).toEqual({ [c.id]: [l.id] })
  })

  it('keeps a local archive when a remote card lacks archived_at, and queues the card again', async () => {
    const b = await svc.createBoard('B')
    const [col] = await svc.getColumns(b.id)
    const c = await svc.createCard(col!.id, 'c')
    await svc.archiveCard(c.id)
    await syncDb.execute('DELETE FROM sync_queue')
    await svc.upsertFromRemote({ id: c.id, column_id: col!.id, title: 'renamed', updated_at: '2027-01-01T00:00:00.000Z' })
    const [row] = await ctx.db.query<{ title: string; archived_at: string | null }>('SELECT title, archived_at FROM kanban_cards WHERE id = ?', [c.id])
    expect(row!.title).toBe('renamed')
    expect(row!.archived_at).not.toBeNull()
    expect(await syncDb.query("SELECT entity_id FROM sync_queue WHERE entity_type = 'kanban_cards'")).toEqual([{ entity_id: c.id }])
    // a purge from elsewhere removes only a trashed or archived card
    const live = await svc.createCard(col!.id, 'live')
    await svc.purgeFromRemote(live.id)
    await svc.purgeFromRemote(c.id)
    expect((await ctx.db.query<{ id: string }>('SELECT id FROM kanban_cards')).map((r) => r.id)).toEqual([live.id])
  })

  it.each([
    [9, []],
    [10, ['old']],
  ])('auto-archives done cards unchanged for 10 days (%i days old → %j)', async (age, want) => {
    const b = await svc.createBoard('B')
    const cols = await svc.getColumns(b.id)
    const done = cols.find((c) => c.name === 'Done')!
    const old = await svc.createCard(done.id, 'old')
    const open = await svc.createCard(cols[0]!.id, 'open')
    const now = new Date('2026-12-20T12:00:00.000Z')
    const then = new Date(now.getTime() - age * 86_400_000).toISOString().replace('T', ' ').slice(0, 19)
    await ctx.db.execute('UPDATE kanban_cards SET updated_at = ? WHERE id IN (?, ?)', [then, old.id, open.id])
    const ids = await svc.autoArchiveDone(b.id, 10, now)
    expect(ids.length).toBe(want.length)
    expect((await svc.listArchived(b.id)).cards.map((x) => x.title)).toEqual(want)
  })
})

describe('kanban store', () => {
  async function store() {
    initKanbanStore(ctx)
    const s = useKanbanStore()
    await s.loadBoards()
    return s
  }

  it('moves a card across columns by fractional positions, renumbering when there is no room', async () => {
    const s = await store()
    const b = await s.createBoard('B')
    const [todo, doing] = s.columns
    const a = await s.createCard(todo!.id, 'a')
    const c = await s.createCard(todo!.id, 'c')
    const x = await s.createCard(doing!.id, 'x')
    await s.moveCard(x!.id, todo!.id, 1)
    expect(s.cardsByColumn[todo!.id]!.map((k) => k.title)).toEqual(['a', 'x', 'c'])
    await s.loadBoard(b!.id)
    expect(s.cardsByColumn[todo!.id]!.map((k) => k.title)).toEqual(['a', 'x', 'c'])
    await ctx.db.execute('UPDATE kanban_cards SET sort_order = 1')
    await s.loadBoard(b!.id)
    const order = s.cardsByColumn[todo!.id]!.map((k) => k.id)
    await s.moveCard(order[2]!, todo!.id, 1)
    await s.loadBoard(b!.id)
    expect(s.cardsByColumn[todo!.id]!.map((k) => k.sortOrder)).toEqual([1, 2, 3])
    void a
    void c
  })

  it('keeps a card moved while the board is read where it was moved', async () => {
    const s = await store()
    const b = await s.createBoard('B')
    const [todo, doing] = s.columns
    const one = await s.createCard(todo!.id, 'one')
    await s.createCard(todo!.id, 'two')
    const query = ctx.db.query.bind(ctx.db)
    let held = true
    const slow = vi.spyOn(ctx.db, 'query').mockImplementation(async (sql: string, params?: unknown[]) => {
      const rows = await query(sql, params)
      // The board's cards are read before the move and answer after it.
      if (held && /FROM kanban_cards/.test(sql)) await new Promise((r) => setTimeout(r, 150))
      return rows
    })
    const reading = s.loadBoard(b!.id)
    await new Promise((r) => setTimeout(r, 20))
    await s.moveCard(one!.id, doing!.id, 0)
    held = false
    await reading
    slow.mockRestore()
    expect(s.cardsByColumn[doing!.id]!.map((k) => k.title)).toEqual(['one'])
    expect(s.cardsByColumn[todo!.id]!.map((k) => k.title)).toEqual(['two'])
  })

  it('refuses a due-row drop, and moves labels for a label-row drop', async () => {
    const s = await store()
    await s.createBoard('B')
    const [col] = s.columns
    const card1 = await s.createCard(col!.id, 'one')
    const A = await s.createLabel('A', '#f59e0b')
    const B = await s.createLabel('B', '#22c55e')
    await s.toggleCardLabel(card1!.id, A!.id)
    await s.setSwimlane('due')
    expect(await s.moveCardToCell(card1!.id, col!.id, 'd:today')).toBe('blocked')
    await s.setSwimlane('label')
    expect(await s.moveCardToCell(card1!.id, col!.id, `l:${B!.id}`)).toBe('ok')
    expect(s.cardLabels[card1!.id]).toEqual([B!.id])
    expect(s.cardLaneKeys[card1!.id]).toBe(`l:${B!.id}`)
  })

  it('deletes or archives a column only while another exists; deleting a label drops it from the filter', async () => {
    const s = await store()
    await s.createBoard('B')
    const [first, second, third] = s.columns
    expect(s.neighbourOf(first!.id)!.id).toBe(second!.id)
    expect(s.neighbourOf(third!.id)!.id).toBe(second!.id)
    await s.deleteColumn(third!.id)
    await s.archiveColumn(second!.id)
    expect(s.columns.map((c) => c.id)).toEqual([first!.id])
    await s.archiveColumn(first!.id)
    await s.deleteColumn(first!.id)
    expect(s.columns.map((c) => c.id)).toEqual([first!.id])
    const l = await s.createLabel('L', '#f59e0b')
    s.setFilter({ labelIds: [l!.id] })
    expect(s.filterActive).toBe(true)
    await s.deleteLabel(l!.id)
    expect(s.activeFilter.labelIds).toEqual([])
  })

  it('tells a link opening a trashed card that it is in the trash', async () => {
    const s = await store()
    await s.createBoard('B')
    const c = await s.createCard(s.columns[0]!.id, 'gone')
    await s.deleteCard(c!.id)
    const notify = vi.spyOn(ctx, 'notify')
    await s.openCard(c!.id)
    expect(notify).toHaveBeenCalledWith(expect.objectContaining({ title: 'Card is in the trash' }))
    expect(s.activeCardId).toBeNull()
  })

  it('offers the six entities as sync records in order', async () => {
    const s = await store()
    await s.createBoard('B')
    const c = await s.createCard(s.columns[0]!.id, 'c')
    const l = await s.createLabel('L', '#f59e0b')
    await s.toggleCardLabel(c!.id, l!.id)
    s.activeCardId = c!.id
    await s.loadChecklist(c!.id)
    await s.addChecklistItem(c!.id, 'item')
    const types = (await s.getSyncRecords(0))!.map((r) => r.entity_type)
    expect([...new Set(types)]).toEqual(['kanban_boards', 'kanban_columns', 'kanban_labels', 'kanban_cards', 'kanban_card_labels', 'kanban_card_checklist'])
  })
})

describe('reading one board among many', () => {
  /** The plan SQLite makes for each statement a read sends, one line per step. */
  async function plansOf(read: (db: PluginContext['db']) => Promise<unknown>): Promise<string[]> {
    const sent: [string, unknown[]][] = []
    const db: PluginContext['db'] = { ...ctx.db, query: <T,>(sql: string, params: unknown[] = []) => (sent.push([sql, params]), ctx.db.query<T>(sql, params)) }
    await read(db)
    const plans: string[] = []
    for (const [sql, params] of sent) plans.push(...(await ctx.db.query<{ detail: string }>(`EXPLAIN QUERY PLAN ${sql}`, params)).map((r) => r.detail))
    return plans
  }

  it.each<[string, (db: PluginContext['db']) => Promise<unknown>]>([
    ['the cards', (db) => new KanbanService(db).getCards('b1')],
    ['the card count', (db) => new KanbanService(db).countBoardCards('b1')],
    ['the archive', (db) => new KanbanService(db).listArchived('b1')],
    ['the cards to archive', (db) => new KanbanService(db).autoArchiveDone('b1', 7)],
    ['the checklist figures', (db) => new KanbanExtrasService(db).getChecklistStats('b1')],
  ])('%s: from the board\'s columns to their cards, never every card', async (_n, read) => {
    const plans = await plansOf(read)
    expect(plans.length).toBeGreaterThan(0)
    expect(plans.filter((d) => /kanban_cards|\bk\b/.test(d) && !/USING INDEX idx_kanban_cards_column_id|USING INDEX sqlite_autoindex_kanban_cards_1|USING INDEX idx_kanban_cards_archived \(archived_at=\?\)/.test(d) && /SCAN|SEARCH/.test(d))).toEqual([])
    expect(plans.some((d) => /SEARCH c USING (COVERING )?INDEX idx_kanban_columns_board/.test(d))).toBe(true)
  })
})
