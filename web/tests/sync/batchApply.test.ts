// The pull's batch road over the simulation's world (real notes service and
// handlers, mock SQLite, fake cloud): a chunk of pulled notes is written in
// a few transactions rather than several calls per note, an edit the user
// makes between the chunk's read and its write is never overwritten, and a
// chunk the database refuses is applied one by one.
import { describe, expect, it } from 'vitest'
import { useSimulatedPage } from './simulation/page'
import { check, createWorld, heal, syncRun, tick, write, type SimDevice, type World } from './simulation/world'
import type { JsonValue } from '@/native/commands'

useSimulatedPage()

const NOTES = 'com.zelk.notes'

/** The SQL texts of a bridge call's arguments. */
function sqlOf(args: Record<string, unknown>): string[] {
  if (typeof args.sql === 'string') return [args.sql]
  return Array.isArray(args.statements) ? (args.statements as { sql: string }[]).map((s) => s.sql) : []
}

type Invoke = SimDevice['backend']['invoke']

/** Puts `watch` in front of every bridge call of the device; answers what undoes it. */
function watchCalls(d: SimDevice, watch: (cmd: string, args: Record<string, unknown>) => Promise<void> | void): () => void {
  const backend = d.backend
  const inner = backend.invoke.bind(backend)
  const watched: Invoke = async (cmd, args) => {
    await watch(cmd, args)
    return inner(cmd, args)
  }
  backend.invoke = watched
  return () => {
    backend.invoke = inner
  }
}

const isWrite = (cmd: string) => cmd === 'db_execute' || cmd === 'db_execute_batch'

/** Calls `before` once, ahead of the device's first write of the notes plugin that matches `match`. */
function beforeWrite(d: SimDevice, match: (sql: string) => boolean, before: () => Promise<void>): void {
  let armed = true
  watchCalls(d, async (cmd, args) => {
    if (armed && isWrite(cmd) && args.pluginId === NOTES && sqlOf(args).some(match)) {
      armed = false
      await before()
    }
  })
}

/** Counts the device's writing calls per plugin while `run` runs. */
async function writesDuring(d: SimDevice, run: () => Promise<void>): Promise<Map<string, number>> {
  const counts = new Map<string, number>()
  const undo = watchCalls(d, (cmd, args) => {
    if (isWrite(cmd)) counts.set(String(args.pluginId), (counts.get(String(args.pluginId)) ?? 0) + 1)
  })
  try {
    await run()
  } finally {
    undo()
  }
  return counts
}

async function notesOf(d: SimDevice): Promise<Record<string, JsonValue>[]> {
  return (await d.backend.invoke('db_query', {
    pluginId: NOTES,
    sql: "SELECT n.id, n.title, n.content, n.updated_at, (SELECT group_concat(t.name, ',') FROM note_tags nt JOIN tags t ON t.id = nt.tag_id WHERE nt.note_id = n.id) AS tags FROM notes n ORDER BY n.id",
    params: [],
  })) as Record<string, JsonValue>[]
}

async function clean(w: World): Promise<string[]> {
  const v = await check(w, await heal(w))
  return [...v.divergent, ...v.lost, ...v.stuck]
}

describe('a first pull of many notes', () => {
  it('writes them with their tags in one transaction per chunk, not calls per note', async () => {
    const w = await createWorld(3)
    w.healed = true
    const [a, b] = w.devices as [SimDevice, SimDevice]
    for (let i = 0; i < 450; i++) {
      const id = await write(w, a, 'notes', null, `n${i}`)
      if (i % 4 === 0) await a.notes.addTagToNote(id, (await a.notes.upsertTag(`nhãn ${i % 3}`)).id)
    }
    await syncRun(w, a)
    const writes = await writesDuring(b, () => syncRun(w, b))
    // 450 notes in pages of 200: three chunks; the versions, one transaction each.
    expect(writes.get(NOTES) ?? 0).toBeLessThanOrEqual(6)
    expect(writes.get('com.zelk.sync') ?? 0).toBeLessThanOrEqual(12)
    expect(await notesOf(b)).toEqual(await notesOf(a))
    expect(await clean(w)).toEqual([])
  })
})

describe('an edit made on this device while a pulled note is being written', () => {
  it.each([
    ['an edit', 'w3'],
    ['a move to the trash', null],
  ])('%s is not overwritten: it goes up, and the pulled version or it is kept as a conflict', async (_name, token) => {
    const w = await createWorld(1)
    w.healed = true
    const [a, b] = w.devices as [SimDevice, SimDevice]
    const id = await write(w, a, 'notes', null, 'w1')
    await syncRun(w, a)
    await syncRun(w, b)
    tick(w, 1000)
    await write(w, b, 'notes', id, 'w2')
    await syncRun(w, b)
    tick(w, 1000)
    // The user writes on A after the run read the note and before it writes it.
    beforeWrite(a, (sql) => /INTO notes\b|INTO note_versions\b/.test(sql), async () => {
      tick(w, 1)
      await write(w, a, 'notes', id, token)
    })
    await syncRun(w, a)
    expect(await clean(w), w.steps.join('\n')).toEqual([])
  })
})

describe('a chunk the database refuses', () => {
  it('is applied one note at a time, and nothing is lost', async () => {
    const w = await createWorld(2)
    w.healed = true
    const [a, b] = w.devices as [SimDevice, SimDevice]
    for (let i = 0; i < 5; i++) await write(w, a, 'notes', null, `n${i}`)
    await syncRun(w, a)
    const batch = b.handlers.get('notes')!.batch!
    const real = batch.writeBatch.bind(batch)
    let refused = 0
    batch.writeBatch = async (items, local) => {
      if (refused++ === 0) throw new Error('database is locked')
      return real(items, local)
    }
    await syncRun(w, b)
    expect(refused).toBe(1)
    expect((await notesOf(b)).map((n) => n.title)).toEqual((await notesOf(a)).map((n) => n.title))
    expect(await clean(w)).toEqual([])
  })
})
