// Entity links: one table of undirected pairs of items (type + id), stored in
// a fixed order under an id derived from the pair, so the same pair made on
// two devices is one row. Removal keeps the row (deleted_at) for sync.
import type { LinkEnd } from './linkTypes'
import { plainText } from '@/services/text'

export const LINK_ENTITY = 'entity_links'

export const MIGRATION_SQL = `CREATE TABLE IF NOT EXISTS entity_links (
  id TEXT PRIMARY KEY,
  a_type TEXT NOT NULL,
  a_id TEXT NOT NULL,
  b_type TEXT NOT NULL,
  b_id TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  deleted_at TEXT,
  hints TEXT
);
CREATE INDEX IF NOT EXISTS idx_entity_links_a ON entity_links (a_type, a_id);
CREATE INDEX IF NOT EXISTS idx_entity_links_b ON entity_links (b_type, b_id);`

export const MIGRATION_HINTS_SQL = 'ALTER TABLE entity_links ADD COLUMN hints TEXT'

const END_TYPE = /^[a-z][a-z0-9_]{0,31}$/

export function validEnd(e: unknown): e is LinkEnd {
  if (typeof e !== 'object' || e === null) return false
  const { type, id } = e as { type?: unknown; id?: unknown }
  return typeof type === 'string' && END_TYPE.test(type) && typeof id === 'string' && id.length > 0 && id.length <= 128
}

export const endKey = (e: LinkEnd): string => `${e.type}:${e.id}`

export function orderPair(a: LinkEnd, b: LinkEnd): [LinkEnd, LinkEnd] {
  return endKey(a) <= endKey(b) ? [a, b] : [b, a]
}

/** SHA-256 of "key(first)|key(second)" of the ordered pair, first 16 bytes as 8-4-4-4-12 hex. */
export async function linkId(a: LinkEnd, b: LinkEnd): Promise<string> {
  const [x, y] = orderPair(a, b)
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(`${endKey(x)}|${endKey(y)}`)))
  const hex = [...digest.slice(0, 16)].map((v) => v.toString(16).padStart(2, '0')).join('')
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20, 32)}`
}

export interface Hint {
  t: string
  d: string
}
export type Hints = Record<string, Hint>

/** Keeps only well-formed hints of the pair's two ends. */
export function cleanHints(raw: unknown, a: LinkEnd, b: LinkEnd): Hints {
  let obj: unknown = raw
  if (typeof raw === 'string') {
    try {
      obj = JSON.parse(raw)
    } catch {
      return {}
    }
  }
  if (typeof obj !== 'object' || obj === null || Array.isArray(obj)) return {}
  const out: Hints = {}
  for (const k of [endKey(a), endKey(b)]) {
    const h = (obj as Record<string, unknown>)[k]
    if (typeof h !== 'object' || h === null) continue
    const { t, d } = h as { t?: unknown; d?: unknown }
    if (typeof t !== 'string' || typeof d !== 'string' || d.length > 64) continue
    const title = t.trim().slice(0, 200)
    if (title === '') continue
    out[k] = { t: title, d }
  }
  return out
}

const hintsText = (h: Hints): string | null => (Object.keys(h).length === 0 ? null : JSON.stringify(h))

export interface LinkDb {
  query(sql: string, params?: unknown[]): Promise<Record<string, unknown>[]>
  execute(sql: string, params?: unknown[]): Promise<unknown>
}

export interface LinkEntry {
  linkId: string
  other: LinkEnd
  createdAt: string
  hint?: Hint
}

export interface LinkRow {
  id: string
  a_type: string
  a_id: string
  b_type: string
  b_id: string
  created_at: string
  updated_at: string
  deleted_at: string | null
  hints: string | null
}

const str = plainText

/** One link a relink moved: its other end, its hint, and whether the link on the new item was made by the move. */
export interface RelinkMove {
  other: LinkEnd
  hint?: LinkEntry['hint']
  added: boolean
}

export class LinkRepo {
  constructor(
    private db: LinkDb,
    private onChange: (linkId: string) => void | Promise<void>,
    private now: () => Date = () => new Date(),
  ) {}

  private async changed(id: string) {
    await this.onChange(id)
  }

  async add(a: LinkEnd, b: LinkEnd, hints?: Hints): Promise<string | null> {
    if (!validEnd(a) || !validEnd(b) || endKey(a) === endKey(b)) return null
    const [x, y] = orderPair(a, b)
    const id = await linkId(x, y)
    const now = this.now().toISOString()
    const rows = await this.db.query('SELECT deleted_at, hints FROM entity_links WHERE id = ?', [id])
    const row = rows[0]
    const merged = { ...cleanHints(row?.hints ?? null, x, y), ...cleanHints(hints ?? {}, x, y) }
    const text = hintsText(merged)
    if (row) {
      if ((row.deleted_at === null || row.deleted_at === undefined) && (row.hints ?? null) === text) return id
      await this.db.execute('UPDATE entity_links SET deleted_at = NULL, hints = ?, updated_at = ? WHERE id = ?', [text, now, id])
    } else {
      await this.db.execute(
        'INSERT INTO entity_links (id, a_type, a_id, b_type, b_id, created_at, updated_at, deleted_at, hints) VALUES (?, ?, ?, ?, ?, ?, ?, NULL, ?)',
        [id, x.type, x.id, y.type, y.id, now, now, text],
      )
    }
    await this.changed(id)
    return id
  }

  async remove(id: string): Promise<void> {
    const now = this.now().toISOString()
    await this.db.execute('UPDATE entity_links SET deleted_at = ?, updated_at = ? WHERE id = ? AND deleted_at IS NULL', [now, now, id])
    await this.changed(id)
  }

  async listFor(end: LinkEnd): Promise<LinkEntry[]> {
    if (!validEnd(end)) return []
    const rows = await this.db.query(
      `SELECT id, a_type, a_id, b_type, b_id, created_at, hints FROM entity_links
       WHERE deleted_at IS NULL AND ((a_type = ? AND a_id = ?) OR (b_type = ? AND b_id = ?)) ORDER BY created_at ASC`,
      [end.type, end.id, end.type, end.id],
    )
    return rows.map((r) => {
      const a = { type: str(r.a_type), id: str(r.a_id) }
      const b = { type: str(r.b_type), id: str(r.b_id) }
      const other = a.type === end.type && a.id === end.id ? b : a
      const entry: LinkEntry = { linkId: str(r.id), other, createdAt: str(r.created_at) }
      const hint = cleanHints(r.hints ?? null, a, b)[endKey(other)]
      if (hint) entry.hint = hint
      return entry
    })
  }

  async relink(type: string, oldId: string, newId: string): Promise<number> {
    return (await this.relinkMoves(type, oldId, newId)).length
  }

  /** Moves every link of an item to another item of its type; answers what moved, for `undoRelink`. */
  async relinkMoves(type: string, oldId: string, newId: string): Promise<RelinkMove[]> {
    if (oldId === newId) return []
    const target = { type, id: newId }
    const had = new Set((await this.listFor(target)).map((l) => endKey(l.other)))
    const moves: RelinkMove[] = []
    for (const l of await this.listFor({ type, id: oldId })) {
      const toTarget = l.other.type === type && l.other.id === newId
      if (!toTarget) await this.add(target, l.other, l.hint ? { [endKey(l.other)]: l.hint } : undefined)
      await this.remove(l.linkId)
      const move: RelinkMove = { other: l.other, added: !toTarget && !had.has(endKey(l.other)) }
      if (l.hint) move.hint = l.hint
      moves.push(move)
    }
    return moves
  }

  /** Puts moved links back on the old item; a link the move made on the new item goes again, one it already had stays. */
  async undoRelink(type: string, oldId: string, newId: string, moves: readonly RelinkMove[]): Promise<void> {
    const old = { type, id: oldId }
    const target = { type, id: newId }
    for (const m of moves) {
      if (m.added) {
        const [x, y] = orderPair(target, m.other)
        await this.remove(await linkId(x, y))
      }
      await this.add(old, m.other, m.hint ? { [endKey(m.other)]: m.hint } : undefined)
    }
  }

  async updateHint(end: LinkEnd, title: string, deviceId: string): Promise<number> {
    const t = title.trim().slice(0, 200)
    if (!validEnd(end) || t === '' || deviceId === '') return 0
    const rows = await this.db.query(
      `SELECT id, a_type, a_id, b_type, b_id, hints FROM entity_links
       WHERE deleted_at IS NULL AND hints IS NOT NULL AND ((a_type = ? AND a_id = ?) OR (b_type = ? AND b_id = ?))`,
      [end.type, end.id, end.type, end.id],
    )
    let n = 0
    const key = endKey(end)
    for (const r of rows) {
      const a = { type: str(r.a_type), id: str(r.a_id) }
      const b = { type: str(r.b_type), id: str(r.b_id) }
      const hints = cleanHints(r.hints, a, b)
      const h = hints[key]
      if (!h || h.d !== deviceId || h.t === t) continue
      hints[key] = { t, d: deviceId }
      await this.db.execute('UPDATE entity_links SET hints = ?, updated_at = ? WHERE id = ?', [hintsText(hints), this.now().toISOString(), str(r.id)])
      await this.changed(str(r.id))
      n++
    }
    return n
  }

  rowsForSync(where: string, params: unknown[]): Promise<Record<string, unknown>[]> {
    return this.db.query(`SELECT * FROM entity_links WHERE ${where}`, params)
  }

  async upsertFromRemote(record: Record<string, unknown>, resolved: boolean): Promise<boolean> {
    const a = { type: str(record.a_type), id: str(record.a_id) }
    const b = { type: str(record.b_type), id: str(record.b_id) }
    const id = str(record.id)
    if (!validEnd(a) || !validEnd(b) || id === '' || id !== (await linkId(a, b))) return false
    const [x, y] = orderPair(a, b)
    const updated = typeof record.updated_at === 'string' && record.updated_at !== '' ? record.updated_at : this.now().toISOString()
    const stored = (await this.db.query('SELECT updated_at, hints FROM entity_links WHERE id = ?', [id]))[0]
    if (!resolved && stored && Date.parse(str(stored.updated_at)) > Date.parse(updated)) return false
    const hints = record.hints !== undefined && record.hints !== null ? cleanHints(record.hints, x, y) : cleanHints(stored?.hints ?? null, x, y)
    const created = typeof record.created_at === 'string' && record.created_at !== '' ? record.created_at : updated
    const deleted = record.deleted_at === null || record.deleted_at === undefined ? null : str(record.deleted_at)
    await this.db.execute(
      'INSERT OR REPLACE INTO entity_links (id, a_type, a_id, b_type, b_id, created_at, updated_at, deleted_at, hints) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)',
      [id, x.type, x.id, y.type, y.id, created, updated, deleted, hintsText(hints)],
    )
    return true
  }

  async softDeleteFromRemote(id: string, deletedAtMs: number): Promise<void> {
    const at = new Date(deletedAtMs).toISOString()
    const stored = (await this.db.query('SELECT updated_at FROM entity_links WHERE id = ?', [id]))[0]
    const prev = str(stored?.updated_at ?? '')
    const updated = prev > at ? prev : at
    await this.db.execute('UPDATE entity_links SET deleted_at = ?, updated_at = ? WHERE id = ?', [at, updated, id])
  }
}
