// The export writers, the queries' fallbacks on older tables (real SQLite
// through sql.js), the journal lock, one export run from fetch to file, and
// the vCard import's duplicate rules.
import { describe, it, expect, beforeAll, vi } from 'vitest'
import initSqlJs, { type Database } from 'sql.js'
import { createRequire } from 'node:module'
import { dirname, join } from 'node:path'
import { installCatalogue, currentLanguage, t } from '@/i18n'
import en from '@/i18n/en'
import { csvCell, exportFileName, selectedColumns, toCsv, type QueryFn } from '@/services/dataTransfer'
import { fetchTasks, tasksMarkdown } from '@/plugins-builtin/tasks/dataCards'
import { fetchEvents } from '@/plugins-builtin/calendar/dataCards'
import { fetchContacts, contactsExportCard, contactsVcf } from '@/plugins-builtin/contacts/dataCards'
import { fetchCards } from '@/plugins-builtin/kanban/dataCards'
import { fetchJournal, journalMarkdown } from '@/plugins-builtin/journal/dataCards'
import { importOutcomeText, runExport, type ExportIo } from '@/app/views/settings/dataExport/run'
import { importVcardText, isKnown, knownKeys, phoneKey, type ContactTarget } from '@/plugins-builtin/contacts/vcardImport'
import type { ExportCard } from '@/plugins/extensions/dataCards'
import type { Contact, ContactGroup } from '@/plugins-builtin/contacts/fields'
import type { ContactInput } from '@/plugins-builtin/contacts/service'

const require = createRequire(import.meta.url)
const sqlDir = dirname(require.resolve('sql.js/dist/sql-wasm.wasm'))
let SQL: Awaited<ReturnType<typeof initSqlJs>>

beforeAll(async () => {
  installCatalogue('en', en)
  currentLanguage.value = 'en'
  SQL = await initSqlJs({ locateFile: (f: string) => join(sqlDir, f) })
})

/** A query function over an sql.js database, answering rows as db_query does: objects with their keys sorted by name. */
function queryOf(db: Database): QueryFn & { calls: string[] } {
  const calls: string[] = []
  const q = async (sql: string, params: unknown[] = []) => {
    calls.push(sql)
    const st = db.prepare(sql)
    st.bind(params as never)
    const out: Record<string, unknown>[] = []
    while (st.step()) {
      const row = st.getAsObject()
      out.push(Object.fromEntries(Object.keys(row).sort().map((k) => [k, row[k]])))
    }
    st.free()
    return out
  }
  return Object.assign(q, { calls })
}

describe('CSV cells', () => {
  it.each([
    ['=1+1', "'=1+1"],
    ['-', "'-"],
    ['+84 90', "'+84 90"],
    ['@SUM(A1)', "'@SUM(A1)"],
    ['\tx', "'\tx"],
    ['007', "'007"],
    ['0', '0'],
    ['0.5', '0.5'],
    ['a,b', '"a,b"'],
    ['say "hi"', '"say ""hi"""'],
    ['two\nlines', '"two\nlines"'],
    ['\rx', `"'\rx"`],
    ['-1,5', `"'-1,5"`],
    [null, ''],
    [undefined, ''],
    [12, '12'],
    [0, '0'],
  ])('%j → %j', (value, cell) => expect(csvCell(value)).toBe(cell))

  it('a table: BOM, the first row’s keys as header, CRLF between lines, no final break', () => {
    const csv = toCsv([
      { id: 'a', title: 'x,y', due: null },
      { id: 'b', title: '=cmd', due: '2026-01-02', extra: 'ignored' },
    ])
    expect(csv).toBe('\uFEFFid,title,due\r\na,"x,y",\r\nb,\'=cmd,2026-01-02')
    expect(toCsv([])).toBe('')
  })
})

describe('Markdown writers', () => {
  it('tasks by project in order of first appearance, done ticked, due date shown', () => {
    const md = tasksMarkdown([
      { title: 'Viết báo cáo', status: 'done', project: 'Công việc', due_date: null },
      { title: 'Mua sữa', status: 'todo', project: null, due_date: '2026-03-01' },
      { title: 'Gửi thư', status: 'in_progress', project: 'Công việc', due_date: '2026-03-02' },
    ])
    expect(md).toBe('## Công việc\n\n- [x] Viết báo cáo\n- [ ] Gửi thư (due 2026-03-02)\n\n## No project\n\n- [ ] Mua sữa (due 2026-03-01)\n')
  })

  it('journal entries with the mood, trimmed text and images', () => {
    const md = journalMarkdown([
      { date: '2026-01-01', mood: 'good', content: '  Năm mới \n', images: [{ id: 'i', src: 'data:image/png;base64,AA==', addedAt: 'x' }] },
      { date: '2026-01-02', mood: null, content: 'Ngày hai', images: [] },
    ])
    expect(md).toBe('## 2026-01-01 · good\n\nNăm mới\n\n![1](data:image/png;base64,AA==)\n\n## 2026-01-02\n\nNgày hai\n')
  })
})

describe('file names', () => {
  it.each([
    ['com.zelk.tasks', 'csv' as const, new Date(2026, 0, 5, 23, 59), 'zelk_tasks_2026-01-05.csv'],
    ['com.zelk.tasks', 'csv' as const, new Date(2026, 0, 5, 0, 1), 'zelk_tasks_2026-01-05.csv'],
    ['com.zelk.journal', 'markdown' as const, new Date(2026, 11, 31), 'zelk_journal_2026-12-31.md'],
    ['com.zelk.calendar', 'ics' as const, new Date(2026, 5, 9), 'zelk_calendar_2026-06-09.ics'],
  ])('%s as %s on %s', (id, fmt, at, name) => expect(exportFileName(id, fmt, at)).toBe(name))
})

describe('queries on older tables', () => {
  it('columns keep the query’s order, though the rows arrive with their keys sorted', async () => {
    const db = new SQL.Database()
    db.run('CREATE TABLE projects (id TEXT, name TEXT)')
    db.run('CREATE TABLE tasks (id TEXT, title TEXT, notes TEXT, status TEXT, priority TEXT, due_date TEXT, project_id TEXT, completed_at TEXT, created_at TEXT, updated_at TEXT, deleted_at TEXT)')
    db.run("INSERT INTO projects VALUES ('p', 'Nhà')")
    db.run("INSERT INTO tasks VALUES ('t1', 'A', '', 'todo', 'low', NULL, 'p', NULL, '1', '1', NULL), ('t2', 'B', '', 'done', 'low', NULL, NULL, NULL, '2', '2', '3')")
    const rows = await fetchTasks(queryOf(db))
    expect(toCsv(rows)).toBe('\uFEFFid,title,notes,status,priority,due_date,project,completed_at,created_at,updated_at\r\nt1,A,,todo,low,,Nhà,,1,1')
  })

  it.each([
    ['SELECT a, t.b, x.c AS d FROM t', ['a', 'b', 'd']],
    ['select id,\n  name as label from x', ['id', 'label']],
    ['PRAGMA table_info(x)', []],
  ])('the columns of %j', (sql, cols) => expect(selectedColumns(sql)).toEqual(cols))

  it('kanban cards with their board and column, in board, column and card order', async () => {
    const db = new SQL.Database()
    db.run('CREATE TABLE kanban_boards (id TEXT, name TEXT, sort_order REAL)')
    db.run('CREATE TABLE kanban_columns (id TEXT, board_id TEXT, name TEXT, sort_order REAL)')
    db.run('CREATE TABLE kanban_cards (id TEXT, column_id TEXT, title TEXT, description TEXT, priority TEXT, due_date TEXT, sort_order REAL, created_at TEXT, updated_at TEXT, deleted_at TEXT)')
    db.run("INSERT INTO kanban_boards VALUES ('b2', 'Sau', 2), ('b1', 'Trước', 1)")
    db.run("INSERT INTO kanban_columns VALUES ('c1', 'b1', 'Làm', 1), ('c2', 'b2', 'Xong', 1)")
    db.run("INSERT INTO kanban_cards VALUES ('k3', 'c2', 'Ba', '', '', NULL, 1, '', '', NULL), ('k2', 'c1', 'Hai', '', '', NULL, 2, '', '', NULL), ('k1', 'c1', 'Một', '', '', NULL, 1, '', '', NULL), ('k0', 'c1', 'Xoá', '', '', NULL, 0, '', '', 'x')")
    const rows = await fetchCards(queryOf(db))
    expect(rows.map((r) => [r.board, r.column_name, r.title])).toEqual([
      ['Trước', 'Làm', 'Một'],
      ['Trước', 'Làm', 'Hai'],
      ['Sau', 'Xong', 'Ba'],
    ])
    expect(Object.keys(rows[0]!).slice(0, 3)).toEqual(['board', 'column_name', 'id'])
  })

  it('events without tz and the recurrence columns still export', async () => {
    const db = new SQL.Database()
    db.run(`CREATE TABLE calendar_events (id TEXT, title TEXT, description TEXT, location TEXT, start_at TEXT, end_at TEXT, all_day INTEGER,
      is_deleted INTEGER, deleted_at TEXT, created_at TEXT, updated_at TEXT)`)
    db.run("INSERT INTO calendar_events VALUES ('e1', 'Họp', '', '', '2026-01-02T03:00:00.000Z', '2026-01-02T04:00:00.000Z', 0, 0, NULL, 'c', 'u')")
    db.run("INSERT INTO calendar_events VALUES ('e2', 'Xoá', '', '', '2026-01-01T03:00:00.000Z', '2026-01-01T04:00:00.000Z', 0, 1, NULL, 'c', 'u')")
    const q = queryOf(db)
    const rows = await fetchEvents(q)
    expect(rows.map((r) => r.id)).toEqual(['e1'])
    expect(rows[0]).not.toHaveProperty('tz')
    expect(q.calls).toHaveLength(3)
  })

  it('events with tz but no rule columns take the second query', async () => {
    const db = new SQL.Database()
    db.run(`CREATE TABLE calendar_events (id TEXT, title TEXT, description TEXT, location TEXT, start_at TEXT, end_at TEXT, all_day INTEGER, tz TEXT,
      is_deleted INTEGER, deleted_at TEXT, created_at TEXT, updated_at TEXT)`)
    db.run("INSERT INTO calendar_events VALUES ('e1', 'Họp', '', '', 's', 'e', 0, 'Asia/Ho_Chi_Minh', NULL, NULL, 'c', 'u')")
    const rows = await fetchEvents(queryOf(db))
    expect(rows).toEqual([expect.objectContaining({ id: 'e1', tz: 'Asia/Ho_Chi_Minh' })])
  })

  it('contacts without group_ids, last_contacted_at, birthday and extra_fields still export', async () => {
    const db = new SQL.Database()
    db.run('CREATE TABLE contact_groups (id TEXT, name TEXT)')
    db.run(`CREATE TABLE contacts (id TEXT, last_name TEXT, first_name TEXT, email TEXT, phone TEXT, company TEXT, job_title TEXT, notes TEXT,
      group_id TEXT, deleted_at TEXT, created_at TEXT, updated_at TEXT)`)
    db.run("INSERT INTO contact_groups VALUES ('g1', 'Bạn')")
    db.run("INSERT INTO contacts VALUES ('c1', 'Lê', 'An', 'an@x.vn', '', '', '', '', 'g1', NULL, 'c', 'u')")
    const rows = await fetchContacts(queryOf(db))
    expect(rows).toEqual([expect.objectContaining({ id: 'c1', group_name: 'Bạn' })])
    expect(rows[0]).not.toHaveProperty('birthday')
  })

  it('group_ids become the joined group names, the column is dropped, and the vCard gets every group', async () => {
    const db = new SQL.Database()
    db.run('CREATE TABLE contact_groups (id TEXT, name TEXT)')
    db.run(`CREATE TABLE contacts (id TEXT, last_name TEXT, first_name TEXT, email TEXT, phone TEXT, company TEXT, job_title TEXT, notes TEXT,
      birthday TEXT, extra_fields TEXT, last_contacted_at TEXT, group_id TEXT, group_ids TEXT, avatar TEXT, deleted_at TEXT, created_at TEXT, updated_at TEXT)`)
    db.run("INSERT INTO contact_groups VALUES ('g1', 'Bạn'), ('g2', 'Công ty')")
    db.run(`INSERT INTO contacts VALUES ('c1', 'Lê', 'An', '', '', '', '', '', NULL, NULL, NULL, 'g1', '["g1","g2"]', 'data:image/png;base64,AAAA', NULL, 'c', 'u'),
      ('c2', 'Trần', 'Bình', '', '', '', '', '', NULL, NULL, NULL, NULL, '[]', NULL, NULL, 'c', 'u')`)
    const q = queryOf(db)
    const rows = await fetchContacts(q)
    expect(rows.map((r) => [r.id, r.group_name])).toEqual([
      ['c1', 'Bạn; Công ty'],
      ['c2', null],
    ])
    expect(rows[0]).not.toHaveProperty('group_ids')
    expect(toCsv(rows).split('\r\n')[0]).not.toContain('group_names')
    const vcf = await contactsVcf(rows, q)
    expect(vcf).toContain('CATEGORIES:Bạn,Công ty')
    expect(vcf).toMatch(/PHOTO;.*:AAAA/)
  })

  it('the CSV has a readable column per extra field instead of the stored JSON', async () => {
    const db = new SQL.Database()
    db.run('CREATE TABLE contact_groups (id TEXT, name TEXT)')
    db.run(`CREATE TABLE contacts (id TEXT, last_name TEXT, first_name TEXT, email TEXT, phone TEXT, company TEXT, job_title TEXT, notes TEXT,
      birthday TEXT, extra_fields TEXT, last_contacted_at TEXT, group_id TEXT, group_ids TEXT, avatar TEXT, deleted_at TEXT, created_at TEXT, updated_at TEXT)`)
    const extras = JSON.stringify([
      { kind: 'phone', label: 'work', value: '028 3822 1234' },
      { kind: 'phone', label: 'work', value: '028 3822 5678' },
      { kind: 'email', label: 'Trường học', value: 'an@truong.edu.vn' },
      { kind: 'address', label: 'home', value: '12 Lê Lợi, Quận 1, TP.HCM' },
      { kind: 'phone', label: 'home', value: '', primary: true },
    ])
    db.run(`INSERT INTO contacts VALUES ('c1', 'Lê', 'An', 'an@x.vn', '0901234567', '', '', '', NULL, ?, NULL, NULL, '[]', NULL, NULL, 'c', 'u'),
      ('c2', 'Trần', 'Bình', '', '', '', '', '', NULL, NULL, NULL, NULL, '[]', NULL, NULL, 'c', 'u')`, [extras])
    const csv = await contactsExportCard.writers!.csv!(await fetchContacts(queryOf(db)), queryOf(db))
    const [header, an, binh] = csv.replace('\uFEFF', '').split('\r\n').map((l) => l.split(','))
    expect(header).not.toContain('extra_fields')
    const cells = (line: string[] | undefined) => Object.fromEntries(header!.map((h, i) => [h, line![i]]))
    expect(cells(an)).toMatchObject({
      phone: "'0901234567",
      phone_work: "'028 3822 1234",
      phone_work_2: "'028 3822 5678",
      'email_Trường học': 'an@truong.edu.vn',
      address_home: '"12 Lê Lợi',
    })
    expect(csv).toContain('"12 Lê Lợi, Quận 1, TP.HCM"')
    expect(csv).not.toMatch(/primary|\[\{/)
    expect(cells(binh)).toMatchObject({ phone_work: '', phone_work_2: '', 'email_Trường học': '', address_home: '' })
  })

  it('journal without images still exports; images are read into a list', async () => {
    const db = new SQL.Database()
    db.run('CREATE TABLE journal_entries (id TEXT, date TEXT, mood TEXT, word_count INTEGER, content TEXT, deleted_at TEXT, created_at TEXT, updated_at TEXT)')
    db.run("INSERT INTO journal_entries VALUES ('j1', '2026-01-01', NULL, 2, 'Hai chữ', NULL, 'c', 'u')")
    expect(await fetchJournal(queryOf(db), () => false)).toEqual([expect.objectContaining({ id: 'j1', content: 'Hai chữ' })])
    db.run('ALTER TABLE journal_entries ADD COLUMN images TEXT')
    db.run(`UPDATE journal_entries SET images = '[{"id":"i1","src":"data:image/png;base64,AA==","addedAt":"x"}]'`)
    const [row] = await fetchJournal(queryOf(db), () => false)
    expect(row!.images).toEqual([expect.objectContaining({ id: 'i1' })])
  })

  it('a locked journal reads nothing and answers the lock text', async () => {
    const q = vi.fn(async () => [])
    await expect(fetchJournal(q, () => true)).rejects.toThrow('The Journal is locked.')
    expect(q).not.toHaveBeenCalled()
  })
})

function io(over: Partial<ExportIo> = {}): ExportIo & { written: [string, string][]; downloads: [string, string, string][] } {
  const written: [string, string][] = []
  const downloads: [string, string, string][] = []
  return {
    query: async () => [],
    native: true,
    pickPath: async (name) => `/home/u/Documents/${name}`,
    writeText: async (p, text) => void written.push([p, text]),
    download: async (n, text, mime) => void downloads.push([n, text, mime]),
    now: new Date(2026, 2, 4),
    written,
    downloads,
    ...over,
  }
}

const card = (rows: () => Promise<Record<string, unknown>[]>): ExportCard => ({
  pluginId: 'com.zelk.tasks', label: 'common.tasks', formats: ['csv', 'markdown', 'json'], defaultFormat: 'csv', order: 20, fetchRows: rows,
  writers: { markdown: tasksMarkdown },
})

describe('one export run', () => {
  const rows = async () => [{ title: 'A', status: 'done', project: null, due_date: null }]

  it('writes the text to the chosen path after the progress steps', async () => {
    const steps: string[] = []
    const x = io()
    const r = await runExport(card(rows), 'csv', x, (k) => steps.push(k))
    expect(r).toEqual({ ok: true, path: '/home/u/Documents/zelk_tasks_2026-03-04.csv' })
    expect(steps).toEqual(['exportRun.fetching', 'exportRun.pickPath', 'exportRun.writing'])
    expect(x.written).toEqual([['/home/u/Documents/zelk_tasks_2026-03-04.csv', '\uFEFFtitle,status,project,due_date\r\nA,done,,']])
  })

  it.each([
    ['no rows', async () => [], {}, 'No data to export.'],
    ['a failing query', async () => Promise.reject(new Error('no such table: tasks')), {}, 'Could not fetch data: no such table: tasks'],
    ['a cancelled dialog', rows, { pickPath: async () => null }, 'Cancelled.'],
    ['a failing write', rows, { writeText: async () => Promise.reject('forbidden path') }, 'forbidden path'],
  ])('%s ends in its message and writes nothing', async (_n, fetch, over, error) => {
    const x = io(over)
    expect(await runExport(card(fetch), 'csv', x)).toEqual({ ok: false, error })
    expect(x.written).toEqual([])
  })

  it('in a browser the file is a download of the format’s type; json is indented', async () => {
    const x = io({ native: false })
    expect(await runExport(card(rows), 'json', x)).toEqual({ ok: true, path: 'zelk_tasks_2026-03-04.json' })
    expect(x.downloads[0]![2]).toBe('application/json')
    expect(x.downloads[0]![1]).toBe(JSON.stringify(await rows(), null, 2))
    await runExport(card(rows), 'markdown', x)
    expect(x.downloads[1]!.slice(0, 1).concat(x.downloads[1]![2])).toEqual(['zelk_tasks_2026-03-04.md', 'text/markdown'])
  })
})

describe('vCard import duplicates', () => {
  it.each([
    ['+84 90 123 4567', '0901234567'],
    ['090-123-4567', '0901234567'],
    ['84123', ''],
    ['841234', ''],
    ['8412345', '012345'],
    ['12345', ''],
    ['123456', '123456'],
    ['', ''],
  ])('phone %j has the key %j', (phone, key) => expect(phoneKey(phone)).toBe(key))

  const known = knownKeys([
    { email: ' An@X.vn ', phone: '', lastName: 'Lê', firstName: 'An' },
    { email: '', phone: '090 123 4567', lastName: 'Trần', firstName: 'Bình' },
  ])
  it.each([
    ['the same e-mail in another case', { email: 'an@x.VN', phone: '', lastName: 'Khác', firstName: '' }, true],
    ['the phone with the country code', { email: '', phone: '+84 90 123 4567', lastName: 'Khác', firstName: '' }, true],
    ['the name when neither is given', { email: '', phone: '', lastName: 'lê', firstName: 'AN' }, true],
    ['the name, but with a new e-mail', { email: 'new@x.vn', phone: '', lastName: 'Lê', firstName: 'An' }, false],
    ['a phone too short to be a key falls back to the name', { email: '', phone: '12', lastName: 'Lê', firstName: 'An' }, true],
    ['a new person', { email: '', phone: '0987654321', lastName: 'Phạm', firstName: 'Chi' }, false],
  ])('%s → %s', (_n, c, dup) => expect(isKnown(known, c)).toBe(dup))

  it('imports new cards, puts a duplicate that names someone else beside its match (also within the file), finds groups by name and counts a failing card', async () => {
    const updateContact = vi.fn()
    const created: { firstName?: string; groupIds?: string[] }[] = []
    const groups: ContactGroup[] = [{ id: 'g1', name: 'Bạn Bè', color: '', sortOrder: 0, createdAt: '', updatedAt: '' }]
    const target: ContactTarget = {
      getAllContacts: async () => [{ email: '', phone: '0901234567', lastName: 'Cũ', firstName: 'Người' } as Contact],
      getAllGroups: async () => groups,
      createGroup: async (name) => {
        const g = { id: `g${groups.length + 1}`, name, color: '', sortOrder: 0, createdAt: '', updatedAt: '' }
        groups.push(g)
        return g
      },
      createContact: async (d) => {
        if (d.firstName === 'Hỏng') throw new Error('disk full')
        created.push({ firstName: d.firstName, groupIds: d.groupIds })
        return { ...d, id: `c${created.length}` } as Contact
      },
      updateContact,
    }
    const card = (fn: string, tel: string, cats = '') =>
      `BEGIN:VCARD\r\nVERSION:3.0\r\nN:Họ;${fn};;;\r\nFN:Họ ${fn}\r\n${tel ? `TEL:${tel}\r\n` : ''}${cats ? `CATEGORIES:${cats}\r\n` : ''}END:VCARD\r\n`
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const text = [card('Dup', '+84 90 123 4567'), card('Mới', '0911111111', 'bạn bè,Gia đình'), card('Lặp', '84911111111'), card('Hỏng', '0922222222'), card('Hai', '', 'gia đình')].join('')
    const shares: number[] = []
    const c = await importVcardText(text, target, (s) => shares.push(s))
    // Reading is the first half of the share, adding the five cards the second.
    expect(shares.filter((s) => s >= 0.5)).toEqual([0.5, 0.6, 0.7, 0.8, 0.9])
    expect(shares.every((s, i) => i === 0 || s >= shares[i - 1]!)).toBe(true)
    // "Dup" has the phone of "Người Cũ" and "Lặp" that of "Mới", under other names: both are imported and left to the duplicates view.
    expect({ ...c, warnings: c.warnings }).toEqual({ added: 4, updated: 0, skipped: 0, failed: 1, warnings: [t('importCounts.vcfBeside', { n: 2 })] })
    expect(created).toEqual([
      { firstName: 'Dup', groupIds: [] },
      { firstName: 'Mới', groupIds: ['g1', 'g2'] },
      { firstName: 'Lặp', groupIds: [] },
      { firstName: 'Hai', groupIds: ['g2'] },
    ])
    expect(updateContact).not.toHaveBeenCalled()
    expect(groups.map((g) => g.name)).toEqual(['Bạn Bè', 'Gia đình'])
    expect(importOutcomeText(c, 'contacts')).toMatch(/^Imported 4 contacts, 1 failed\. 2 cards match a contact/)
  })

  // A card of a contact already in the address book (same phone) that brings
  // an e-mail, a second phone, an address, a birthday, notes and a group.
  const DUPLICATE_CARD = [
    'BEGIN:VCARD', 'VERSION:3.0', 'N:Nguyễn;Hồng;Thị;;', 'FN:Nguyễn Thị Hồng',
    'TEL;TYPE=CELL:+84 90 123 4567', 'TEL;TYPE=WORK:028 3822 1234', 'EMAIL:hong@congty.vn',
    'ADR;TYPE=HOME:;;12 Lý Thường Kiệt;Hà Nội;;;Việt Nam', 'BDAY:1990-05-01', 'NOTE:Gặp ở hội thảo', 'CATEGORIES:Đồng nghiệp', 'END:VCARD', '',
  ].join('\r\n')

  // The address book holding one contact, Nguyễn Thị Hồng with the card's phone, and what the import asks of it.
  function bookWithHong(fields: Partial<Contact>) {
    const existing = { id: 'hong', email: '', phone: '0901234567', lastName: 'Nguyễn Thị', firstName: 'Hồng', company: '', jobTitle: '', birthday: '', notes: '', groupIds: [], avatar: '', extraFields: [], ...fields } as unknown as Contact
    const updates: [string, ContactInput][] = []
    const createContact = vi.fn(async (d: ContactInput) => ({ ...d, id: 'new' }) as Contact)
    const target: ContactTarget = {
      getAllContacts: async () => [existing],
      getAllGroups: async () => [],
      createGroup: async (name) => ({ id: 'g1', name, color: '', sortOrder: 0, createdAt: '', updatedAt: '' }),
      createContact,
      updateContact: async (id, patch) => void updates.push([id, patch]),
    }
    return { target, updates, createContact }
  }

  it('merges what a duplicate card adds into the existing contact, skips it when it adds nothing, and says so', async () => {
    const { target, updates, createContact } = bookWithHong({ company: 'Zelk', notes: 'Bạn cũ', groupIds: ['g0'] })
    const c = await importVcardText(DUPLICATE_CARD + DUPLICATE_CARD, target)
    expect(c).toEqual({ added: 0, updated: 1, skipped: 1, failed: 0, warnings: [] })
    expect(createContact).not.toHaveBeenCalled()
    expect(updates).toEqual([[
      'hong',
      {
        email: 'hong@congty.vn',
        birthday: '1990-05-01',
        extraFields: [
          { kind: 'phone', label: 'work', value: '028 3822 1234' },
          { kind: 'address', label: 'home', value: expect.stringContaining('12 Lý Thường Kiệt') },
        ],
        notes: expect.stringMatching(/^Bạn cũ[\s\S]+Gặp ở hội thảo$/),
        groupIds: ['g0', 'g1'],
      },
    ]])
    expect(importOutcomeText(c, 'contacts')).toBe('Imported 0 contacts, updated 1, skipped 1 duplicate.')
  })

  it.each<[string, Partial<Contact>]>([
    ['another company', { company: 'Khác' }],
    ['another birthday', { birthday: '1991-05-01' }],
  ])('a duplicate card with %s is imported beside the contact', async (_, fields) => {
    const { target, updates, createContact } = bookWithHong(fields)
    const c = await importVcardText(DUPLICATE_CARD.replace('NOTE:', 'ORG:Zelk\r\nNOTE:'), target)
    expect(c).toMatchObject({ added: 1, updated: 0, skipped: 0 })
    expect(updates).toEqual([])
    expect(createContact).toHaveBeenCalledWith(expect.objectContaining({ firstName: 'Hồng', email: 'hong@congty.vn' }))
  })

  it('a file without cards warns and adds nothing', async () => {
    const target = { getAllContacts: vi.fn(), getAllGroups: vi.fn(), createGroup: vi.fn(), createContact: vi.fn(), updateContact: vi.fn() }
    const c = await importVcardText('hello', target)
    expect(importOutcomeText(c, 'contacts')).toBe('Imported 0 contacts. No contacts found in the file.')
    expect(target.createContact).not.toHaveBeenCalled()
  })
})
