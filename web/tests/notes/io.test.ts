import { describe, it, expect, beforeAll, beforeEach } from 'vitest'
import { readNoteFile, writeNoteFile } from '@/plugins-builtin/notes/io/frontMatter'
import { safeName } from '@/plugins-builtin/notes/io/safeName'
import { planFolderExport, exportNotesFolder, type ExportNoteRow } from '@/plugins-builtin/notes/io/folderExport'
import { validateBatch, applyImportBatch, importNotesBatch, type Batch } from '@/plugins-builtin/notes/io/batch'
import { collectFolderFiles, importMarkdownFiles, importSummary, noteTextForm, resolveInside, type NoteSourceFile } from '@/plugins-builtin/notes/io/markdownImport'
import { notebookPath } from '@/plugins-builtin/notes/io/folderExport'
import { newImportProfile } from '@/plugins-builtin/notes/io/importProfile'
import { readdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { NoteService } from '@/plugins-builtin/notes/service'
import { installCatalogue, currentLanguage } from '@/i18n'
import en from '@/i18n/en'
import { notesBackend } from './support'

installCatalogue('en', en)
currentLanguage.value = 'en'
import { MemDisk } from './memDisk'

describe('front matter', () => {
  const cases: [string, string, Partial<ReturnType<typeof readNoteFile>['meta']> | null, string][] = [
    ['plain', '---\ntitle: Plan\nzelk_id: abc\n---\nbody', { title: 'Plan', zelkId: 'abc' }, 'body'],
    ['BOM and CRLF', '\uFEFF---\r\ntitle: "A \\"q\\""\r\npinned: true\r\n---\r\nline1\r\nline2', { title: 'A "q"', pinned: true }, 'line1\nline2'],
    ['lone CR line ends', '---\rtitle: x\r---\rb', { title: 'x' }, 'b'],
    ['inline list with quoted comma', "---\ntags: [a, \"b, c\", 'it''s']\n---\n", { tags: ['a', 'b, c', "it's"] }, ''],
    ['block list', '---\ntags:\n  - one\n  - "two"\nnotebook: Work/Sub\n---\nx', { tags: ['one', 'two'], notebook: 'Work/Sub' }, 'x'],
    ['tag as text split at commas', '---\ntag: a, b ,\n---\n', { tags: ['a', 'b'] }, ''],
    ['date stands in for created; keys any case', '---\nDate: 2024-01-02\nTITLE: T\n---\n', { created: '2024-01-02', title: 'T' }, ''],
    ['bad JSON string falls back to the text between quotes', '---\ntitle: "a\\q"\n---\n', { title: 'a\\q' }, ''],
    ['closing line may end in blanks', '---\ntitle: x\n--- \t\nb', { title: 'x' }, 'b'],
    ['pinned other than true', '---\npinned: yes\n---\n', { pinned: false }, ''],
    ['no closing line: no front matter', '---\ntitle: x\nbody', null, '---\ntitle: x\nbody'],
    ['not at the start: no front matter', '\n---\ntitle: x\n---\n', null, '\n---\ntitle: x\n---\n'],
  ]
  it.each(cases)('%s', (_name, input, meta, body) => {
    const r = readNoteFile(input)
    expect(r.hasFrontMatter).toBe(meta !== null)
    if (meta) expect(r.meta).toMatchObject(meta)
    expect(r.body).toBe(body)
  })

  it('reads back what it writes, quotes and all', () => {
    const text = writeNoteFile({
      id: 'n-1',
      title: 'He said "hi": ok',
      notebookPath: ['Work', 'Q1'],
      tags: ['a,b', 'c'],
      pinned: true,
      createdAt: '2024-01-01T00:00:00.000Z',
      updatedAt: '2024-02-01T00:00:00.000Z',
      markdown: '\n# body\n',
    })
    expect(text.endsWith('# body\n')).toBe(true)
    const r = readNoteFile(text)
    expect(r.meta).toEqual({ title: 'He said "hi": ok', notebook: 'Work/Q1', tags: ['a,b', 'c'], pinned: true, created: '2024-01-01T00:00:00.000Z', zelkId: 'n-1' })
    expect(r.body).toBe('# body\n')
  })
})

describe('safe names', () => {
  it.each([
    ['CON', 'F'],
    ['lpt9', 'F'],
    ['Com0', 'F'],
    ['con.txt', 'con.txt'],
    ['a/b:c', 'a b c'],
    ['..', 'F'],
    ['  x..  ', 'x'],
    ['tab\there\u0001', 'tab here'],
    ['', 'F'],
    ['"*?<>|', 'F'],
    ['x'.repeat(150), 'x'.repeat(100)],
    [`${'y'.repeat(99)} z`, 'y'.repeat(99)],
  ])('%j → %j', (input, want) => {
    expect(safeName(input, 'F')).toBe(want)
  })
})

const row = (over: Partial<ExportNoteRow>): ExportNoteRow => ({
  id: 'id',
  title: 'T',
  content: '<p>x</p>',
  notebookId: null,
  pinned: false,
  createdAt: '',
  updatedAt: '',
  ...over,
})

describe('folder export plan', () => {
  const books = [
    { id: 'w', name: 'Work', parentId: null, sortOrder: 0 },
    { id: 'q', name: 'Q1: plans', parentId: 'w', sortOrder: 0 },
    { id: 'nul', name: 'NUL', parentId: null, sortOrder: 0 },
  ]
  it('puts notes in their notebook path, numbers repeated titles per folder and falls back on reserved names', () => {
    const plan = planFolderExport(
      [
        row({ id: 'a', title: 'Plan', notebookId: 'q' }),
        row({ id: 'b', title: 'plan', notebookId: 'q' }),
        row({ id: 'c', title: 'Plan', notebookId: 'w' }),
        row({ id: 'd', title: 'CON', notebookId: 'nul' }),
        row({ id: 'e', title: '', notebookId: 'gone' }),
      ],
      books,
      new Map([['a', ['x']]]),
    )
    expect(plan.map((f) => [...f.dir, f.name].join('/'))).toEqual([
      'Work/Q1 plans/Plan.md',
      'Work/Q1 plans/plan (2).md',
      'Work/Plan.md',
      'Notebook/Untitled.md',
      'Untitled.md',
    ])
    expect(readNoteFile(plan[0]!.text).meta).toMatchObject({ notebook: 'Work/Q1: plans', tags: ['x'], zelkId: 'a' })
  })
})

describe('batch check', () => {
  const note = (over: Record<string, unknown> = {}) => ({ id: 'abcdefgh', html: '<p>x</p>', ...over })
  it.each<[string, unknown, string]>([
    ['no list', {}, 'importBatch: thiếu danh sách notes'],
    ['5001 notes', { notes: Array.from({ length: 5001 }, (_, i) => note({ id: `note-${String(i).padStart(6, '0')}` })) }, 'importBatch: tối đa 5000 ghi chú mỗi lần'],
    ['a 7-character id', { notes: [note(), note({ id: 'abcdefg' })] }, 'importBatch: id ghi chú không hợp lệ'],
    ['an id with a slash', { notes: [note({ id: 'abcd/efgh' })] }, 'importBatch: id ghi chú không hợp lệ'],
    ['a bad notebook id', { notes: [], notebooks: [{ id: 'x', name: 'n' }] }, 'importBatch: id sổ không hợp lệ'],
    ['HTML over 5 MiB', { notes: [note({ html: 'x'.repeat(5242881) })] }, 'importBatch: ghi chú quá lớn (tối đa 5 MB)'],
  ])('refuses %s', (_name, input, error) => {
    expect(validateBatch(input)).toEqual({ ok: false, error })
  })

  it('normalises what it keeps', () => {
    const r = validateBatch({
      notes: [note({ title: 't'.repeat(600), notebookId: 'bad', createdAt: 5, updatedAt: '2024-01-01', pinned: 'yes', tags: Array.from({ length: 25 }, (_, i) => `${i}`.repeat(120)) })],
      notebooks: [{ id: 'nb-000001', name: '   ', parentId: 'x' }, { id: 'nb-000002', name: ` ${'n'.repeat(250)} `, parentId: 'nb-000001' }],
      duplicate: 'bogus',
    })
    if (!r.ok) throw new Error(r.error)
    const n = r.value.notes[0]!
    expect(n.title).toHaveLength(500)
    expect(n).toMatchObject({ notebookId: null, updatedAt: '2024-01-01', pinned: false })
    expect(n.createdAt).toBeUndefined()
    expect(n.tags).toHaveLength(20)
    expect(n.tags![0]).toHaveLength(100)
    expect(r.value.notebooks).toEqual([
      { id: 'nb-000001', name: 'Untitled', parentId: null },
      { id: 'nb-000002', name: 'n'.repeat(200), parentId: 'nb-000001' },
    ])
    expect(r.value.duplicate).toBe('skip')
  })
})

describe('writing notes', { timeout: 30000 }, () => {
  let service: NoteService
  let ctx: Awaited<ReturnType<typeof notesBackend>>['ctx']
  beforeAll(async () => {
    ;({ service, ctx } = await notesBackend())
  })
  beforeEach(async () => {
    for (const table of ['notes', 'notebooks', 'tags', 'note_tags', 'sync_queue', 'note_versions']) await ctx.db.execute(`DELETE FROM ${table}`)
  })
  const count = async (table: string) => Number((await ctx.db.query(`SELECT COUNT(*) AS n FROM ${table}`))[0]!.n)
  const stored = async () => (await ctx.db.query('SELECT title, content, notebook_id, is_pinned, created_at FROM notes ORDER BY title')).map((r) => ({ ...r }))

  it('writes nothing of a batch with one bad entry', async () => {
    await expect(
      importNotesBatch(service, { notebooks: [{ id: 'nb-000001', name: 'A' }], notes: [{ id: 'good-0001', html: '<p>a</p>' }, { id: 'short', html: '' }] }, { reload: false }),
    ).rejects.toThrow('importBatch: id ghi chú không hợp lệ')
    expect([await count('notes'), await count('notebooks')]).toEqual([0, 0])
  })

  it('applies notebooks then notes, reports each note, and skips, overwrites or copies a known id', async () => {
    const batch = (duplicate: Batch['duplicate'], html: string): Batch => ({
      duplicate,
      notebooks: [{ id: 'nb-000001', name: 'A', parentId: null }],
      notes: [{ id: 'note-0001', title: 'One', html, notebookId: 'nb-000001' }],
    })
    const first = await applyImportBatch(service, batch('skip', '<p>1</p>'))
    expect(first).toEqual({ notebookIds: ['nb-000001'], results: [{ id: 'note-0001', title: 'One', status: 'added' }] })
    expect((await applyImportBatch(service, batch('skip', '<p>2</p>'))).results[0]!.status).toBe('skipped')
    expect((await applyImportBatch(service, batch('overwrite', '<p>3</p>'))).results[0]!.status).toBe('updated')
    const copy = (await applyImportBatch(service, batch('keep_both', '<p>4</p>'))).results[0]!
    expect(copy.status).toBe('added')
    expect(copy.id).not.toBe('note-0001')
    expect((await stored()).map((r) => r.content).sort()).toEqual(['<p>3</p>', '<p>4</p>'])
  })

  it('reports a failing note and goes on with the others', async () => {
    // The database refuses whatever writes note-0002; the chunk holding it is written again note by note.
    const db = service.ctx.db
    const svc = new NoteService({
      ...service.ctx,
      db: {
        ...db,
        executeBatch: async (statements) => {
          if (statements.some((st) => (st.params ?? []).includes('note-0002'))) throw new Error('disk full')
          return db.executeBatch(statements)
        },
      },
    })
    const r = await applyImportBatch(svc, {
      duplicate: 'skip',
      notebooks: [],
      notes: ['note-0001', 'note-0002', 'note-0003'].map((id) => ({ id, title: id, html: '' })),
    })
    expect(r.results.map((x) => [x.id, x.status, x.error])).toEqual([
      ['note-0001', 'added', undefined],
      ['note-0002', 'error', 'disk full'],
      ['note-0003', 'added', undefined],
    ])
  })

  it('exports a folder that imports again without adding anything, and never reuses the root folder', async () => {
    const nb = await service.createNotebook('Work')
    const sub = await service.createNotebook('Q1', nb.id)
    const a = await service.createNote({ title: 'Plan', content: '<h2>Goals</h2><ul><li>ship</li></ul>', notebookId: sub.id })
    await service.createNote({ title: 'plan', content: '<p>other</p>', notebookId: sub.id })
    await service.createNote({ title: 'CON', content: '<p>dev</p>' })
    await service.setTagsForNote(a.id, [(await service.upsertTag('goals')).id])
    const disk = new MemDisk()
    const now = new Date(2026, 0, 5)
    const one = await exportNotesFolder(service, disk, { desktop: true, now })
    const two = await exportNotesFolder(service, disk, { desktop: true, now })
    expect(one).toEqual({ ok: true, path: '/home/Zelk-ghi-chu-2026-01-05', count: 3 })
    expect(two).toMatchObject({ ok: true, path: '/home/Zelk-ghi-chu-2026-01-05 (2)' })
    expect([...disk.files.keys()].filter((p) => p.startsWith('/home/Zelk-ghi-chu-2026-01-05/')).sort()).toEqual([
      '/home/Zelk-ghi-chu-2026-01-05/Untitled.md',
      '/home/Zelk-ghi-chu-2026-01-05/Work/Q1/Plan.md',
      '/home/Zelk-ghi-chu-2026-01-05/Work/Q1/plan (2).md',
    ])
    const files = await collectFolderFiles(disk, '/home/Zelk-ghi-chu-2026-01-05')
    expect(await importMarkdownFiles(service, files)).toEqual({ added: 0, skipped: 3, failed: 0 })
    expect(await count('notes')).toBe(3)

    // Without its zelk_id a file of the same title and text is still a duplicate.
    const bare = files.map((f) => ({ ...f, read: async () => (await f.read()).replace(/^zelk_id: .*$/m, '') }))
    expect((await importMarkdownFiles(service, bare)).skipped).toBe(3)
  })

  it.each<[string, { desktop: boolean; pick: string | null }, string]>([
    ['outside the desktop', { desktop: false, pick: '/home' }, 'Only available in the desktop app.'],
    ['a cancelled picker', { desktop: true, pick: null }, 'Cancelled.'],
    ['no notes', { desktop: true, pick: '/home' }, 'No notes to export.'],
  ])('the folder export answers %s', async (_name, o, message) => {
    const disk = new MemDisk()
    disk.pick = o.pick
    expect(await exportNotesFolder(service, disk, { desktop: o.desktop })).toEqual({ ok: false, message })
    expect(disk.files.size).toBe(0)
  })

  const file = (name: string, text: string, relDir = ''): NoteSourceFile => ({ name, relDir, read: async () => text })

  it('takes titles from the front matter, a first heading or the file name, and files notes by notebook path or folder', async () => {
    await service.createNotebook('work')
    const r = await importMarkdownFiles(service, [
      file('a.md', '# Heading title\n\nBody one'),
      file('  spaced name .markdown', 'just text', 'Work/Deep'),
      file('b.txt', '---\ntitle: "  "\nnotebook: " Work / New "\npinned: true\ncreated: 2020-05-06T07:08:09Z\ntags: [Red, red, " blue "]\n---\nfm body'),
      file('.md', ''),
    ])
    expect(r).toEqual({ added: 4, skipped: 0, failed: 0 })
    const rows = await stored()
    expect(rows.map((x) => [x.title, x.content])).toEqual([
      ['Heading title', '<p>Body one</p>'],
      ['Note', ''],
      ['b', '<p>fm body</p>'],
      ['spaced name', '<p>just text</p>'],
    ])
    expect(rows[2]).toMatchObject({ is_pinned: 1, created_at: '2020-05-06T07:08:09.000Z' })
    const books = (await service.getAllNotebooks()).map((b) => b.name).sort()
    expect(books).toEqual(['Deep', 'New', 'work'])
    const tagNames = (await service.getAllTags()).map((x) => x.name)
    expect(tagNames).toEqual(['blue', 'red'])
  })

  it('makes each notebook a path names once, after its live siblings, though its notes span several chunks', async () => {
    const work = await service.createNotebook('Work')
    await service.createNotebook('Old', work.id)
    const gone = await service.createNotebook('Gone', work.id)
    await ctx.db.execute('UPDATE notebooks SET deleted_at = ?, sort_order = 9 WHERE id = ?', ['2025-01-01T00:00:00.000Z', gone.id])
    await ctx.db.execute('DELETE FROM sync_queue')
    const files = Array.from({ length: 450 }, (_, i) => file(`${i}.md`, `body ${i}`, i < 250 ? ' work / Q1 ' : 'New/Sub'))
    expect(await importMarkdownFiles(service, files)).toEqual({ added: 450, skipped: 0, failed: 0 })
    const books = await ctx.db.query<{ id: string; name: string; parent_id: string | null; sort_order: number }>(
      'SELECT id, name, parent_id, sort_order FROM notebooks WHERE deleted_at IS NULL ORDER BY name',
    )
    const id = (name: string) => books.find((b) => b.name === name)!.id
    expect(books.map((b) => [b.name, b.parent_id, b.sort_order])).toEqual([
      ['New', null, 1],
      ['Old', work.id, 0],
      ['Q1', work.id, 1],
      ['Sub', id('New'), 0],
      ['Work', null, 0],
    ])
    const queued = await ctx.db.query<{ entity_id: string }>("SELECT entity_id FROM sync_queue WHERE entity_type = 'notebooks' ORDER BY entity_id")
    expect(queued.map((q) => q.entity_id)).toEqual([id('New'), id('Q1'), id('Sub')].sort())
    const filed = await ctx.db.query<{ notebook_id: string; n: number }>('SELECT notebook_id, COUNT(*) AS n FROM notes GROUP BY notebook_id ORDER BY n')
    expect(filed.map((r) => [r.notebook_id, Number(r.n)])).toEqual([
      [id('Sub'), 200],
      [id('Q1'), 250],
    ])
  })

  it('keeps a tag on the notes of a later chunk when the chunk that first used it could not be written', async () => {
    const executeBatch = ctx.db.executeBatch.bind(ctx.db)
    // Every write holding one of the first chunk's notes fails, alone or in its chunk.
    ctx.db.executeBatch = async (statements) => {
      if (statements.some((s) => s.sql.includes('INSERT INTO notes') && String(s.params?.[2]).startsWith('bad'))) throw new Error('disk full')
      return executeBatch(statements)
    }
    try {
      const files = Array.from({ length: 201 }, (_, i) => file(`${i}.md`, `---\ntitle: ${i < 200 ? `bad ${i}` : 'good'}\ntags: [Kept]\n---\nbody ${i}`))
      expect(await importMarkdownFiles(service, files)).toEqual({ added: 1, skipped: 0, failed: 200 })
    } finally {
      ctx.db.executeBatch = executeBatch
    }
    const tagged = await ctx.db.query('SELECT n.title, t.name FROM notes n JOIN note_tags nt ON nt.note_id = n.id JOIN tags t ON t.id = nt.tag_id')
    expect(tagged.map((r) => [r.title, r.name])).toEqual([['good', 'kept']])
  })

  it('reads stored contents only for the titles the files name, each once, many notes a query', async () => {
    const files = Array.from({ length: 450 }, (_, i) => file(`${i}.md`, `# Note ${i}\n\nbody ${i}`))
    expect(await importMarkdownFiles(service, files)).toMatchObject({ added: 450, failed: 0 })
    const query = ctx.db.query.bind(ctx.db)
    const reads: string[][] = []
    ctx.db.query = async (sql: string, params?: unknown[]) => {
      if (sql.startsWith('SELECT id, content FROM notes WHERE id IN')) reads.push((params ?? []).map(String))
      return query(sql, params)
    }
    try {
      const fresh = Array.from({ length: 50 }, (_, i) => file(`n${i}.md`, `# Fresh ${i}\n\nbody`))
      expect(await importMarkdownFiles(service, fresh)).toMatchObject({ added: 50, skipped: 0 })
      expect(reads).toEqual([])
      expect(await importMarkdownFiles(service, files)).toMatchObject({ added: 0, skipped: 450, failed: 0 })
      expect(new Set(reads.flat()).size).toBe(450)
      expect(reads.flat()).toHaveLength(450)
      // About one query per chunk of files read (450 files: three).
      expect(reads.length).toBeLessThanOrEqual(4)
    } finally {
      ctx.db.query = query
    }
  })

  it('compares a file with the notes added earlier in the same run, by title and then by text', async () => {
    const out = await importMarkdownFiles(service, [
      file('a.md', '# Plan\n\nMua *sữa*  và bánh\n'),
      file('b.md', '# plan\n\nMua _sữa_ và   bánh'),
      file('c.md', '# Plan\n\nMua trứng'),
      file('d.md', '# Khác\n\nMua *sữa* và bánh'),
    ])
    expect(out).toMatchObject({ added: 3, skipped: 1, failed: 0 })
    expect((await stored()).map((r) => r.title)).toEqual(['Khác', 'Plan', 'Plan'])
  })

  it('keeps the counts reached when reading a file stops the run', async () => {
    const disk = new MemDisk()
    await disk.mkdir('/home/in')
    for (const n of ['1', '2', '3']) disk.files.set(`/home/in/${n}.md`, `note ${n}`)
    disk.unreadable.add('/home/in/3.md')
    await service.createNote({ title: '2', content: '<p>note 2</p>' })
    const out = await importMarkdownFiles(service, await collectFolderFiles(disk, '/home/in'))
    expect(out).toEqual({ added: 1, skipped: 1, failed: 0, error: 'read failed: device gone' })
    expect(importSummary(out)).toBe('Imported 1 note, skipped 1 duplicate. Import failed: read failed: device gone')
    expect(importSummary({ added: 2, skipped: 0, failed: 1 })).toBe('Imported 2 notes, 1 failed.')
  })

  it('reads a large folder many files to a call, in order, and again on a second run', async () => {
    const disk = new MemDisk()
    await disk.mkdir('/home/in/sub')
    const names = Array.from({ length: 450 }, (_, i) => `${i < 300 ? '' : 'sub/'}${String(i).padStart(3, '0')}.md`)
    for (const n of names) disk.files.set(`/home/in/${n}`, `# Note ${n}\n\nbody ${n}`)
    const single: string[] = []
    const readText = disk.readText.bind(disk)
    const profile = newImportProfile()
    disk.readText = async (path) => (single.push(path), readText(path))
    const files = await collectFolderFiles(disk, '/home/in', profile)
    const progress: number[] = []
    expect(await importMarkdownFiles(service, files, { onProgress: (done) => progress.push(done), profile })).toEqual({ added: 450, skipped: 0, failed: 0 })
    // The profile counts what the run did: three text calls, each new file sanitised once, one write call (one transaction) per
    // chunk, and the sub-folder's notebook made once, its two rows going with each of the two chunks that file notes in it.
    expect(profile).toMatchObject({ readCalls: 3, readFiles: 450, sanitized: 450, writeCalls: 3, statements: 904, notebooksMade: 1 })
    // Each file read once, through chunks that follow the import's order; the readings inside readTexts are the only single ones.
    expect(disk.textChunks.map((c) => c.length)).toEqual([200, 200, 50])
    expect(disk.textChunks.flat()).toEqual(files.map((_, i) => `/home/in/${names[i]}`))
    expect(single).toEqual(disk.textChunks.flat())
    expect(progress.at(-1)).toBe(450)
    expect(await count('notes')).toBe(450)

    disk.textChunks.length = 0
    expect(await importMarkdownFiles(service, files)).toEqual({ added: 0, skipped: 450, failed: 0 })
    expect(disk.textChunks.map((c) => c.length)).toEqual([200, 200, 50])
    // 900 notes through the in-page database and sanitiser: a few seconds alone, many more beside the other workers
  }, 90_000)

  describe('hostile input', () => {
    const hostile = [
      '[x](https://a"onmouseover="alert(1))',
      '[y](javascript:alert(2))',
      '[z](JaVaScRiPt:alert(3))',
      '<img src=x onerror="alert(4)">',
      '![i](x" onerror="alert(5))',
      '<a href="javascript:alert(6)">raw</a>',
      // Entities the converter decodes in a target: a control character before the scheme, a tab inside it.
      '[c](&#1;javascript:alert(7))',
      '[t](java&#9;script:alert(8))',
      '![p](&#1;javascript:alert(9))',
    ].join('\n\n')
    // What a browser would make of the stored HTML: no element may carry a handler or a script URL.
    const assertClean = (html: string) => {
      const doc = new DOMParser().parseFromString(`<body>${html}</body>`, 'text/html')
      const attrs = [...doc.body.querySelectorAll('*')].flatMap((el) => [...el.attributes].map((a) => [el.tagName, a.name, a.value]))
      expect(attrs.filter(([, name]) => name!.toLowerCase().startsWith('on'))).toEqual([])
      // A browser drops leading controls and blanks and every tab or line break before it reads the scheme.
      const scheme = (value: string) => value.replace(/^[\u0000-\u0020]+/, '').replace(/[\t\n\r]/g, '')
      expect(attrs.filter(([, , value]) => /^(javascript|vbscript):/i.test(scheme(value!)))).toEqual([])
      expect(doc.body.querySelectorAll('script').length).toBe(0)
    }

    it('a Markdown file stores no event attribute or script URL', async () => {
      await importMarkdownFiles(service, [file('evil.md', `---\ntitle: evil\n---\n${hostile}`)])
      const [r] = await stored()
      assertClean(String(r!.content))
    })

    it('a hostile file imported again is a duplicate of the note it gave, though only the note was sanitised', async () => {
      const evil = () => file('evil.md', `---\ntitle: evil\n---\n${hostile}`)
      expect(await importMarkdownFiles(service, [evil()])).toMatchObject({ added: 1, skipped: 0 })
      expect(await importMarkdownFiles(service, [evil()])).toMatchObject({ added: 0, skipped: 1 })
      expect(await stored()).toHaveLength(1)
    })

    it('a batch stores none either', async () => {
      await importNotesBatch(service, { notes: [{ id: 'evil-0001', html: '<p onclick="x()">a</p><img src="data:," onerror="y()"><a href="javascript:z()">l</a>' }] }, { reload: false })
      const [r] = await stored()
      assertClean(String(r!.content))
    })
  })
})

describe('notes as one Markdown document', () => {
  it('writes each note with its heading, notebook and times, and its content as Markdown', async () => {
    const { notesMarkdown } = await import('@/plugins-builtin/notes/io/notesExport')
    expect(
      notesMarkdown([
        { title: 'Plan', notebook: 'Work', content: '<p>a <strong>b</strong></p>', created_at: 'c1', updated_at: 'u1' },
        { title: '', notebook: null, content: '', created_at: 'c2', updated_at: 'u2' },
      ]),
    ).toBe('# Plan\n\n_Notebook: Work · Created: c1 · Updated: u1_\n\na **b**\n\n---\n\n# Untitled\n\n_Created: c2 · Updated: u2_\n\n\n\n---\n')
  })
})

describe('relative links of a note file', () => {
  it.each<[string, string, string | null]>([
    ['', './img/shot.png', 'img/shot.png'],
    ['', 'img/shot.png', 'img/shot.png'],
    ['trips', '../img/shot.png', 'img/shot.png'],
    ['trips', './../img/a%20b.png?x=1#top', 'img/a b.png'],
    ['a/b', '..\\..\\c.png', 'c.png'],
    ['trips', '../../outside.png', null],
    ['', '../x.png', null],
    ['', '/etc/x.png', null],
    ['', 'file:///etc/x.png', null],
    ['', 'C:/x.png', null],
    ['', '//host/x.png', null],
    ['', '.', null],
  ])('from %j, %j → %j', (relDir, link, want) => {
    expect(resolveInside(relDir, link)).toBe(want)
  })
})

describe('a real folder of Markdown files', { timeout: 30000 }, () => {
  const FIXTURE = join(import.meta.dirname, 'fixtures/markdown-folder')
  /** The fixture folder copied onto an in-memory disk below /home/in. */
  const fixtureDisk = (): MemDisk => {
    const disk = new MemDisk()
    const copy = (from: string, to: string) => {
      disk.dirs.add(to)
      for (const e of readdirSync(from, { withFileTypes: true })) {
        if (e.isDirectory()) copy(join(from, e.name), `${to}/${e.name}`)
        else if (e.name.endsWith('.png')) disk.bytes.set(`${to}/${e.name}`, new Uint8Array(readFileSync(join(from, e.name))))
        else disk.files.set(`${to}/${e.name}`, readFileSync(join(from, e.name), 'utf8'))
      }
    }
    copy(FIXTURE, '/home/in')
    return disk
  }
  let service: NoteService
  let ctx: Awaited<ReturnType<typeof notesBackend>>['ctx']
  beforeAll(async () => {
    ;({ service, ctx } = await notesBackend())
  })
  beforeEach(async () => {
    for (const table of ['notes', 'notebooks', 'tags', 'note_tags', 'sync_queue', 'note_versions']) await ctx.db.execute(`DELETE FROM ${table}`)
  })
  const count = async () => Number((await ctx.db.query('SELECT COUNT(*) AS n FROM notes'))[0]!.n)

  it('imported twice adds nothing the second time and reports every file as a skipped duplicate', async () => {
    const disk = fixtureDisk()
    const first = await importMarkdownFiles(service, await collectFolderFiles(disk, '/home/in'))
    expect(first).toMatchObject({ added: 8, skipped: 0, failed: 0 })
    const again = await importMarkdownFiles(service, await collectFolderFiles(disk, '/home/in'))
    expect(again).toMatchObject({ added: 0, skipped: 8, failed: 0 })
    expect(importSummary(again)).toBe('Imported 0 notes, skipped 8 duplicates.')
    expect(await count()).toBe(8)
  })

  it('takes in the pictures found inside the folder and leaves the others as their link text, counted', async () => {
    const disk = fixtureDisk()
    const reads: string[] = []
    const readBytes = disk.readBytes.bind(disk)
    disk.readBytes = async (path, maxBytes) => (reads.push(path), readBytes(path, maxBytes))
    const out = await importMarkdownFiles(service, await collectFolderFiles(disk, '/home/in'))
    // Two links of one file name the same picture by two paths: it is read once.
    expect(reads.filter((r) => r.endsWith('/img/shot.png'))).toEqual(['/home/in/img/shot.png'])
    expect(out.imagesMissing).toBe(2)
    expect(importSummary(out)).toBe('Imported 8 notes, 2 images not found.')
    const html = String((await ctx.db.query("SELECT content FROM notes WHERE title = 'Đà Lạt'"))[0]!.content)
    const doc = new DOMParser().parseFromString(html, 'text/html')
    const srcs = [...doc.querySelectorAll('img')].map((i) => i.getAttribute('src') ?? '')
    expect(srcs).toHaveLength(2)
    for (const src of srcs) expect(src).toMatch(/^data:image\/png;base64,/)
    expect(doc.querySelector('img')!.getAttribute('alt')).toBe('Đồi thông')
    expect(doc.body.textContent).toContain('![mất](img/missing.png)')
    expect(doc.body.textContent).toContain('![](../../outside.png)')
  })

  it('refuses a file chosen in place of the folder with a message that says so', async () => {
    await expect(collectFolderFiles(fixtureDisk(), '/home/in/README.md')).rejects.toThrow('That is a file, not a folder')
  })

  it('reads back its own folder export into an empty store with every field the files carry', async () => {
    const nb = await service.createNotebook('Công việc')
    const sub = await service.createNotebook('Q1', nb.id)
    const contents = [
      '<h2>Mục tiêu</h2><ul><li><p>ship <strong>v2</strong></p></li><li><p>write <em>docs</em></p></li></ul>',
      '<p>See <a href="https://example.org">the site</a> and <code>make run</code>.</p><pre><code class="language-sh">make run\n</code></pre>',
      '<table><tbody><tr><th><p>A</p></th><th><p>B</p></th></tr><tr><td><p>1</p></td><td><p>2</p></td></tr></tbody></table>',
      '<ul data-type="taskList"><li data-type="taskItem" data-checked="true"><p>done</p></li><li data-type="taskItem" data-checked="false"><p>open</p></li></ul>',
      '<blockquote><p>quoted</p></blockquote><hr><p>after</p>',
    ]
    const made = []
    for (const [i, content] of contents.entries()) made.push(await service.createNote({ title: `Note ${i}`, content, notebookId: i % 2 === 0 ? sub.id : null }))
    await service.updateNote(made[1]!.id, { isPinned: true })
    await service.setTagsForNote(made[0]!.id, [(await service.upsertTag('kế hoạch')).id, (await service.upsertTag('q1')).id])
    await ctx.db.execute('UPDATE notes SET created_at = ? WHERE id = ?', ['2024-02-03T04:05:06.000Z', made[2]!.id])
    const fields = async () => {
      const rows = await ctx.db.query('SELECT id, title, content, notebook_id, is_pinned, created_at FROM notes ORDER BY title')
      const books = await service.getAllNotebooks()
      const tags = await service.getTagNamesForNotes(rows.map((r) => String(r.id)))
      // The text and the element structure; a list item's inner paragraph and a code block's last newline are
      // how the editor writes what the Markdown reads back without them, and look the same.
      const shape = (html: string) =>
        [...new DOMParser().parseFromString(html, 'text/html').body.querySelectorAll('*')].map((el) => el.tagName + [...el.attributes].map((a) => ` ${a.name}=${a.value}`).join('')).filter((x) => x !== 'P')
      return rows.map((r) => ({
        title: r.title,
        text: noteTextForm(String(r.content)),
        shape: shape(String(r.content)),
        notebook: notebookPath(books, (r.notebook_id as string | null) ?? null).join('/'),
        pinned: r.is_pinned,
        created: r.created_at,
        tags: [...(tags.get(String(r.id)) ?? [])].sort(),
      }))
    }
    const before = await fields()
    const disk = new MemDisk()
    const exported = await exportNotesFolder(service, disk, { desktop: true, now: new Date(2026, 0, 5) })
    if (!exported.ok) throw new Error(exported.message)
    const files = await collectFolderFiles(disk, exported.path)
    expect(await importMarkdownFiles(service, files)).toMatchObject({ added: 0, skipped: 5 })

    for (const table of ['notes', 'notebooks', 'tags', 'note_tags']) await ctx.db.execute(`DELETE FROM ${table}`)
    expect(await importMarkdownFiles(service, files)).toMatchObject({ added: 5, skipped: 0, failed: 0 })
    expect(await fields()).toEqual(before)
  })
})
