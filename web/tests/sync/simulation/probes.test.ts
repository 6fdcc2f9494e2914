// The smallest orders of events that once lost an edit, each scripted over
// the simulation's world without random faults: after the script every
// fault heals, the devices sync until nothing moves, and the same
// invariants as the seeded runs must hold (the devices agree, the last
// write of each item is held or kept as a conflict, no queue keeps a record).
import { describe, it, expect } from 'vitest'
import { useSimulatedPage } from './page'
import { recordConflict } from '@/services/sync/ledger'
import { syncDb } from '@/services/sync/syncDb'
import { check, createWorld, heal, signIn, signOut, syncRun, tick, write, type SimDevice, type World } from './world'

useSimulatedPage()

/** Runs `fn` once, at the first request of `d` named `what` in the given phase. */
function once(w: World, d: SimDevice, what: string, phase: 'before' | 'after', fn: () => Promise<void>): void {
  let done = false
  w.script = async (dev, req, ph) => {
    if (done || dev !== d || req !== what || ph !== phase) return
    done = true
    await fn()
  }
}

type Script = (w: World, a: SimDevice, b: SimDevice) => Promise<void>

const cases: [string, Script][] = [
  [
    'a record the cloud refused stays queued across a push that fails on the network',
    async (w, a) => {
      const id = await write(w, a, 'tasks', null, 'w1')
      w.refused.add(`tasks\u0000${id}`)
      await syncRun(w, a)
      w.refused.clear()
      tick(w, 1000)
      await write(w, a, 'notes', null, 'w2')
      a.online = false
      await syncRun(w, a)
    },
  ],
  [
    'a device signed out and in again never puts its older copy over a newer edit',
    async (w, a, b) => {
      const id = await write(w, a, 'tasks', null, 'w1')
      await syncRun(w, a)
      await syncRun(w, b)
      tick(w, 1000)
      await write(w, b, 'tasks', id, 'w2')
      await syncRun(w, b)
      await syncRun(w, a)
      tick(w, 1000)
      await write(w, b, 'tasks', id, 'w3')
      await syncRun(w, b)
      await signOut(w, a)
      await signIn(w, a)
      await syncRun(w, a)
    },
  ],
  [
    "a task edited while a run is under way is not overwritten by that run's pull",
    async (w, a, b) => {
      const id = await write(w, a, 'tasks', null, 'w1')
      await syncRun(w, a)
      await syncRun(w, b)
      tick(w, 1000)
      await write(w, b, 'tasks', id, 'w2')
      await syncRun(w, b)
      tick(w, 1000)
      once(w, a, 'GET /sync/pull', 'before', async () => void (await write(w, a, 'tasks', id, 'w3')))
      await syncRun(w, a)
    },
  ],
  [
    "a note edited while a run is under way is not overwritten by that run's pull",
    async (w, a, b) => {
      const id = await write(w, a, 'notes', null, 'w1')
      await syncRun(w, a)
      await syncRun(w, b)
      tick(w, 1000)
      await write(w, b, 'notes', id, 'w2')
      await syncRun(w, b)
      tick(w, 1000)
      once(w, a, 'GET /sync/pull', 'before', async () => void (await write(w, a, 'notes', id, 'w3')))
      await syncRun(w, a)
    },
  ],
  [
    'an edit made in the millisecond a run starts is sent by a later run',
    async (w, a, b) => {
      const id = await write(w, a, 'tasks', null, 'w1')
      await syncRun(w, a)
      await syncRun(w, b)
      tick(w, 1000)
      await write(w, a, 'tasks', id, 'w2')
      once(w, a, 'POST /sync/push', 'before', async () => void (await write(w, a, 'tasks', id, 'w3')))
      await syncRun(w, a)
    },
  ],
]

describe('orders of events that must not lose an edit', () => {
  it.each(cases)('%s', async (_name, script) => {
    const w = await createWorld(1)
    w.healed = true
    const [a, b] = w.devices as [SimDevice, SimDevice]
    await script(w, a, b)
    const v = await check(w, await heal(w))
    expect([...v.divergent, ...v.lost, ...v.stuck], w.steps.join('\n')).toEqual([])
  })
})

describe('a sign-out during a run', () => {
  it('leaves the cursor and the last sync time where the reset put them', async () => {
    const w = await createWorld(1)
    w.healed = true
    const [a, b] = w.devices as [SimDevice, SimDevice]
    await write(w, b, 'tasks', null, 'w1')
    await syncRun(w, b)
    once(w, a, 'GET /sync/pull', 'after', () => signOut(w, a))
    await syncRun(w, a)
    expect([a.storage.get('revision'), a.storage.get('lastSync'), a.engine.state.lastRevision.value, a.engine.state.lastSyncAt.value]).toEqual(['0', '', 0, null])
  })
})

describe('restoring a conflict', () => {
  it.each([
    ['a losing row comes back with its content', (id: string) => JSON.stringify({ id, title: 'kept', notes: '', status: 'todo' }), { title: 'kept', deleted: false, tombstones: 0 }],
    ['a losing deletion outright deletes the row again and sends the deletion', (id: string) => JSON.stringify({ id }), { title: 'w1', deleted: true, tombstones: 1 }],
  ])('%s', async (_name, loser, want) => {
    const w = await createWorld(1)
    w.healed = true
    const a = w.devices[0]!
    const id = await write(w, a, 'tasks', null, 'w1')
    await syncRun(w, a)
    await recordConflict({ entity_type: 'tasks', entity_id: id, loser_payload: loser(id), loser_hash: 'h', loser_ver: 1, loser_device: '', winner_ver: 1, winner_device: '' })
    const [conflict] = await a.engine.listConflicts()
    await a.engine.restoreConflict(conflict!.id)
    const [task] = (await a.backend.invoke('db_query', { pluginId: 'com.zelk.tasks', sql: 'SELECT title, deleted_at FROM tasks WHERE id = ?', params: [id] })) as { title: string; deleted_at: string | null }[]
    const tombstones = await syncDb.query("SELECT entity_id FROM sync_tombstones WHERE entity_type = 'tasks'")
    expect({ title: task?.title, deleted: task?.deleted_at !== null, tombstones: tombstones.length }).toEqual(want)
  })
})
