import { describe, it, expect, beforeAll, beforeEach } from 'vitest'
import { syncDb } from '@/services/sync/syncDb'
import { NoteService, UNFILED_NOTEBOOK_ID } from '@/plugins-builtin/notes/service'
import { notesBackend, sleep } from './support'

let service: NoteService
let ctx: Awaited<ReturnType<typeof notesBackend>>['ctx']
let rec: Awaited<ReturnType<typeof notesBackend>>['rec']

// One backend for the file (the sync engine's tables are set up once per page load); every test starts empty.
beforeAll(async () => {
  ;({ service, ctx, rec } = await notesBackend())
})
beforeEach(async () => {
  rec.failWith.clear()
  for (const table of ['notes', 'notebooks', 'tags', 'note_tags', 'sync_queue', 'note_versions']) await ctx.db.execute(`DELETE FROM ${table}`)
  await syncDb.execute('DELETE FROM sync_tombstones')
})

const queued = async () => (await ctx.db.query('SELECT entity_type, entity_id FROM sync_queue ORDER BY entity_type, entity_id')).map((r) => `${String(r.entity_type)}:${String(r.entity_id)}`)
const titles = (notes: { title: string }[]) => notes.map((n) => n.title)

describe('notes', () => {
  it('creates a note with its excerpt, keeps word_count 0 until a content update, and queues it', async () => {
    const n = await service.createNote({ title: 'Plan', content: '<p>one two three</p>' })
    expect((await service.getNoteById(n.id))).toMatchObject({ title: 'Plan', excerpt: 'one two three', wordCount: 0, contentLoaded: true })
    expect(await queued()).toEqual([`notes:${n.id}`])
    await service.updateNote(n.id, { content: '<p>four five</p>' })
    const list = await service.getAllNotes()
    expect(list[0]).toMatchObject({ wordCount: 2, excerpt: 'four five', content: '', contentLoaded: false })
  })

  it('lists pinned first, by each sort order, and pages', async () => {
    const a = await service.createNote({ title: 'banana', content: '<p>a</p>' })
    await sleep(3)
    const b = await service.createNote({ title: 'Apple', content: '' })
    await sleep(3)
    const c = await service.createNote({ title: 'cherry', content: '' })
    await service.updateNote(a.id, { content: '<p>one two three</p>' })
    await service.updateNote(c.id, { content: '<p>x y</p>', isPinned: true })
    const order = async (sort: string) => titles(await service.getAllNotes(null, 100, 0, sort))
    expect(await order('updated')).toEqual(['cherry', 'banana', 'Apple'])
    expect(await order('created')).toEqual(['cherry', 'Apple', 'banana'])
    expect(await order('title')).toEqual(['cherry', 'Apple', 'banana'])
    expect(await order('words')).toEqual(['cherry', 'banana', 'Apple'])
    expect(await order('nonsense')).toEqual(await order('updated'))
    expect(titles(await service.getAllNotes(null, 1, 1))).toEqual(['banana'])
    expect(b.id).toBeTruthy()
  })

  it('counts as unfiled the notes of no, an empty, an unknown or a deleted notebook', async () => {
    const nb = await service.createNotebook('Work')
    const gone = await service.createNotebook('Old')
    await service.createNote({ title: 'in work', notebookId: nb.id })
    await service.createNote({ title: 'none' })
    await service.createNote({ title: 'empty', notebookId: '' })
    await service.createNote({ title: 'unknown', notebookId: 'nope' })
    await service.createNote({ title: 'tomb', notebookId: gone.id })
    await ctx.db.execute('UPDATE notebooks SET deleted_at = ? WHERE id = ?', [new Date().toISOString(), gone.id])
    expect(titles(await service.getAllNotes(UNFILED_NOTEBOOK_ID)).sort()).toEqual(['empty', 'none', 'tomb', 'unknown'])
    expect(titles(await service.getAllNotes([nb.id]))).toEqual(['in work'])
    expect(await service.getTotalNotesCount(nb.id)).toBe(1)
    expect(await service.getTotalNotesCount()).toBe(5)
  })

  it('fills a missing excerpt from the head of the content without touching updated_at or the queue', async () => {
    const n = await service.createNote({ title: 'x', content: '<p>body text</p>' })
    await ctx.db.execute('UPDATE notes SET excerpt = NULL, updated_at = ? WHERE id = ?', ['2026-01-01T00:00:00.000Z', n.id])
    await ctx.db.execute('DELETE FROM sync_queue')
    const [row] = await service.getAllNotes()
    expect(row!.excerpt).toBe('body text')
    expect((await service.getNoteById(n.id))!.updatedAt).toBe('2026-01-01T00:00:00.000Z')
    expect(await queued()).toEqual([])
  })

  it('moves to the trash, restores, and purges with a tombstone', async () => {
    const n = await service.createNote({ title: 'gone', content: '<p>x</p>' })
    const tag = await service.upsertTag('t')
    await service.addTagToNote(n.id, tag.id)
    await service.deleteNote(n.id)
    expect(await service.getAllNotes()).toEqual([])
    expect((await service.listTrashed()).map((x) => [x.id, x.isDeleted, x.deletedAt !== null])).toEqual([[n.id, true, true]])
    expect(await service.getDeletedNoteIds([n.id, 'other'])).toEqual(new Set([n.id]))
    await service.restoreNote(n.id)
    expect(titles(await service.getAllNotes())).toEqual(['gone'])
    await service.deleteNote(n.id)
    await service.permanentDeleteNote(n.id)
    expect(await service.getNoteById(n.id)).toBeNull()
    expect(await ctx.db.query('SELECT * FROM note_tags')).toEqual([])
    expect(await queued()).toEqual([])
    const tombs = await syncDb.query('SELECT entity_type, entity_id FROM sync_tombstones')
    expect(tombs).toEqual([{ entity_type: 'notes_purged', entity_id: n.id }])
  })

  it('empties the trash: every trashed note, its queue entry and one tombstone each', async () => {
    const a = await service.createNote({ title: 'a' })
    const b = await service.createNote({ title: 'b' })
    const live = await service.createNote({ title: 'live' })
    await service.deleteNote(a.id)
    await service.deleteNote(b.id)
    await service.permanentDeleteAllTrashed()
    expect(titles(await service.getAllNotes())).toEqual(['live'])
    expect(await queued()).toEqual([`notes:${live.id}`])
    const tombs = (await syncDb.query('SELECT entity_id FROM sync_tombstones ORDER BY entity_id')).map((r) => r.entity_id)
    expect(tombs).toEqual([a.id, b.id].sort())
  })

  it('finds Vietnamese text typed without diacritics, and falls back to LIKE when full-text search fails', async () => {
    await service.createNote({ title: 'Họp nhóm', content: '<p>Kế hoạch tuần</p>' })
    await service.createNote({ title: 'Other', content: '<p>nothing</p>' })
    const trashed = await service.createNote({ title: 'ke hoach cu' })
    await service.deleteNote(trashed.id)
    expect(titles(await service.searchNotes('ke hoach'))).toEqual(['Họp nhóm'])
    expect(await service.searchNotes('absent')).toEqual([])
    rec.failWith.set('db_fts_search', 'no index')
    expect(titles(await service.searchNotes('nothing'))).toEqual(['Other'])
  })
})

describe('notebooks', () => {
  it('orders new notebooks after their live siblings', async () => {
    const a = await service.createNotebook('A')
    const b = await service.createNotebook('B')
    const child = await service.createNotebook('C', a.id)
    expect([a.sortOrder, b.sortOrder, child.sortOrder]).toEqual([0, 1, 0])
  })

  it('refuses a parent that is the notebook, a descendant or not live', async () => {
    const a = await service.createNotebook('A')
    const b = await service.createNotebook('B', a.id)
    const c = await service.createNotebook('C', b.id)
    expect(await service.setNotebookParent(a.id, a.id)).toBe(false)
    expect(await service.setNotebookParent(a.id, c.id)).toBe(false)
    expect(await service.setNotebookParent(a.id, 'missing')).toBe(false)
    expect(await service.setNotebookParent(c.id, null)).toBe(true)
    expect(await service.setNotebookParent(a.id, c.id)).toBe(true)
  })

  it('deleting one moves its notes and sub-notebooks up to its parent and leaves a tombstone', async () => {
    const top = await service.createNotebook('Top')
    const mid = await service.createNotebook('Mid', top.id)
    const leaf = await service.createNotebook('Leaf', mid.id)
    const n = await service.createNote({ title: 'n', notebookId: mid.id })
    await service.deleteNotebook(mid.id)
    expect((await service.getNoteById(n.id))!.notebookId).toBe(top.id)
    const books = await service.getAllNotebooks()
    expect(books.map((b) => [b.name, b.parentId, b.noteCount])).toEqual([
      ['Leaf', top.id, 0],
      ['Top', null, 1],
    ])
    expect(leaf.id).toBeTruthy()
    expect((await service.getNotebooksForSync()).find((r) => r.id === mid.id)?.deleted_at).toBeTruthy()
    await service.deleteNotebook(top.id)
    expect((await service.getNoteById(n.id))!.notebookId).toBeNull()
    await service.cleanupNotebookTombstones()
    expect((await service.getNotebooksForSync()).map((r) => r.name)).toEqual(['Leaf'])
  })

  it('reorders with one statement and queues each notebook', async () => {
    const a = await service.createNotebook('A')
    const b = await service.createNotebook('B')
    await ctx.db.execute('DELETE FROM sync_queue')
    await service.updateSortOrders([
      { id: a.id, sortOrder: 1 },
      { id: b.id, sortOrder: 0 },
    ])
    expect((await service.getAllNotebooks()).map((x) => x.name)).toEqual(['B', 'A'])
    expect(await queued()).toEqual([`notebooks:${a.id}`, `notebooks:${b.id}`].sort())
  })
})

describe('tags', () => {
  it('stores names normalised and refuses an empty one', async () => {
    const t = await service.upsertTag('  #Việc   Nhà ')
    expect(t.name).toBe('việc nhà')
    expect((await service.upsertTag('VIỆC NHÀ')).id).toBe(t.id)
    await expect(service.upsertTag(' ## ')).rejects.toThrow('The tag name is empty')
  })

  it('renames, merges into a tag of the same name, and ignores an empty name', async () => {
    const n1 = await service.createNote({ title: 'n1' })
    const n2 = await service.createNote({ title: 'n2' })
    const a = await service.upsertTag('alpha')
    const b = await service.upsertTag('beta')
    await service.addTagToNote(n1.id, a.id)
    await service.addTagToNote(n2.id, b.id)
    await service.addTagToNote(n2.id, a.id)
    expect(await service.renameTag(a.id, '# #')).toBe(a.id)
    expect(await service.renameTag(a.id, 'Alpha One')).toBe(a.id)
    expect((await service.getAllTags()).map((x) => x.name)).toEqual(['alpha one', 'beta'])
    expect(await service.renameTag(a.id, 'BETA')).toBe(b.id)
    expect((await service.getAllTags()).map((x) => x.name)).toEqual(['beta'])
    const names = await service.getTagNamesForNotes([n1.id, n2.id])
    expect([names.get(n1.id), names.get(n2.id)]).toEqual([['beta'], ['beta']])
    await service.deleteTagGlobally(b.id)
    expect(await service.isTagUsedByAnyNote(b.id)).toBe(false)
    expect(await service.getAllTags()).toEqual([])
    expect(await service.getTagsForNotes([])).toEqual(new Map())
  })
})

describe('import', () => {
  const base = { id: 'fixed-id', title: 'Imported', html: '<p>safe</p><script>alert(1)</script>', tags: ['#One', 'two', ' '] }

  it.each([
    ['skip', 'skipped', 1],
    ['overwrite', 'updated', 1],
    ['keep_both', 'added', 2],
  ] as const)('an existing id with %s → %s', async (mode, status, count) => {
    await service.importNote({ ...base }, 'skip')
    const before = await service.getNoteById('fixed-id')
    await service.deleteNote('fixed-id')
    const res = await service.importNote({ ...base, title: 'Again', html: '<p>new</p>' }, mode)
    expect(res.status).toBe(status)
    expect((await ctx.db.query('SELECT id FROM notes')).length).toBe(count)
    if (mode === 'overwrite') {
      const after = await service.getNoteById('fixed-id')
      expect(after).toMatchObject({ title: 'Again', content: '<p>new</p>', isDeleted: false })
      const versions = await service.versions.list('fixed-id')
      expect(versions.map((v) => [v.reason, v.title])).toEqual([['before_remote', before!.title]])
    }
    if (mode === 'keep_both') expect(res.id).not.toBe('fixed-id')
  })

  it('sanitises the HTML, links up to 20 tags and replaces a future updatedAt by now', async () => {
    const res = await service.importNote(
      { ...base, updatedAt: Date.now() + 86_400_000, createdAt: '2020-01-02T03:04:05Z', tags: Array.from({ length: 25 }, (_, i) => `t${i}`) },
      'skip',
    )
    const n = (await service.getNoteById(res.id))!
    expect(n.content).toBe('<p>safe</p>')
    expect(n.wordCount).toBe(1)
    expect(Date.parse(n.updatedAt)).toBeLessThanOrEqual(Date.now())
    expect(n.createdAt).toBe('2020-01-02T03:04:05.000Z')
    expect((await service.getTagsForNote(res.id)).length).toBe(20)
  })

  it('imports a notebook: revives a tombstone, gives a parent to a top-level one, ignores a self parent', async () => {
    await service.importNotebook('nb1', 'One', 'nb1')
    expect((await service.getAllNotebooks()).map((b) => [b.id, b.parentId])).toEqual([['nb1', null]])
    await service.importNotebook('p', 'Parent', null)
    await service.importNotebook('nb1', 'One', 'p')
    expect((await service.getAllNotebooks()).find((b) => b.id === 'nb1')!.parentId).toBe('p')
    await service.deleteNotebook('nb1')
    await service.importNotebook('nb1', 'Back', null)
    expect((await service.getAllNotebooks()).find((b) => b.id === 'nb1')!.name).toBe('Back')
  })
})

