// A notes service on the browser mock's real SQLite, with its schema migrated.
import { createPluginContext } from '@/plugins/context'
import { runMigrations } from '@/plugins/schemaMigrations'
import { NoteService, notesMigrations, NOTES_PLUGIN_ID } from '@/plugins-builtin/notes/service'
import { freshBackend, type Recorded } from '../plugins/support'

export async function notesBackend(): Promise<{ rec: Recorded; ctx: ReturnType<typeof createPluginContext>; service: NoteService }> {
  const rec = await freshBackend()
  const ctx = createPluginContext(NOTES_PLUGIN_ID, '1.0.0')
  const result = await runMigrations(ctx.db, notesMigrations(ctx), { table: 'notes_meta' })
  if (result.failed) throw new Error(`migration ${result.failed.version}: ${result.failed.error}`)
  return { rec, ctx, service: new NoteService(ctx) }
}

export const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms))
