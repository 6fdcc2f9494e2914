import { describe, it, expect, beforeEach, vi } from 'vitest'
import { createPluginContext, type PluginContext } from '@/plugins/context'
import { readSchemaVersion, runMigrations, setupOnce, type Migration } from '@/plugins/schemaMigrations'
import { mockBackend, type Recorded } from './support'

let rec: Recorded
let ctx: PluginContext
beforeEach(async () => {
  rec = await mockBackend()
  ctx = createPluginContext('com.zelk.files', '1.0.0')
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

const steps = (log: number[], failAt?: number): Migration[] =>
  [1, 2, 3, 4].map((v) => ({
    version: v,
    name: `step${v}`,
    run: async () => {
      if (v === failAt) throw new Error('boom')
      await ctx.db.migrate(`CREATE TABLE t${v} (id TEXT)`)
      log.push(v)
    },
  }))

describe('versioned migrations', () => {
  it('runs every migration in order on a fresh database, then nothing the second time', async () => {
    const log: number[] = []
    const shuffled = steps(log).reverse()
    expect(await runMigrations(ctx.db, shuffled)).toEqual({ from: 0, to: 4, ran: [1, 2, 3, 4] })
    expect(log).toEqual([1, 2, 3, 4])
    const before = rec.calls.length
    expect(await runMigrations(ctx.db, shuffled)).toEqual({ from: 4, to: 4, ran: [] })
    expect(rec.calls.slice(before).map(([c]) => c)).toEqual(['db_query'])
    expect(await ctx.db.query('SELECT value FROM schema_meta WHERE key = ?', ['schema_version'])).toEqual([{ value: '4' }])
  })

  it('stops at a failing migration, keeps what ran, and starts there next time', async () => {
    const warn = vi.fn()
    const log: number[] = []
    const r = await runMigrations(ctx.db, steps(log, 3), { logger: { warn } })
    expect(r).toEqual({ from: 0, to: 2, ran: [1, 2], failed: { version: 3, error: 'boom' } })
    expect(warn).toHaveBeenCalledWith('Migration v3 (step3) failed: boom')
    expect(await runMigrations(ctx.db, steps(log))).toEqual({ from: 2, to: 4, ran: [3, 4] })
  })

  it('refuses duplicate versions before any SQL runs', async () => {
    const before = rec.calls.length
    const dup = [1, 2, 2].map((version) => ({ version, run: async () => {} }))
    await expect(runMigrations(ctx.db, dup)).rejects.toThrow('duplicate migration version 2')
    expect(rec.calls.length).toBe(before)
  })

  it.each(['notes-meta', 'x;DROP', '1meta'])('refuses the meta table name %s', async (table) => {
    await expect(runMigrations(ctx.db, [], { table })).rejects.toThrow(`invalid meta table: ${table}`)
  })

  it.each([
    ['3.5', 0],
    ['abc', 0],
    ['0', 0],
    ['-2', 0],
    ['7', 7],
  ])('reads the stored version %s as %i', async (value, want) => {
    await ctx.db.migrate('CREATE TABLE notes_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)')
    await ctx.db.execute('INSERT INTO notes_meta (key, value) VALUES (?, ?)', ['schema_version', value])
    expect(await readSchemaVersion(ctx.db, 'notes_meta')).toBe(want)
  })

  it('uses its own table and key when told', async () => {
    const r = await runMigrations(ctx.db, [{ version: 5, run: async () => {} }], { table: 'notes_meta', key: 'v' })
    expect(r.to).toBe(5)
    expect(await readSchemaVersion(ctx.db, 'notes_meta', 'v')).toBe(5)
    expect(await readSchemaVersion(ctx.db)).toBe(0)
  })
})

describe('set-up once', () => {
  it('shares one run, and tries again after a failure', async () => {
    let runs = 0
    let fail = true
    const ready = setupOnce(async () => {
      runs++
      if (fail) throw new Error('locked')
    })
    await expect(Promise.all([ready(), ready()])).rejects.toThrow('locked')
    expect(runs).toBe(1)
    fail = false
    await ready()
    await ready()
    expect(runs).toBe(2)
  })
})
