// The journal data service: one page per day in `journal_entries`, images
// inside the row, the device-local table of images that did not fit after a
// merge, search, the trash and the sync side (two devices' pages of one day
// merged into one). Every value reaches SQL as a bound parameter.
import { t } from '@/i18n'
import type { PluginContext } from '@/plugins/context'
import { enqueueSync, recordPurged, recordTombstones } from '@/services/sync/queue'
import { changedOrQueued, localRowHasValues, requeueIfFieldsMissing, toSyncRecord, type SyncRecord } from '@/services/sync/records'
import { newId, nowIso, num, str, strOrNull, type Row } from '../rows'
import {
  JOURNAL_ENTITY,
  MAX_ENTRY_IMAGES_CHARS,
  MAX_IMAGES_PER_ENTRY,
  contentMatches,
  imagesChars,
  journalLikePattern,
  journalPreview,
  journalQuery,
  journalWordCount,
  mergeImages,
  mergeImagesWithOverflow,
  mergeJournalText,
  moodOrNull,
  parseImages,
  serializeImages,
  type JournalEntry,
  type JournalImage,
  type JournalMood,
} from './model'

export type JournalContext = Pick<PluginContext, 'db' | 'links'>
type Db = JournalContext['db']

export const SEARCH_PAGE = 200
const LIST_COLUMNS = 'id, date, mood, word_count, deleted_at, created_at, updated_at'

const JOURNAL_TABLE = `CREATE TABLE IF NOT EXISTS journal_entries (
  id TEXT PRIMARY KEY,
  date TEXT NOT NULL UNIQUE,
  content TEXT NOT NULL DEFAULT '',
  mood TEXT,
  word_count INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
)`
const OPTIONAL_STEPS = ['ALTER TABLE journal_entries ADD COLUMN deleted_at TEXT', "ALTER TABLE journal_entries ADD COLUMN images TEXT NOT NULL DEFAULT '[]'"]
const JOURNAL_INDEX = 'CREATE INDEX IF NOT EXISTS idx_journal_date ON journal_entries(date DESC) WHERE deleted_at IS NULL'
// The days written: the streak counts ranges of it instead of reading pages.
const WRITTEN_INDEX = 'CREATE INDEX IF NOT EXISTS idx_journal_written ON journal_entries(date) WHERE deleted_at IS NULL AND word_count > 0'
const WRITTEN = 'deleted_at IS NULL AND word_count > 0'
/** Whether the `c` days before the `lo` days back from `d` are all written (dates are unique, so a count tells). */
const allWritten = (c: string, lo: string) =>
  `((SELECT COUNT(*) FROM journal_entries WHERE ${WRITTEN} AND date > date(d, '-' || ${c} || ' days') AND date <= date(d, '-' || ${lo} || ' days')) = ${c} - ${lo})`
const NEXT_LO = '(CASE WHEN ok THEN c ELSE lo END)'
const NEXT_HI = '(CASE WHEN ok THEN hi ELSE c END)'
const NEXT_C = `(CASE WHEN ${NEXT_HI} IS NULL THEN MAX(1, ${NEXT_LO} * 2) ELSE (${NEXT_LO} + ${NEXT_HI}) / 2 END)`
/**
 * The run of written days ending at today (or yesterday when today has no
 * words yet), in one statement: the run's length is searched by doubling,
 * then halving, each step counting one range of the written-days index, so a
 * run of n days costs a few times n index steps and about 2·log2(n) counts
 * rather than a read of every page. `lo` is a length known written, `hi` one
 * known broken (NULL while doubling), `c` the length tried and `ok` its answer.
 */
const STREAK_SQL = `WITH RECURSIVE run(d, lo, hi, c, ok) AS (
  SELECT d, 0, NULL, 1, ${allWritten('1', '0')}
    FROM (SELECT CASE WHEN EXISTS (SELECT 1 FROM journal_entries WHERE ${WRITTEN} AND date = ?) THEN ? ELSE date(?, '-1 day') END AS d)
  UNION ALL
  SELECT d, ${NEXT_LO}, ${NEXT_HI}, ${NEXT_C}, ${allWritten(NEXT_C, NEXT_LO)} FROM run WHERE ${NEXT_HI} IS NULL OR ${NEXT_HI} - ${NEXT_LO} > 1
)
SELECT MAX(CASE WHEN ok THEN c ELSE lo END) AS streak FROM run`
const OVERFLOW_TABLE =
  "CREATE TABLE IF NOT EXISTS journal_image_overflow (image_id TEXT PRIMARY KEY, date TEXT NOT NULL, src TEXT NOT NULL, added_at TEXT NOT NULL DEFAULT '', kept_at TEXT NOT NULL)"

/** The journal's tables at every start: missing columns are added, existing ones left alone. */
export async function migrateJournal(db: Pick<Db, 'execute'>): Promise<void> {
  await db.execute(JOURNAL_TABLE)
  for (const sql of OPTIONAL_STEPS) {
    try {
      await db.execute(sql)
    } catch {
      /* the column exists already */
    }
  }
  await db.execute(JOURNAL_INDEX)
  await db.execute(WRITTEN_INDEX)
}

export function mapEntry(r: Row): JournalEntry {
  return {
    id: str(r.id),
    date: str(r.date),
    content: str(r.content),
    mood: moodOrNull(r.mood),
    images: parseImages(r.images ?? '[]'),
    wordCount: num(r.word_count),
    deletedAt: strOrNull(r.deleted_at),
    createdAt: str(r.created_at),
    updatedAt: str(r.updated_at),
  }
}

export interface OnThisDay {
  date: string
  mood: JournalMood | null
  wordCount: number
  preview: string
}

export interface MonthStat {
  date: string
  wordCount: number
  mood: JournalMood | null
}

export class JournalService {
  /** Set by the store: called after images were parked in the overflow table. */
  onImageOverflow: ((date: string, count: number) => void) | null = null
  private overflowReady = false

  constructor(private readonly ctx: JournalContext) {}

  private get db(): Db {
    return this.ctx.db
  }

  // ── reads ───────────────────────────────────────────────────────────────

  /**
   * One page of the day list, newest first: the live pages before `before`
   * (from the newest when null), at most `limit` (every one left when null),
   * without their text; the page of `today` brings its preview.
   */
  async getPage(today: string, before: string | null, limit: number | null): Promise<JournalEntry[]> {
    const rows = await this.db.query(
      `SELECT ${LIST_COLUMNS}, CASE WHEN date = ? THEN SUBSTR(content, 1, 400) ELSE NULL END AS preview FROM journal_entries
       WHERE deleted_at IS NULL${before === null ? '' : ' AND date < ?'} ORDER BY date DESC LIMIT ?`,
      [today, ...(before === null ? [] : [before]), limit ?? -1],
    )
    return rows.map((r) => {
      const e = mapEntry(r)
      if (typeof r.preview === 'string') e.preview = journalPreview(r.preview)
      return e
    })
  }

  /** Consecutive days with words ending today, or yesterday when today has none yet. */
  async getStreak(today: string): Promise<number> {
    const [row] = await this.db.query(STREAK_SQL, [today, today, today])
    return num(row?.streak)
  }

  async getOnThisDay(date: string, n = 5): Promise<OnThisDay[]> {
    const rows = await this.db.query(
      'SELECT date, mood, word_count, SUBSTR(content, 1, 400) AS head FROM journal_entries WHERE deleted_at IS NULL AND word_count > 0 AND SUBSTR(date, 6, 5) = ? AND date < ? ORDER BY date DESC LIMIT ?',
      [date.slice(5, 10), date, n],
    )
    return rows.map((r) => ({ date: str(r.date), mood: moodOrNull(r.mood), wordCount: num(r.word_count), preview: journalPreview(str(r.head)).slice(0, 140) }))
  }

  async getMonthStats(from: string, to: string): Promise<MonthStat[]> {
    const rows = await this.db.query(
      'SELECT date, word_count, mood FROM journal_entries WHERE deleted_at IS NULL AND date >= ? AND date <= ? AND (word_count > 0 OR mood IS NOT NULL) ORDER BY date',
      [from, to],
    )
    return rows.map((r) => ({ date: str(r.date), wordCount: num(r.word_count), mood: moodOrNull(r.mood) }))
  }

  async getPreview(date: string): Promise<string> {
    const [r] = await this.db.query('SELECT SUBSTR(content, 1, 400) AS head FROM journal_entries WHERE date = ? AND deleted_at IS NULL', [date])
    return r ? journalPreview(str(r.head)) : ''
  }

  /** Pages whose text holds the query, accents and case aside; newest first, at most 200. */
  async searchEntries(query: string): Promise<JournalEntry[]> {
    const q = journalQuery(query)
    if (q === '') return []
    const pattern = journalLikePattern(q)
    const kept: JournalEntry[] = []
    for (let offset = 0; ; offset += SEARCH_PAGE) {
      const rows = await this.db.query(
        `SELECT ${LIST_COLUMNS}, content FROM journal_entries WHERE deleted_at IS NULL AND content LIKE ? ESCAPE '\\' ORDER BY date DESC LIMIT ? OFFSET ?`,
        [pattern, SEARCH_PAGE, offset],
      )
      for (const r of rows) {
        if (!contentMatches(str(r.content), q)) continue
        const e = mapEntry(r)
        e.preview = journalPreview(e.content.slice(0, 400))
        e.content = ''
        kept.push(e)
        if (kept.length >= SEARCH_PAGE) return kept
      }
      if (rows.length < SEARCH_PAGE) return kept
    }
  }

  async getByDate(date: string): Promise<JournalEntry | null> {
    const [r] = await this.db.query('SELECT * FROM journal_entries WHERE date = ?', [date])
    return r ? mapEntry(r) : null
  }

  // ── writes ──────────────────────────────────────────────────────────────

  /**
   * Saves the day's text. `base` is what the editor last loaded or saved for
   * the day: when the stored text changed since (another device), what was
   * typed after the base is appended to it, else both texts are merged.
   */
  async upsertEntry(date: string, content: string, mood: JournalMood | null | undefined, base?: string | null): Promise<JournalEntry> {
    const page = await this.getByDate(date)
    if (page?.deletedAt) throw new Error(t('journal.thisDayS2'))
    let text = content
    if (page && page.content !== content && page.content !== base) {
      text = base !== undefined && base !== null && content.startsWith(base) ? page.content + content.slice(base.length) : mergeJournalText(page.content, content)
    }
    const words = journalWordCount(text)
    const at = nowIso()
    const m = moodOrNull(mood)
    if (page) {
      await this.db.execute('UPDATE journal_entries SET content = ?, mood = ?, word_count = ?, updated_at = ? WHERE date = ? AND deleted_at IS NULL', [text, m, words, at, date])
      await enqueueSync(JOURNAL_ENTITY, page.id)
      return { ...page, content: text, mood: m, wordCount: words, updatedAt: at }
    }
    const id = newId()
    await this.db.execute('INSERT INTO journal_entries (id, date, content, mood, word_count, images, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)', [
      id, date, text, m, words, '[]', at, at,
    ])
    await enqueueSync(JOURNAL_ENTITY, id)
    return { id, date, content: text, mood: m, images: [], wordCount: words, deletedAt: null, createdAt: at, updatedAt: at }
  }

  private checkImageLimits(current: readonly JournalImage[], added: readonly JournalImage[]) {
    if (current.length + added.length > MAX_IMAGES_PER_ENTRY) throw new Error(t('journal.imgTooMany', { n: MAX_IMAGES_PER_ENTRY }))
    if (imagesChars(current) + imagesChars(added) > MAX_ENTRY_IMAGES_CHARS) throw new Error(t('journal.imgTooBig'))
  }

  async addImages(date: string, images: readonly JournalImage[]): Promise<JournalEntry> {
    const page = await this.getByDate(date)
    if (page?.deletedAt) throw new Error(t('journal.thisDayS2'))
    const added = parseImages(images)
    this.checkImageLimits(page?.images ?? [], added)
    const at = nowIso()
    if (page) {
      const next = mergeImages(page.images, added)
      await this.db.execute('UPDATE journal_entries SET images = ?, updated_at = ? WHERE id = ?', [serializeImages(next), at, page.id])
      await enqueueSync(JOURNAL_ENTITY, page.id)
      return { ...page, images: next, updatedAt: at }
    }
    const id = newId()
    await this.db.execute("INSERT INTO journal_entries (id, date, content, mood, word_count, images, created_at, updated_at) VALUES (?, ?, '', NULL, 0, ?, ?, ?)", [
      id, date, serializeImages(added), at, at,
    ])
    await enqueueSync(JOURNAL_ENTITY, id)
    return { id, date, content: '', mood: null, images: added, wordCount: 0, deletedAt: null, createdAt: at, updatedAt: at }
  }

  async removeImage(date: string, imageId: string): Promise<JournalImage[]> {
    const page = await this.getByDate(date)
    if (!page) return []
    if (page.deletedAt) throw new Error(t('journal.thisDayS2'))
    const next = page.images.filter((i) => i.id !== imageId)
    if (next.length !== page.images.length) {
      await this.db.execute('UPDATE journal_entries SET images = ?, updated_at = ? WHERE id = ?', [serializeImages(next), nowIso(), page.id])
      await enqueueSync(JOURNAL_ENTITY, page.id)
    }
    return next
  }

  async deleteEntry(id: string): Promise<void> {
    const at = nowIso()
    await this.db.execute('UPDATE journal_entries SET deleted_at = ?, updated_at = ? WHERE id = ?', [at, at, id])
    await enqueueSync(JOURNAL_ENTITY, id)
  }

  async listTrashed(): Promise<JournalEntry[]> {
    const rows = await this.db.query(`SELECT ${LIST_COLUMNS}, SUBSTR(content, 1, 400) AS head FROM journal_entries WHERE deleted_at IS NOT NULL ORDER BY deleted_at DESC`)
    return rows.map((r) => ({ ...mapEntry(r), preview: journalPreview(str(r.head)) }))
  }

  async restoreEntry(id: string): Promise<void> {
    await this.db.execute('UPDATE journal_entries SET deleted_at = NULL, updated_at = ? WHERE id = ?', [nowIso(), id])
    await enqueueSync(JOURNAL_ENTITY, id)
  }

  async permanentDeleteEntry(id: string): Promise<void> {
    await this.db.execute('DELETE FROM journal_entries WHERE id = ?', [id])
    await recordPurged(JOURNAL_ENTITY, [id])
  }

  async permanentDeleteAllTrashed(): Promise<void> {
    const ids = (await this.db.query<{ id: string }>('SELECT id FROM journal_entries WHERE deleted_at IS NOT NULL')).map((r) => r.id)
    await this.db.execute('DELETE FROM journal_entries WHERE deleted_at IS NOT NULL')
    await recordPurged(JOURNAL_ENTITY, ids)
  }

  async purgeFromRemote(id: string): Promise<void> {
    await this.db.execute('DELETE FROM journal_entries WHERE id = ? AND deleted_at IS NOT NULL', [id])
  }

  // ── images that did not fit after a merge (this device only) ───────────

  private async overflowTable(): Promise<void> {
    if (this.overflowReady) return
    await this.db.execute(OVERFLOW_TABLE)
    this.overflowReady = true
  }

  async keepOverflowImages(date: string, images: readonly JournalImage[]): Promise<void> {
    await this.overflowTable()
    const at = nowIso()
    for (const img of images) {
      await this.db.execute('INSERT OR IGNORE INTO journal_image_overflow (image_id, date, src, added_at, kept_at) VALUES (?, ?, ?, ?, ?)', [img.id, date, img.src, img.addedAt, at])
    }
  }

  async getOverflowImages(date: string): Promise<JournalImage[]> {
    await this.overflowTable()
    const rows = await this.db.query('SELECT image_id AS id, src, added_at AS addedAt FROM journal_image_overflow WHERE date = ? ORDER BY kept_at, image_id', [date])
    const page = await this.getByDate(date)
    const onPage = new Set((page?.images ?? []).map((i) => i.id))
    return parseImages(rows).filter((i) => !onPage.has(i.id))
  }

  async deleteOverflowImage(imageId: string): Promise<void> {
    await this.overflowTable()
    await this.db.execute('DELETE FROM journal_image_overflow WHERE image_id = ?', [imageId])
  }

  /** Puts a parked image back on its page (the page's limits apply); null when it is not parked. */
  async restoreOverflowImage(date: string, imageId: string): Promise<JournalEntry | null> {
    const img = (await this.getOverflowImages(date)).find((i) => i.id === imageId)
    if (!img) return null
    const page = await this.addImages(date, [img])
    await this.deleteOverflowImage(imageId)
    return page
  }

  // ── sync ────────────────────────────────────────────────────────────────

  /** A pulled page; a different live page of the same day is merged with it instead. */
  async upsertFromRemote(obj: Row): Promise<void> {
    const id = str(obj.id)
    const date = str(obj.date)
    if (id === '' || date === '') return
    const remoteDeleted = strOrNull(obj.deleted_at)
    const [other] = await this.db.query('SELECT * FROM journal_entries WHERE date = ? AND id != ?', [date, id])
    if (other) {
      const local = mapEntry(other)
      // A deletion never touches another page of that day; a live page replaces a trashed one.
      if (remoteDeleted) return
      if (local.deletedAt) await this.db.execute('DELETE FROM journal_entries WHERE id = ?', [local.id])
      else {
        await this.mergeSameDate(local, obj)
        return
      }
    }
    const at = nowIso()
    const hasImages = Object.hasOwn(obj, 'images')
    const content = str(obj.content)
    await this.db.execute(
      `INSERT OR REPLACE INTO journal_entries (id, date, content, mood, word_count, deleted_at, created_at, updated_at, images)
       VALUES (?, ?, ?, ?, ?, ?, ?, ?, ${hasImages ? '?' : "COALESCE((SELECT images FROM journal_entries WHERE id = ?), '[]')"})`,
      [id, date, content, moodOrNull(obj.mood), num(obj.word_count), remoteDeleted, str(obj.created_at) || at, str(obj.updated_at) || at, hasImages ? serializeImages(parseImages(obj.images)) : id],
    )
    await requeueIfFieldsMissing(JOURNAL_ENTITY, id, obj, ['images'], localRowHasValues(this.db, 'journal_entries', id))
  }

  /**
   * Two devices wrote a page for the same day: the smaller id survives with
   * both texts, the images that fit and the first mood; the other becomes a
   * tombstone, its links move to the survivor, and images that did not fit
   * are parked on this device.
   */
  async mergeSameDate(local: JournalEntry, remote: Row): Promise<void> {
    const other = mapEntry({ ...remote, deleted_at: null })
    const localWins = local.id < other.id
    const [survivor, absorbed] = localWins ? [local, other] : [other, local]
    const content = mergeJournalText(survivor.content, absorbed.content)
    const { kept, dropped } = mergeImagesWithOverflow(survivor.images, absorbed.images)
    const mood = survivor.mood ?? absorbed.mood ?? null
    const created = [survivor.createdAt, absorbed.createdAt].filter((c) => c !== '').sort()[0] ?? nowIso()
    const at = nowIso()
    const values = [content, mood, journalWordCount(content), serializeImages(kept), created, at]
    if (localWins) {
      await this.db.execute('UPDATE journal_entries SET content = ?, mood = ?, word_count = ?, images = ?, created_at = ?, updated_at = ?, deleted_at = NULL WHERE id = ?', [
        ...values,
        local.id,
      ])
    } else {
      await this.db.execute('DELETE FROM journal_entries WHERE id = ?', [local.id])
      await this.db.execute(
        'INSERT OR REPLACE INTO journal_entries (id, date, content, mood, word_count, images, created_at, updated_at, deleted_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, NULL)',
        [other.id, local.date, ...values],
      )
      await recordTombstones([{ entityType: JOURNAL_ENTITY, entityId: local.id }])
    }
    await enqueueSync(JOURNAL_ENTITY, survivor.id)
    if (dropped.length > 0) {
      try {
        await this.keepOverflowImages(local.date, dropped)
        this.onImageOverflow?.(local.date, dropped.length)
      } catch (err) {
        console.warn('[Journal] keep overflow images failed:', err)
      }
    }
    try {
      await this.ctx.links.relink('journal', absorbed.id, survivor.id)
    } catch (err) {
      console.warn('[Journal] relink after merge failed:', err)
    }
  }

  async softDeleteFromRemote(id: string, ms: number): Promise<void> {
    const at = new Date(ms).toISOString()
    await this.db.execute("UPDATE journal_entries SET deleted_at = ?, updated_at = MAX(COALESCE(updated_at, ''), ?) WHERE id = ?", [at, at, id])
  }

  async getEntriesForSync(since: number): Promise<JournalEntry[]> {
    const c = await changedOrQueued(JOURNAL_ENTITY, since, { hasDeletedAt: true })
    return (await this.db.query(`SELECT * FROM journal_entries WHERE ${c.sql}`, c.params)).map(mapEntry)
  }

  async getSyncRecords(since: number): Promise<SyncRecord[]> {
    return (await this.getEntriesForSync(since)).map((e) =>
      toSyncRecord(
        JOURNAL_ENTITY,
        e.id,
        {
          id: e.id, date: e.date, content: e.content, mood: e.mood, word_count: e.wordCount, images: serializeImages(e.images),
          deleted_at: e.deletedAt, created_at: e.createdAt, updated_at: e.updatedAt,
        },
        e.updatedAt,
        e.deletedAt,
      ),
    )
  }
}
