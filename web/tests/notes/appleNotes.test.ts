import { describe, it, expect, beforeAll, beforeEach } from 'vitest'
import {
  appleErrorMessage, appleId, AppleNotesError, appleSummary, convertAppleBody, decideAppleNote, emptyStats, planAppleFolders, runAppleNotesImport,
  type AppleManifest, type AppleNote, type AppleNotesNative, type Decision,
} from '@/plugins-builtin/notes/io/appleNotes'
import type { NoteService } from '@/plugins-builtin/notes/service'
import { installCatalogue, currentLanguage } from '@/i18n'
import en from '@/i18n/en'
import { notesBackend } from './support'

installCatalogue('en', en)
currentLanguage.value = 'en'

const PNG = 'data:image/png;base64,iVBORw0KGgo='

describe('Apple note bodies', () => {
  it.each<[string, string, string, string, number]>([
    ['a checklist by class, checked by class word', '<ul class="checklist"><li class="checked">Milk</li><li>Eggs</li></ul>', '', '<ul data-type="taskList"><li data-type="taskItem" data-checked="true">Milk</li><li data-type="taskItem" data-checked="false">Eggs</li></ul>', 0],
    ['a checklist by checkbox inputs', '<ul><li><input type="checkbox" checked>a</li><li><input type="CHECKBOX">b</li></ul>', '', '<ul data-type="taskList"><li data-type="taskItem" data-checked="true">a</li><li data-type="taskItem" data-checked="false">b</li></ul>', 0],
    ['a plain list stays one', '<ul class="x"><li>a</li></ul>', '', '<ul class="x"><li>a</li></ul>', 0],
    ['nested divs: inner lines become paragraphs, blank lines go at the ends', '<div><div><br></div><div>one</div><div><b>two</b></div><div><br></div></div>', '', '<p>one</p><p><strong>two</strong></p>', 0],
    ['a div holding a list is unwrapped', '<div><ul><li><div>x</div></li></ul></div>', '', '<ul><li>x</li></ul>', 0],
    ['a first line repeating the title goes', '<div><h1> Trip </h1></div><div>day 1</div>', 'Trip', '<p>day 1</p>', 0],
    ['a title line with an image stays', `<div>Trip<img src="${PNG}"></div>`, 'Trip', `<p>Trip<img src="${PNG}"></p>`, 1],
    ['fonts, spans and styles go; b i strike tt are renamed', '<div><font color="red"><span style="x">a</span></font> <i>b</i> <strike>c</strike> <tt>d</tt></div>', '', '<p>a <em>b</em> <s>c</s> <code>d</code></p>', 0],
    ['scripts, handlers and foreign images go', `<script>x()</script><p onclick="y()">t</p><img src="https://e/x.png"><img src=" data:image/svg+xml;base64,AA"><img class="c" alt="ok" src="${PNG.slice(0, 20)} ${PNG.slice(20)}">`, '', `<p>t</p><img src="${PNG}" alt="ok">`, 1],
  ])('%s', (_name, input, title, want, images) => {
    expect(convertAppleBody(input, title)).toEqual({ html: want, images })
  })
})

describe('Apple Notes decisions', () => {
  const map = { noteId: 'n', appleModified: '2024-01-01T00:00:00.000Z', importedAt: '2024-01-02T00:00:00.000Z' }
  const local = (over: Partial<{ updatedAt: string; isDeleted: boolean }> = {}) => ({ updatedAt: '2024-01-02T00:00:00.000Z', isDeleted: false, ...over })
  it.each<[string, string | null, typeof map | null, ReturnType<typeof local> | null, Decision]>([
    ['new', '2024-01-01T00:00:00Z', null, null, 'add'],
    ['not changed in Apple Notes', '2024-01-01T00:00:00Z', map, local(), 'unchanged'],
    ['without a modification time', null, map, local(), 'unchanged'],
    ['changed there, untouched here', '2024-03-01T00:00:00Z', map, local(), 'update'],
    ['changed there and edited here', '2024-03-01T00:00:00Z', map, local({ updatedAt: '2024-02-10T00:00:00.000Z' }), 'keptEdited'],
    ['in the local trash', '2024-03-01T00:00:00Z', map, local({ isDeleted: true }), 'deleted'],
    ['purged here', '2024-03-01T00:00:00Z', map, null, 'deleted'],
    ['here but never mapped', '2024-03-01T00:00:00Z', null, local(), 'adopt'],
    ['unmapped and in the trash', '2024-03-01T00:00:00Z', null, local({ isDeleted: true }), 'deleted'],
  ])('%s', (_name, modified, m, l, want) => {
    expect(decideAppleNote(modified, m, l)).toBe(want)
  })
})

describe('Apple folders', () => {
  const folder = (id: string, name: string, account = 'icloud', parent: string | null = null) => ({ id, name, account, parent })
  it('with one account makes top-level notebooks, reuses a notebook of the same name and skips "Recently Deleted" in any language', async () => {
    const plan = await planAppleFolders(
      {
        accounts: [{ id: 'icloud', name: 'iCloud' }],
        folders: [folder('f1', 'Work'), folder('f2', ' Trips ', 'icloud', 'f1'), folder('t1', 'Zuletzt gelöscht'), folder('t2', 'sub', 'icloud', 't1'), folder('t3', '最近削除した項目'), folder('t4', ' Đã xoá gần đây ')],
      },
      [{ id: 'mine', name: 'work', parentId: null }],
    )
    expect(plan.notebooks).toEqual([{ id: await appleId('folder:f2'), name: 'Trips', parentId: 'mine' }])
    expect(Object.fromEntries(plan.folderNotebook)).toEqual({ f1: 'mine', f2: await appleId('folder:f2') })
    expect([...plan.trash].sort()).toEqual(['t1', 't2', 't3', 't4'])
  })

  it('with two accounts puts each account\'s folders below a notebook of its own, and survives a parent cycle', async () => {
    const plan = await planAppleFolders(
      {
        accounts: [{ id: 'a', name: 'iCloud' }, { id: 'b', name: 'Gmail' }, { id: 'c', name: 'Unused' }],
        folders: [folder('x', 'Notes', 'a'), folder('y', 'Notes', 'b'), folder('p', 'P', 'b', 'q'), folder('q', 'Q', 'b', 'p')],
      },
      [],
    )
    const [accA, accB] = [await appleId('account:a'), await appleId('account:b')]
    expect(plan.notebooks.map((n) => [n.name, n.parentId === null ? null : n.parentId === accA ? 'iCloud' : n.parentId === accB ? 'Gmail' : 'folder'])).toEqual([
      ['iCloud', null],
      ['Gmail', null],
      ['Notes', 'iCloud'],
      ['Notes', 'Gmail'],
      ['Q', 'Gmail'],
      ['P', 'folder'],
    ])
  })
})

describe('Apple Notes messages', () => {
  it.each([
    ['apple_notes_unsupported', 'Apple Notes import is only available on macOS.'],
    ['apple_notes_denied: by the system', 'Zelk is not allowed to read Apple Notes. Allow it in System Settings → Privacy & Security → Automation.'],
    ['apple_notes_failed: script error', "Couldn't read Apple Notes: script error"],
    ['boom', "Couldn't read Apple Notes: boom"],
  ])('%s', (err, want) => {
    expect(appleErrorMessage(err)).toBe(want)
  })
  it('does not map a message twice', () => {
    expect(appleErrorMessage(new AppleNotesError('Already said.'))).toBe('Already said.')
  })
  it('summarises only what happened', () => {
    expect(appleSummary({ ...emptyStats(9), added: 1, unchanged: 2, failed: 1, attachmentsMissing: 3 })).toBe('Added 1 note, 2 unchanged, 1 failed. 3 attachments could not be found.')
    expect(appleSummary(emptyStats())).toBe('Added 0 notes.')
    // Notes the import left alone are said to be skipped, not removed or trashed, and English counts agree.
    expect(appleSummary({ ...emptyStats(9), added: 2, keptEdited: 1, deleted: 1, locked: 1, trashed: 2 })).toBe(
      'Added 2 notes, 1 kept because you edited it in Zelk, 1 skipped because you deleted it in Zelk, 1 locked note skipped, 2 in Recently Deleted skipped.',
    )
  })
})

class FakeApple implements AppleNotesNative {
  cleaned = 0
  listening = 0
  failExport: string | null = null
  constructor(public manifest: AppleManifest, public notes: AppleNote[]) {}
  async exportAll() {
    if (this.failExport) throw this.failExport
    return this.manifest
  }
  async page(start: number, count: number) {
    return this.notes.slice(start, start + count)
  }
  async cleanup() {
    this.cleaned++
  }
  async onProgress() {
    this.listening++
    return () => void this.listening--
  }
}

describe('an Apple Notes run', { timeout: 30000 }, () => {
  let service: NoteService
  let ctx: Awaited<ReturnType<typeof notesBackend>>['ctx']
  beforeAll(async () => {
    ;({ service, ctx } = await notesBackend())
  })
  beforeEach(async () => {
    for (const table of ['notes', 'notebooks', 'tags', 'note_tags', 'sync_queue', 'note_versions']) await ctx.db.execute(`DELETE FROM ${table}`)
    await ctx.db.migrate('CREATE TABLE IF NOT EXISTS apple_notes_map (apple_id TEXT PRIMARY KEY, note_id TEXT NOT NULL, apple_modified TEXT, imported_at TEXT)')
    await ctx.db.execute('DELETE FROM apple_notes_map')
  })
  const note = (id: string, over: Partial<AppleNote> = {}): AppleNote => ({
    id, name: `Note ${id}`, body: `<div>body ${id}</div>`, folder: 'f1', created: '2024-01-01T00:00:00Z', modified: '2024-01-05T00:00:00Z', locked: false, attachments: 0, error: null, ...over,
  })
  const library = () =>
    new FakeApple({ notes: 4, errors: 1, accounts: [{ id: 'a', name: 'iCloud' }], folders: [{ id: 'f1', name: 'Home', account: 'a', parent: null }, { id: 'rd', name: 'Recently Deleted', account: 'a', parent: null }] }, [
      note('1'), note('2', { body: '<div onclick="x()">body 2</div>' }), note('3', { folder: 'rd' }), note('4', { locked: true }),
    ])

  it('imports once, adds nothing the second time, updates a changed note and keeps one edited here', async () => {
    const apple = library()
    const first = await runAppleNotesImport(apple, service)
    expect(first).toMatchObject({ ok: true, stats: { added: 2, trashed: 1, locked: 1, failed: 1, notebooksCreated: 1 } })
    const rows = await ctx.db.query('SELECT title, content, notebook_id, created_at FROM notes ORDER BY title')
    expect(rows.map((r) => [r.title, r.content, r.created_at])).toEqual([
      ['Note 1', '<p>body 1</p>', '2024-01-01T00:00:00.000Z'],
      ['Note 2', '<p>body 2</p>', '2024-01-01T00:00:00.000Z'],
    ])
    expect((await service.getAllNotebooks()).map((n) => n.name)).toEqual(['Home'])

    const again = await runAppleNotesImport(apple, service)
    expect(again).toMatchObject({ ok: true, stats: { added: 0, unchanged: 2, notebooksCreated: 0 } })

    apple.notes[0] = note('1', { modified: '2024-02-01T00:00:00Z', body: '<div>new 1</div>' })
    apple.notes[1] = note('2', { modified: '2024-02-01T00:00:00Z', body: '<div>new 2</div>' })
    const id2 = await appleId('note:2')
    await service.updateNote(id2, { content: '<p>mine</p>' })
    const third = await runAppleNotesImport(apple, service)
    expect(third).toMatchObject({ ok: true, stats: { updated: 1, keptEdited: 1 } })
    expect((await service.getNoteById(await appleId('note:1')))!.content).toBe('<p>new 1</p>')
    expect((await service.getNoteById(id2))!.content).toBe('<p>mine</p>')
    expect([apple.cleaned, apple.listening]).toEqual([3, 0])
  })

  it('does not bring back a note deleted here for good', async () => {
    const apple = library()
    await runAppleNotesImport(apple, service)
    await service.permanentDeleteNote(await appleId('note:1'))
    const again = await runAppleNotesImport(apple, service)
    expect(again.stats.deleted).toBe(1)
    expect(await service.getNoteById(await appleId('note:1'))).toBeNull()
  })

  it('ends with the platform\'s message, still cleaning up', async () => {
    const apple = library()
    apple.failExport = 'apple_notes_unsupported'
    expect(await runAppleNotesImport(apple, service)).toMatchObject({ ok: false, message: 'Apple Notes import is only available on macOS.' })
    expect([apple.cleaned, apple.listening]).toEqual([1, 0])
  })
})
