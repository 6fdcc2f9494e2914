import { describe, it, expect } from 'vitest'
import { runMigrations } from '@/plugins/schemaMigrations'
import { notesMigrations } from '@/plugins-builtin/notes/service'
import { notebookNameId, uuidV5 } from '@/plugins-builtin/notes/nameId'
import { notesBackend } from './support'

describe('schema', () => {
  it('moves notebooks to the ids of their names, merging same-named ones, once', async () => {
    const { ctx: c2 } = await notesBackend()
    const steps = notesMigrations(c2).filter((m) => m.version <= 5)
    await c2.db.execute('DELETE FROM notes_meta')
    // A database as an older version left it: notebooks under random ids.
    await c2.db.migrate('DROP TABLE IF EXISTS notebooks; DROP TABLE IF EXISTS notes')
    await runMigrations(c2.db, steps, { table: 'notes_meta' })
    await c2.db.execute("INSERT INTO notebooks (id, name, sort_order, created_at, updated_at) VALUES ('a', 'Work', 0, '2025-01-01', '2025-01-01'), ('b', 'Home / Work', 1, '2025-01-02', '2025-01-02')")
    await c2.db.execute("INSERT INTO notes (id, notebook_id, title) VALUES ('n1', 'a', 'x'), ('n2', 'b', 'y')")
    const result = await runMigrations(c2.db, notesMigrations(c2), { table: 'notes_meta' })
    expect(result).toMatchObject({ from: 5, to: 11 })
    const target = await notebookNameId('Work')
    expect(target).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-5[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/)
    expect(await c2.db.query('SELECT id, name FROM notebooks')).toEqual([{ id: target, name: 'Work' }])
    expect((await c2.db.query('SELECT DISTINCT notebook_id FROM notes')).map((r) => r.notebook_id)).toEqual([target])
    expect((await c2.db.query("SELECT value FROM notes_meta WHERE key = 'schema_version'"))[0]!.value).toBe('11')
  })

  it('derives the RFC 4122 version-5 id', async () => {
    // The RFC's DNS namespace example.
    expect(await uuidV5('www.example.com', '6ba7b810-9dad-11d1-80b4-00c04fd430c8')).toBe('2ed6657d-e927-568b-95e1-2665a8aea6a2')
  })
})
