// The export writers, the queries' fallbacks on older tables (real SQLite
// through sql.js), the journal lock, one export run from fetch to file, and
// the vCard import's duplicate rules.
import { describe, it, expect, beforeAll, vi } from 'vitest'
import initSqlJs, { type Database } from 'sql.js'
import { createRequire } from 'node:module'
import { dirname, join } from 'node:path'
import { installCatalogue, currentLanguage } from '@/i18n'
import en from '@/i18n/en'
import { csvCell, exportFileName, journalMarkdown, selectedColumns, tasksMarkdown, toCsv, type QueryFn } from '@/app/views/settings/dataExport/writers'
import { fetchCards, fetchContacts, fetchEvents, fetchJournal, fetchTasks, contactsVcf } from '@/app/views/settings/dataExport/queries'
import { importOutcomeText, runExport, type ExportIo } from '@/app/views/settings/dataExport/run'
import { importVcardText, isKnown, knownKeys, phoneKey, type ContactTarget } from '@/app/views/settings/dataExport/contactImport'
import type { ExportCard } from '@/app/views/settings/dataExport/cards'
import type { Contact, ContactGroup } from '@/plugins-builtin/contacts/fields'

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
    expect(steps).toEqual(['dx.fetching', 'dx.pickPath', 'dx.writing'])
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

  it('imports new cards, skips duplicates (also within the file), finds groups by name and counts a failing card', async () => {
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
        return {} as Contact
      },
    }
    const card = (fn: string, tel: string, cats = '') =>
      `BEGIN:VCARD\r\nVERSION:3.0\r\nN:Họ;${fn};;;\r\nFN:Họ ${fn}\r\n${tel ? `TEL:${tel}\r\n` : ''}${cats ? `CATEGORIES:${cats}\r\n` : ''}END:VCARD\r\n`
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const text = [card('Dup', '+84 90 123 4567'), card('Mới', '0911111111', 'bạn bè,Gia đình'), card('Lặp', '84911111111'), card('Hỏng', '0922222222'), card('Hai', '', 'gia đình')].join('')
    const c = await importVcardText(text, target)
    expect({ ...c, warnings: c.warnings }).toEqual({ added: 2, updated: 0, skipped: 2, failed: 1, warnings: [] })
    expect(created).toEqual([
      { firstName: 'Mới', groupIds: ['g1', 'g2'] },
      { firstName: 'Hai', groupIds: ['g2'] },
    ])
    expect(groups.map((g) => g.name)).toEqual(['Bạn Bè', 'Gia đình'])
    expect(importOutcomeText(c, 'contacts')).toBe('Imported 2 contacts, skipped 2 duplicate(s), 1 failed.')
  })

  it('a file without cards warns and adds nothing', async () => {
    const target = { getAllContacts: vi.fn(), getAllGroups: vi.fn(), createGroup: vi.fn(), createContact: vi.fn() }
    const c = await importVcardText('hello', target)
    expect(importOutcomeText(c, 'contacts')).toBe('Imported 0 contacts. No contacts found in the file.')
    expect(target.createContact).not.toHaveBeenCalled()
  })
})
