// Other programs read what the export tab writes: Python's csv module reads
// the tasks' CSV, Debian's python3-icalendar the events' .ics and
// python3-vobject the contacts' .vcf (run by Debian's own interpreter), each
// compared with the fixture rows the export read from SQLite.
import { describe, it, expect, beforeAll } from 'vitest'
import { execFileSync } from 'node:child_process'
import initSqlJs, { type Database } from 'sql.js'
import { createRequire } from 'node:module'
import { dirname, join } from 'node:path'
import { installCatalogue, currentLanguage } from '@/i18n'
import en from '@/i18n/en'
import { runExport, type ExportIo } from '@/app/views/settings/dataExport/run'
import type { ExportCard } from '@/plugins/extensions/dataCards'
import type { QueryFn } from '@/services/dataTransfer'
import { tasksExportCard } from '@/plugins-builtin/tasks/dataCards'
import { calendarExportCard } from '@/plugins-builtin/calendar/dataCards'
import { contactsExportCard } from '@/plugins-builtin/contacts/dataCards'

const require = createRequire(import.meta.url)
const sqlDir = dirname(require.resolve('sql.js/dist/sql-wasm.wasm'))
const python = (script: string, input: string) => JSON.parse(execFileSync('/usr/bin/python3', ['-c', script], { input, encoding: 'utf8' })) as unknown
let db: Database

beforeAll(async () => {
  installCatalogue('en', en)
  currentLanguage.value = 'en'
  const SQL = await initSqlJs({ locateFile: (f: string) => join(sqlDir, f) })
  db = new SQL.Database()
  db.run(`CREATE TABLE projects (id TEXT, name TEXT);
    CREATE TABLE tasks (id TEXT, title TEXT, notes TEXT, status TEXT, priority TEXT, due_date TEXT, project_id TEXT, completed_at TEXT, created_at TEXT, updated_at TEXT, deleted_at TEXT);
    INSERT INTO projects VALUES ('p1', 'Công việc');
    INSERT INTO tasks VALUES
      ('t1', '=HYPERLINK("http://x")', 'dòng một' || char(10) || 'dòng hai', 'todo', 'high', '2026-02-03', 'p1', NULL, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z', NULL),
      ('t2', 'Mua sữa, "loại ngon"', '', 'done', 'low', NULL, NULL, '2026-01-05T00:00:00.000Z', '2026-01-02T00:00:00.000Z', '2026-01-05T00:00:00.000Z', NULL),
      ('t3', '0912345678', '-', 'todo', 'low', NULL, NULL, NULL, '2026-01-03T00:00:00.000Z', '2026-01-03T00:00:00.000Z', NULL),
      ('t4', 'Đã xoá', '', 'todo', 'low', NULL, NULL, NULL, '2026-01-04T00:00:00.000Z', '2026-01-04T00:00:00.000Z', '2026-01-06T00:00:00.000Z');
    CREATE TABLE calendar_events (id TEXT, title TEXT, description TEXT, location TEXT, start_at TEXT, end_at TEXT, all_day INTEGER, tz TEXT, rrule TEXT, exdates TEXT,
      series_id TEXT, recurrence_id TEXT, ical_uid TEXT, is_deleted INTEGER, deleted_at TEXT, created_at TEXT, updated_at TEXT);
    INSERT INTO calendar_events VALUES
      ('e1', 'Họp nhóm; quý 1', 'Phòng A, tầng 2', 'Hà Nội', '2026-03-02T02:00:00.000Z', '2026-03-02T03:30:00.000Z', 0, 'Asia/Ho_Chi_Minh', 'FREQ=WEEKLY;COUNT=3', NULL, NULL, NULL, NULL, 0, NULL, 'c', 'u'),
      ('e2', 'Tết', '', '', '2026-02-17', '2026-02-18', 1, NULL, NULL, NULL, NULL, NULL, NULL, 0, NULL, 'c', 'u'),
      ('e3', 'Bỏ', '', '', '2026-02-20T00:00:00.000Z', '2026-02-20T01:00:00.000Z', 0, NULL, NULL, NULL, NULL, NULL, NULL, 1, NULL, 'c', 'u');
    CREATE TABLE contact_groups (id TEXT, name TEXT);
    CREATE TABLE contacts (id TEXT, last_name TEXT, first_name TEXT, email TEXT, phone TEXT, company TEXT, job_title TEXT, notes TEXT, birthday TEXT, extra_fields TEXT,
      last_contacted_at TEXT, group_id TEXT, group_ids TEXT, avatar TEXT, deleted_at TEXT, created_at TEXT, updated_at TEXT);
    INSERT INTO contact_groups VALUES ('g1', 'Bạn bè'), ('g2', 'Đồng nghiệp');
    INSERT INTO contacts VALUES
      ('c1', 'Nguyễn Văn', 'An', 'an@x.vn', '+84 912 345 678', 'Công ty A, B', 'Kỹ sư', 'Ghi chú; dài', '1990-03-15', NULL, NULL, 'g1', '["g1","g2"]', NULL, NULL, 'c', 'u'),
      ('c2', 'Trần', 'Bình', 'binh@x.vn', '', '', '', '', NULL, NULL, NULL, NULL, '[]', NULL, NULL, 'c', 'u');`)
})

const query: QueryFn = async (sql, params = []) => {
  const st = db.prepare(sql)
  st.bind(params as never)
  const out: Record<string, unknown>[] = []
  while (st.step()) out.push(st.getAsObject())
  st.free()
  return out
}

const CARDS: Record<string, Omit<ExportCard, 'pluginId'>> = {
  'com.zelk.tasks': tasksExportCard,
  'com.zelk.calendar': calendarExportCard,
  'com.zelk.contacts': contactsExportCard,
}

/** Runs one feature's export card as the window does and answers the text written to the chosen path. */
async function exported(pluginId: string): Promise<string> {
  const card: ExportCard = { ...CARDS[pluginId]!, pluginId }
  let text = ''
  const io: ExportIo = {
    query,
    native: true,
    pickPath: async (name) => `/tmp/${name}`,
    writeText: async (_p, t) => void (text = t),
    download: async () => undefined,
  }
  const r = await runExport(card, card.defaultFormat, io)
  expect(r.ok).toBe(true)
  return text
}

describe('exports read by other programs', { timeout: 60_000 }, () => {
  it('Python’s csv reads the tasks with their values, formulas kept as text', async () => {
    const rows = python(
      `import sys, csv, io, json
data = sys.stdin.buffer.read().decode("utf-8-sig")
print(json.dumps(list(csv.DictReader(io.StringIO(data, newline="")))))`,
      await exported('com.zelk.tasks'),
    ) as Record<string, string>[]
    expect(rows.map((r) => [r.id, r.title, r.notes, r.status, r.project, r.due_date])).toEqual([
      ['t1', `'=HYPERLINK("http://x")`, 'dòng một\ndòng hai', 'todo', 'Công việc', '2026-02-03'],
      ['t2', 'Mua sữa, "loại ngon"', '', 'done', '', ''],
      ['t3', "'0912345678", "'-", 'todo', '', ''],
    ])
  })

  it('python3-icalendar reads the events: titles, texts, times, the all-day date and the rule', async () => {
    const events = python(
      `import sys, json, icalendar
cal = icalendar.Calendar.from_ical(sys.stdin.read())
out = []
for e in cal.walk("VEVENT"):
    s = e.decoded("dtstart"); en = e.decoded("dtend")
    out.append({"summary": str(e.get("summary")), "description": str(e.get("description", "")), "location": str(e.get("location", "")),
      "start": s.isoformat() if hasattr(s, "hour") else "date:" + s.isoformat(),
      "end": en.isoformat() if hasattr(en, "hour") else "date:" + en.isoformat(),
      "rrule": e.get("rrule").to_ical().decode() if e.get("rrule") else None})
print(json.dumps(sorted(out, key=lambda x: x["summary"])))`,
      await exported('com.zelk.calendar'),
    ) as { summary: string; description: string; location: string; start: string; end: string; rrule: string | null }[]
    expect(events.map((e) => [e.summary, e.description, e.location, e.rrule])).toEqual([
      ['Họp nhóm; quý 1', 'Phòng A, tầng 2', 'Hà Nội', 'FREQ=WEEKLY;COUNT=3'],
      ['Tết', '', '', null],
    ])
    expect(Date.parse(events[0]!.start)).toBe(Date.parse('2026-03-02T02:00:00.000Z'))
    expect(Date.parse(events[0]!.end)).toBe(Date.parse('2026-03-02T03:30:00.000Z'))
    expect([events[1]!.start, events[1]!.end]).toEqual(['date:2026-02-17', 'date:2026-02-18'])
  })

  it('python3-vobject reads the contacts with names, e-mail, phone, company, birthday and every group', async () => {
    const cards = python(
      `import sys, json, vobject
out = []
for c in vobject.readComponents(sys.stdin.read()):
    g = lambda k: c.contents[k][0].value if k in c.contents else None
    out.append({"n": [c.n.value.family, c.n.value.given], "email": g("email"), "tel": g("tel"), "org": g("org"), "title": g("title"),
      "note": g("note"), "bday": g("bday"), "cats": g("categories")})
print(json.dumps(out))`,
      await exported('com.zelk.contacts'),
    )
    expect(cards).toEqual([
      { n: ['Nguyễn Văn', 'An'], email: 'an@x.vn', tel: '+84 912 345 678', org: ['Công ty A, B'], title: 'Kỹ sư', note: 'Ghi chú; dài', bday: '1990-03-15', cats: ['Bạn bè', 'Đồng nghiệp'] },
      { n: ['Trần', 'Bình'], email: 'binh@x.vn', tel: null, org: null, title: null, note: null, bday: null, cats: null },
    ])
  })
})
