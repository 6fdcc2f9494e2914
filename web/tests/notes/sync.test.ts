import { describe, it, expect, beforeAll, beforeEach } from 'vitest'
import { _syncHandlerRegistry, requeued } from '@/services/sync/records'
import { collectSyncRecords, registerNotesSyncHandlers } from '@/plugins-builtin/notes/sync'
import type { NoteService } from '@/plugins-builtin/notes/service'
import { notesBackend, sleep } from './support'

let service: NoteService
let ctx: Awaited<ReturnType<typeof notesBackend>>['ctx']

beforeAll(async () => {
  ;({ service, ctx } = await notesBackend())
})
beforeEach(async () => {
  for (const table of ['notes', 'notebooks', 'tags', 'note_tags', 'sync_queue', 'note_versions']) await ctx.db.execute(`DELETE FROM ${table}`)
})

const rows = async (table: string) => ctx.db.query(`SELECT * FROM ${table} ORDER BY id`)
const noteTagNames = async () =>
  (await ctx.db.query('SELECT nt.note_id, t.name FROM note_tags nt JOIN tags t ON t.id = nt.tag_id ORDER BY nt.note_id, t.name')).map(
    (r) => `${String(r.note_id)}:${String(r.name)}`,
  )
const payloads = (records: { entity_type: string; payload: string }[], type: string) =>
  records.filter((r) => r.entity_type === type).map((r) => JSON.parse(r.payload) as Record<string, unknown>)

describe('records', () => {
  it('carry notes and notebooks to another device and back without loss', async () => {
    const nb = await service.createNotebook('Work')
    const child = await service.createNotebook('Sub', nb.id)
    const a = await service.createNote({ title: 'A', notebookId: child.id })
    await service.updateNote(a.id, { content: '<p>alpha beta</p>', isPinned: true })
    await service.setNoteColor(a.id, '#ef4444')
    const t = await service.upsertTag('x')
    await service.addTagToNote(a.id, t.id)
    const b = await service.createNote({ title: 'B', content: '' })
    await service.updateNote(b.id, { content: '<p>b</p>' })
    await service.deleteNote(b.id)
    const before = { notes: await rows('notes'), notebooks: await rows('notebooks'), tags: await noteTagNames() }

    const records = await collectSyncRecords(service, 0)
    expect(records.map((r) => r.entity_type)).toEqual(['notes', 'notes', 'notebooks', 'notebooks'])
    const noteA = records.find((r) => r.entity_id === a.id)!
    expect(noteA.revision).toBe(Date.parse(before.notes.find((r) => r.id === a.id)!.updated_at as string))
    expect(noteA.deleted_at).toBeNull()
    expect(records.find((r) => r.entity_id === b.id)!.deleted_at).toBeGreaterThan(0)
    expect(JSON.parse(noteA.payload)).toMatchObject({ is_pinned: 1, tags: ['x'], color: '#ef4444' })
    expect(JSON.parse(noteA.payload)).not.toHaveProperty('word_count')

    for (const table of ['notes', 'notebooks', 'tags', 'note_tags']) await ctx.db.execute(`DELETE FROM ${table}`)
    for (const p of payloads(records, 'notebooks')) await service.upsertNotebookFromRemote(p)
    for (const p of payloads(records, 'notes')) await service.upsertFromRemote(p)
    expect({ notes: await rows('notes'), notebooks: await rows('notebooks'), tags: await noteTagNames() }).toEqual(before)
  })

  it('sends only what changed since a time, plus what is queued', async () => {
    const old = await service.createNote({ title: 'old' })
    await ctx.db.execute("UPDATE notes SET updated_at = '2020-01-01T00:00:00.000Z'")
    await ctx.db.execute('DELETE FROM sync_queue')
    const since = Date.now()
    await sleep(3)
    const fresh = await service.createNote({ title: 'new' })
    const ids = async () => (await collectSyncRecords(service, since)).filter((r) => r.entity_type === 'notes').map((r) => r.entity_id)
    expect(await ids()).toEqual([fresh.id])
    await ctx.db.execute("INSERT INTO sync_queue (entity_type, entity_id, queued_at) VALUES ('notes', ?, ?)", [old.id, new Date().toISOString()])
    expect((await ids()).sort()).toEqual([fresh.id, old.id].sort())
  })

  it('keeps a change queued while a push ran', async () => {
    const n = await service.createNote({ title: 'n' })
    const pushStart = Date.now()
    await sleep(3)
    await service.updateNote(n.id, { title: 'changed during push' })
    await service.dequeueAfterPush([n.id], [], pushStart)
    expect(await service.getUnpushedCount()).toBe(1)
    await service.dequeueAfterPush([n.id], [])
    expect(await service.getUnpushedCount()).toBe(0)
  })
})

describe('applying remote notes', () => {
  it('applies a record of the same time, skips an older one, unless resolved', async () => {
    const n = await service.createNote({ title: 'local' })
    const at = (await service.getNoteById(n.id))!.updatedAt
    await service.upsertFromRemote({ id: n.id, title: 'same time', updated_at: at })
    expect((await service.getNoteById(n.id))!.title).toBe('same time')
    await service.upsertFromRemote({ id: n.id, title: 'older', updated_at: '2020-01-01T00:00:00.000Z' })
    expect((await service.getNoteById(n.id))!.title).toBe('same time')
    await service.upsertFromRemote({ id: n.id, title: 'resolved', updated_at: '2020-01-01T00:00:00.000Z', __sync_resolved: true })
    expect((await service.getNoteById(n.id))!.title).toBe('resolved')
  })

  it('sanitises pulled HTML and queues nothing', async () => {
    await service.upsertFromRemote({ id: 'r1', title: 'x', content: '<p onclick="x()">hi</p><script>alert(1)</script><img src=x onerror=alert(1)>' })
    expect((await service.getNoteById('r1'))!.content).toBe('<p>hi</p><img src="x">')
    expect(await service.getUnpushedCount()).toBe(0)
  })

  it('merges local tag names in front of the remote ones, at most 20', async () => {
    const n = await service.createNote({ title: 'n' })
    for (const name of ['l1', 'l2']) await service.addTagToNote(n.id, (await service.upsertTag(name)).id)
    await service.upsertFromRemote({ id: n.id, title: 'n', updated_at: '2099-01-01T00:00:00.000Z', tags: Array.from({ length: 20 }, (_, i) => `r${i}`) })
    const names = (await service.getTagsForNote(n.id)).map((x) => x.name)
    expect(names.length).toBe(20)
    expect(names).toContain('l1')
    expect(names).not.toContain('r19')
  })

  it('soft-deletes without touching updated_at, and purges only a trashed note', async () => {
    const n = await service.createNote({ title: 'n', content: '<p>x</p>' })
    const at = (await service.getNoteById(n.id))!.updatedAt
    await service.purgeFromRemote(n.id)
    expect(await service.getNoteById(n.id)).not.toBeNull()
    await service.softDeleteFromRemote(n.id, Date.parse('2026-02-02T00:00:00Z'))
    expect(await service.getNoteById(n.id)).toMatchObject({ isDeleted: true, deletedAt: '2026-02-02T00:00:00.000Z', updatedAt: at })
    await service.purgeFromRemote(n.id)
    expect(await service.getNoteById(n.id)).toBeNull()
  })
})

describe('applying remote notebooks', () => {
  it('skips one of the same time, and keeps the local parent of a record without one, queuing it again', async () => {
    const p = await service.createNotebook('P')
    const nb = await service.createNotebook('N', p.id)
    const at = (await service.getNotebooksForSync()).find((r) => r.id === nb.id)!.updated_at as string
    await service.upsertNotebookFromRemote({ id: nb.id, name: 'same', updated_at: at })
    expect((await service.getAllNotebooks()).find((b) => b.id === nb.id)!.name).toBe('N')
    await ctx.db.execute('DELETE FROM sync_queue')
    registerNotesSyncHandlers(service, { list: () => {}, trash: () => {} })
    await _syncHandlerRegistry.get('notebooks')!.upsert({ id: nb.id, name: 'renamed', updated_at: '2099-01-01T00:00:00.000Z' })
    expect((await service.getAllNotebooks()).find((b) => b.id === nb.id)).toMatchObject({ name: 'renamed', parentId: p.id })
    expect(await service.getUnpushedCount()).toBe(1)
    expect(requeued.has(`notebooks:${nb.id}`)).toBe(true)
  })

  it.each([
    ['a live sibling of the same name takes the notes', true],
    ['without one the notes become unfiled', false],
  ])('a remote deletion: %s', async (_name, sibling) => {
    const gone = await service.createNotebook('Same')
    const twin = sibling ? await service.createNotebook('Same') : null
    const child = await service.createNotebook('Child', gone.id)
    const n = await service.createNote({ title: 'n', notebookId: gone.id })
    registerNotesSyncHandlers(service, { list: () => {}, trash: () => {} })
    await _syncHandlerRegistry.get('notebooks')!.softDelete(gone.id, Date.now())
    expect((await service.getNoteById(n.id))!.notebookId).toBe(twin?.id ?? null)
    const books = await service.getAllNotebooks()
    expect(books.find((b) => b.id === gone.id)).toBeUndefined()
    expect(books.find((b) => b.id === child.id)!.parentId).toBeNull()
  })
})
