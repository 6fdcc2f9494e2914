// The notes store's side of sync: nothing to send before the service starts,
// notebooks' change times when their own are missing, the list read again
// once a burst of pulled records has settled (and only when it was shown),
// the trash read again after a purge, and the pending count after a push.
import { describe, it, expect, beforeAll, beforeEach, afterEach, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { createPluginContext } from '@/plugins/context'
import { _syncHandlerRegistry } from '@/services/sync/records'
import { initNotesStore, resetNotesService, useNotesStore, SYNC_RELOAD_MS } from '@/plugins-builtin/notes/store'
import { notesMigrations, NOTES_PLUGIN_ID } from '@/plugins-builtin/notes/service'
import { freshBackend } from '../plugins/support'
import { sleep } from './support'

let ctx: ReturnType<typeof createPluginContext>
let store: ReturnType<typeof useNotesStore>

beforeAll(async () => {
  await freshBackend()
  ctx = createPluginContext(NOTES_PLUGIN_ID, '1.0.0')
  await ctx.db.runMigrations(notesMigrations(ctx), { table: 'notes_meta' })
})
beforeEach(async () => {
  for (const table of ['notes', 'notebooks', 'tags', 'note_tags', 'sync_queue', 'note_versions', 'note_drafts']) await ctx.db.execute(`DELETE FROM ${table}`)
  setActivePinia(createPinia())
  initNotesStore(ctx)
  store = useNotesStore()
})
afterEach(() => resetNotesService())

const handler = (type: string) => _syncHandlerRegistry.get(type)!
const remoteNote = (id: string, title: string) => ({ id, title, content: `<p>${title}</p>`, updated_at: new Date().toISOString() })

describe('what the store sends', () => {
  it('sends nothing before the service starts', async () => {
    resetNotesService()
    expect(await useNotesStore().getSyncRecords(0)).toBeNull()
  })

  it.each([
    ['its own change time', '2026-03-04T05:06:07.000Z', '2025-01-01T00:00:00.000Z', '2026-03-04T05:06:07.000Z'],
    ['its creation time when the change time is missing', '', '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z'],
    ['its creation time when the change time is not a date', 'datetime(now)', '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z'],
    ['the time of the gather when neither is a date', '', '0', null],
  ])('dates a notebook by %s', async (_name, updated, created, want) => {
    await ctx.db.execute('INSERT INTO notebooks (id, name, parent_id, sort_order, created_at, updated_at) VALUES (?, ?, NULL, 0, ?, ?)', ['nb', 'N', created, updated])
    const before = Date.now()
    const rec = (await store.getSyncRecords(0))!.find((r) => r.entity_type === 'notebooks')!
    const payload = JSON.parse(rec.payload) as { updated_at: string }
    if (want === null) {
      expect(Date.parse(payload.updated_at)).toBeGreaterThanOrEqual(before)
    } else {
      expect(payload.updated_at).toBe(want)
    }
    expect(rec.revision).toBe(Date.parse(payload.updated_at))
    expect(rec.updated_at).toBe(rec.revision)
  })

  it('counts what waits to be pushed again after a push took some of it', async () => {
    const a = (await store.createNote({ title: 'a' }))!
    await store.createNote({ title: 'b' })
    await store.refreshUnpushedCount()
    expect(store.unpushedCount).toBe(2)
    await store.dequeueAfterPush([a.id], [], Date.now())
    expect(store.unpushedCount).toBe(1)
  })
})

describe('what the store shows of pulled records', () => {
  it('reads the list again once, after the last record of a burst has settled', async () => {
    await store.loadAll()
    for (let i = 0; i < 3; i++) await handler('notes').upsert(remoteNote(`r${i}`, `pulled ${i}`))
    const reads = vi.spyOn(store, 'loadAllForSync')
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    try {
      for (let i = 0; i < 3; i++) {
        handler('notes').reload()
        vi.advanceTimersByTime(SYNC_RELOAD_MS - 10)
      }
      expect(reads).not.toHaveBeenCalled()
      vi.advanceTimersByTime(10)
      expect(reads).toHaveBeenCalledTimes(1)
    } finally {
      vi.useRealTimers()
    }
    await vi.waitFor(() => expect(store.notes.map((n) => n.title).sort()).toEqual(['pulled 0', 'pulled 1', 'pulled 2']))
  })

  it('leaves a list that was never shown unread', async () => {
    await handler('notes').upsert(remoteNote('r', 'pulled'))
    handler('notes').reload()
    await sleep(SYNC_RELOAD_MS * 3)
    expect(store.isLoaded()).toBe(false)
    expect(store.notes).toEqual([])
  })

  it('reads the trash again after a purge from another device', async () => {
    await store.loadAll()
    const n = (await store.createNote({ title: 'gone elsewhere' }))!
    await store.deleteNote(n.id)
    await store.loadTrashed()
    expect(store.trashedNotes.map((x) => x.id)).toEqual([n.id])
    await handler('notes_purged').softDelete(n.id, Date.now())
    handler('notes_purged').reload()
    await vi.waitFor(() => expect(store.trashedNotes).toEqual([]))
  })
})
