// The contacts data service: the two tables and their migration, the record
// mapping, reads and writes, the trash, groups and the sync side. Every
// value from the user or a peer reaches SQL as a bound parameter.
import { plainText } from '@/services/text'
import { enqueueSync, recordPurged, recordTombstones } from '@/services/sync/queue'
import { changedOrQueued, localRowHasValues, requeueIfFieldsMissing, toSyncRecord, type SyncRecord } from '@/services/sync/records'
import {
  DEFAULT_GROUP_COLOR,
  isSafeAvatar,
  mergeLegacyGroupId,
  normalizeAvatar,
  normalizeBirthday,
  normalizeInstant,
  parseExtraFields,
  parseGroupIds,
  phoneIndexText,
  phoneKeys,
  rowGroupIds,
  serializeExtraFields,
  serializeGroupIds,
  type Contact,
  type ContactGroup,
  type ExtraField,
} from './fields'
import { chunks, fillKeys, given, marks, unkeyedIndexSql, updateSets } from '../rows'
import { RANK_COLUMNS, SORT_COLUMNS, listOrder, orderIndexSql, sortFold, type Place } from './sortKeys'
import type { SortKey } from './fields'

export interface ContactDb {
  query<T = Record<string, unknown>>(sql: string, params?: unknown[]): Promise<T[]>
  execute(sql: string, params?: unknown[]): Promise<void>
  migrate?(sql: string): Promise<void>
  /** Runs the statements in one transaction, all or none. */
  executeBatch?(statements: { sql: string; params?: unknown[] }[]): Promise<unknown>
  generateId(): string
}

type Row = Record<string, unknown>

/** Rows per statement when sort keys are filled (two bound values per row and key). */
const FILL_BATCH = 300

const now = () => new Date().toISOString()
const str = plainText
/** The LIKE pattern of an id's JSON text inside a group_ids list; LIKE's own characters escaped. */
const groupLike = (id: string) => `%${JSON.stringify(id).replace(/[\\%_]/g, (c) => `\\${c}`)}%`

/** One statement of a write. */
type Statement = { sql: string; params: unknown[] }

/**
 * The phone index: one row per ending of each of a contact's numbers
 * (phoneKeys), so that the contacts whose numbers hold some digits are a
 * range of its key order. Local to the device, rebuilt from the rows.
 */
export const PHONE_KEYS_TABLE = 'contact_phone_keys'

/** The statements that write a contact's phone index: its old keys gone (unless it is new), its numbers' keys in. */
function phoneKeyStatements(id: string, phone: string, extraFields: readonly ExtraField[], replace: boolean): Statement[] {
  const out: Statement[] = replace ? [{ sql: `DELETE FROM ${PHONE_KEYS_TABLE} WHERE contact_id = ?`, params: [id] }] : []
  const keys = phoneKeys(phone, extraFields)
  if (keys.length > 0) out.push({ sql: `INSERT OR IGNORE INTO ${PHONE_KEYS_TABLE} (key, contact_id) VALUES ${keys.map(() => '(?, ?)').join(', ')}`, params: keys.flatMap((k) => [k, id]) })
  return out
}

/** The rows whose phone index was never written although they may hold numbers. */
const UNINDEXED_PHONES = "phone_digits = '' AND (phone != '' OR extra_fields IS NOT NULL)"

export const CONTACT_KEPT_FIELDS = ['extra_fields', 'birthday', 'last_contacted_at', 'avatar', 'group_ids']
const LIST_COLUMNS =
  "id, group_id, group_ids, first_name, last_name, email, phone, company, job_title, notes, extra_fields, birthday, last_contacted_at, deleted_at, created_at, updated_at, CASE WHEN avatar IS NOT NULL AND avatar != '' THEN 1 ELSE 0 END AS has_avatar"

export const CONTACT_MIGRATION = [
  `CREATE TABLE IF NOT EXISTS contact_groups (id TEXT PRIMARY KEY, name TEXT NOT NULL, color TEXT NOT NULL DEFAULT '#6366f1', sort_order INTEGER NOT NULL DEFAULT 0, created_at TEXT, updated_at TEXT)`,
  `CREATE TABLE IF NOT EXISTS contacts (id TEXT PRIMARY KEY, group_id TEXT, first_name TEXT NOT NULL DEFAULT '', last_name TEXT NOT NULL DEFAULT '', email TEXT NOT NULL DEFAULT '', phone TEXT NOT NULL DEFAULT '', company TEXT NOT NULL DEFAULT '', job_title TEXT NOT NULL DEFAULT '', notes TEXT NOT NULL DEFAULT '', created_at TEXT NOT NULL DEFAULT (datetime('now')), updated_at TEXT NOT NULL DEFAULT (datetime('now')))`,
]
/** The list's order indexes and the orders they serve. */
const ORDER_INDEXES: readonly (readonly [name: string, sort: SortKey])[] = [
  ['idx_contacts_by_first', 'first_name'],
  ['idx_contacts_by_last', 'last_name'],
  ['idx_contacts_by_company_rank', 'company'],
  ['idx_contacts_by_created', 'created_at'],
  ['idx_contacts_by_contacted_rank', 'last_contacted'],
]
const OPTIONAL_STEPS = [
  'ALTER TABLE contacts ADD COLUMN deleted_at TEXT',
  'ALTER TABLE contacts ADD COLUMN extra_fields TEXT',
  'ALTER TABLE contacts ADD COLUMN birthday TEXT',
  'ALTER TABLE contacts ADD COLUMN last_contacted_at TEXT',
  'ALTER TABLE contacts ADD COLUMN avatar TEXT',
  'ALTER TABLE contacts ADD COLUMN group_ids TEXT',
  `UPDATE contacts SET group_ids = '["' || REPLACE(REPLACE(group_id, '\\', '\\\\'), '"', '\\"') || '"]' WHERE group_ids IS NULL AND group_id IS NOT NULL AND group_id != ''`,
  'ALTER TABLE contact_groups ADD COLUMN created_at TEXT',
  'ALTER TABLE contact_groups ADD COLUMN updated_at TEXT',
  "UPDATE contact_groups SET created_at = COALESCE(created_at, strftime('%Y-%m-%dT%H:%M:%fZ','now')), updated_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE updated_at IS NULL",
  'CREATE INDEX IF NOT EXISTS idx_contacts_name ON contacts(first_name, last_name) WHERE deleted_at IS NULL',
  'CREATE INDEX IF NOT EXISTS idx_contacts_email ON contacts(email) WHERE deleted_at IS NULL',
  // The list reads pages on an index per order, over names folded for sorting.
  ...SORT_COLUMNS.map(([key]) => `ALTER TABLE contacts ADD COLUMN ${key} TEXT NOT NULL DEFAULT ''`),
  ...RANK_COLUMNS,
  ...ORDER_INDEXES.map(([name, sort]) => orderIndexSql(name, sort)),
  // The groups' counts read this index alone, not the rows.
  'CREATE INDEX IF NOT EXISTS idx_contacts_groups ON contacts(group_ids, group_id) WHERE deleted_at IS NULL',
  // What each start and each Today page ask for read only the rows concerned:
  // the rows without a sort key, those without the group list, the birthdays.
  ...SORT_COLUMNS.map(([key, source]) => unkeyedIndexSql(`idx_contacts_no_${key}`, 'contacts', key, source)),
  "CREATE INDEX IF NOT EXISTS idx_contacts_no_group_ids ON contacts(group_id) WHERE group_ids IS NULL AND group_id IS NOT NULL AND group_id != ''",
  "CREATE INDEX IF NOT EXISTS idx_contacts_birthday ON contacts(birthday) WHERE deleted_at IS NULL AND birthday IS NOT NULL AND birthday != ''",
  // A number search reads a range of the phone index (PHONE_KEYS_TABLE) instead of
  // every row; phone_digits holds a row's numbers (phoneIndexText), empty while
  // its index was never written: rows written before the index, or by another
  // tool, get theirs in batches once the start has settled.
  "ALTER TABLE contacts ADD COLUMN phone_digits TEXT NOT NULL DEFAULT ''",
  `CREATE INDEX IF NOT EXISTS idx_contacts_no_phone_digits ON contacts(id) WHERE ${UNINDEXED_PHONES}`,
  'CREATE TABLE IF NOT EXISTS contact_phone_keys (key TEXT NOT NULL, contact_id TEXT NOT NULL, PRIMARY KEY (key, contact_id)) WITHOUT ROWID',
  'CREATE INDEX IF NOT EXISTS idx_contact_phone_keys_contact ON contact_phone_keys(contact_id)',
]

/** The columns the list shows (and a row's place in each order). */
const PAGE_COLUMNS =
  "id, group_id, group_ids, first_name, last_name, email, company, last_contacted_at, deleted_at, created_at, updated_at, CASE WHEN avatar IS NOT NULL AND avatar != '' THEN 1 ELSE 0 END AS has_avatar"

/** What the list shows: an order and, optionally, one group. */
export interface ContactView {
  sort: SortKey
  groupId: string | null
}

/** A page of the list, and whether the database holds more rows past its far end. */
export interface ContactPage {
  contacts: Contact[]
  more: boolean
}

/**
 * The SQL of a page of the list: the rows after `from` (before it when
 * `backward`) in the view's order, read on that order's index. A group's
 * page is the index read filtered by the group's id text; a row whose text
 * only looks like it is left out afterwards.
 */
export function contactsPageSql(view: ContactView, from: Place | null, limit: number, backward = false, inclusive = false): { sql: string; params: unknown[] } {
  const o = listOrder(view.sort)
  const cols = [...o.parts.map((p) => p.sql), 'id']
  const ahead = o.desc === backward
  const conds = ['deleted_at IS NULL']
  const params: unknown[] = []
  if (view.groupId !== null) {
    conds.push("(group_id = ? OR group_ids LIKE ? ESCAPE '\\')")
    params.push(view.groupId, groupLike(view.groupId))
  }
  if (from !== null) {
    conds.push(`(${cols.join(', ')}) ${ahead ? '>' : '<'}${inclusive ? '=' : ''} (${marks(cols.length)})`)
    params.push(...from)
  }
  const dir = ahead ? 'ASC' : 'DESC'
  return { sql: `SELECT ${PAGE_COLUMNS} FROM contacts WHERE ${conds.join(' AND ')} ORDER BY ${cols.map((c) => `${c} ${dir}`).join(', ')} LIMIT ?`, params: [...params, limit] }
}

/** What finding duplicates reads of a contact. */
const DUPLICATE_COLUMNS = 'id, first_name, last_name, phone, email, birthday, extra_fields'

export async function migrateContacts(db: ContactDb): Promise<void> {
  for (const sql of CONTACT_MIGRATION) await db.execute(sql)
  for (const sql of OPTIONAL_STEPS) {
    try {
      await db.execute(sql)
    } catch {
      /* the column or index exists already */
    }
  }
}

export function mapContact(r: Row): Contact {
  const groupIds = rowGroupIds(r.group_ids ?? null, r.group_id)
  const avatar = typeof r.avatar === 'string' ? r.avatar : ''
  return {
    id: str(r.id),
    groupId: groupIds[0] ?? null,
    groupIds,
    avatar: normalizeAvatar(avatar),
    hasAvatar: Number(r.has_avatar ?? 0) === 1 || avatar !== '',
    firstName: str(r.first_name),
    lastName: str(r.last_name),
    email: str(r.email),
    phone: str(r.phone),
    company: str(r.company),
    jobTitle: str(r.job_title),
    notes: str(r.notes),
    extraFields: parseExtraFields(r.extra_fields ?? null),
    birthday: normalizeBirthday(str(r.birthday)) ?? '',
    lastContactedAt: normalizeInstant(str(r.last_contacted_at)) ?? '',
    deletedAt: r.deleted_at === null || r.deleted_at === undefined ? null : str(r.deleted_at),
    createdAt: str(r.created_at),
    updatedAt: str(r.updated_at),
  }
}

export const mapGroup = (r: Row): ContactGroup => ({
  id: str(r.id),
  name: str(r.name),
  color: str(r.color) || DEFAULT_GROUP_COLOR,
  sortOrder: Number(r.sort_order ?? 0) || 0,
  createdAt: str(r.created_at),
  updatedAt: str(r.updated_at),
})

export interface ContactInput {
  firstName?: string
  lastName?: string
  email?: string
  phone?: string
  company?: string
  jobTitle?: string
  notes?: string
  groupId?: string | null
  groupIds?: string[]
  avatar?: string
  extraFields?: ExtraField[]
  birthday?: string
  lastContactedAt?: string
}

const TEXT_FIELDS = [
  ['firstName', 'first_name'],
  ['lastName', 'last_name'],
  ['email', 'email'],
  ['phone', 'phone'],
  ['company', 'company'],
  ['jobTitle', 'job_title'],
  ['notes', 'notes'],
] as const

/** The fields whose folded sort keys are kept beside them, and the key columns. */
const KEYED_FIELDS = [
  ['firstName', 'first_key'],
  ['lastName', 'last_key'],
  ['company', 'company_key'],
] as const

/** The first_key, last_key and company_key of a contact's names. */
const sortKeysOf = (first: string, last: string, company: string): string[] => [sortFold(first), sortFold(last), sortFold(company)]

function groupsOf(data: ContactInput): string[] | null {
  if (data.groupIds !== undefined) return parseGroupIds(data.groupIds)
  if (data.groupId !== undefined) return data.groupId ? [data.groupId] : []
  return null
}

/** One write of an import: a new contact under an id chosen beforehand, or a patch of one that exists. */
export type ContactWrite = { kind: 'create'; id: string; data: ContactInput } | { kind: 'update'; id: string; patch: ContactInput }

/** A new contact's record and the INSERT that stores it. */
function newContact(id: string, data: ContactInput, t: string): { contact: Contact; statements: Statement[] } {
  const groupIds = groupsOf(data) ?? []
  const avatar = normalizeAvatar(data.avatar ?? '')
  const c: Contact = {
    id,
    groupId: groupIds[0] ?? null,
    groupIds,
    avatar,
    firstName: str(data.firstName),
    lastName: str(data.lastName),
    email: str(data.email),
    phone: str(data.phone),
    company: str(data.company),
    jobTitle: str(data.jobTitle),
    notes: str(data.notes),
    extraFields: parseExtraFields(serializeExtraFields(data.extraFields ?? [])),
    birthday: normalizeBirthday(data.birthday) ?? '',
    lastContactedAt: normalizeInstant(data.lastContactedAt) ?? '',
    deletedAt: null,
    createdAt: t,
    updatedAt: t,
  }
  const insert: Statement = {
    sql: 'INSERT INTO contacts (id, group_id, group_ids, first_name, last_name, email, phone, company, job_title, notes, extra_fields, birthday, last_contacted_at, avatar, created_at, updated_at, first_key, last_key, company_key, phone_digits) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)',
    params: [id, c.groupId, serializeGroupIds(groupIds), c.firstName, c.lastName, c.email, c.phone, c.company, c.jobTitle, c.notes, serializeExtraFields(c.extraFields), c.birthday || null, c.lastContactedAt || null, avatar || null, t, t, ...sortKeysOf(c.firstName, c.lastName, c.company), phoneIndexText(c.phone, c.extraFields)],
  }
  return { contact: c, statements: [insert, ...phoneKeyStatements(id, c.phone, c.extraFields, false)] }
}

/**
 * The UPDATE of a contact's patched fields, updated_at = t. A patch of the
 * phone or the extra fields writes the phone index too, from `phones`: the
 * contact's phone and extra fields after the patch.
 */
function contactUpdate(id: string, patch: ContactInput, t: string, phones?: { phone: string; extraFields: ExtraField[] }): Statement[] {
  const groups = groupsOf(patch) ?? undefined
  const s = updateSets(t, [
    ['phone_digits', phones ? phoneIndexText(phones.phone, phones.extraFields) : undefined],
    ...TEXT_FIELDS.map(([key, col]) => [col, given(patch[key], str)] as const),
    ...KEYED_FIELDS.map(([key, col]) => [col, given(patch[key], (v) => sortFold(str(v)))] as const),
    ['group_id', given(groups, (g) => g[0] ?? null)],
    ['group_ids', given(groups, serializeGroupIds)],
    ['avatar', given(patch.avatar, (a) => normalizeAvatar(a) || null)],
    ['extra_fields', given(patch.extraFields, serializeExtraFields)],
    ['birthday', given(patch.birthday, normalizeBirthday)],
    ['last_contacted_at', given(patch.lastContactedAt, normalizeInstant)],
  ])
  const update: Statement = { sql: `UPDATE contacts SET ${s.sql} WHERE id = ?`, params: [...s.params, id] }
  return phones ? [update, ...phoneKeyStatements(id, phones.phone, phones.extraFields, true)] : [update]
}

export class ContactService {
  constructor(private readonly db: ContactDb) {}

  async getAllContacts(groupId?: string): Promise<Contact[]> {
    const rows = groupId
      ? await this.db.query(`SELECT ${LIST_COLUMNS} FROM contacts WHERE deleted_at IS NULL AND (group_id = ? OR group_ids LIKE ? ESCAPE '\\') ORDER BY first_name ASC, last_name ASC`, [groupId, groupLike(groupId)])
      : await this.db.query(`SELECT ${LIST_COLUMNS} FROM contacts WHERE deleted_at IS NULL ORDER BY first_name ASC, last_name ASC`)
    const list = rows.map(mapContact)
    return groupId ? list.filter((c) => c.groupIds.includes(groupId)) : list
  }

  /** A page of the list (see contactsPageSql), in the view's order. */
  async getContactsPage(view: ContactView, from: Place | null, limit: number, backward = false, inclusive = false): Promise<ContactPage> {
    const q = contactsPageSql(view, from, limit, backward, inclusive)
    const rows = await this.db.query(q.sql, q.params)
    if (backward) rows.reverse()
    const list = rows.map(mapContact)
    const g = view.groupId
    return { contacts: g === null ? list : list.filter((c) => c.groupIds.includes(g)), more: rows.length >= limit }
  }

  /**
   * Gives the rows written without folded sort keys (by an older version, or
   * straight into the table) their keys, a batch at a time; answers how many
   * rows it filled. Until then such a row sorts as if its names were empty.
   */
  fillSortKeys(): Promise<number> {
    return fillKeys(this.db, { table: 'contacts', keys: SORT_COLUMNS, make: sortFold, batch: FILL_BATCH })
  }

  /**
   * Writes the phone index of the rows that never had it (written before the
   * column, or straight into the table), a batch at a time on their partial
   * index; answers how many rows it filled.
   */
  async fillPhoneDigits(): Promise<number> {
    let filled = 0
    for (;;) {
      const rows = await this.db.query<{ id: string; phone: string; extra_fields: string | null }>(`SELECT id, phone, extra_fields FROM contacts WHERE ${UNINDEXED_PHONES} LIMIT ?`, [FILL_BATCH])
      if (rows.length === 0) return filled
      const params = rows.flatMap((r) => [r.id, phoneIndexText(r.phone, parseExtraFields(r.extra_fields))])
      await this.run([
        { sql: `UPDATE contacts SET phone_digits = CASE id ${rows.map(() => 'WHEN ? THEN ?').join(' ')} END WHERE id IN (${marks(rows.length)})`, params: [...params, ...rows.map((r) => r.id)] },
        ...rows.flatMap((r) => phoneKeyStatements(r.id, r.phone, parseExtraFields(r.extra_fields), true)),
      ])
      filled += rows.length
      if (rows.length < FILL_BATCH) return filled
    }
  }

  /** The live contacts' count, from the index. */
  async countContacts(): Promise<number> {
    const r = (await this.db.query<{ n: number }>('SELECT COUNT(*) AS n FROM contacts WHERE deleted_at IS NULL'))[0]
    return Number(r?.n ?? 0)
  }

  /** Each group's count of live contacts, from the groups index: one row per distinct membership. */
  async countByGroup(): Promise<Map<string, number>> {
    const rows = await this.db.query<{ group_ids: string | null; group_id: string | null; n: number }>(
      "SELECT group_ids, group_id, COUNT(*) AS n FROM contacts WHERE deleted_at IS NULL AND (group_id IS NOT NULL OR group_ids IS NOT NULL) GROUP BY group_ids, group_id",
    )
    const out = new Map<string, number>()
    for (const r of rows) for (const id of rowGroupIds(r.group_ids, r.group_id)) out.set(id, (out.get(id) ?? 0) + Number(r.n))
    return out
  }

  /** The fields finding duplicates reads, for the live contacts after `afterId` in id order. */
  async getDuplicateFieldsPage(afterId: string | null, limit: number): Promise<Contact[]> {
    const rows = afterId === null
      ? await this.db.query(`SELECT ${DUPLICATE_COLUMNS} FROM contacts WHERE deleted_at IS NULL ORDER BY id LIMIT ?`, [limit])
      : await this.db.query(`SELECT ${DUPLICATE_COLUMNS} FROM contacts WHERE deleted_at IS NULL AND id > ? ORDER BY id LIMIT ?`, [afterId, limit])
    return rows.map(mapContact)
  }

  /** What a text match reads of every live contact (names, e-mail, company, job title, phones, extra fields), no notes or avatars. */
  async getSearchFields(): Promise<Contact[]> {
    return (await this.db.query('SELECT id, first_name, last_name, email, phone, company, job_title, extra_fields, deleted_at, created_at, updated_at FROM contacts WHERE deleted_at IS NULL')).map(mapContact)
  }

  /** The live contacts changed last, newest first. */
  async getRecentContacts(limit: number): Promise<Contact[]> {
    return (await this.db.query(`SELECT ${PAGE_COLUMNS} FROM contacts WHERE deleted_at IS NULL ORDER BY updated_at DESC LIMIT ?`, [limit])).map(mapContact)
  }

  /** The list columns of the live contacts with these ids, in the order given. */
  async getContactsByIds(ids: readonly string[]): Promise<Contact[]> {
    if (ids.length === 0) return []
    const rows: Row[] = []
    for (const batch of chunks([...new Set(ids)], 500)) rows.push(...(await this.db.query(`SELECT ${LIST_COLUMNS} FROM contacts WHERE deleted_at IS NULL AND id IN (${marks(batch.length)})`, batch)))
    const byId = new Map(rows.map((r) => [String(r.id), mapContact(r)]))
    return ids.flatMap((id) => (byId.has(id) ? [byId.get(id)!] : []))
  }

  async getAvatars(ids: readonly string[]): Promise<Map<string, string>> {
    const out = new Map<string, string>()
    const unique = [...new Set(ids)]
    for (const batch of chunks(unique, 200)) {
      const rows = await this.db.query<{ id: string; avatar: string }>(
        `SELECT id, avatar FROM contacts WHERE avatar IS NOT NULL AND avatar != '' AND id IN (${marks(batch.length)})`,
        batch,
      )
      for (const r of rows) if (isSafeAvatar(r.avatar)) out.set(r.id, r.avatar)
    }
    return out
  }

  async getContact(id: string): Promise<Contact | null> {
    const r = (await this.db.query('SELECT * FROM contacts WHERE id = ?', [id]))[0]
    return r ? mapContact(r) : null
  }

  /** Statements in one transaction where the database has the batch road, else one after another. */
  private async run(statements: readonly Statement[]): Promise<void> {
    if (statements.length === 1) await this.db.execute(statements[0]!.sql, statements[0]!.params)
    else if (this.db.executeBatch) await this.db.executeBatch([...statements])
    else for (const st of statements) await this.db.execute(st.sql, st.params)
  }

  async createContact(data: ContactInput): Promise<Contact> {
    const id = this.db.generateId()
    const row = newContact(id, data, now())
    await this.run(row.statements)
    await enqueueSync('contacts', id)
    return row.contact
  }

  /** A fresh contact id, for writes planned before they are made. */
  newId(): string {
    return this.db.generateId()
  }

  /**
   * Writes an import's chunk in one transaction (without a batch road, one
   * statement after another) and queues the contacts for sync once; answers
   * the records of the contacts created.
   */
  async writeBatch(writes: readonly ContactWrite[]): Promise<Contact[]> {
    if (writes.length === 0) return []
    const t = now()
    const made: Contact[] = []
    const phones = new Map<string, { phone: string; extraFields: ExtraField[] } | undefined>()
    for (const w of writes) if (w.kind === 'update') phones.set(w.id, await this.phonesAfter(w.id, w.patch))
    const statements = writes.flatMap((w) => {
      if (w.kind === 'update') return contactUpdate(w.id, w.patch, t, phones.get(w.id))
      const row = newContact(w.id, w.data, t)
      made.push(row.contact)
      return row.statements
    })
    await this.run(statements)
    await enqueueSync('contacts', writes.map((w) => w.id))
    return made
  }

  /** The phone and extra fields a patch leaves a contact with (the stored ones read where the patch lacks one), or undefined when it touches neither. */
  private async phonesAfter(id: string, patch: ContactInput): Promise<{ phone: string; extraFields: ExtraField[] } | undefined> {
    if (patch.phone === undefined && patch.extraFields === undefined) return undefined
    const row = patch.phone !== undefined && patch.extraFields !== undefined ? null : (await this.db.query<{ phone: string; extra_fields: string | null }>('SELECT phone, extra_fields FROM contacts WHERE id = ?', [id]))[0]
    return { phone: patch.phone !== undefined ? str(patch.phone) : str(row?.phone), extraFields: patch.extraFields ?? parseExtraFields(row?.extra_fields ?? null) }
  }

  async updateContact(id: string, patch: ContactInput): Promise<string> {
    const t = now()
    await this.run(contactUpdate(id, patch, t, await this.phonesAfter(id, patch)))
    await enqueueSync('contacts', id)
    return t
  }

  async deleteContact(id: string): Promise<void> {
    const t = now()
    await this.db.execute('UPDATE contacts SET deleted_at = ?, updated_at = ? WHERE id = ?', [t, t, id])
    await enqueueSync('contacts', id)
  }

  async listTrashed(): Promise<Contact[]> {
    return (await this.db.query('SELECT * FROM contacts WHERE deleted_at IS NOT NULL ORDER BY deleted_at DESC')).map(mapContact)
  }

  async restoreContact(id: string): Promise<void> {
    await this.db.execute('UPDATE contacts SET deleted_at = NULL, updated_at = ? WHERE id = ?', [now(), id])
    await enqueueSync('contacts', id)
  }

  async permanentDeleteContact(id: string): Promise<void> {
    await this.run([
      { sql: 'DELETE FROM contacts WHERE id = ?', params: [id] },
      { sql: `DELETE FROM ${PHONE_KEYS_TABLE} WHERE contact_id = ?`, params: [id] },
    ])
    await recordPurged('contacts', [id])
  }

  async permanentDeleteAllTrashed(): Promise<void> {
    const ids = (await this.db.query<{ id: string }>('SELECT id FROM contacts WHERE deleted_at IS NOT NULL')).map((r) => r.id)
    await this.run([
      { sql: `DELETE FROM ${PHONE_KEYS_TABLE} WHERE contact_id IN (SELECT id FROM contacts WHERE deleted_at IS NOT NULL)`, params: [] },
      { sql: 'DELETE FROM contacts WHERE deleted_at IS NOT NULL', params: [] },
    ])
    await recordPurged('contacts', ids)
  }

  async purgeFromRemote(id: string): Promise<void> {
    await this.run([
      { sql: `DELETE FROM ${PHONE_KEYS_TABLE} WHERE contact_id = ? AND contact_id IN (SELECT id FROM contacts WHERE id = ? AND deleted_at IS NOT NULL)`, params: [id, id] },
      { sql: 'DELETE FROM contacts WHERE id = ? AND deleted_at IS NOT NULL', params: [id] },
    ])
  }

  async getAllGroups(): Promise<ContactGroup[]> {
    return (await this.db.query('SELECT * FROM contact_groups ORDER BY sort_order ASC')).map(mapGroup)
  }

  async createGroup(name: string, color = DEFAULT_GROUP_COLOR): Promise<ContactGroup> {
    const id = this.db.generateId()
    const t = now()
    const max = (await this.db.query<{ m: number | null }>('SELECT MAX(sort_order) AS m FROM contact_groups'))[0]?.m
    const sortOrder = max === null || max === undefined ? 1 : Number(max) + 1
    await this.db.execute('INSERT INTO contact_groups (id, name, color, sort_order, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)', [id, name, color, sortOrder, t, t])
    await enqueueSync('contact_groups', id)
    return { id, name, color, sortOrder, createdAt: t, updatedAt: t }
  }

  async updateGroup(id: string, patch: { name?: string; color?: string }): Promise<void> {
    const s = updateSets(now(), [
      ['name', patch.name],
      ['color', patch.color],
    ])
    await this.db.execute(`UPDATE contact_groups SET ${s.sql} WHERE id = ?`, [...s.params, id])
    await enqueueSync('contact_groups', id)
  }

  async removeGroupFromContacts(id: string, touch: boolean): Promise<string[]> {
    const rows = await this.db.query<{ id: string; group_id: string | null; group_ids: string | null }>(
      "SELECT id, group_id, group_ids FROM contacts WHERE group_id = ? OR group_ids LIKE ? ESCAPE '\\'",
      [id, groupLike(id)],
    )
    const changed: string[] = []
    for (const r of rows) {
      const ids = rowGroupIds(r.group_ids, r.group_id)
      if (!ids.includes(id) && r.group_id !== id) continue
      const next = ids.filter((g) => g !== id)
      const sql = touch ? 'UPDATE contacts SET group_ids = ?, group_id = ?, updated_at = ? WHERE id = ?' : 'UPDATE contacts SET group_ids = ?, group_id = ? WHERE id = ?'
      await this.db.execute(sql, touch ? [serializeGroupIds(next), next[0] ?? null, now(), r.id] : [serializeGroupIds(next), next[0] ?? null, r.id])
      changed.push(r.id)
    }
    return changed
  }

  async deleteGroup(id: string): Promise<void> {
    const changed = await this.removeGroupFromContacts(id, true)
    await this.db.execute('DELETE FROM contact_groups WHERE id = ?', [id])
    try {
      await recordTombstones([{ entityType: 'contact_groups', entityId: id }])
    } catch (err) {
      console.warn('[contacts] tombstone failed:', err)
    }
    await enqueueSync('contacts', changed)
  }

  async deleteGroupFromRemote(id: string): Promise<void> {
    await this.removeGroupFromContacts(id, false)
    await this.db.execute('DELETE FROM contact_groups WHERE id = ?', [id])
  }

  async updateGroupSortOrders(orders: readonly { id: string; sortOrder: number }[]): Promise<void> {
    const t = now()
    for (const o of orders) await this.db.execute('UPDATE contact_groups SET sort_order = ?, updated_at = ? WHERE id = ?', [o.sortOrder, t, o.id])
    await enqueueSync('contact_groups', orders.map((o) => o.id))
  }

  // ── sync ────────────────────────────────────────────────────────────────

  /** A pulled contact: keys it does not carry keep the local values (avatars stay on the device). */
  async upsertFromRemote(obj: Row): Promise<void> {
    const id = str(obj.id)
    if (id === '') return
    const has = (k: string) => Object.hasOwn(obj, k)
    const local = (await this.db.query<{ group_id: string | null; group_ids: string | null; extra_fields: string | null }>('SELECT group_id, group_ids, extra_fields FROM contacts WHERE id = ?', [id]))[0]
    const remoteGroup = typeof obj.group_id === 'string' ? obj.group_id : null
    const groupIds =
      has('group_ids') && obj.group_ids !== null
        ? parseGroupIds(obj.group_ids)
        : local
          ? mergeLegacyGroupId(rowGroupIds(local.group_ids, local.group_id), remoteGroup)
          : remoteGroup
            ? [remoteGroup]
            : []
    const optional: [string, unknown][] = [
      ['extra_fields', has('extra_fields') ? serializeExtraFields(parseExtraFields(obj.extra_fields)) : undefined],
      ['birthday', has('birthday') ? normalizeBirthday(str(obj.birthday)) : undefined],
      ['last_contacted_at', has('last_contacted_at') ? normalizeInstant(str(obj.last_contacted_at)) : undefined],
      ['avatar', has('avatar') ? normalizeAvatar(obj.avatar) || null : undefined],
    ]
    const cols = ['id', 'group_id', 'first_name', 'last_name', 'email', 'phone', 'company', 'job_title', 'notes', 'deleted_at', 'created_at', 'updated_at', 'group_ids', 'first_key', 'last_key', 'company_key', 'phone_digits']
    const extrasNow = has('extra_fields') ? parseExtraFields(obj.extra_fields) : parseExtraFields(local?.extra_fields ?? null)
    const t = now()
    const values: unknown[] = [
      id,
      groupIds[0] ?? null,
      ...['first_name', 'last_name', 'email', 'phone', 'company', 'job_title', 'notes'].map((k) => str(obj[k])),
      obj.deleted_at === null || obj.deleted_at === undefined ? null : str(obj.deleted_at),
      str(obj.created_at) || t,
      str(obj.updated_at) || t,
      serializeGroupIds(groupIds),
      ...sortKeysOf(str(obj.first_name), str(obj.last_name), str(obj.company)),
      phoneIndexText(str(obj.phone), extrasNow),
    ]
    const exprs = cols.map(() => '?')
    for (const [col, v] of optional) {
      cols.push(col)
      if (v === undefined) exprs.push(`(SELECT ${col} FROM contacts WHERE id = ?)`)
      else exprs.push('?')
      values.push(v === undefined ? id : v)
    }
    await this.run([{ sql: `INSERT OR REPLACE INTO contacts (${cols.join(', ')}) VALUES (${exprs.join(', ')})`, params: values }, ...phoneKeyStatements(id, str(obj.phone), extrasNow, true)])
    const hasRows = localRowHasValues(this.db, 'contacts', id)
    await requeueIfFieldsMissing('contacts', id, obj, CONTACT_KEPT_FIELDS, async (missing) => {
      if (missing.includes('group_ids') && remoteGroup && (groupIds.length > 1 || groupIds[0] !== remoteGroup)) return true
      const others = missing.filter((m) => m !== 'group_ids' && m !== 'avatar')
      return others.length > 0 && (await hasRows(others))
    })
  }

  async softDeleteFromRemote(id: string, ms: number): Promise<void> {
    const at = new Date(ms).toISOString()
    await this.db.execute("UPDATE contacts SET deleted_at = ?, updated_at = MAX(COALESCE(updated_at, ''), ?) WHERE id = ?", [at, at, id])
  }

  async upsertGroupFromRemote(obj: Row): Promise<void> {
    const t = now()
    await this.db.execute('INSERT OR REPLACE INTO contact_groups (id, name, color, sort_order, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)', [
      str(obj.id),
      str(obj.name),
      str(obj.color) || DEFAULT_GROUP_COLOR,
      Number(obj.sort_order ?? 0) || 0,
      str(obj.created_at) || t,
      str(obj.updated_at) || t,
    ])
  }

  /** Groups first, then contacts; the avatar is not part of the payload. */
  async getSyncRecords(since: number): Promise<SyncRecord[]> {
    const g = await changedOrQueued('contact_groups', since)
    const groups = (await this.db.query(`SELECT * FROM contact_groups WHERE ${g.sql}`, g.params)).map((r) =>
      toSyncRecord('contact_groups', str(r.id), { id: r.id, name: r.name, color: r.color, sort_order: r.sort_order, created_at: r.created_at, updated_at: r.updated_at }, str(r.updated_at), null),
    )
    const c = await changedOrQueued('contacts', since, { hasDeletedAt: true })
    const contacts = (await this.db.query(`SELECT ${LIST_COLUMNS} FROM contacts WHERE ${c.sql}`, c.params)).map(mapContact).map((x) =>
      toSyncRecord(
        'contacts',
        x.id,
        {
          id: x.id, group_id: x.groupIds[0] ?? null, group_ids: x.groupIds, first_name: x.firstName, last_name: x.lastName, email: x.email, phone: x.phone,
          company: x.company, job_title: x.jobTitle, notes: x.notes, extra_fields: serializeExtraFields(x.extraFields), birthday: x.birthday || null, last_contacted_at: x.lastContactedAt || null,
        },
        x.updatedAt,
        x.deletedAt,
      ),
    )
    return [...groups, ...contacts]
  }
}
