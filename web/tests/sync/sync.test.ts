import { describe, it, expect, beforeAll, vi } from 'vitest'
import { isSyncRelevantWrite } from '@/services/sync/changeTracking'
import { enqueueSync, dequeueSync, queuedIds, recordPurged, tombstonesSince, QUEUE_IN_LIMIT, TOMBSTONE_KEEP_MS } from '@/services/sync/queue'
import { changedOrQueued, changedSince, parseSyncTime, toSyncRecord } from '@/services/sync/records'
import { mockBackend } from '../plugins/support'

// One backend for the file: the sync tables are set up once per page load.
beforeAll(async () => {
  await mockBackend()
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})

describe('which writes are changes to push', () => {
  const cases: { sql: string; changed: unknown; want: boolean }[] = [
    { sql: 'INSERT INTO tasks (id) VALUES (?)', changed: 1, want: true },
    { sql: '   insert or replace into "tasks" (id) VALUES (?)', changed: 1, want: true },
    { sql: 'REPLACE INTO `contacts` (id) VALUES (?)', changed: 1, want: true },
    { sql: 'UPDATE OR IGNORE [kanban_cards] SET title = ?', changed: 2, want: true },
    { sql: 'DELETE FROM tasks WHERE id = ?', changed: 0, want: false },
    { sql: 'DELETE FROM tasks WHERE id = ?', changed: undefined, want: true },
    { sql: 'INSERT INTO Sync_Queue (a) VALUES (1)', changed: 1, want: false },
    { sql: 'INSERT INTO note_versions (a) VALUES (1)', changed: 1, want: false },
    { sql: 'INSERT OR REPLACE INTO note_drafts (note_id) VALUES (?)', changed: 1, want: false },
    { sql: 'update notes set excerpt=? where id=?', changed: 1, want: false },
    { sql: 'UPDATE notes SET excerpt = ?, title = ? WHERE id = ?', changed: 1, want: true },
    { sql: 'CREATE TABLE tasks (id TEXT)', changed: 0, want: false },
    { sql: 'WITH x AS (SELECT 1) INSERT INTO tasks SELECT * FROM x', changed: 1, want: false },
  ]
  it.each(cases)('$sql ($changed) → $want', (c) => expect(isSyncRelevantWrite(c.sql, c.changed)).toBe(c.want))
})

describe('times and records', () => {
  it.each([
    ['', 0],
    ['2026-03-01 10:00:00', Date.UTC(2026, 2, 1, 10)],
    ['2026-03-01T10:00:00+07:00', Date.UTC(2026, 2, 1, 3)],
    ['soon', 0],
  ])('parses %s', (text, ms) => expect(parseSyncTime(text)).toBe(ms))

  it('uses now for a row without updated_at, and the revision for a deletion without a readable time', () => {
    const now = Date.now()
    const r = toSyncRecord('tasks', 't1', { id: 't1' }, '', 'gone')
    expect(r.revision).toBeGreaterThanOrEqual(now)
    expect(r.updated_at).toBe(r.revision)
    expect(r.deleted_at).toBe(r.revision)
    expect(toSyncRecord('tasks', 't1', {}, '2026-03-01 10:00:00', null).deleted_at).toBeNull()
  })
})

describe('the queue', () => {
  it('widens the change condition by 0, 1 and too many queued ids', async () => {
    const since = Date.UTC(2026, 0, 1)
    expect(await changedOrQueued('tasks', since)).toEqual(changedSince(since))
    await enqueueSync('tasks', ['a', ''])
    expect(await changedOrQueued('tasks', since, { hasDeletedAt: true, idColumn: 'task_id' })).toEqual({
      sql: '((julianday(updated_at) > julianday(?) OR (deleted_at IS NOT NULL AND julianday(deleted_at) > julianday(?))) OR task_id IN (?))',
      params: ['2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z', 'a'],
    })
    expect(await changedOrQueued('tasks', 0)).toEqual({ sql: '1 = 1', params: [] })
    await enqueueSync('projects', Array.from({ length: QUEUE_IN_LIMIT + 1 }, (_, i) => `p${i}`))
    expect((await queuedIds('projects')).length).toBe(QUEUE_IN_LIMIT + 1)
    expect(await changedOrQueued('projects', since)).toEqual({ sql: '1 = 1', params: [] })
  })

  it('keeps a row queued again during the push', async () => {
    await enqueueSync('contacts', ['a', 'b'])
    const pushStart = Date.now()
    await new Promise((r) => setTimeout(r, 5))
    await enqueueSync('contacts', 'b')
    await dequeueSync(
      [
        { entity_type: 'contacts', entity_id: 'a' },
        { entity_type: 'contacts', entity_id: 'b' },
      ],
      pushStart,
    )
    expect(await queuedIds('contacts')).toEqual(['b'])
  })
})

describe('tombstones', () => {
  it('never sends one older than 180 days, and deletes it', async () => {
    const now = Date.now() + 60_000
    await recordPurged('notes', ['old'])
    const { recordTombstones } = await import('@/services/sync/queue')
    await recordTombstones([{ entityType: 'tasks', entityId: 'stale' }], now - TOMBSTONE_KEEP_MS - 1)
    await recordTombstones([{ entityType: 'tasks', entityId: 'fresh' }], now - 1000)
    const sent = await tombstonesSince(0, now)
    expect(sent.map((r) => `${r.entity_type}/${r.entity_id}`)).toEqual(['notes_purged/old', 'tasks/fresh'])
    expect(sent[1]).toMatchObject({ payload: '{"id":"fresh"}', revision: now - 1000, deleted_at: now - 1000, updated_at: now - 1000 })
    expect((await tombstonesSince(0, now)).some((r) => r.entity_id === 'stale')).toBe(false)
    expect((await tombstonesSince(now - 500, now)).map((r) => r.entity_id)).toEqual([])
  })
})
