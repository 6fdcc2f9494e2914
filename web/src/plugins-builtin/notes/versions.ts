// The local history of notes: a version of the stored note is taken before
// the first save of an editing window overwrites it, before a remote record,
// an import or a restore replaces it; pruning keeps the history within age,
// count and size limits. The history never leaves the device.
import { str, type NotesDb } from './db'
import { errorText } from '@/services/errors'
import { chunks, marks } from '../rows'

export interface VersionLimits {
  window: number
  largeWindow: number
  largeBytes: number
  perNote: number
  noteCapBytes: number
  maxAgeDays: number
  capBytes: number
  pruneDelay: number
}

export const DEFAULT_VERSION_LIMITS: VersionLimits = {
  window: 10 * 60_000,
  largeWindow: 60 * 60_000,
  largeBytes: 1048576,
  perNote: 50,
  noteCapBytes: 40 * 1048576,
  maxAgeDays: 90,
  capBytes: 100 * 1048576,
  pruneDelay: 3000,
}

/** Incoming content longer than this is compared by byte length, head and tail only. */
export const WHOLE_COMPARE_CHARS = 200000
export const EDGE_COMPARE_CHARS = 4000
const DELETE_BATCH = 400

export type VersionReason = 'edit' | 'before_remote' | 'before_restore'

export interface NoteVersion {
  id: number
  noteId: string
  title: string
  reason: VersionReason
  wordCount: number
  size: number
  createdAt: string
  content?: string
}

const iso = (ms: number) => new Date(ms).toISOString()
const REASONS = new Set<string>(['edit', 'before_remote', 'before_restore'])

function mapVersion(r: Record<string, unknown>): NoteVersion {
  const v: NoteVersion = {
    id: Number(r.id),
    noteId: str(r.note_id),
    title: str(r.title),
    reason: (REASONS.has(str(r.reason)) ? r.reason : 'edit') as VersionReason,
    wordCount: Number(r.word_count ?? 0),
    size: Number(r.size ?? 0),
    createdAt: str(r.created_at),
  }
  if (typeof r.content === 'string') v.content = r.content
  return v
}

/** The code points of a text from its start or its end, as SQLite's substr counts them. */
function edge(text: string, n: number, fromEnd: boolean): string {
  const cps = Array.from(text)
  return (fromEnd ? cps.slice(-n) : cps.slice(0, n)).join('')
}

/**
 * The statement that copies the stored note into a version, unless its
 * content is empty or "<p></p>" or its latest version already holds the same
 * title and content; `extra` adds conditions on the row `n`.
 */
function insertFromRowStatement(noteId: string, reason: VersionReason, atMs: number, extra: string, extraParams: unknown[]): { sql: string; params: unknown[] } {
  return {
    sql: `INSERT INTO note_versions (note_id, created_at, reason, word_count, size, title, content)
       SELECT n.id, ?, ?, COALESCE(n.word_count, 0), length(CAST(n.title AS BLOB)) + length(CAST(n.content AS BLOB)), n.title, n.content
       FROM notes n
       WHERE n.id = ? AND n.content <> '' AND n.content <> '<p></p>'
         AND NOT EXISTS (SELECT 1 FROM (SELECT title, content FROM note_versions WHERE note_id = ? ORDER BY created_at DESC, id DESC LIMIT 1) v
                         WHERE v.title = n.title AND v.content = n.content)${extra}`,
    params: [iso(atMs), reason, noteId, noteId, ...extraParams],
  }
}

export class NoteVersions {
  readonly limits: VersionLimits
  /** Note id → the editing window in which no further automatic version is taken. */
  readonly windowStart = new Map<string, { start: number; span: number }>()
  private pruneTimer: ReturnType<typeof setTimeout> | null = null

  constructor(
    private ctx: NotesDb,
    limits: Partial<VersionLimits> = {},
  ) {
    this.limits = { ...DEFAULT_VERSION_LIMITS, ...limits }
  }

  static async migrate(ctx: NotesDb): Promise<void> {
    await ctx.db.migrate(`CREATE TABLE IF NOT EXISTS note_versions (
      id INTEGER PRIMARY KEY,
      note_id TEXT NOT NULL,
      created_at TEXT NOT NULL,
      reason TEXT NOT NULL DEFAULT 'edit',
      word_count INTEGER NOT NULL DEFAULT 0,
      size INTEGER NOT NULL DEFAULT 0,
      title TEXT NOT NULL DEFAULT '',
      content TEXT NOT NULL DEFAULT ''
    );
    CREATE INDEX IF NOT EXISTS idx_note_versions_note ON note_versions (note_id, created_at);
    CREATE INDEX IF NOT EXISTS idx_note_versions_created ON note_versions (created_at, size);`)
  }

  /**
   * Copies the stored note into a version, unless its content is empty or
   * "<p></p>" or its latest version already holds the same title and content.
   */
  private async insertFromRow(noteId: string, reason: VersionReason, atMs: number, extra = '', extraParams: unknown[] = []): Promise<void> {
    const st = insertFromRowStatement(noteId, reason, atMs, extra, extraParams)
    await this.ctx.db.execute(st.sql, st.params)
    this.schedulePrune()
  }

  async snapshot(noteId: string, reason: VersionReason, atMs = Date.now()): Promise<void> {
    try {
      await this.insertFromRow(noteId, reason, atMs)
    } catch (err) {
      this.ctx.logger.warn(`Note version snapshot failed: ${errorText(err)}`)
    }
  }

  /** The automatic version of an editing window, taken before a save writes the note. */
  async snapshotBeforeSave(noteId: string, nowMs = Date.now()): Promise<void> {
    const w = this.windowStart.get(noteId)
    if (w && nowMs >= w.start && nowMs < w.start + w.span) return
    try {
      const latest = (
        await this.ctx.db.query<{ created_at: string; reason: string; size: number }>(
          'SELECT created_at, reason, size FROM note_versions WHERE note_id = ? ORDER BY created_at DESC, id DESC LIMIT 1',
          [noteId],
        )
      )[0]
      const span = latest && Number(latest.size) >= this.limits.largeBytes ? this.limits.largeWindow : this.limits.window
      if (latest && latest.reason !== 'before_remote') {
        const at = Date.parse(latest.created_at)
        if (Number.isFinite(at) && nowMs >= at && nowMs < at + span) {
          this.windowStart.set(noteId, { start: at, span })
          return
        }
      }
      await this.insertFromRow(noteId, 'edit', nowMs)
      this.windowStart.set(noteId, { start: nowMs, span })
    } catch (err) {
      this.ctx.logger.warn(`Note version snapshot failed: ${errorText(err)}`)
    }
  }

  /** The version before a remote record replaces the note: only when it differs and holds something worth keeping. */
  async snapshotBeforeRemote(noteId: string, title: string, content: string, atMs = Date.now()): Promise<void> {
    try {
      const st = this.beforeRemoteStatement(noteId, title, content, atMs)
      await this.ctx.db.execute(st.sql, st.params)
      this.schedulePrune()
    } catch (err) {
      this.ctx.logger.warn(`Note version snapshot failed: ${errorText(err)}`)
    }
  }

  /**
   * The statement of the version before a remote record replaces the note,
   * for a caller that runs it in a transaction of its own (then calls
   * `schedulePrune`); `extra` adds a condition on the row `n`.
   */
  beforeRemoteStatement(noteId: string, title: string, content: string, atMs = Date.now(), extra = '', extraParams: unknown[] = []): { sql: string; params: unknown[] } {
    this.windowStart.delete(noteId)
    let differs: string
    let params: unknown[]
    if (content.length <= WHOLE_COMPARE_CHARS) {
      differs = '(n.title <> ? OR n.content <> ?)'
      params = [title, content]
    } else {
      differs = '(n.title <> ? OR length(CAST(n.content AS BLOB)) <> ? OR substr(n.content, 1, ?) <> ? OR substr(n.content, -?) <> ?)'
      params = [
        title,
        new TextEncoder().encode(content).length,
        EDGE_COMPARE_CHARS,
        edge(content, EDGE_COMPARE_CHARS, false),
        EDGE_COMPARE_CHARS,
        edge(content, EDGE_COMPARE_CHARS, true),
      ]
    }
    const worth = `(EXISTS (SELECT 1 FROM sync_queue WHERE entity_type = 'notes' AND entity_id = n.id)
        OR NOT EXISTS (SELECT 1 FROM note_versions WHERE note_id = n.id AND created_at > ?))`
    return insertFromRowStatement(noteId, 'before_remote', atMs, ` AND ${differs} AND ${worth}${extra}`, [...params, iso(atMs - this.limits.window), ...extraParams])
  }

  markWindow(noteId: string, nowMs = Date.now()): void {
    this.windowStart.set(noteId, { start: nowMs, span: this.limits.window })
  }

  async list(noteId: string): Promise<NoteVersion[]> {
    const rows = await this.ctx.db.query(
      'SELECT id, note_id, title, reason, word_count, size, created_at FROM note_versions WHERE note_id = ? ORDER BY created_at DESC, id DESC',
      [noteId],
    )
    return rows.map(mapVersion)
  }

  async get(id: number): Promise<NoteVersion | null> {
    const rows = await this.ctx.db.query(
      'SELECT id, note_id, title, reason, word_count, size, created_at, content FROM note_versions WHERE id = ?',
      [id],
    )
    return rows[0] ? mapVersion(rows[0]) : null
  }

  async deleteForNotes(noteIds: string[]): Promise<void> {
    for (const id of noteIds) this.windowStart.delete(id)
    for (const batch of chunks(noteIds, DELETE_BATCH)) {
      try {
        await this.ctx.db.execute(`DELETE FROM note_versions WHERE note_id IN (${marks(batch.length)})`, batch)
      } catch (err) {
        this.ctx.logger.warn(`Could not delete note versions: ${errorText(err)}`)
      }
    }
  }

  schedulePrune(): void {
    if (this.pruneTimer) clearTimeout(this.pruneTimer)
    this.pruneTimer = setTimeout(() => {
      this.pruneTimer = null
      void this.prune()
    }, this.limits.pruneDelay)
  }

  /** Stops a pending prune (tear-down). */
  dispose(): void {
    if (this.pruneTimer) clearTimeout(this.pruneTimer)
    this.pruneTimer = null
  }

  async prune(nowMs = Date.now()): Promise<void> {
    const L = this.limits
    const db = this.ctx.db
    try {
      await db.execute('DELETE FROM note_versions WHERE created_at < ?', [iso(nowMs - L.maxAgeDays * 86_400_000)])
      await db.execute('DELETE FROM note_versions WHERE note_id NOT IN (SELECT id FROM notes)')
      await db.execute(
        `DELETE FROM note_versions WHERE id IN (
           SELECT id FROM (
             SELECT id,
                    ROW_NUMBER() OVER (PARTITION BY note_id ORDER BY created_at DESC, id DESC) AS rn,
                    SUM(size) OVER (PARTITION BY note_id ORDER BY created_at DESC, id DESC ROWS UNBOUNDED PRECEDING) AS running
             FROM note_versions)
           WHERE rn > ? OR (rn > 1 AND running > ?))`,
        [L.perNote, L.noteCapBytes],
      )
      const total = Number((await db.query<{ total: number }>('SELECT COALESCE(SUM(size), 0) AS total FROM note_versions'))[0]?.total ?? 0)
      if (total <= L.capBytes) return
      // From the oldest on, every version up to the one at which the running sum reaches the excess.
      await db.execute(
        `DELETE FROM note_versions WHERE id IN (
           SELECT id FROM (
             SELECT id, COALESCE(SUM(size) OVER (ORDER BY created_at, id ROWS BETWEEN UNBOUNDED PRECEDING AND 1 PRECEDING), 0) AS before
             FROM note_versions)
           WHERE before < ?)`,
        [total - L.capBytes],
      )
    } catch (err) {
      this.ctx.logger.warn(`Note version prune failed: ${errorText(err)}`)
    }
  }
}
