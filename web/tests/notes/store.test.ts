import { describe, it, expect, beforeAll, beforeEach, afterEach, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { createPluginContext } from '@/plugins/context'
import { initNotesStore, resetNotesService, useNotesStore, autosaveInterval, readScoped, DEFAULT_NOTEBOOK_KEY, writeScoped } from '@/plugins-builtin/notes/store'
import { notesMigrations, NOTES_PLUGIN_ID, UNFILED_NOTEBOOK_ID, type Note } from '@/plugins-builtin/notes/service'
import { sortVisible } from '@/plugins-builtin/notes/listOrder'
import { effectiveParents, flattenTree, pathOf, scopeOf } from '@/plugins-builtin/notes/tree'
import { fitColumns } from '@/plugins-builtin/notes/layout'
import { freshBackend } from '../plugins/support'
import { sleep } from './support'

describe('pure rules', () => {
  const note = (id: string, over: Partial<Note> = {}): Note => ({
    id,
    notebookId: null,
    title: id,
    content: '',
    excerpt: '',
    isPinned: false,
    isDeleted: false,
    deletedAt: null,
    createdAt: '2026-01-01',
    updatedAt: '2026-01-01',
    color: null,
    wordCount: 0,
    contentLoaded: false,
    ...over,
  })
  const list = [
    note('b', { title: 'Đà Lạt', createdAt: '2026-01-03', updatedAt: '2026-01-01', wordCount: 5 }),
    note('a', { title: 'an', createdAt: '2026-01-01', updatedAt: '2026-01-05', wordCount: 1 }),
    note('p', { title: 'zeta', isPinned: true, createdAt: '2025-01-01', updatedAt: '2025-01-01' }),
    note('c', { title: 'Bình', createdAt: '2026-01-02', updatedAt: '2026-01-03', wordCount: 9 }),
  ]
  it.each([
    ['updated', ['p', 'a', 'c', 'b']],
    ['created', ['p', 'b', 'c', 'a']],
    ['title', ['p', 'a', 'c', 'b']],
    ['words', ['p', 'c', 'b', 'a']],
  ] as const)('orders by %s, pinned first', (sort, ids) => expect(sortVisible(list, sort).map((n) => n.id)).toEqual(ids))

  it.each([
    [null, 260, 280, { sidebar: 260, list: 280, showSidebar: true }],
    [1200, 260, 280, { sidebar: 260, list: 280, showSidebar: true }],
    [860, 260, 280, { sidebar: 260, list: 232, showSidebar: true }],
    [750, 260, 280, { sidebar: 182, list: 200, showSidebar: true }],
    [600, 260, 280, { sidebar: 160, list: 236, showSidebar: false }],
  ])('fits columns into %s px', (w, s, l, want) => expect(fitColumns(w, s, l)).toEqual(want))

  const books = [
    { id: 'a', name: 'A', parentId: null, sortOrder: 1 },
    { id: 'b', name: 'B', parentId: 'a', sortOrder: 0 },
    { id: 'c', name: 'C', parentId: 'b', sortOrder: 0 },
    { id: 'x', name: 'X', parentId: 'y', sortOrder: 0 },
    { id: 'y', name: 'Y', parentId: 'x', sortOrder: 0 },
    { id: 'o', name: 'Orphan', parentId: 'gone', sortOrder: 0 },
  ]
  it('breaks cycles at the smallest id, lifts orphans, flattens, scopes and paths', () => {
    const parents = effectiveParents(books)
    expect([parents.get('x'), parents.get('y'), parents.get('o')]).toEqual([null, 'x', null])
    expect(flattenTree(books).map((r) => `${r.notebook.id}${r.depth}`)).toEqual(['o0', 'x0', 'y1', 'a0', 'b1', 'c2'])
    expect(flattenTree(books, new Set(['a'])).map((r) => r.notebook.id)).toEqual(['o', 'x', 'y', 'a'])
    expect(scopeOf(books, 'a')).toEqual(['a', 'b', 'c'])
    expect(pathOf(books, 'c')).toBe('A / B / C')
  })

  it.each([
    [undefined, 1000],
    [{ autoSaveInterval: 2000 }, 2000],
    [{ autoSaveInterval: 299 }, 1000],
    [{ autoSaveInterval: 10001 }, 1000],
    [{ autoSaveInterval: '500' }, 1000],
  ])('autosave interval of settings %j is %i ms', (settings, ms) => {
    if (settings) localStorage.setItem('zelk:app-settings', JSON.stringify(settings))
    else localStorage.removeItem('zelk:app-settings')
    expect(autosaveInterval()).toBe(ms)
  })

  it('moves an unscoped preference to the user-scoped key', () => {
    localStorage.setItem(DEFAULT_NOTEBOOK_KEY, 'nb1')
    expect(readScoped(DEFAULT_NOTEBOOK_KEY)).toBe('nb1')
    expect(localStorage.getItem(DEFAULT_NOTEBOOK_KEY)).toBeNull()
    expect(localStorage.getItem(`${DEFAULT_NOTEBOOK_KEY}@guest`)).toBe('nb1')
  })
})

describe('the store', () => {
  let store: ReturnType<typeof useNotesStore>
  let ctx: ReturnType<typeof createPluginContext>

  beforeAll(async () => {
    await freshBackend()
    ctx = createPluginContext(NOTES_PLUGIN_ID, '1.0.0')
    await ctx.db.runMigrations(notesMigrations(ctx), { table: 'notes_meta' })
  })
  beforeEach(async () => {
    for (const table of ['notes', 'notebooks', 'tags', 'note_tags', 'sync_queue', 'note_versions', 'note_drafts']) await ctx.db.execute(`DELETE FROM ${table}`)
    localStorage.setItem('zelk:app-settings', JSON.stringify({ autoSaveInterval: 300 }))
    setActivePinia(createPinia())
    initNotesStore(ctx)
    store = useNotesStore()
  })
  afterEach(() => resetNotesService())

  const stored = async (id: string) => (await ctx.db.query('SELECT title, content FROM notes WHERE id = ?', [id]))[0]

  it('saves the first change at once, later ones after the interval, and flushes on demand', async () => {
    const n = (await store.createNote({ title: 'T' }))!
    store.scheduleSave({ content: '<p>one</p>' })
    await sleep(30)
    expect((await stored(n.id))!.content).toBe('<p>one</p>')
    store.scheduleSave({ content: '<p>two</p>' })
    expect(store.saveStatus).toBe('saving')
    await sleep(30)
    expect((await stored(n.id))!.content).toBe('<p>one</p>')
    await sleep(350)
    expect((await stored(n.id))!.content).toBe('<p>two</p>')
    store.scheduleSave({ content: '<p>three</p>' })
    await store.flushPendingSave()
    expect((await stored(n.id))!.content).toBe('<p>three</p>')
    expect(store.saveStatus).toBe('saved')
  })

  it('says so when a save fails, keeps the edit, and writes it on a retry', async () => {
    const n = (await store.createNote({ title: 'T' }))!
    const execute = ctx.db.execute.bind(ctx.db)
    const full = vi.spyOn(ctx.db, 'execute').mockImplementation(async (sql: string, params?: unknown[]) => {
      if (/^UPDATE notes SET .*content/.test(sql)) throw new Error('database or disk is full')
      return execute(sql, params)
    })
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    store.scheduleSave({ content: '<p>giữ lại</p>' })
    await vi.waitFor(() => expect(store.saveStatus).toBe('failed'))
    expect(store.activeNote?.content).toBe('<p>giữ lại</p>')
    full.mockRestore()
    logged.mockRestore()
    await store.retrySave()
    expect(store.saveStatus).toBe('saved')
    expect((await stored(n.id))!.content).toBe('<p>giữ lại</p>')
  })

  describe('drafts', () => {
    const drafts = async () => ctx.db.query('SELECT note_id, title, content FROM note_drafts')
    /** A new store on the same database, as after a reload of the page, with the note opened again. */
    async function reopen(id: string) {
      resetNotesService()
      setActivePinia(createPinia())
      initNotesStore(ctx)
      store = useNotesStore()
      await store.loadAll()
      await store.selectNote(id)
      await vi.waitFor(() => expect(store.activeNote?.id).toBe(id))
    }
    function failingSaves() {
      const execute = ctx.db.execute.bind(ctx.db)
      const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined)
      const spy = vi.spyOn(ctx.db, 'execute').mockImplementation(async (sql: string, params?: unknown[]) => {
        if (/^UPDATE notes SET .*content/.test(sql)) throw new Error('database is locked')
        return execute(sql, params)
      })
      return () => {
        spy.mockRestore()
        logged.mockRestore()
      }
    }

    it('keeps a failed save as a draft, offers it after a reload, and a restore saves it and drops it', async () => {
      const n = (await store.createNote({ title: 'Họp' }))!
      const restore = failingSaves()
      store.scheduleSave({ title: 'Họp nhóm', content: '<p>chưa lưu</p>' })
      await vi.waitFor(() => expect(store.saveStatus).toBe('failed'))
      await vi.waitFor(async () => expect(await drafts()).toEqual([{ note_id: n.id, title: 'Họp nhóm', content: '<p>chưa lưu</p>' }]))
      restore()
      await reopen(n.id)
      expect(store.activeNote!.content).toBe('')
      expect(store.offeredDraft).toMatchObject({ noteId: n.id, title: 'Họp nhóm', content: '<p>chưa lưu</p>' })
      // Edits made before answering the offer are saved and leave the draft in place.
      store.scheduleSave({ content: '<p>mới</p>' })
      await vi.waitFor(async () => expect((await stored(n.id))!.content).toBe('<p>mới</p>'))
      expect(await drafts()).toHaveLength(1)
      await store.restoreDraft()
      expect(store.offeredDraft).toBeNull()
      expect(store.activeNote).toMatchObject({ title: 'Họp nhóm', content: '<p>chưa lưu</p>' })
      expect(await stored(n.id)).toEqual({ title: 'Họp nhóm', content: '<p>chưa lưu</p>' })
      await vi.waitFor(async () => expect(await drafts()).toEqual([]))
    })

    it('keeps an edit still waiting when the page goes away, and drops it once the save goes through', async () => {
      localStorage.setItem('zelk:app-settings', JSON.stringify({ autoSaveInterval: 10000 }))
      const n = (await store.createNote({ title: 'A' }))!
      store.scheduleSave({ content: '<p>đã lưu</p>' })
      await vi.waitFor(async () => expect((await stored(n.id))!.content).toBe('<p>đã lưu</p>'))
      store.scheduleSave({ content: '<p>đang chờ</p>' })
      store.keepUnsavedDraft()
      await vi.waitFor(async () => expect(await drafts()).toEqual([{ note_id: n.id, title: 'A', content: '<p>đang chờ</p>' }]))
      await store.flushPendingSave()
      await vi.waitFor(async () => expect(await drafts()).toEqual([]))
    })

    it('drops without an offer a draft the note already holds; a discard or a delete for good drops one', async () => {
      const a = (await store.createNote({ title: 'A' }))!
      const b = (await store.createNote({ title: 'B' }))!
      const put = (id: string, title: string, content: string) =>
        ctx.db.execute('INSERT OR REPLACE INTO note_drafts (note_id, title, content, saved_at) VALUES (?, ?, ?, ?)', [id, title, content, '2026-01-01'])
      await put(a.id, 'A', '')
      await put(b.id, 'B2', '<p>x</p>')
      await reopen(a.id)
      expect(store.offeredDraft).toBeNull()
      await vi.waitFor(async () => expect((await drafts()).map((d) => d.note_id)).toEqual([b.id]))
      await store.selectNote(b.id)
      await vi.waitFor(() => expect(store.offeredDraft?.title).toBe('B2'))
      store.discardDraft()
      await vi.waitFor(async () => expect(await drafts()).toEqual([]))
      expect(await stored(b.id)).toEqual({ title: 'B', content: '' })
      await put(b.id, 'B3', '<p>y</p>')
      await store.deleteNote(b.id)
      await store.permanentDeleteNote(b.id)
      expect(await drafts()).toEqual([])
    })
  })

  it('lists a new notebook once when a count reload lands while it is made', async () => {
    await store.createNote({ title: 'A' })
    const execute = ctx.db.execute.bind(ctx.db)
    const slow = vi.spyOn(ctx.db, 'execute').mockImplementation(async (sql: string, params?: unknown[]) => {
      const r = await execute(sql, params)
      // The count reload the new note scheduled runs between the insert and its answer.
      if (/^INSERT INTO notebooks/.test(sql)) await sleep(250)
      return r
    })
    const nb = (await store.createNotebook('Việc nhà'))!
    slow.mockRestore()
    await sleep(200)
    expect(store.notebooks.filter((n) => n.id === nb.id)).toHaveLength(1)
  })

  it('keeps a new notebook name when a count reload lands while it is renamed', async () => {
    const nb = (await store.createNotebook('Việc nhà'))!
    await store.createNote({ title: 'A' })
    const execute = ctx.db.execute.bind(ctx.db)
    const slow = vi.spyOn(ctx.db, 'execute').mockImplementation(async (sql: string, params?: unknown[]) => {
      // The count reload the new note scheduled reads the tree before the rename is written.
      if (/^UPDATE notebooks SET name/.test(sql)) await sleep(250)
      return execute(sql, params)
    })
    await store.renameNotebook(nb.id, 'Việc cơ quan')
    slow.mockRestore()
    expect(store.notebooks.find((n) => n.id === nb.id)?.name).toBe('Việc cơ quan')
    await sleep(250)
    expect(store.notebooks.find((n) => n.id === nb.id)?.name).toBe('Việc cơ quan')
  })

  it('opens a new note before it is written: what is typed meanwhile goes to it, not to the note open before', async () => {
    const a = (await store.createNote({ title: 'A' }))!
    store.scheduleSave({ title: 'Ghi chú A' })
    const execute = ctx.db.execute.bind(ctx.db)
    const slow = vi.spyOn(ctx.db, 'execute').mockImplementation(async (sql: string, params?: unknown[]) => {
      if (/^INSERT INTO notes /.test(sql)) await sleep(200)
      return execute(sql, params)
    })
    const made = store.createNote()
    await sleep(20)
    // The user types in the title at once, while the new note's write is still on its way.
    expect(store.activeNoteId).not.toBe(a.id)
    store.scheduleSave({ title: 'Ghi chú B' })
    const b = (await made)!
    slow.mockRestore()
    await vi.waitFor(async () => expect((await stored(b.id))?.title).toBe('Ghi chú B'))
    expect((await stored(a.id))!.title).toBe('Ghi chú A')
    expect(store.notes.map((n) => n.title).sort()).toEqual(['Ghi chú A', 'Ghi chú B'])
  })

  it.each([
    ['while its write is on its way', 'INSERT INTO notes '],
    ['after its write, before the page read answers', null],
  ])('keeps a note made while the list is read open in its editor: %s', async (_when, slowWrite) => {
    const query = ctx.db.query.bind(ctx.db)
    const execute = ctx.db.execute.bind(ctx.db)
    let release: () => void = () => undefined
    const held = new Promise<void>((r) => (release = r))
    const slowRead = vi.spyOn(ctx.db, 'query').mockImplementation(async (sql: string, params?: unknown[]) => {
      // The page is read before the note is made and answers after.
      if (/ FROM notes WHERE .* LIMIT \?$/s.test(sql)) {
        const rows = await query(sql, params)
        await held
        return rows
      }
      return query(sql, params)
    })
    const slowInsert = vi.spyOn(ctx.db, 'execute').mockImplementation(async (sql: string, params?: unknown[]) => {
      if (slowWrite && sql.startsWith(slowWrite)) await sleep(150)
      return execute(sql, params)
    })
    const loading = store.loadAll()
    await sleep(20)
    const made = store.createNote()
    await sleep(20)
    const row = store.activeNote
    expect(row).not.toBeNull()
    if (!slowWrite) await made
    release()
    await loading
    await made
    slowRead.mockRestore()
    slowInsert.mockRestore()
    // The same row stays open (the editor is not made again) and listed.
    expect(store.activeNote).toBe(row)
    expect(store.notes.filter((n) => n.id === row!.id)).toHaveLength(1)
  })

  it('takes a new note out of the list when its write fails, and opens the one before', async () => {
    const a = (await store.createNote({ title: 'A' }))!
    const execute = ctx.db.execute.bind(ctx.db)
    const full = vi.spyOn(ctx.db, 'execute').mockImplementation(async (sql: string, params?: unknown[]) => {
      if (/^INSERT INTO notes /.test(sql)) throw new Error('database or disk is full')
      return execute(sql, params)
    })
    await expect(store.createNote()).rejects.toThrow('database or disk is full')
    full.mockRestore()
    expect(store.notes.map((n) => n.id)).toEqual([a.id])
    expect(store.activeNoteId).toBe(a.id)
  })

  it('flushes a pending save before another note opens', async () => {
    const a = (await store.createNote({ title: 'A' }))!
    store.scheduleSave({ content: '<p>x</p>' })
    store.scheduleSave({ content: '<p>pending</p>' })
    const b = (await store.createNote({ title: 'B' }))!
    expect((await stored(a.id))!.content).toBe('<p>pending</p>')
    await store.selectNote(a.id)
    expect(store.activeNoteId).toBe(a.id)
    expect(b.id).toBeTruthy()
  })

  it.each([
    ['no filter, default notebook', null, true, 'default'],
    ['no filter, no default', null, false, null],
    ['unfiled', UNFILED_NOTEBOOK_ID, true, null],
    ['a notebook', 'filter', true, 'filter'],
  ] as const)('creates a note in the right notebook: %s', async (_n, filter, withDefault, want) => {
    const def = (await store.createNotebook('Default'))!
    const other = (await store.createNotebook('Filter'))!
    writeScoped(DEFAULT_NOTEBOOK_KEY, withDefault ? def.id : '')
    await store.loadAll()
    if (filter !== null) await store.setActiveNotebook(filter === 'filter' ? other.id : filter)
    const n = (await store.createNote())!
    expect(n.notebookId).toBe(want === 'default' ? def.id : want === 'filter' ? other.id : null)
    expect(n.title).toBe('Untitled')
  })

  it('filters by tag without paging, tags a new note with the filter, and searches loaded rows by one character', async () => {
    const a = (await store.createNote({ title: 'apple' }))!
    await store.addTagToActiveNote('fruit')
    await store.createNote({ title: 'banana' })
    const tag = store.allTags[0]!
    await store.setActiveTag(tag.id)
    expect(store.filteredNotes.map((n) => n.title)).toEqual(['apple'])
    expect(store.hasMoreNotes).toBe(false)
    const c = (await store.createNote({ title: 'cherry' }))!
    expect(store.getTagsForActiveNote().map((x) => x.name)).toEqual(['fruit'])
    await store.setActiveTag(null)
    store.setSearchQuery('b')
    await sleep(200)
    expect(store.searchResults).toBeNull()
    expect(store.filteredNotes.map((n) => n.title)).toEqual(['banana'])
    store.setSearchQuery('ch')
    await sleep(200)
    expect(store.searchResults?.map((n) => n.id)).toEqual([c.id])
    expect(a.id).toBeTruthy()
  })

  it('refuses a 21st tag and drops a tag the last note lets go', async () => {
    await store.createNote({ title: 'n' })
    for (let i = 0; i < 21; i++) await store.addTagToActiveNote(`t${i}`)
    expect(store.getTagsForActiveNote().length).toBe(20)
    const first = store.getTagsForActiveNote()[0]!
    await store.removeTagFromActiveNote(first.id)
    expect(store.allTags.some((x) => x.id === first.id)).toBe(false)
  })

  it('trashes the open note and opens the first visible one; restores it', async () => {
    const a = (await store.createNote({ title: 'a' }))!
    const b = (await store.createNote({ title: 'b' }))!
    await store.deleteNote(b.id)
    expect(store.activeNoteId).toBe(a.id)
    expect(store.totalNotesCount).toBe(1)
    expect(store.trashedNotes.map((n) => n.id)).toEqual([b.id])
    await store.restoreNote(b.id)
    expect(store.notes.map((n) => n.id).sort()).toEqual([a.id, b.id].sort())
  })

  it('refuses to move a notebook into its own descendant', async () => {
    const top = (await store.createNotebook('Top'))!
    const child = (await store.createNotebook('Child', top.id))!
    expect(await store.moveNotebookTo(top.id, child.id, 0)).toBe(false)
    expect(await store.moveNotebookTo(child.id, null, 0)).toBe(true)
    expect(store.notebooks.find((n) => n.id === child.id)!.parentId).toBeNull()
  })

  // Top > Mid > Low; Mid is deleted, so Low moves up under Top and Mid's notes go to Top.
  it.each([
    ['the deleted notebook moves to its parent', 'mid', 'top'],
    ['an ancestor stays', 'top', 'top'],
    ['a sub-notebook stays, now one level up', 'low', 'low'],
    ['all notes stay', null, null],
  ] as const)('deleting a notebook under a filter: %s', async (_name, filter, want) => {
    const top = (await store.createNotebook('Top'))!
    const mid = (await store.createNotebook('Mid', top.id))!
    const low = (await store.createNotebook('Low', mid.id))!
    const ids = { top: top.id, mid: mid.id, low: low.id }
    await store.setActiveNotebook(filter === null ? null : ids[filter])
    const n = (await store.createNote({ title: 'in the filter' }))!
    await store.deleteNotebook(mid.id)
    expect(store.activeNotebookId).toBe(want === null ? null : ids[want])
    expect(store.notebooks.find((b) => b.id === low.id)!.parentId).toBe(top.id)
    const row = (await ctx.db.query('SELECT notebook_id FROM notes WHERE id = ?', [n.id]))[0]!
    expect(row.notebook_id).toBe(filter === 'mid' ? top.id : filter === null ? null : ids[filter])
  })

  it.each([
    ['keeps unsaved edits', true, 'mine'],
    ['takes the stored note when nothing is unsaved', false, 'remote'],
  ])('a sync reload %s', async (_name, edit, want) => {
    const n = (await store.createNote({ title: 'n', content: '<p>start</p>' }))!
    await store.loadAll()
    store.scheduleSave({ content: '<p>first</p>' })
    await sleep(30)
    if (edit) store.scheduleSave({ content: '<p>mine</p>' })
    await ctx.db.execute("UPDATE notes SET content = '<p>remote</p>', updated_at = '2099-01-01T00:00:00.000Z' WHERE id = ?", [n.id])
    const before = store.remoteActiveVersion
    await store.loadAllForSync()
    expect(store.activeNote!.content).toBe(`<p>${want}</p>`)
    expect(store.remoteActiveVersion).toBe(edit ? before : before + 1)
    await store.flushPendingSave()
  })

  it('restores a version of its own note only, first taking a before_restore version', async () => {
    const n = (await store.createNote({ title: 'v' }))!
    store.scheduleSave({ content: '<p>one</p>' })
    await sleep(30)
    await store.flushPendingSave()
    await ctx.db.execute("INSERT INTO note_versions (note_id, created_at, reason, title, content) VALUES (?, '2026-01-01T00:00:00.000Z', 'edit', 'old', '<p>old</p>')", [n.id])
    const [v] = await store.listVersions(n.id)
    expect(await store.restoreVersion('other', v!.id)).toBe(false)
    expect(await store.restoreVersion(n.id, v!.id)).toBe(true)
    expect(await stored(n.id)).toEqual({ title: 'old', content: '<p>old</p>' })
    expect((await store.listVersions(n.id)).map((x) => x.reason)).toContain('before_restore')
    expect(store.activeNote!.content).toBe('<p>old</p>')
  })
})

vi.setConfig({ testTimeout: 20000 })
