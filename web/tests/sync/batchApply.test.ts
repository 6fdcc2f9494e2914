// The pull's batch road over the simulation's world (real notes service and
// handlers, mock SQLite, fake cloud): a chunk of pulled notes is written in
// a few transactions rather than several calls per note, an edit the user
// makes between the chunk's read and its write is never overwritten, and a
// chunk the database refuses is applied one by one.
import { describe, expect, it } from 'vitest'
import { useSimulatedPage } from './simulation/page'
import { check, createWorld, heal, syncRun, tick, write, type Kind, type SimDevice, type World } from './simulation/world'
import type { JsonValue } from '@/native/commands'
import { createPluginContext } from '@/plugins/context'
import { tasksSyncBatch } from '@/plugins-builtin/tasks/syncBatch'

useSimulatedPage()

const NOTES = 'com.zelk.notes'
const TASKS = 'com.zelk.tasks'
const PLUGIN: Record<Kind, string> = { notes: NOTES, tasks: TASKS }
/** The first statement of a pulled item's writes. */
const FIRST_WRITE: Record<Kind, RegExp> = { notes: /INTO notes\b|INTO note_versions\b/, tasks: /INTO tasks\b/ }

/** A world whose devices apply pulled tasks by their batch road too, as the tasks feature registers it. */
async function world(seed: number): Promise<World> {
  const w = await createWorld(seed)
  w.healed = true
  for (const d of w.devices) d.handlers.set('tasks', { ...d.handlers.get('tasks')!, batch: tasksSyncBatch(createPluginContext(TASKS, '1.9.6').db) })
  return w
}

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

/** Calls `before` once, ahead of the device's first write of the plugin that matches `match`. */
function beforeWrite(d: SimDevice, pluginId: string, match: RegExp, before: () => Promise<void>): void {
  let armed = true
  watchCalls(d, async (cmd, args) => {
    if (armed && isWrite(cmd) && args.pluginId === pluginId && sqlOf(args).some((sql) => match.test(sql))) {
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

async function tasksOf(d: SimDevice): Promise<Record<string, JsonValue>[]> {
  return (await d.backend.invoke('db_query', { pluginId: TASKS, sql: 'SELECT id, title, status, updated_at, recurrence FROM tasks ORDER BY id', params: [] })) as Record<string, JsonValue>[]
}

describe('a first pull of many items', () => {
  it('writes notes with their tags, and tasks, in a few transactions per chunk, not calls per item', async () => {
    const w = await world(3)
    const [a, b] = w.devices as [SimDevice, SimDevice]
    for (let i = 0; i < 450; i++) {
      const id = await write(w, a, 'notes', null, `n${i}`)
      if (i % 4 === 0) await a.notes.addTagToNote(id, (await a.notes.upsertTag(`nhãn ${i % 3}`)).id)
    }
    for (let i = 0; i < 250; i++) await write(w, a, 'tasks', null, `t${i}`)
    await syncRun(w, a)
    const notes = b.handlers.get('notes')!
    let reloads = 0
    b.handlers.set('notes', { ...notes, reload: () => void reloads++ })
    const writes = await writesDuring(b, () => syncRun(w, b))
    // The list is read again after the first page and at the end, not for every page (the clock moves a millisecond a request).
    expect(reloads).toBe(2)
    // 700 records in pages of 200: a chunk per page and type at most; a chunk of notes goes in parts of
    // WRITE_PART_STATEMENTS statements, each written while the notes after it are sanitised.
    expect(writes.get(NOTES) ?? 0).toBeLessThanOrEqual(9)
    expect(writes.get(TASKS) ?? 0).toBeLessThanOrEqual(4)
    expect(writes.get('com.zelk.sync') ?? 0).toBeLessThanOrEqual(16)
    expect(await notesOf(b)).toEqual(await notesOf(a))
    expect(await tasksOf(b)).toEqual(await tasksOf(a))
    expect(await clean(w)).toEqual([])
  })
})

describe('an item edited on this device while its pulled version is being written', () => {
  it.each([
    ['notes', 'an edit', 'w3'],
    ['notes', 'a move to the trash', null],
    ['tasks', 'an edit', 'w3'],
    ['tasks', 'a deletion', null],
  ] as [Kind, string, string | null][])('%s: %s is not overwritten; it goes up, and the pulled version or it is kept as a conflict', async (kind, _name, token) => {
    const w = await world(1)
    const [a, b] = w.devices as [SimDevice, SimDevice]
    const id = await write(w, a, kind, null, 'w1')
    await syncRun(w, a)
    await syncRun(w, b)
    tick(w, 1000)
    await write(w, b, kind, id, 'w2')
    await syncRun(w, b)
    tick(w, 1000)
    // The user writes on A after the run read the item and before it writes it.
    beforeWrite(a, PLUGIN[kind], FIRST_WRITE[kind], async () => {
      tick(w, 1)
      await write(w, a, kind, id, token)
    })
    await syncRun(w, a)
    expect(await clean(w), w.steps.join('\n')).toEqual([])
  })
})

describe('a pulled task that lacks a field this device holds', () => {
  it('is written, and the row is queued to push the field back', async () => {
    const w = await world(4)
    const [a, b] = w.devices as [SimDevice, SimDevice]
    const id = await write(w, a, 'tasks', null, 'w1')
    await a.tasks.updateTask(id, { recurrence: 'FREQ=WEEKLY' })
    await syncRun(w, a)
    await syncRun(w, b)
    // An older client's edit: no recurrence in its record.
    const space = w.cloud.spaceOf(w.email)
    const [key, rec] = [...space.records.entries()].find(([, r]) => r.entity_type === 'tasks')!
    const payload = JSON.parse(Buffer.from(rec.payload, 'base64').toString('utf8')) as Record<string, unknown>
    delete payload.recurrence
    payload.title = 'older client'
    payload.updated_at = new Date(w.now + 5000).toISOString()
    space.records.set(key, { ...rec, payload: Buffer.from(JSON.stringify(payload)).toString('base64'), ver: rec.ver + 1, ver_device: 'old', revision: ++space.revision })
    tick(w, 10_000)
    await syncRun(w, b)
    expect((await tasksOf(b)).map((t) => [t.title, t.recurrence])).toEqual([['older client', 'FREQ=WEEKLY']])
    // The cloud's older-client edit is no write of the world's users: only quiet devices are asked for.
    expect(await heal(w)).toBe(true)
    const back = JSON.parse(Buffer.from(space.records.get(key)!.payload, 'base64').toString('utf8')) as Record<string, unknown>
    expect(back.recurrence).toBe('FREQ=WEEKLY')
  })
})

describe('a chunk the database refuses', () => {
  it('is applied one note at a time, and nothing is lost', async () => {
    const w = await world(2)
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

describe('pulled notes sanitised while the page before is written', () => {
  it('are written with what the sanitiser removes taken out, the same as notes sanitised at their write', async () => {
    const w = await world(5)
    const [a, b] = w.devices as [SimDevice, SimDevice]
    for (let i = 0; i < 450; i++) await write(w, a, 'notes', null, `n${i}`)
    await syncRun(w, a)
    // Another client's records with markup the note policy removes, on the first and the last page.
    const space = w.cloud.spaceOf(w.email)
    const notes = [...space.records.entries()].filter(([, r]) => r.entity_type === 'notes').sort(([, x], [, y]) => x.revision - y.revision)
    for (const [key, rec] of [notes[0]!, notes.at(-1)!]) {
      const payload = JSON.parse(Buffer.from(rec.payload, 'base64').toString('utf8')) as Record<string, unknown>
      payload.content = `<p>kept</p><img src="x" onerror="alert(1)"><script>alert(2)</script>`
      space.records.set(key, { ...rec, payload: Buffer.from(JSON.stringify(payload)).toString('base64') })
    }
    const batch = b.handlers.get('notes')!.batch!
    const prepare = batch.prepare!.bind(batch)
    let prepared = 0
    batch.prepare = async (objects) => {
      prepared += objects.length
      return prepare(objects)
    }
    await syncRun(w, b)
    expect(prepared).toBe(450)
    const got = (await notesOf(b)).filter((n) => typeof n.content === 'string' && n.content.includes('kept'))
    expect(got).toHaveLength(2)
    for (const n of got) expect(n.content).toBe('<p>kept</p><img src="x">')
  })
})
