// The notes schema as numbered steps, apart from the service: the plugin's
// set-up runs them at every start, while the service and the store load
// only when notes are first used.
import type { Migration } from '@/plugins/schemaMigrations'
import { str, type NotesDb } from './db'
import { NoteVersions } from './versions'
import { NoteDrafts } from './drafts'
import { notebookNameId } from './nameId'
import { errorText } from '@/services/errors'
import { nowIso } from '../rows'


const ignore = async (run: () => Promise<unknown>): Promise<void> => {
  try {
    await run()
  } catch {
    /* a step that may already be applied */
  }
}

/** The notebook id convergence: every live notebook moves to the id derived from its (last path part of the) name. */
async function convergeNotebookIds(ctx: NotesDb): Promise<void> {
  const { db } = ctx
  try {
    await db.migrate('CREATE TABLE IF NOT EXISTS notes_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)')
    if ((await db.query("SELECT 1 AS x FROM notes_meta WHERE key = 'nb_rekey_v1_12'")).length > 0) return
    const now = nowIso()
    const q = (type: string, id: string) =>
      db.execute('INSERT OR REPLACE INTO sync_queue (entity_type, entity_id, queued_at) VALUES (?, ?, ?)', [type, id, now])
    const live = await db.query('SELECT id, name, sort_order, created_at FROM notebooks WHERE deleted_at IS NULL')
    for (const nb of live) {
      const id = str(nb.id)
      const name = str(nb.name)
      const at = name.lastIndexOf(' / ')
      const clean = (at >= 0 ? name.slice(at + 3) : name).trim()
      const target = await notebookNameId(clean)
      if (id === target) {
        if (clean !== name) {
          await db.execute('UPDATE notebooks SET name = ?, updated_at = ? WHERE id = ?', [clean, now, id])
          await q('notebooks', id)
        }
        continue
      }
      if ((await db.query('SELECT 1 AS x FROM notebooks WHERE id = ?', [target])).length === 0) {
        await db.execute('INSERT INTO notebooks (id, name, sort_order, created_at, updated_at) VALUES (?, ?, ?, ?, ?)', [target, clean, nb.sort_order ?? 0, nb.created_at, now])
      } else {
        await db.execute('UPDATE notebooks SET name = ?, deleted_at = NULL, updated_at = ? WHERE id = ?', [clean, now, target])
      }
      await q('notebooks', target)
      const notes = await db.query<{ id: string }>('SELECT id FROM notes WHERE notebook_id = ?', [id])
      await db.execute('UPDATE notes SET notebook_id = ?, updated_at = ? WHERE notebook_id = ?', [target, now, id])
      for (const n of notes) await q('notes', str(n.id))
      await db.execute('DELETE FROM notebooks WHERE id = ?', [id])
      await db.execute("DELETE FROM sync_queue WHERE entity_type = 'notebooks' AND entity_id = ?", [id])
    }
    await db.execute("INSERT OR REPLACE INTO notes_meta (key, value) VALUES ('nb_rekey_v1_12', ?)", [now])
  } catch (err) {
    ctx.logger.warn(`Migration v1.12 (notebook id convergence) skipped: ${errorText(err)}`)
  }
}

/** The notes schema, in order; steps that may already be applied swallow their own error. */
export function notesMigrations(ctx: NotesDb): Migration[] {
  const { db } = ctx
  return [
    {
      version: 1,
      name: 'base tables',
      run: () =>
        db.migrate(`CREATE TABLE IF NOT EXISTS notes (
          id TEXT PRIMARY KEY,
          notebook_id TEXT,
          title TEXT NOT NULL DEFAULT '',
          content TEXT NOT NULL DEFAULT '',
          is_pinned INTEGER NOT NULL DEFAULT 0,
          is_deleted INTEGER NOT NULL DEFAULT 0,
          deleted_at TEXT,
          created_at TEXT NOT NULL DEFAULT (datetime('now')),
          updated_at TEXT NOT NULL DEFAULT (datetime('now'))
        );
        CREATE TABLE IF NOT EXISTS notebooks (
          id TEXT PRIMARY KEY,
          name TEXT NOT NULL,
          sort_order INTEGER NOT NULL DEFAULT 0,
          created_at TEXT NOT NULL DEFAULT (datetime('now'))
        );
        CREATE TABLE IF NOT EXISTS tags (id TEXT PRIMARY KEY, name TEXT NOT NULL UNIQUE);
        CREATE TABLE IF NOT EXISTS note_tags (note_id TEXT NOT NULL, tag_id TEXT NOT NULL, PRIMARY KEY (note_id, tag_id));`),
    },
    {
      version: 2,
      name: 'color + word_count',
      run: async () => {
        await ignore(() => db.migrate('ALTER TABLE notes ADD COLUMN color TEXT'))
        await ignore(() => db.migrate('ALTER TABLE notes ADD COLUMN word_count INTEGER DEFAULT 0'))
      },
    },
    {
      version: 3,
      name: 'indexes',
      run: () =>
        db.migrate(`CREATE INDEX IF NOT EXISTS idx_notes_notebook_id ON notes (notebook_id);
          CREATE INDEX IF NOT EXISTS idx_notes_updated_at ON notes (updated_at DESC);
          CREATE INDEX IF NOT EXISTS idx_notes_deleted ON notes (is_deleted);
          CREATE INDEX IF NOT EXISTS idx_note_tags_tag_id ON note_tags (tag_id);
          CREATE INDEX IF NOT EXISTS idx_notes_pinned ON notes (is_pinned DESC);
          CREATE INDEX IF NOT EXISTS idx_note_tags_note_id ON note_tags (note_id);
          CREATE INDEX IF NOT EXISTS idx_notebooks_sort ON notebooks (sort_order);`),
    },
    {
      version: 4,
      name: 'notebooks updated_at / deleted_at',
      run: async () => {
        await ignore(() => db.migrate('ALTER TABLE notebooks ADD COLUMN deleted_at TEXT'))
        await ignore(() => db.migrate('ALTER TABLE notebooks ADD COLUMN updated_at TEXT'))
        await ignore(() => db.execute("UPDATE notebooks SET updated_at = created_at WHERE updated_at IS NULL OR updated_at = '' OR substr(updated_at, 1, 2) <> '20'"))
      },
    },
    {
      version: 5,
      name: 'sync_queue',
      run: () =>
        db.migrate(`CREATE TABLE IF NOT EXISTS sync_queue (
          entity_type TEXT NOT NULL,
          entity_id TEXT NOT NULL,
          queued_at TEXT NOT NULL DEFAULT (datetime('now')),
          PRIMARY KEY (entity_type, entity_id)
        )`),
    },
    { version: 6, name: 'notebook id convergence', run: () => convergeNotebookIds(ctx) },
    {
      version: 7,
      name: 'sub-notebooks',
      run: async () => {
        await ignore(() => db.migrate('ALTER TABLE notebooks ADD COLUMN parent_id TEXT'))
        await db.migrate('CREATE INDEX IF NOT EXISTS idx_notebooks_parent ON notebooks (parent_id)')
      },
    },
    {
      version: 8,
      name: 'note_versions',
      run: async () => {
        try {
          await NoteVersions.migrate(ctx)
        } catch (err) {
          ctx.logger.warn(`Migration v1.14 (note_versions) failed: ${errorText(err)}`)
        }
      },
    },
    {
      version: 9,
      name: 'note_shares_local',
      run: async () => {
        try {
          await db.migrate(`CREATE TABLE IF NOT EXISTS note_shares_local (
            share_id TEXT PRIMARY KEY,
            note_id TEXT NOT NULL,
            key TEXT NOT NULL,
            created_at TEXT NOT NULL,
            updated_at TEXT,
            expires_at TEXT,
            revoked INTEGER NOT NULL DEFAULT 0,
            size INTEGER NOT NULL DEFAULT 0,
            view_count INTEGER NOT NULL DEFAULT 0
          );
          CREATE INDEX IF NOT EXISTS idx_note_shares_local_note ON note_shares_local (note_id, created_at);`)
        } catch (err) {
          ctx.logger.warn(`Migration v1.15 (note_shares_local) failed: ${errorText(err)}`)
        }
      },
    },
    {
      version: 10,
      name: 'list excerpt + covering index',
      run: async () => {
        await ignore(() => db.migrate('ALTER TABLE notes ADD COLUMN excerpt TEXT'))
        await db.migrate(`CREATE INDEX IF NOT EXISTS idx_notes_list ON notes (is_deleted, is_pinned DESC, updated_at DESC, id, notebook_id, title, created_at, deleted_at, color, word_count, excerpt);
          CREATE INDEX IF NOT EXISTS idx_notes_list_nb ON notes (notebook_id, is_deleted, is_pinned DESC, updated_at DESC, id, title, created_at, deleted_at, color, word_count, excerpt);`)
      },
    },
    { version: 11, name: 'note_drafts', run: () => NoteDrafts.migrate(ctx) },
  ]
}
