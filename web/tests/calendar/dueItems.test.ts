import { describe, it, expect, beforeAll, vi } from 'vitest'
import { cleanupPluginContext, createPluginContext } from '@/plugins/context'
import { freshBackend, type Recorded } from '../plugins/support'
import { compareDueItems, type DueItem } from '@/services/dueItems'
import { collectDueItems } from '@/plugins/extensions/dueItems'
import { tasksDueSource } from '@/plugins-builtin/tasks/due'
import { cardsDueSource } from '@/plugins-builtin/kanban/due'
import { birthdaysDueSource } from '@/plugins-builtin/contacts/due'
import { registerLinkType, type LinkType } from '@/services/links/linkTypes'
import { openDueItem } from '@/plugins-builtin/calendar/views/openDue'

let rec: Recorded
let kanbanCtx: ReturnType<typeof createPluginContext>
const PNG = 'data:image/png;base64,iVBORw0KGgo='

beforeAll(async () => {
  rec = await freshBackend()
  vi.spyOn(console, 'info').mockImplementation(() => {})
  const tasksCtx = createPluginContext('com.zelk.tasks', '1')
  tasksCtx.dueItems.register(tasksDueSource(tasksCtx))
  const tasks = tasksCtx.db
  await tasks.migrate(`CREATE TABLE tasks (id TEXT PRIMARY KEY, title TEXT, due_date TEXT, due_time TEXT, priority TEXT, project_id TEXT, status TEXT, deleted_at TEXT);
    CREATE TABLE projects (id TEXT PRIMARY KEY, name TEXT);
    INSERT INTO projects VALUES ('p', 'Work');
    INSERT INTO tasks VALUES ('t1', 'Report', '2025-02-27', '08:00', 'high', 'p', 'todo', NULL),
      ('t2', 'Done one', '2025-02-27', NULL, 'none', NULL, 'done', NULL),
      ('t3', 'Trashed', '2025-02-27', NULL, 'none', NULL, 'todo', '2025-01-01'),
      ('t4', 'Later', '2025-03-10', NULL, 'low', NULL, NULL, NULL),
      ('t5', 'Apply', '2025-02-28T00:00', '9am', 'low', NULL, 'todo', NULL);`)
  kanbanCtx = createPluginContext('com.zelk.kanban', '1')
  kanbanCtx.dueItems.register(cardsDueSource(kanbanCtx))
  const kanban = kanbanCtx.db
  await kanban.migrate(`CREATE TABLE kanban_boards (id TEXT, name TEXT);
    CREATE TABLE kanban_columns (id TEXT, board_id TEXT, name TEXT, archived_at TEXT);
    CREATE TABLE kanban_cards (id TEXT, column_id TEXT, title TEXT, due_date TEXT, priority TEXT, deleted_at TEXT, archived_at TEXT);
    INSERT INTO kanban_boards VALUES ('b', 'Launch');
    INSERT INTO kanban_columns VALUES ('c1', 'b', 'Doing', NULL), ('c2', 'b', 'Đã xong', NULL);
    INSERT INTO kanban_cards VALUES ('k1', 'c1', 'Poster', '2025-02-28', 'medium', NULL, NULL), ('k2', 'c2', 'Finished', '2025-02-27', 'none', NULL, NULL);`)
  const contactsCtx = createPluginContext('com.zelk.contacts', '1')
  contactsCtx.dueItems.register(birthdaysDueSource(contactsCtx))
  const contacts = contactsCtx.db
  await contacts.migrate(`CREATE TABLE contacts (id TEXT, first_name TEXT, last_name TEXT, company TEXT, email TEXT, birthday TEXT, avatar TEXT, deleted_at TEXT);
    INSERT INTO contacts VALUES ('leap', 'An', 'Nguyễn', '', '', '2000-02-29', '${PNG}', NULL),
      ('noyear', '', '', 'Acme', '', '--02-28', 'javascript:alert(1)', NULL),
      ('old', 'Bà', 'Trần', '', '', '0999-02-28', NULL, NULL);`)
})

const brief = (items: DueItem[]) => items.map((i) => [i.kind, i.id, i.dueKey, i.title, i.subtitle, i.time ?? '', i.avatar ? 'avatar' : ''])

describe('due items', () => {
  it('collects open tasks, cards outside done columns and birthdays in order', async () => {
    const items = await collectDueItems('2025-02-27', '2025-02-28', ['task', 'card', 'birthday'])
    expect(brief(items)).toEqual([
      ['task', 't1', '2025-02-27', 'Report', 'Work', '08:00', ''],
      ['birthday', 'noyear', '2025-02-28', "Acme's birthday", '', '', ''],
      ['birthday', 'leap', '2025-02-28', "Nguyễn An's birthday (25)", '', '', 'avatar'],
      ['task', 't5', '2025-02-28', 'Apply', '', '', ''],
      ['card', 'k1', '2025-02-28', 'Poster', 'Launch › Doing', '', ''],
    ])
  })

  it('runs no card query when the kanban plugin is disabled', async () => {
    cleanupPluginContext('com.zelk.kanban')
    const before = rec.calls.length
    const items = await collectDueItems(null, '2025-02-28', ['task', 'card'])
    expect(items.map((i) => i.id)).toEqual(['t1', 't5'])
    expect(rec.calls.slice(before).some(([, a]) => a.pluginId === 'com.zelk.kanban')).toBe(false)
    kanbanCtx.dueItems.register(cardsDueSource(kanbanCtx))
  })

  it('gives nothing for a failing source and keeps the others', async () => {
    rec.failWith.set('db_query', 'no such table')
    expect(await collectDueItems('2025-02-27', '2025-02-28', ['task'])).toEqual([])
    rec.failWith.delete('db_query')
  })

  it('orders by day, then birthday, task, card, then priority and title', () => {
    const it = (kind: DueItem['kind'], priority: string, title: string, dueKey = '2025-03-01'): DueItem => ({ kind, id: title, title, dueKey, priority, done: false, subtitle: '' })
    const list = [it('card', 'high', 'c'), it('task', 'low', 'b'), it('task', 'none', 'a'), it('task', 'high', 'z'), it('birthday', 'none', 'y'), it('task', 'high', 'early', '2025-02-01')]
    expect(list.sort(compareDueItems).map((x) => x.title)).toEqual(['early', 'y', 'z', 'b', 'a', 'c'])
  })
})

describe('opening a due item from the calendar', () => {
  const opened: string[] = []
  const fake = (type: string): LinkType => ({ type, label: type, resolve: async () => ({}), search: async () => [], open: (id) => void opened.push(`${type}:${id}`) })

  it.each([
    { name: 'a task through its kind', item: { kind: 'task', id: 't1' } as const, types: ['task'], want: ['task:t1'] },
    { name: 'a birthday through its link type', item: { kind: 'birthday', id: 'c1', linkType: 'contact' } as const, types: ['contact', 'birthday'], want: ['contact:c1'] },
    { name: 'a card with no type registered: its screen', item: { kind: 'card', id: 'k1' } as const, types: [], want: ['route:/kanban'] },
  ])('opens $name', async ({ item, types, want }) => {
    opened.length = 0
    const off = types.map((type) => registerLinkType(fake(type)))
    try {
      await openDueItem(item, async (route) => void opened.push(`route:${route}`))
    } finally {
      off.forEach((f) => f())
    }
    expect(opened).toEqual(want)
  })
})
