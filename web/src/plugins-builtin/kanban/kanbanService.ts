// KanbanService (boards, columns, cards) and KanbanExtrasService (labels,
// card labels, card checklists): the gateway to the kanban plugin's six
// tables. Every write queues the written ids under the table's name; boards
// and columns are deleted for real with tombstones, the rest soft-deleted.
import { t } from '@/i18n'
import { enqueueSync, recordPurged, recordTombstones } from '@/services/sync/queue'
import { changedOrQueued, localRowHasValues, parseSyncTime, requeueIfFieldsMissing } from '@/services/sync/records'
import { chunks, given, later, marks, newId, nextPosition, nowIso, num, str, strOrNull, updateSets, type Row } from '../rows'
import type { KanbanDb } from './schema'
import { KANBAN_SYNC_FIELDS, type KanbanEntity } from './syncFields'
import { isDoneColumnName } from './doneColumns'

export { KANBAN_SYNC_FIELDS, type KanbanEntity } from './syncFields'

export type Priority = 'none' | 'low' | 'medium' | 'high'
export type SwimlaneMode = 'none' | 'priority' | 'label' | 'due'
export const SWIMLANE_MODES: readonly SwimlaneMode[] = ['none', 'priority', 'label', 'due']

export interface Board {
  id: string
  name: string
  sortOrder: number
  createdAt: string
  updatedAt: string
  swimlane: SwimlaneMode
}
export interface Column {
  id: string
  boardId: string
  name: string
  color: string
  sortOrder: number
  wipLimit: number
  updatedAt: string
  archivedAt: string | null
}
export interface Card {
  id: string
  columnId: string
  title: string
  description: string
  priority: Priority
  dueDate: string | null
  deletedAt: string | null
  archivedAt: string | null
  sortOrder: number
  createdAt: string
  updatedAt: string
}
export interface Label {
  id: string
  boardId: string
  name: string
  color: string
  sortOrder: number
  createdAt: string
  updatedAt: string
}
export interface CardChecklistItem {
  id: string
  cardId: string
  text: string
  done: boolean
  sortOrder: number
  createdAt: string
  updatedAt: string
}

export const KANBAN_COLORS = ['#94a3b8', '#f59e0b', '#22c55e', '#3b82f6', '#8b5cf6', '#ec4899', '#ef4444'] as const
/** The names of the colours above, in order, as their swatches are announced. */
export const KANBAN_COLOR_NAMES = ['grey', 'amber', 'green', 'blue', 'violet', 'pink', 'red'] as const
export const DEFAULT_COLUMN_COLOR = '#94a3b8'
export const AUTO_ARCHIVE_OPTIONS = [0, 7, 14, 30] as const
export const CHILD_BATCH = 300
const DAY_MS = 86_400_000

const SWIMLANE_OF = (v: unknown): SwimlaneMode => (v === 'priority' || v === 'label' || v === 'due' ? v : 'none')
const HEX_COLOR = /^#[0-9a-fA-F]{3,8}$/

export const rowToBoard = (r: Row): Board => ({
  id: str(r.id),
  name: str(r.name),
  sortOrder: num(r.sort_order),
  createdAt: str(r.created_at),
  updatedAt: str(r.updated_at),
  swimlane: SWIMLANE_OF(r.swimlane),
})
export const rowToColumn = (r: Row): Column => ({
  id: str(r.id),
  boardId: str(r.board_id),
  name: str(r.name),
  color: strOrNull(r.color) ?? DEFAULT_COLUMN_COLOR,
  sortOrder: num(r.sort_order),
  wipLimit: num(r.wip_limit),
  updatedAt: str(r.updated_at),
  archivedAt: strOrNull(r.archived_at),
})
export const rowToCard = (r: Row): Card => ({
  id: str(r.id),
  columnId: str(r.column_id),
  title: str(r.title),
  description: str(r.description),
  priority: (strOrNull(r.priority) ?? 'none') as Priority,
  dueDate: strOrNull(r.due_date),
  deletedAt: strOrNull(r.deleted_at),
  archivedAt: strOrNull(r.archived_at),
  sortOrder: num(r.sort_order),
  createdAt: str(r.created_at),
  updatedAt: str(r.updated_at),
})
const rowToLabel = (r: Row): Label => ({
  id: str(r.id),
  boardId: str(r.board_id),
  name: str(r.name),
  color: HEX_COLOR.test(str(r.color)) ? str(r.color) : DEFAULT_COLUMN_COLOR,
  sortOrder: num(r.sort_order),
  createdAt: str(r.created_at),
  updatedAt: str(r.updated_at),
})
const rowToItem = (r: Row): CardChecklistItem => ({
  id: str(r.id),
  cardId: str(r.card_id),
  text: str(r.text),
  done: Number(r.done) === 1,
  sortOrder: num(r.sort_order),
  createdAt: str(r.created_at),
  updatedAt: str(r.updated_at),
})

/**
 * The cards of one board's columns, read in this order: the board's columns
 * by their board index, then each column's cards by the column index. Left
 * to choose, SQLite walked every live card of every board (the index of the
 * live cards) and looked its column up, which at 1,000 boards read 100,000
 * cards to show one board.
 */
const BOARD_CARDS = 'FROM kanban_columns c CROSS JOIN kanban_cards k ON k.column_id = c.id'

/** The first live (not archived) column, preferring a board, then by board and column order. */
async function firstLiveColumn(db: KanbanDb, preferBoard: string | null): Promise<{ id: string; boardId: string } | null> {
  const rows = await db.query(
    `SELECT c.id AS id, c.board_id AS board_id FROM kanban_columns c JOIN kanban_boards b ON b.id = c.board_id
     WHERE c.archived_at IS NULL
     ORDER BY (c.board_id = ?) DESC, b.sort_order ASC, b.created_at ASC, b.id ASC, c.sort_order ASC, c.id ASC LIMIT 1`,
    [preferBoard ?? ''],
  )
  const r = rows[0]
  return r ? { id: str(r.id), boardId: str(r.board_id) } : null
}

async function endOfColumn(db: KanbanDb, columnId: string): Promise<number> {
  const [r] = await db.query('SELECT MAX(sort_order) AS m FROM kanban_cards WHERE column_id = ?', [columnId])
  return nextPosition(r?.m)
}

/** Deletes the checklist and card-label rows of cards, in batches, ignoring failures (no tombstones). */
async function dropCardChildren(db: KanbanDb, cardIds: string[]): Promise<void> {
  for (const batch of chunks(cardIds, CHILD_BATCH)) {
    for (const table of ['kanban_card_checklist', 'kanban_card_labels']) {
      try {
        await db.execute(`DELETE FROM ${table} WHERE card_id IN (${marks(batch.length)})`, batch)
      } catch {
        /* the card's purge tombstone lets other devices drop theirs */
      }
    }
  }
}

export class KanbanService {
  constructor(private db: KanbanDb) {}

  async getBoards(): Promise<Board[]> {
    return (await this.db.query('SELECT * FROM kanban_boards ORDER BY sort_order ASC, created_at ASC, id ASC')).map(rowToBoard)
  }

  async createBoard(name: string): Promise<Board> {
    const id = newId()
    const now = nowIso()
    const [m] = await this.db.query('SELECT MAX(sort_order) AS m FROM kanban_boards')
    const sortOrder = nextPosition(m?.m)
    await this.db.execute('INSERT INTO kanban_boards (id, name, sort_order, created_at, updated_at) VALUES (?, ?, ?, ?, ?)', [id, name, sortOrder, now, now])
    const defaults: [string, string][] = [
      [t('kanban.toDo'), '#94a3b8'],
      [t('kanban.inProgress'), '#f59e0b'],
      [t('kanban.done'), '#22c55e'],
    ]
    const colIds: string[] = []
    for (const [i, [colName, color]] of defaults.entries()) {
      const cid = newId()
      await this.db.execute('INSERT INTO kanban_columns (id, board_id, name, color, sort_order, wip_limit, updated_at) VALUES (?, ?, ?, ?, ?, 0, ?)', [
        cid,
        id,
        colName,
        color,
        i + 1,
        now,
      ])
      colIds.push(cid)
    }
    await enqueueSync('kanban_columns', colIds)
    await enqueueSync('kanban_boards', id)
    return { id, name, sortOrder, createdAt: now, updatedAt: now, swimlane: 'none' }
  }

  async renameBoard(id: string, name: string): Promise<void> {
    await this.db.execute('UPDATE kanban_boards SET name = ?, updated_at = ? WHERE id = ?', [name, nowIso(), id])
    await enqueueSync('kanban_boards', id)
  }

  async setBoardSwimlane(id: string, mode: SwimlaneMode): Promise<void> {
    await this.db.execute('UPDATE kanban_boards SET swimlane = ?, updated_at = ? WHERE id = ?', [mode === 'none' ? null : mode, nowIso(), id])
    await enqueueSync('kanban_boards', id)
  }

  private async sortOrders(table: string, list: { id: string; sortOrder: number }[]): Promise<void> {
    const now = nowIso()
    for (const x of list) await this.db.execute(`UPDATE ${table} SET sort_order = ?, updated_at = ? WHERE id = ?`, [x.sortOrder, now, x.id])
    await enqueueSync(table, list.map((x) => x.id))
  }
  updateBoardSortOrders(list: { id: string; sortOrder: number }[]): Promise<void> {
    return this.sortOrders('kanban_boards', list)
  }
  updateColumnSortOrders(list: { id: string; sortOrder: number }[]): Promise<void> {
    return this.sortOrders('kanban_columns', list)
  }

  async deleteBoard(id: string): Promise<void> {
    const cols = (await this.db.query('SELECT id FROM kanban_columns WHERE board_id = ?', [id])).map((r) => str(r.id))
    const cards = cols.length
      ? (await this.db.query(`SELECT id FROM kanban_cards WHERE deleted_at IS NULL AND column_id IN (${marks(cols.length)})`, cols)).map((r) => str(r.id))
      : []
    const now = nowIso()
    for (const batch of chunks(cards, CHILD_BATCH)) {
      await this.db.execute(`UPDATE kanban_cards SET deleted_at = ?, updated_at = ? WHERE id IN (${marks(batch.length)})`, [now, now, ...batch])
    }
    await enqueueSync('kanban_cards', cards)
    try {
      const labels = (await this.db.query('SELECT id FROM kanban_labels WHERE board_id = ? AND deleted_at IS NULL', [id])).map((r) => str(r.id))
      if (labels.length) {
        const links = (
          await this.db.query(`SELECT id FROM kanban_card_labels WHERE deleted_at IS NULL AND label_id IN (${marks(labels.length)})`, labels)
        ).map((r) => str(r.id))
        await this.db.execute(`UPDATE kanban_card_labels SET deleted_at = ?, updated_at = ? WHERE deleted_at IS NULL AND label_id IN (${marks(labels.length)})`, [
          now,
          now,
          ...labels,
        ])
        await this.db.execute('UPDATE kanban_labels SET deleted_at = ?, updated_at = ? WHERE board_id = ? AND deleted_at IS NULL', [now, now, id])
        await enqueueSync('kanban_labels', labels)
        await enqueueSync('kanban_card_labels', links)
      }
    } catch {
      /* the labels stay; the board goes all the same */
    }
    await this.db.execute('DELETE FROM kanban_columns WHERE board_id = ?', [id])
    await this.db.execute('DELETE FROM kanban_boards WHERE id = ?', [id])
    await recordTombstones([{ entityType: 'kanban_boards', entityId: id }, ...cols.map((c) => ({ entityType: 'kanban_columns', entityId: c }))])
  }

  async getColumns(boardId: string): Promise<Column[]> {
    const rows = await this.db.query('SELECT * FROM kanban_columns WHERE board_id = ? AND archived_at IS NULL ORDER BY sort_order ASC, id ASC', [boardId])
    return rows.map(rowToColumn)
  }

  async createColumn(boardId: string, name: string, color: string): Promise<Column> {
    const id = newId()
    const now = nowIso()
    const [m] = await this.db.query('SELECT MAX(sort_order) AS m FROM kanban_columns WHERE board_id = ?', [boardId])
    const sortOrder = nextPosition(m?.m)
    await this.db.execute('INSERT INTO kanban_columns (id, board_id, name, color, sort_order, wip_limit, updated_at) VALUES (?, ?, ?, ?, ?, 0, ?)', [
      id,
      boardId,
      name,
      color,
      sortOrder,
      now,
    ])
    await enqueueSync('kanban_columns', id)
    return { id, boardId, name, color, sortOrder, wipLimit: 0, updatedAt: now, archivedAt: null }
  }

  async updateColumn(id: string, patch: { name?: string; color?: string; wipLimit?: number }): Promise<void> {
    const wip = patch.wipLimit === undefined ? undefined : Math.max(0, Math.floor(Number.isFinite(patch.wipLimit) ? patch.wipLimit : 0))
    const s = updateSets(nowIso(), [
      ['name', patch.name],
      ['color', patch.color],
      ['wip_limit', wip],
    ])
    await this.db.execute(`UPDATE kanban_columns SET ${s.sql} WHERE id = ?`, [...s.params, id])
    await enqueueSync('kanban_columns', id)
  }

  /** Moves every card of the column (trashed and archived too) to the end of the target, then deletes the column. */
  async deleteColumn(id: string, targetColumnId: string): Promise<void> {
    const cards = (await this.db.query('SELECT id FROM kanban_cards WHERE column_id = ?', [id])).map((r) => str(r.id))
    let pos = (await endOfColumn(this.db, targetColumnId)) - 1
    const now = nowIso()
    for (const cid of cards) {
      pos += 1
      await this.db.execute('UPDATE kanban_cards SET column_id = ?, sort_order = ?, updated_at = ? WHERE id = ?', [targetColumnId, pos, now, cid])
    }
    await enqueueSync('kanban_cards', cards)
    await this.db.execute('DELETE FROM kanban_columns WHERE id = ?', [id])
    await recordTombstones([{ entityType: 'kanban_columns', entityId: id }])
  }

  async archiveColumn(id: string, at = nowIso()): Promise<string[]> {
    const cards = (await this.db.query('SELECT id FROM kanban_cards WHERE column_id = ? AND deleted_at IS NULL AND archived_at IS NULL', [id])).map((r) =>
      str(r.id),
    )
    for (const batch of chunks(cards, CHILD_BATCH)) {
      await this.db.execute(`UPDATE kanban_cards SET archived_at = ?, updated_at = ? WHERE id IN (${marks(batch.length)})`, [at, at, ...batch])
    }
    await this.db.execute('UPDATE kanban_columns SET archived_at = ?, updated_at = ? WHERE id = ?', [at, at, id])
    await enqueueSync('kanban_cards', cards)
    await enqueueSync('kanban_columns', id)
    return cards
  }

  /** Brings the column back with exactly the cards archived together with it. */
  async unarchiveColumn(id: string): Promise<void> {
    const [col] = await this.db.query('SELECT archived_at FROM kanban_columns WHERE id = ?', [id])
    if (!col) return
    const now = nowIso()
    const at = strOrNull(col.archived_at)
    if (at !== null) {
      const cards = (await this.db.query('SELECT id FROM kanban_cards WHERE column_id = ? AND archived_at = ?', [id, at])).map((r) => str(r.id))
      for (const batch of chunks(cards, CHILD_BATCH)) {
        await this.db.execute(`UPDATE kanban_cards SET archived_at = NULL, updated_at = ? WHERE id IN (${marks(batch.length)})`, [now, ...batch])
      }
      await enqueueSync('kanban_cards', cards)
    }
    await this.db.execute('UPDATE kanban_columns SET archived_at = NULL, updated_at = ? WHERE id = ?', [now, id])
    await enqueueSync('kanban_columns', id)
  }

  async permanentDeleteColumn(id: string): Promise<void> {
    const cards = (await this.db.query('SELECT id FROM kanban_cards WHERE column_id = ? AND deleted_at IS NULL', [id])).map((r) => str(r.id))
    for (const batch of chunks(cards, CHILD_BATCH)) await this.db.execute(`DELETE FROM kanban_cards WHERE id IN (${marks(batch.length)})`, batch)
    await dropCardChildren(this.db, cards)
    await recordPurged('kanban_cards', cards)
    await this.db.execute('DELETE FROM kanban_columns WHERE id = ?', [id])
    await recordTombstones([{ entityType: 'kanban_columns', entityId: id }])
  }

  async getCards(boardId: string): Promise<Card[]> {
    const rows = await this.db.query(
      `SELECT k.* ${BOARD_CARDS}
       WHERE c.board_id = ? AND c.archived_at IS NULL AND k.deleted_at IS NULL AND k.archived_at IS NULL
       ORDER BY k.sort_order ASC, k.created_at ASC, k.id ASC`,
      [boardId],
    )
    return rows.map(rowToCard)
  }

  async getCardLocation(cardId: string): Promise<{ boardId: string | null; title: string; deleted: boolean; archived: boolean } | null> {
    const [r] = await this.db.query(
      `SELECT k.title AS title, k.deleted_at AS deleted_at, k.archived_at AS archived_at, c.board_id AS board_id, c.archived_at AS col_archived, c.id AS col_id
       FROM kanban_cards k LEFT JOIN kanban_columns c ON c.id = k.column_id WHERE k.id = ?`,
      [cardId],
    )
    if (!r) return null
    return {
      boardId: r.col_id ? str(r.board_id) : null,
      title: str(r.title),
      deleted: strOrNull(r.deleted_at) !== null,
      archived: strOrNull(r.archived_at) !== null || strOrNull(r.col_archived) !== null,
    }
  }

  async createCard(columnId: string, title: string): Promise<Card> {
    const id = newId()
    const now = nowIso()
    const sortOrder = await endOfColumn(this.db, columnId)
    await this.db.execute(
      "INSERT INTO kanban_cards (id, column_id, title, description, priority, sort_order, created_at, updated_at) VALUES (?, ?, ?, '', 'none', ?, ?, ?)",
      [id, columnId, title, sortOrder, now, now],
    )
    await enqueueSync('kanban_cards', id)
    return { id, columnId, title, description: '', priority: 'none', dueDate: null, deletedAt: null, archivedAt: null, sortOrder, createdAt: now, updatedAt: now }
  }

  async moveCard(id: string, columnId: string, sortOrder: number): Promise<void> {
    await this.setCardPositions([{ id, columnId, sortOrder }])
  }

  async setCardPositions(list: { id: string; columnId: string; sortOrder: number }[]): Promise<void> {
    const now = nowIso()
    for (const x of list) {
      await this.db.execute('UPDATE kanban_cards SET column_id = ?, sort_order = ?, updated_at = ? WHERE id = ?', [x.columnId, x.sortOrder, now, x.id])
    }
    await enqueueSync('kanban_cards', list.map((x) => x.id))
  }

  async updateCard(id: string, patch: { title?: string; description?: string; priority?: Priority; dueDate?: string | null }): Promise<void> {
    const s = updateSets(nowIso(), [
      ['title', patch.title],
      ['description', patch.description],
      ['priority', patch.priority],
      ['due_date', Object.hasOwn(patch, 'dueDate') ? (patch.dueDate ?? null) : undefined],
    ])
    await this.db.execute(`UPDATE kanban_cards SET ${s.sql} WHERE id = ?`, [...s.params, id])
    await enqueueSync('kanban_cards', id)
  }

  async countBoardCards(boardId: string): Promise<number> {
    const [r] = await this.db.query(
      `SELECT COUNT(*) AS n ${BOARD_CARDS} WHERE c.board_id = ? AND k.deleted_at IS NULL`,
      [boardId],
    )
    return num(r?.n)
  }

  async deleteCard(id: string): Promise<void> {
    const now = nowIso()
    await this.db.execute('UPDATE kanban_cards SET deleted_at = ?, updated_at = ? WHERE id = ?', [now, now, id])
    await enqueueSync('kanban_cards', id)
  }

  async listTrashedCards(): Promise<Card[]> {
    return (await this.db.query('SELECT * FROM kanban_cards WHERE deleted_at IS NOT NULL ORDER BY deleted_at DESC')).map(rowToCard)
  }

  private async columnState(cardId: string): Promise<{ columnId: string; boardId: string | null; live: boolean } | null> {
    const [r] = await this.db.query(
      'SELECT k.column_id AS column_id, c.id AS col_id, c.board_id AS board_id, c.archived_at AS col_archived FROM kanban_cards k LEFT JOIN kanban_columns c ON c.id = k.column_id WHERE k.id = ?',
      [cardId],
    )
    if (!r) return null
    return { columnId: str(r.column_id), boardId: r.col_id ? str(r.board_id) : null, live: !!r.col_id && strOrNull(r.col_archived) === null }
  }

  /** Restores a trashed card; a card whose column is gone or archived goes to the end of the first board's first live column. */
  async restoreCard(id: string): Promise<void> {
    const state = await this.columnState(id)
    if (!state) return
    const now = nowIso()
    if (!state.live) {
      const target = await firstLiveColumn(this.db, null)
      if (!target) throw new Error(t('kanban.noBoardTo'))
      await this.db.execute('UPDATE kanban_cards SET column_id = ?, sort_order = ? WHERE id = ?', [target.id, await endOfColumn(this.db, target.id), id])
    }
    await this.db.execute('UPDATE kanban_cards SET deleted_at = NULL, archived_at = NULL, updated_at = ? WHERE id = ?', [now, id])
    await enqueueSync('kanban_cards', id)
  }

  async permanentDeleteCard(id: string): Promise<void> {
    await this.db.execute('DELETE FROM kanban_cards WHERE id = ?', [id])
    await dropCardChildren(this.db, [id])
    await recordPurged('kanban_cards', [id])
  }

  async permanentDeleteAllTrashed(): Promise<string[]> {
    const ids = (await this.db.query('SELECT id FROM kanban_cards WHERE deleted_at IS NOT NULL')).map((r) => str(r.id))
    if (ids.length === 0) return []
    await this.db.execute('DELETE FROM kanban_cards WHERE deleted_at IS NOT NULL')
    await dropCardChildren(this.db, ids)
    await recordPurged('kanban_cards', ids)
    return ids
  }

  async archiveCard(id: string, at = nowIso()): Promise<void> {
    await this.db.execute('UPDATE kanban_cards SET archived_at = ?, updated_at = ? WHERE id = ? AND archived_at IS NULL', [at, at, id])
    await enqueueSync('kanban_cards', id)
  }

  /** Unarchives a card, moving it to a live column when its own is gone or archived; answers its board. */
  async unarchiveCard(id: string): Promise<string | null> {
    const state = await this.columnState(id)
    if (!state) return null
    let board = state.boardId
    if (!state.live) {
      const target = await firstLiveColumn(this.db, state.boardId)
      if (!target) throw new Error(t('kanban.noBoardTo'))
      await this.db.execute('UPDATE kanban_cards SET column_id = ?, sort_order = ? WHERE id = ?', [target.id, await endOfColumn(this.db, target.id), id])
      board = target.boardId
    }
    await this.db.execute('UPDATE kanban_cards SET archived_at = NULL, updated_at = ? WHERE id = ?', [nowIso(), id])
    await enqueueSync('kanban_cards', id)
    return board
  }

  async listArchived(boardId: string): Promise<{ columns: (Column & { cardCount: number })[]; cards: (Card & { columnName: string })[] }> {
    const cols = await this.db.query(
      `SELECT c.*, (SELECT COUNT(*) FROM kanban_cards k WHERE k.column_id = c.id AND k.deleted_at IS NULL AND k.archived_at = c.archived_at) AS card_count
       FROM kanban_columns c WHERE c.board_id = ? AND c.archived_at IS NOT NULL ORDER BY c.archived_at DESC, c.id ASC`,
      [boardId],
    )
    const cards = await this.db.query(
      `SELECT k.*, c.name AS column_name ${BOARD_CARDS}
       WHERE c.board_id = ? AND c.archived_at IS NULL AND k.archived_at IS NOT NULL AND k.deleted_at IS NULL
       ORDER BY k.archived_at DESC, k.id ASC`,
      [boardId],
    )
    return {
      columns: cols.map((r) => ({ ...rowToColumn(r), cardCount: num(r.card_count) })),
      cards: cards.map((r) => ({ ...rowToCard(r), columnName: str(r.column_name) })),
    }
  }

  /** Archives the live cards of the board's done columns that have not changed for the given days. */
  async autoArchiveDone(boardId: string, days: number, now: Date = new Date()): Promise<string[]> {
    if (!(days > 0)) return []
    const rows = await this.db.query(
      `SELECT k.id AS id, k.updated_at AS updated_at, c.name AS column_name ${BOARD_CARDS}
       WHERE c.board_id = ? AND c.archived_at IS NULL AND k.deleted_at IS NULL AND k.archived_at IS NULL`,
      [boardId],
    )
    const limit = now.getTime() - days * DAY_MS
    const ids = rows
      .filter((r) => {
        if (!isDoneColumnName(str(r.column_name))) return false
        const at = parseSyncTime(strOrNull(r.updated_at))
        return at !== 0 && at <= limit
      })
      .map((r) => str(r.id))
    const at = now.toISOString()
    for (const batch of chunks(ids, CHILD_BATCH)) {
      await this.db.execute(`UPDATE kanban_cards SET archived_at = ?, updated_at = ? WHERE archived_at IS NULL AND id IN (${marks(batch.length)})`, [at, at, ...batch])
    }
    await enqueueSync('kanban_cards', ids)
    return ids
  }

  // ---- sync -------------------------------------------------------------------
  private async changed(table: string, since: number, hasDeletedAt: boolean): Promise<Row[]> {
    const cond = await changedOrQueued(table, since, { hasDeletedAt })
    return this.db.query(`SELECT * FROM ${table} WHERE ${cond.sql}`, cond.params)
  }
  getCardsForSync = (since: number) => this.changed('kanban_cards', since, true)
  getBoardsForSync = (since: number) => this.changed('kanban_boards', since, false)
  getColumnsForSync = (since: number) => this.changed('kanban_columns', since, false)

  async upsertFromRemote(r: Row): Promise<void> {
    const id = str(r.id)
    const now = nowIso()
    const [local] = await this.db.query('SELECT archived_at FROM kanban_cards WHERE id = ?', [id])
    const archived = Object.hasOwn(r, 'archived_at') ? strOrNull(r.archived_at) : (local?.archived_at ?? null)
    await this.db.execute(
      `INSERT OR REPLACE INTO kanban_cards (id, column_id, title, description, priority, due_date, deleted_at, archived_at, sort_order, created_at, updated_at)
       VALUES (${marks(11)})`,
      [
        id,
        str(r.column_id),
        str(r.title),
        str(r.description),
        strOrNull(r.priority) ?? 'none',
        strOrNull(r.due_date),
        strOrNull(r.deleted_at),
        archived,
        num(r.sort_order),
        strOrNull(r.created_at) ?? now,
        strOrNull(r.updated_at) ?? now,
      ],
    )
    await requeueIfFieldsMissing('kanban_cards', id, r, ['archived_at'], localRowHasValues(this.db, 'kanban_cards', id))
  }

  async upsertBoardFromRemote(r: Row): Promise<void> {
    const id = str(r.id)
    const now = nowIso()
    const [local] = await this.db.query('SELECT swimlane FROM kanban_boards WHERE id = ?', [id])
    const swimlane = Object.hasOwn(r, 'swimlane') ? strOrNull(r.swimlane) : (local?.swimlane ?? null)
    await this.db.execute('INSERT OR REPLACE INTO kanban_boards (id, name, sort_order, created_at, updated_at, swimlane) VALUES (?, ?, ?, ?, ?, ?)', [
      id,
      str(r.name),
      num(r.sort_order),
      strOrNull(r.created_at) ?? now,
      strOrNull(r.updated_at) ?? now,
      swimlane === 'none' ? null : swimlane,
    ])
    await requeueIfFieldsMissing('kanban_boards', id, r, ['swimlane'], localRowHasValues(this.db, 'kanban_boards', id, { swimlane: ['none'] }))
  }

  async upsertColumnFromRemote(r: Row): Promise<void> {
    const id = str(r.id)
    const [local] = await this.db.query('SELECT archived_at FROM kanban_columns WHERE id = ?', [id])
    const archived = Object.hasOwn(r, 'archived_at') ? strOrNull(r.archived_at) : (local?.archived_at ?? null)
    await this.db.execute(
      'INSERT OR REPLACE INTO kanban_columns (id, board_id, name, color, sort_order, wip_limit, updated_at, archived_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)',
      [id, str(r.board_id), str(r.name), strOrNull(r.color) ?? DEFAULT_COLUMN_COLOR, num(r.sort_order), num(r.wip_limit), strOrNull(r.updated_at) ?? nowIso(), archived],
    )
    await requeueIfFieldsMissing('kanban_columns', id, r, ['archived_at'], localRowHasValues(this.db, 'kanban_columns', id))
  }

  async softDeleteFromRemote(id: string, deletedAtMs: number): Promise<void> {
    const at = new Date(deletedAtMs).toISOString()
    const [r] = await this.db.query('SELECT updated_at FROM kanban_cards WHERE id = ?', [id])
    await this.db.execute('UPDATE kanban_cards SET deleted_at = ?, updated_at = ? WHERE id = ?', [at, later(str(r?.updated_at), at), id])
  }

  async deleteBoardFromRemote(id: string): Promise<void> {
    const now = nowIso()
    const cols = (await this.db.query('SELECT id FROM kanban_columns WHERE board_id = ?', [id])).map((r) => str(r.id))
    if (cols.length) await this.db.execute(`UPDATE kanban_cards SET deleted_at = ? WHERE deleted_at IS NULL AND column_id IN (${marks(cols.length)})`, [now, ...cols])
    await this.db.execute(
      'UPDATE kanban_card_labels SET deleted_at = ?, updated_at = ? WHERE deleted_at IS NULL AND label_id IN (SELECT id FROM kanban_labels WHERE board_id = ?)',
      [now, now, id],
    )
    await this.db.execute('UPDATE kanban_labels SET deleted_at = ?, updated_at = ? WHERE board_id = ? AND deleted_at IS NULL', [now, now, id])
    await this.db.execute('DELETE FROM kanban_columns WHERE board_id = ?', [id])
    await this.db.execute('DELETE FROM kanban_boards WHERE id = ?', [id])
  }

  async deleteColumnFromRemote(id: string): Promise<void> {
    await this.db.execute('UPDATE kanban_cards SET deleted_at = ? WHERE column_id = ? AND deleted_at IS NULL', [nowIso(), id])
    await this.db.execute('DELETE FROM kanban_columns WHERE id = ?', [id])
  }

  /** A purge from another device removes the card only when it is trashed or archived here. */
  async purgeFromRemote(id: string): Promise<void> {
    const [r] = await this.db.query('SELECT id FROM kanban_cards WHERE id = ? AND (deleted_at IS NOT NULL OR archived_at IS NOT NULL)', [id])
    if (!r) return
    await this.db.execute('DELETE FROM kanban_cards WHERE id = ?', [id])
    await dropCardChildren(this.db, [id])
  }
}

export const cardLabelId = (cardId: string, labelId: string): string => `${cardId}:${labelId}`

export class KanbanExtrasService {
  constructor(private db: KanbanDb) {}

  async getLabels(boardId: string): Promise<Label[]> {
    const rows = await this.db.query('SELECT * FROM kanban_labels WHERE board_id = ? AND deleted_at IS NULL ORDER BY sort_order ASC, created_at ASC, id ASC', [
      boardId,
    ])
    return rows.map(rowToLabel)
  }

  async createLabel(boardId: string, name: string, color: string): Promise<Label> {
    const id = newId()
    const now = nowIso()
    const [m] = await this.db.query('SELECT MAX(sort_order) AS m FROM kanban_labels WHERE board_id = ?', [boardId])
    const sortOrder = nextPosition(m?.m)
    await this.db.execute('INSERT INTO kanban_labels (id, board_id, name, color, sort_order, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)', [
      id,
      boardId,
      name,
      color,
      sortOrder,
      now,
      now,
    ])
    await enqueueSync('kanban_labels', id)
    return rowToLabel({ id, board_id: boardId, name, color, sort_order: sortOrder, created_at: now, updated_at: now })
  }

  async updateLabel(id: string, patch: { name?: string; color?: string }): Promise<void> {
    const s = updateSets(nowIso(), [
      ['name', patch.name],
      ['color', patch.color],
    ])
    await this.db.execute(`UPDATE kanban_labels SET ${s.sql} WHERE id = ?`, [...s.params, id])
    await enqueueSync('kanban_labels', id)
  }

  async deleteLabel(id: string): Promise<void> {
    const now = nowIso()
    const links = (await this.db.query('SELECT id FROM kanban_card_labels WHERE label_id = ? AND deleted_at IS NULL', [id])).map((r) => str(r.id))
    await this.db.execute('UPDATE kanban_card_labels SET deleted_at = ?, updated_at = ? WHERE label_id = ? AND deleted_at IS NULL', [now, now, id])
    await this.db.execute('UPDATE kanban_labels SET deleted_at = ?, updated_at = ? WHERE id = ?', [now, now, id])
    await enqueueSync('kanban_labels', id)
    await enqueueSync('kanban_card_labels', links)
  }

  async getCardLabelMap(boardId: string): Promise<Record<string, string[]>> {
    const rows = await this.db.query(
      `SELECT cl.card_id AS card_id, cl.label_id AS label_id FROM kanban_card_labels cl JOIN kanban_labels l ON l.id = cl.label_id
       WHERE l.board_id = ? AND l.deleted_at IS NULL AND cl.deleted_at IS NULL ORDER BY l.sort_order ASC, l.created_at ASC, l.id ASC`,
      [boardId],
    )
    const out: Record<string, string[]> = {}
    for (const r of rows) (out[str(r.card_id)] ??= []).push(str(r.label_id))
    return out
  }

  /** Puts a label on a card (reviving its one row, id card:label) or takes it off. */
  async setCardLabel(cardId: string, labelId: string, on: boolean): Promise<void> {
    const id = cardLabelId(cardId, labelId)
    const now = nowIso()
    if (on) {
      const [r] = await this.db.query('SELECT id FROM kanban_card_labels WHERE id = ?', [id])
      if (r) await this.db.execute('UPDATE kanban_card_labels SET deleted_at = NULL, updated_at = ? WHERE id = ?', [now, id])
      else
        await this.db.execute('INSERT INTO kanban_card_labels (id, card_id, label_id, created_at, updated_at) VALUES (?, ?, ?, ?, ?)', [id, cardId, labelId, now, now])
    } else {
      await this.db.execute('UPDATE kanban_card_labels SET deleted_at = ?, updated_at = ? WHERE id = ? AND deleted_at IS NULL', [now, now, id])
    }
    await enqueueSync('kanban_card_labels', id)
  }

  async getChecklist(cardId: string): Promise<CardChecklistItem[]> {
    const rows = await this.db.query(
      'SELECT * FROM kanban_card_checklist WHERE card_id = ? AND deleted_at IS NULL ORDER BY sort_order ASC, created_at ASC, id ASC',
      [cardId],
    )
    return rows.map(rowToItem)
  }

  async getChecklistStats(boardId: string): Promise<Record<string, { done: number; total: number }>> {
    const rows = await this.db.query(
      `SELECT i.card_id AS card_id, COUNT(*) AS total, SUM(CASE WHEN i.done = 1 THEN 1 ELSE 0 END) AS done
       ${BOARD_CARDS} CROSS JOIN kanban_card_checklist i ON i.card_id = k.id
       WHERE c.board_id = ? AND i.deleted_at IS NULL GROUP BY i.card_id`,
      [boardId],
    )
    const out: Record<string, { done: number; total: number }> = {}
    for (const r of rows) out[str(r.card_id)] = { done: num(r.done), total: num(r.total) }
    return out
  }

  async addChecklistItem(cardId: string, text: string): Promise<CardChecklistItem> {
    const id = newId()
    const now = nowIso()
    const [m] = await this.db.query('SELECT MAX(sort_order) AS m FROM kanban_card_checklist WHERE card_id = ? AND deleted_at IS NULL', [cardId])
    const sortOrder = nextPosition(m?.m)
    await this.db.execute('INSERT INTO kanban_card_checklist (id, card_id, text, done, sort_order, created_at, updated_at) VALUES (?, ?, ?, 0, ?, ?, ?)', [
      id,
      cardId,
      text,
      sortOrder,
      now,
      now,
    ])
    await enqueueSync('kanban_card_checklist', id)
    return { id, cardId, text, done: false, sortOrder, createdAt: now, updatedAt: now }
  }

  async updateChecklistItem(id: string, patch: { text?: string; done?: boolean }): Promise<void> {
    const s = updateSets(nowIso(), [
      ['text', patch.text],
      ['done', given(patch.done, (d) => (d ? 1 : 0))],
    ])
    await this.db.execute(`UPDATE kanban_card_checklist SET ${s.sql} WHERE id = ?`, [...s.params, id])
    await enqueueSync('kanban_card_checklist', id)
  }

  async deleteChecklistItem(id: string): Promise<void> {
    const now = nowIso()
    await this.db.execute('UPDATE kanban_card_checklist SET deleted_at = ?, updated_at = ? WHERE id = ?', [now, now, id])
    await enqueueSync('kanban_card_checklist', id)
  }

  async setChecklistOrders(list: { id: string; sortOrder: number }[]): Promise<void> {
    const now = nowIso()
    for (const x of list) await this.db.execute('UPDATE kanban_card_checklist SET sort_order = ?, updated_at = ? WHERE id = ?', [x.sortOrder, now, x.id])
    await enqueueSync('kanban_card_checklist', list.map((x) => x.id))
  }

  // ---- sync -------------------------------------------------------------------
  private async changed(table: string, since: number): Promise<Row[]> {
    const cond = await changedOrQueued(table, since, { hasDeletedAt: true })
    return this.db.query(`SELECT * FROM ${table} WHERE ${cond.sql}`, cond.params)
  }
  getLabelsForSync = (since: number) => this.changed('kanban_labels', since)
  getCardLabelsForSync = (since: number) => this.changed('kanban_card_labels', since)
  getChecklistForSync = (since: number) => this.changed('kanban_card_checklist', since)

  async upsertLabelFromRemote(r: Row): Promise<void> {
    const now = nowIso()
    await this.db.execute(
      'INSERT OR REPLACE INTO kanban_labels (id, board_id, name, color, sort_order, created_at, updated_at, deleted_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)',
      [str(r.id), str(r.board_id), str(r.name), strOrNull(r.color) ?? DEFAULT_COLUMN_COLOR, num(r.sort_order), strOrNull(r.created_at) ?? now, strOrNull(r.updated_at) ?? now, strOrNull(r.deleted_at)],
    )
  }

  async upsertCardLabelFromRemote(r: Row): Promise<void> {
    const now = nowIso()
    const id = strOrNull(r.id) ?? cardLabelId(str(r.card_id), str(r.label_id))
    await this.db.execute('INSERT OR REPLACE INTO kanban_card_labels (id, card_id, label_id, created_at, updated_at, deleted_at) VALUES (?, ?, ?, ?, ?, ?)', [
      id,
      str(r.card_id),
      str(r.label_id),
      strOrNull(r.created_at) ?? now,
      strOrNull(r.updated_at) ?? now,
      strOrNull(r.deleted_at),
    ])
  }

  async upsertChecklistFromRemote(r: Row): Promise<void> {
    const now = nowIso()
    await this.db.execute(
      'INSERT OR REPLACE INTO kanban_card_checklist (id, card_id, text, done, sort_order, created_at, updated_at, deleted_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)',
      [str(r.id), str(r.card_id), str(r.text), r.done === true || r.done === 1 ? 1 : 0, num(r.sort_order), strOrNull(r.created_at) ?? now, strOrNull(r.updated_at) ?? now, strOrNull(r.deleted_at)],
    )
  }

  async softDeleteFromRemote(table: 'kanban_labels' | 'kanban_card_labels' | 'kanban_card_checklist', id: string, deletedAtMs: number): Promise<void> {
    const at = new Date(deletedAtMs).toISOString()
    const [r] = await this.db.query(`SELECT updated_at FROM ${table} WHERE id = ?`, [id])
    await this.db.execute(`UPDATE ${table} SET deleted_at = ?, updated_at = ? WHERE id = ?`, [at, later(str(r?.updated_at), at), id])
    if (table === 'kanban_labels') {
      await this.db.execute('UPDATE kanban_card_labels SET deleted_at = ?, updated_at = ? WHERE label_id = ? AND deleted_at IS NULL', [at, at, id])
    }
  }
}

/** The sync payload fields of the six entities. */
export function kanbanPayload(entity: KanbanEntity, row: Row): Row {
  const out: Row = {}
  for (const f of KANBAN_SYNC_FIELDS[entity]) out[f] = row[f] ?? null
  if (entity === 'kanban_card_checklist') out.done = Number(row.done) === 1
  if (entity === 'kanban_boards') out.swimlane = SWIMLANE_OF(row.swimlane) === 'none' ? null : row.swimlane
  return out
}
