// The trash rows: title and meta per source (each feature's item as the trash
// shows it), the route's filter, search and sort, the purge question, and a
// run that stops at the first failing row.
import { describe, it, expect } from 'vitest'
import { installCatalogue, currentLanguage } from '@/i18n'
import en from '@/i18n/en'
import { asFilter, purgeWhat, runOneByOne, trashRow, visibleRows, type TrashRow } from '@/app/views/trash/trashRows'
import { noteTrashItem } from '@/plugins-builtin/notes/trash'
import { taskTrashItem } from '@/plugins-builtin/tasks/trash'
import { cardTrashItem } from '@/plugins-builtin/kanban/trash'
import { contactTrashItem } from '@/plugins-builtin/contacts/trash'
import { entryTrashItem } from '@/plugins-builtin/journal/trash'
import { eventTrashItem } from '@/plugins-builtin/calendar/trash'
import { fileTrashItem } from '@/plugins-builtin/files/trash'

// Installed before the tables below are built.
installCatalogue('en', en)
currentLanguage.value = 'en'

// noon of 5 March in the zone the run is in, so the date shown is that day in every zone
const AT = new Date(2026, 2, 5, 12, 0).toISOString()
const projectName = (id: string | null) => (id === 'p1' ? 'Nhà' : '')
const SOURCES = ['notes', 'tasks', 'kanban', 'contacts', 'journal', 'calendar', 'files']

describe('title and meta per source', () => {
  it.each([
    ['a note', trashRow('notes', noteTrashItem({ id: 'n', title: 'Ý tưởng', deletedAt: AT })), 'Ý tưởng', 'Deleted 3/5/2026'],
    ['an untitled note', trashRow('notes', noteTrashItem({ id: 'n', title: '  ', deletedAt: AT })), 'Untitled', 'Deleted 3/5/2026'],
    ['a task with its project', trashRow('tasks', taskTrashItem({ id: 't', title: 'Mua sữa', deletedAt: AT, projectId: 'p1' }, projectName)), 'Mua sữa', 'Deleted 3/5/2026 · Nhà'],
    ['an untitled task without a project', trashRow('tasks', taskTrashItem({ id: 't', title: '', deletedAt: AT, projectId: null }, projectName)), 'Untitled task', 'Deleted 3/5/2026'],
    ['an untitled card', trashRow('kanban', cardTrashItem({ id: 'k', title: '', deletedAt: AT })), 'Untitled card', 'Deleted 3/5/2026'],
    ['a contact', trashRow('contacts', contactTrashItem({ id: 'c', lastName: 'Nguyễn', firstName: 'An', company: '', deletedAt: AT })), 'Nguyễn An', 'Deleted 3/5/2026'],
    ['a contact without names shows the company', trashRow('contacts', contactTrashItem({ id: 'c', lastName: '', firstName: '', company: 'Công ty A', deletedAt: AT })), 'No name', 'Deleted 3/5/2026 · Công ty A'],
    ['a journal entry with words', trashRow('journal', entryTrashItem({ id: 'j', date: '2026-03-01', wordCount: 42, deletedAt: AT })), '2026-03-01', 'Deleted 3/5/2026 · 42 words'],
    ['a journal entry without words', trashRow('journal', entryTrashItem({ id: 'j', date: '2026-03-01', wordCount: 0, deletedAt: AT })), '2026-03-01', 'Deleted 3/5/2026'],
    ['an event', trashRow('calendar', eventTrashItem({ id: 'e', title: '', startAt: '2026-04-01T02:00:00.000Z', deletedAt: AT })), 'Untitled event', '2026-04-01 · Deleted 3/5/2026'],
    ['a folder', trashRow('files', fileTrashItem({ id: 'f', name: 'Ảnh', mimeType: 'folder', size: 0, deletedAt: AT })), 'Ảnh', 'Folder · Deleted 3/5/2026'],
    ['an unreadable date stays as written', trashRow('kanban', cardTrashItem({ id: 'k', title: 'X', deletedAt: 'hôm qua' })), 'X', 'Deleted hôm qua'],
  ])('%s', (_n, row, title, meta) => expect([row.title, row.meta]).toEqual([title, meta]))

  it('a file shows its size and every row its key', () => {
    const r = trashRow('files', fileTrashItem({ id: 'f1', name: 'a.pdf', mimeType: 'application/pdf', size: 2048, deletedAt: null }))
    expect(r.meta).toMatch(/^2(\.0)? KB$/)
    expect(r.key).toBe('files:f1')
  })
})

describe('filter, search and sort', () => {
  it.each([
    ['notes', 'notes'],
    ['calendar', 'calendar'],
    ['all', 'all'],
    ['nothing', 'all'],
    [undefined, 'all'],
    [['tasks'], 'all'],
  ])('the query filter %j is %j', (q, f) => expect(asFilter(q, SOURCES)).toBe(f))

  const rows: TrashRow[] = [
    trashRow('notes', noteTrashItem({ id: '1', title: 'Đi chợ', deletedAt: '2026-01-02T00:00:00.000Z' })),
    trashRow('kanban', cardTrashItem({ id: '2', title: 'an', deletedAt: null })),
    trashRow('notes', noteTrashItem({ id: '3', title: 'Bánh', deletedAt: '2026-01-03T00:00:00.000Z' })),
    trashRow('tasks', taskTrashItem({ id: '4', title: 'Đi học', deletedAt: '2026-01-01T00:00:00.000Z', projectId: null }, projectName)),
  ]
  const keys = (r: TrashRow[]) => r.map((x) => x.key)

  it('newest deleted first, missing dates last', () => expect(keys(visibleRows(rows, 'all', '', 'deleted'))).toEqual(['notes:3', 'notes:1', 'tasks:4', 'kanban:2']))
  it('titles in Vietnamese order', () => expect(keys(visibleRows(rows, 'all', '', 'title'))).toEqual(['kanban:2', 'notes:3', 'notes:1', 'tasks:4']))
  it('a search without diacritics, within one source', () => expect(keys(visibleRows(rows, 'notes', 'di cho', 'deleted'))).toEqual(['notes:1']))
  it('a search across sources', () => expect(keys(visibleRows(rows, 'all', 'ĐI', 'title'))).toEqual(['notes:1', 'tasks:4']))
})

describe('the purge question', () => {
  it.each([
    [{ one: trashRow('notes', noteTrashItem({ id: '1', title: 'Đi chợ', deletedAt: null })) }, '“Đi chợ”'],
    [{ selected: 3 }, '3 selected items'],
    [{ searching: true }, 'All matching items'],
    [{ searching: false }, 'All items in this view'],
  ])('%j asks about %j', (target, what) => expect(purgeWhat(target)).toBe(what))
})

describe('a run over the chosen rows', () => {
  const rows = ['a', 'b', 'c', 'd'].map((id) => trashRow('kanban', cardTrashItem({ id, title: id.toUpperCase(), deletedAt: null })))

  it('handles every row in list order, one at a time', async () => {
    const seen: string[] = []
    let running = 0
    const out = await runOneByOne(rows, async (r) => {
      running += 1
      expect(running).toBe(1)
      await new Promise((res) => setTimeout(res, 1))
      seen.push(r.id)
      running -= 1
    })
    expect(seen).toEqual(['a', 'b', 'c', 'd'])
    expect(out).toEqual({ done: ['kanban:a', 'kanban:b', 'kanban:c', 'kanban:d'], failed: null })
  })

  it('stops at the failing row: the rows before it are done, the rest untouched', async () => {
    const seen: string[] = []
    const out = await runOneByOne(rows, async (r) => {
      if (r.id === 'c') throw new Error('disk full')
      seen.push(r.id)
    })
    expect(seen).toEqual(['a', 'b'])
    expect(out.done).toEqual(['kanban:a', 'kanban:b'])
    expect(out.failed?.row.title).toBe('C')
    expect(String(out.failed?.error)).toContain('disk full')
  })
})
