// A pulled note is applied by one of two roads: the handler's own upsert and
// soft delete, one record at a time, or its batch road, a chunk at a time.
// Each case starts from the same rows, applies the same record by both roads
// and asks for the same rows, tags and queue after it, and for the outcome
// the notes' sync rules give.
import { describe, it, expect, beforeAll } from 'vitest'
import { _syncHandlerRegistry } from '@/services/sync/records'
import { registerNotesSyncHandlers } from '@/plugins-builtin/notes/sync'
import type { NoteService } from '@/plugins-builtin/notes/service'
import { notesBackend } from './support'

let service: NoteService
let ctx: Awaited<ReturnType<typeof notesBackend>>['ctx']

beforeAll(async () => {
  ;({ service, ctx } = await notesBackend())
  registerNotesSyncHandlers(service, { list: () => {}, trash: () => {} })
})

const AT = '2026-05-01T10:00:00.000Z'
const OLDER = '2026-04-01T10:00:00.000Z'
const NEWER = '2026-06-01T10:00:00.000Z'

interface Local {
  updated?: string
  tags?: string[]
  trashed?: boolean
}
type Pulled = { deletedAtMs: number } | Record<string, unknown>

async function reset(local: Local | null): Promise<void> {
  for (const table of ['notes', 'notebooks', 'tags', 'note_tags', 'sync_queue', 'note_versions']) await ctx.db.execute(`DELETE FROM ${table}`)
  if (!local) return
  await ctx.db.execute(
    `INSERT INTO notes (id, notebook_id, title, content, is_pinned, is_deleted, deleted_at, created_at, updated_at, color, word_count, excerpt)
     VALUES ('n', NULL, 'local', '<p>local text</p>', 0, ?, ?, ?, ?, NULL, 2, 'local text')`,
    [local.trashed ? 1 : 0, local.trashed ? AT : null, OLDER, local.updated ?? AT],
  )
  for (const [i, name] of (local.tags ?? []).entries()) {
    await ctx.db.execute('INSERT INTO tags (id, name) VALUES (?, ?)', [`t${i}`, name])
    await ctx.db.execute("INSERT INTO note_tags (note_id, tag_id) VALUES ('n', ?)", [`t${i}`])
  }
}

async function apply(road: 'one' | 'batch', pulled: Pulled): Promise<void> {
  const h = _syncHandlerRegistry.get('notes')!
  const deletion = 'deletedAtMs' in pulled ? (pulled.deletedAtMs as number) : null
  if (road === 'one') {
    if (deletion !== null) await h.softDelete('n', deletion)
    else await h.upsert({ ...pulled })
    return
  }
  const local = await h.batch!.readLocal(['n'], null)
  const done = await h.batch!.writeBatch([{ id: 'n', obj: deletion !== null ? null : { ...pulled }, deletedAt: deletion }], local)
  expect(done.written.has('n')).toBe(true)
}

async function outcome() {
  const notes = await ctx.db.query(
    'SELECT id, notebook_id, title, content, is_pinned, is_deleted, deleted_at, created_at, updated_at, color, word_count, excerpt FROM notes',
  )
  const tags = (await ctx.db.query("SELECT t.name FROM note_tags nt JOIN tags t ON t.id = nt.tag_id WHERE nt.note_id = 'n'")).map((r) => String(r.name)).sort()
  const queued = await ctx.db.query('SELECT entity_type, entity_id FROM sync_queue')
  // The version kept of the note as it was before the record replaced it.
  const versions = await ctx.db.query("SELECT title, content, reason FROM note_versions WHERE note_id = 'n'")
  return { notes, tags, queued, versions }
}

const pulled = (over: Record<string, unknown> = {}) => ({
  id: 'n',
  notebook_id: null,
  title: 'pulled',
  content: '<p onclick="x()">pulled text</p><script>alert(1)</script>',
  is_pinned: 1,
  is_deleted: 0,
  deleted_at: null,
  created_at: OLDER,
  updated_at: AT,
  color: '#22c55e',
  tags: ['Chợ', '#Tuần  này'],
  ...over,
})
const many = (prefix: string, n: number) => Array.from({ length: n }, (_, i) => `${prefix}${String(i).padStart(2, '0')}`)

describe('both roads apply a pulled note alike', () => {
  it.each<[string, Local | null, Pulled, (o: Awaited<ReturnType<typeof outcome>>) => void]>([
    ['a note new here, sanitised, its tags in their normal form', null, pulled(), (o) => {
      expect(o.notes[0]).toMatchObject({ title: 'pulled', content: '<p>pulled text</p>', is_pinned: 1, color: '#22c55e', word_count: 2, excerpt: 'pulled text' })
      expect(o.tags).toEqual(['chợ', 'tuần này'])
    }],
    ['one of the same time as the local row, the local text kept as a version', { updated: AT }, pulled(), (o) => {
      expect(o.notes[0]!.title).toBe('pulled')
      expect(o.versions).toEqual([{ title: 'local', content: '<p>local text</p>', reason: 'before_remote' }])
    }],
    ['one older than the local row: skipped', { updated: NEWER, tags: ['mine'] }, pulled(), (o) => {
      expect(o.notes[0]).toMatchObject({ title: 'local', updated_at: NEWER })
      expect(o.tags).toEqual(['mine'])
    }],
    ['an older one the engine resolved: applied, the local tags dropped', { updated: NEWER, tags: ['mine'] }, pulled({ __sync_resolved: true }), (o) => {
      expect(o.notes[0]!.title).toBe('pulled')
      expect(o.tags).toEqual(['chợ', 'tuần này'])
    }],
    ['local tags in front, 20 at most', { tags: many('l', 5) }, pulled({ tags: many('r', 20) }), (o) => {
      expect(o.tags).toEqual([...many('l', 5), ...many('r', 15)])
    }],
    ['a record without tags keeps the local ones', { tags: ['mine'] }, pulled({ tags: undefined }), (o) => expect(o.tags).toEqual(['mine'])],
    ['a record without times takes the time of the write', null, pulled({ updated_at: undefined, created_at: undefined }), (o) => {
      expect(String(o.notes[0]!.updated_at) > AT).toBe(true)
    }],
    ['a deletion of a live note: to the trash, nothing else changed', { tags: ['mine'] }, { deletedAtMs: Date.parse(NEWER) }, (o) => {
      expect(o.notes[0]).toMatchObject({ title: 'local', is_deleted: 1, deleted_at: NEWER, updated_at: AT, content: '<p>local text</p>' })
      expect(o.tags).toEqual(['mine'])
    }],
    ['a deletion of a note never here makes none', null, { deletedAtMs: Date.parse(NEWER) }, (o) => expect(o.notes).toEqual([])],
  ])('%s', async (_name, local, record, check) => {
    const seen: Record<string, Awaited<ReturnType<typeof outcome>>> = {}
    for (const road of ['one', 'batch'] as const) {
      await reset(local)
      await apply(road, record)
      seen[road] = await outcome()
      check(seen[road])
      // Applying what another device sent queues nothing.
      expect(seen[road].queued).toEqual([])
    }
    // A record without times is written at the time of each road's own write.
    const timeOfWrite = !('deletedAtMs' in record) && record.updated_at === undefined
    const timeless = (o: Awaited<ReturnType<typeof outcome>>) => ({
      ...o,
      notes: o.notes.map((n) => (timeOfWrite ? { ...n, updated_at: null, created_at: null } : n)),
    })
    expect(timeless(seen.batch!)).toEqual(timeless(seen.one!))
  })
})
