// A note's edit that is not stored yet, kept in the notes' own table of the
// (encrypted) database so that it outlives a reload or a crash of the page:
// written when a save of the note fails and when the page goes away with an
// edit still waiting, offered back when the note opens again, and dropped once
// a save of the note succeeds. Drafts never leave the device.
import { str, type NotesDb } from './db'
import { errorText } from '@/services/errors'
import { nowIso } from '../rows'

export interface NoteDraft {
  noteId: string
  title: string
  content: string
  savedAt: string
}

export class NoteDrafts {
  constructor(private ctx: NotesDb) {}

  static migrate(ctx: NotesDb): Promise<void> {
    return ctx.db.migrate(`CREATE TABLE IF NOT EXISTS note_drafts (
      note_id TEXT PRIMARY KEY,
      title TEXT NOT NULL,
      content TEXT NOT NULL,
      saved_at TEXT NOT NULL
    )`)
  }

  /** Keeps the edit of a note, replacing an earlier draft of it. */
  async write(noteId: string, title: string, content: string): Promise<void> {
    await this.ctx.db.execute('INSERT OR REPLACE INTO note_drafts (note_id, title, content, saved_at) VALUES (?, ?, ?, ?)', [
      noteId,
      title,
      content,
      nowIso(),
    ])
  }

  /** The kept draft of a note, or null (also when it cannot be read). */
  async read(noteId: string): Promise<NoteDraft | null> {
    try {
      const [r] = await this.ctx.db.query('SELECT note_id, title, content, saved_at FROM note_drafts WHERE note_id = ?', [noteId])
      return r ? { noteId: str(r.note_id), title: str(r.title), content: str(r.content), savedAt: str(r.saved_at) } : null
    } catch (err) {
      this.ctx.logger.warn(`Could not read the draft of a note: ${errorText(err)}`)
      return null
    }
  }

  /** Drops the draft of a note; a failure is logged, and the draft is then offered again. */
  async drop(noteId: string): Promise<void> {
    try {
      await this.ctx.db.execute('DELETE FROM note_drafts WHERE note_id = ?', [noteId])
    } catch (err) {
      this.ctx.logger.warn(`Could not drop the draft of a note: ${errorText(err)}`)
    }
  }

  /** Drops the drafts of notes that are no longer stored. */
  async dropOrphans(): Promise<void> {
    try {
      await this.ctx.db.execute('DELETE FROM note_drafts WHERE note_id NOT IN (SELECT id FROM notes)')
    } catch (err) {
      this.ctx.logger.warn(`Could not drop the drafts of deleted notes: ${errorText(err)}`)
    }
  }
}
