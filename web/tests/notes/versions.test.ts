import { describe, it, expect, beforeAll, beforeEach } from 'vitest'
import { NoteVersions } from '@/plugins-builtin/notes/versions'
import type { NoteService } from '@/plugins-builtin/notes/service'
import { notesBackend } from './support'

let service: NoteService
let ctx: Awaited<ReturnType<typeof notesBackend>>['ctx']
const MIN = 60_000
const T0 = Date.parse('2026-06-01T08:00:00.000Z')

beforeAll(async () => {
  ;({ service, ctx } = await notesBackend())
})
beforeEach(async () => {
  for (const table of ['notes', 'sync_queue', 'note_versions']) await ctx.db.execute(`DELETE FROM ${table}`)
})

const reasons = async (id: string) => (await service.versions.list(id)).map((v) => v.reason)
async function note(content: string, title = 'T'): Promise<string> {
  const n = await service.createNote({ title, content })
  return n.id
}

describe('automatic versions of an editing window', () => {
  it.each(['', '<p></p>'])('takes none of a note whose content is %j', async (content) => {
    const id = await note(content)
    await service.versions.snapshotBeforeSave(id, T0)
    expect(await reasons(id)).toEqual([])
  })

  it('takes one per window, none for an unchanged note, and a new one after the window', async () => {
    const id = await note('<p>v1</p>')
    const v = new NoteVersions(ctx)
    await v.snapshotBeforeSave(id, T0)
    await v.snapshotBeforeSave(id, T0 + 5 * MIN)
    expect(await reasons(id)).toEqual(['edit'])
    // A fresh instance (a restart) finds the window from the latest version.
    const again = new NoteVersions(ctx)
    await again.snapshotBeforeSave(id, T0 + 9 * MIN)
    expect((await again.list(id)).length).toBe(1)
    // After the window, but nothing changed since: still one.
    await again.snapshotBeforeSave(id, T0 + 11 * MIN)
    expect((await again.list(id)).length).toBe(1)
    await service.updateNote(id, { content: '<p>v2</p>' })
    await again.snapshotBeforeSave(id, T0 + 22 * MIN)
    expect((await again.list(id)).map((x) => x.createdAt)).toEqual([new Date(T0 + 22 * MIN).toISOString(), new Date(T0).toISOString()])
  })

  it('takes one at once after a before_remote version', async () => {
    const id = await note('<p>v1</p>')
    const v = new NoteVersions(ctx)
    await v.snapshotBeforeRemote(id, 'T', '<p>remote</p>', T0)
    await service.updateNote(id, { content: '<p>v2</p>' })
    await v.snapshotBeforeSave(id, T0 + MIN)
    expect(await reasons(id)).toEqual(['edit', 'before_remote'])
  })

  it('widens the window to 60 minutes after a large version', async () => {
    const id = await note('<p>v1</p>')
    const v = new NoteVersions(ctx, { largeBytes: 10 })
    await v.snapshotBeforeSave(id, T0)
    await service.updateNote(id, { content: '<p>v2</p>' })
    await new NoteVersions(ctx, { largeBytes: 10 }).snapshotBeforeSave(id, T0 + 30 * MIN)
    expect((await v.list(id)).length).toBe(1)
    await new NoteVersions(ctx).snapshotBeforeSave(id, T0 + 30 * MIN)
    expect((await v.list(id)).length).toBe(2)
  })
})

describe('the version before a remote record', () => {
  it.each([
    ['identical', 'T', '<p>local</p>', true, false, 0],
    ['a different title, nothing queued, no recent version', 'Other', '<p>local</p>', false, false, 1],
    ['different content, queued changes, a recent version', 'T', '<p>remote</p>', true, true, 1],
    ['different content, nothing queued, a recent version', 'T', '<p>remote</p>', false, true, 0],
  ] as const)('%s', async (_name, title, content, queued, recent, added) => {
    const id = await note('<p>local</p>')
    if (!queued) await ctx.db.execute('DELETE FROM sync_queue')
    if (recent) {
      await ctx.db.execute("INSERT INTO note_versions (note_id, created_at, reason, title, content) VALUES (?, ?, 'edit', 'T', '<p>older</p>')", [
        id,
        new Date(T0 - 5 * MIN).toISOString(),
      ])
    }
    const v = new NoteVersions(ctx)
    await v.snapshotBeforeRemote(id, title, content, T0)
    expect((await v.list(id)).filter((x) => x.reason === 'before_remote').length).toBe(added)
  })

  it('compares long contents by length, head and tail', async () => {
    const big = `<p>${'a'.repeat(210000)}</p>`
    const id = await note(big)
    const v = new NoteVersions(ctx)
    await v.snapshotBeforeRemote(id, 'T', big, T0)
    expect(await reasons(id)).toEqual([])
    await v.snapshotBeforeRemote(id, 'T', big.replace('<p>a', '<p>b'), T0)
    expect(await reasons(id)).toEqual(['before_remote'])
  })
})

describe('pruning', () => {
  async function seed(id: string, n: number, size: number, startMs: number) {
    for (let i = 0; i < n; i++) {
      await ctx.db.execute('INSERT INTO note_versions (note_id, created_at, reason, size, title, content) VALUES (?, ?, ?, ?, ?, ?)', [
        id,
        new Date(startMs + i * MIN).toISOString(),
        'edit',
        size,
        `v${i}`,
        'x',
      ])
    }
  }
  const titlesOf = async (id: string) => (await service.versions.list(id)).map((v) => v.title)

  it('drops versions past the age, of missing notes and beyond the count per note', async () => {
    const id = await note('<p>x</p>')
    await seed(id, 4, 1, T0)
    await seed('gone', 1, 1, T0)
    await seed(id, 1, 1, T0 - 91 * 86_400_000)
    await new NoteVersions(ctx, { perNote: 3 }).prune(T0 + 10 * MIN)
    expect(await titlesOf(id)).toEqual(['v3', 'v2', 'v1'])
    expect(await ctx.db.query("SELECT id FROM note_versions WHERE note_id = 'gone'")).toEqual([])
  })

  it('keeps a note within its size cap, but always its newest version', async () => {
    const a = await note('<p>a</p>')
    const b = await note('<p>b</p>')
    await seed(a, 3, 40, T0)
    await seed(b, 1, 500, T0)
    await new NoteVersions(ctx, { noteCapBytes: 100 }).prune(T0 + 10 * MIN)
    expect(await titlesOf(a)).toEqual(['v2', 'v1'])
    expect(await titlesOf(b)).toEqual(['v0'])
  })

  it('deletes the oldest versions across notes up to the excess of the total cap', async () => {
    const a = await note('<p>a</p>')
    const b = await note('<p>b</p>')
    await seed(a, 3, 10, T0)
    await seed(b, 3, 10, T0 + 30 * 1000)
    // total 60, cap 35: the excess 25 is reached at the third oldest (a0, b0, a1).
    await new NoteVersions(ctx, { capBytes: 35 }).prune(T0 + 10 * MIN)
    expect([await titlesOf(a), await titlesOf(b)]).toEqual([['v2'], ['v2', 'v1']])
  })

  it('deletes the versions of deleted notes in batches', async () => {
    const id = await note('<p>a</p>')
    await seed(id, 2, 1, T0)
    await service.versions.deleteForNotes([id, ...Array.from({ length: 500 }, (_, i) => `x${i}`)])
    expect(await titlesOf(id)).toEqual([])
  })
})
