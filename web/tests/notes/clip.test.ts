import { describe, it, expect, beforeAll, beforeEach } from 'vitest'
import { clipMarkdown, clipNotebookChoices, clipPreview, parseClipLink, saveClipNote, WEB_CLIPPER, type Clip } from '@/plugins-builtin/notes/io/clip'
import type { NoteService } from '@/plugins-builtin/notes/service'
import { installCatalogue, currentLanguage } from '@/i18n'
import en from '@/i18n/en'
import { notesBackend } from './support'

installCatalogue('en', en)
currentLanguage.value = 'en'

const b64url = (s: string) => btoa(String.fromCharCode(...new TextEncoder().encode(s))).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '')
const link = (clip: unknown) => `zelk://clip?d=${b64url(JSON.stringify(clip))}`

describe('clip links', () => {
  it.each<[string, unknown, Partial<Clip> | null]>([
    ['an article', link({ v: 1, url: ' https://www.example.com/a ', title: ' Hello ', md: '# Hi', tags: [' a ', 'b', 'a', '', 7] }), { kind: 'article', url: 'https://www.example.com/a', title: 'Hello', md: '# Hi', tags: ['a', 'b'], truncated: false }],
    ['Vietnamese text survives UTF-8', link({ v: 1, title: 'Tiếng Việt', kind: 'selection' }), { kind: 'selection', title: 'Tiếng Việt', url: '' }],
    ['a bookmark keeps no page text', link({ v: 1, kind: 'bookmark', url: 'http://x.org', md: 'secret' }), { kind: 'bookmark', md: '', title: 'http://x.org' }],
    ['an ftp url is dropped and the title falls back', link({ v: 1, url: 'ftp://x.org/f' }), { url: '', title: 'Trang web' }],
    ['a javascript url is dropped', link({ v: 1, url: 'javascript:alert(1)', title: 't' }), { url: '' }],
    ['truncated only when exactly true', link({ v: 1, truncated: 'true' }), { truncated: false }],
    ['an unknown kind reads as article', link({ v: 1, kind: 'video' }), { kind: 'article' }],
    ['padding is allowed', `zelk://clip?d=${btoa(JSON.stringify({ v: 1, title: 'ab' })).replace(/\+/g, '-').replace(/\//g, '_')}`, { title: 'ab' }],
    ['version 2', link({ v: 2, title: 'x' }), null],
    ['version as text', link({ v: '1' }), null],
    ['bad base64', 'zelk://clip?d=%%%', null],
    ['base64 of no JSON', `zelk://clip?d=${b64url('not json')}`, null],
    ['bytes that are no UTF-8', `zelk://clip?d=${btoa('\xff\xfe{}').replace(/=+$/, '')}`, null],
    ['JSON that is no object', link(1), null],
    ['no d', 'zelk://clip?x=1', null],
    ['another link', 'zelk://oauth/callback?code=1', null],
    ['a longer name', `zelk://clipboard?d=${b64url('{"v":1}')}`, null],
    ['not text', 42, null],
    ['over-long', `zelk://clip?d=${'A'.repeat(8000000)}`, null],
  ])('%s', (_name, input, want) => {
    const got = parseClipLink(input)
    if (want === null) expect(got).toBeNull()
    else expect(got).toMatchObject(want)
  })

  it('caps every field', () => {
    const c = parseClipLink(link({ v: 1, title: 'x'.repeat(400), url: `https://e.com/${'p'.repeat(3000)}`, tags: Array.from({ length: 30 }, (_, i) => `${i}`.padEnd(60, 'z')) }))!
    expect([c.title.length, c.url.length, c.tags.length, c.tags[0]!.length]).toEqual([300, 2000, 20, 50])
  })
})

describe('clip Markdown', () => {
  const base: Clip = { kind: 'article', url: 'https://www.ex[am]ple.com/p', title: 't', md: '  body  ', tags: [], truncated: true }
  it('puts the source line and the truncation notice before the page', () => {
    const md = clipMarkdown({ ...base, url: 'https://www.example.com/p' }, new Date(2026, 0, 2, 3, 4))
    expect(md).toBe('Source: [example.com](https://www.example.com/p) · saved 02/01/2026 03:04\n\n> The page is long, so the content was truncated — open the source link to see it all.\n\nbody')
  })
  it('leaves out what the clip has not', () => {
    expect(clipMarkdown({ ...base, url: '', truncated: false })).toBe('body')
  })
  it.each([
    ['![img](data:x) # Title *bold* [link](https://a.b/c) `code`', 'Title bold link code'],
    ['x'.repeat(300), `${'x'.repeat(280)}…`],
  ])('previews %j', (md, want) => {
    expect(clipPreview(md)).toBe(want)
  })
  it('offers the web-clip notebook, no notebook, then notebooks by path', () => {
    const books = [
      { id: 'b', name: 'Zeta', parentId: null, sortOrder: 0 },
      { id: 'a', name: 'Ăn uống', parentId: 'b', sortOrder: 0 },
      { id: 'c', name: 'Alpha', parentId: null, sortOrder: 0 },
    ]
    expect(clipNotebookChoices(books).map((c) => [c.value, c.label])).toEqual([
      [WEB_CLIPPER, 'Web Clipper (created if missing)'],
      ['', 'Unfiled'],
      ['c', 'Alpha'],
      ['b', 'Zeta'],
      ['a', 'Zeta / Ăn uống'],
    ])
  })
})

describe('saving a clip', { timeout: 30000 }, () => {
  let service: NoteService
  let ctx: Awaited<ReturnType<typeof notesBackend>>['ctx']
  beforeAll(async () => {
    ;({ service, ctx } = await notesBackend())
  })
  beforeEach(async () => {
    for (const table of ['notes', 'notebooks', 'tags', 'note_tags', 'sync_queue']) await ctx.db.execute(`DELETE FROM ${table}`)
  })
  const clip: Clip = { kind: 'article', url: 'https://example.com/', title: 'Page', md: 'text', tags: [], truncated: false }

  it('creates "Web Clipper" once and reuses it whatever its case', async () => {
    const a = await saveClipNote(service, clip, { title: '', notebook: WEB_CLIPPER, tags: 'x, y, x ,' })
    await service.renameNotebook(a.notebookId!, ' web clipper ')
    const b = await saveClipNote(service, clip, { title: ' Mine ', notebook: WEB_CLIPPER, tags: '' })
    expect(b.notebookId).toBe(a.notebookId)
    expect((await service.getAllNotebooks()).length).toBe(1)
    expect([a.title, b.title]).toEqual(['Page', 'Mine'])
    expect((await service.getTagsForNote(a.id)).map((x) => x.name)).toEqual(['x', 'y'])
    const c = await saveClipNote(service, clip, { title: '', notebook: '', tags: '' })
    expect(c.notebookId).toBeNull()
  })

  it('stores no event attribute or script URL of a hostile page', async () => {
    const md = '[x](https://a"onmouseover="alert(1))\n\n<img src=x onerror=alert(2)>\n\n[j](javascript:alert(3))\n\n![i](javascript:alert(4))'
    const n = await saveClipNote(service, { ...clip, md }, { title: '', notebook: '', tags: '' })
    const stored = String((await ctx.db.query('SELECT content FROM notes WHERE id = ?', [n.id]))[0]!.content)
    const doc = new DOMParser().parseFromString(`<body>${stored}</body>`, 'text/html')
    const attrs = [...doc.body.querySelectorAll('*')].flatMap((el) => [...el.attributes])
    expect(attrs.filter((a) => a.name.startsWith('on') || /^\s*javascript:/i.test(a.value))).toEqual([])
    expect(doc.body.querySelector('a')!.getAttribute('href')).toBe('https://example.com/')
  })
})

describe('the clip link handler', () => {
  it.each<[string, string, boolean]>([
    ['a valid clip', link({ v: 1, title: 'Kept' }), true],
    ['a clip link that does not decode', 'zelk://clip?d=%%%', false],
    ['a clip link of another version', link({ v: 2 }), false],
    ['another link of the program', 'zelk://oauth/callback?code=1', false],
  ])('%s → handled %s', async (_name, url, handled) => {
    const { clipLinkHandler } = await import('@/plugins-builtin/notes/clip/handler')
    const { pendingClip, dropPendingClip } = await import('@/plugins-builtin/notes/clip/pendingClip')
    dropPendingClip()
    expect(clipLinkHandler.accept(url)).toBe(handled)
    expect(pendingClip.value !== null).toBe(handled)
    dropPendingClip()
  })
})

describe('the clip dialog', () => {
  it.each([
    [true, false],
    [false, true],
  ])('with the notes feature on = %s says it is off: %s, and Save is refused then', async (on, saysOff) => {
    const { mount, flushPromises } = await import('@vue/test-utils')
    const { default: ClipDialog } = await import('@/plugins-builtin/notes/clip/ClipDialog.vue')
    const { pendingClip, dropPendingClip } = await import('@/plugins-builtin/notes/clip/pendingClip')
    const { notesRuntime } = await import('@/plugins-builtin/notes/runtime')
    notesRuntime.setUp({ plugins: { isEnabled: (id: string) => on && id === 'com.zelk.notes' }, notify: () => {} } as never)
    pendingClip.value = parseClipLink(link({ v: 1, title: 'Page' }))
    const w = mount(ClipDialog, { attachTo: document.body })
    await flushPromises()
    expect(document.body.querySelector('[data-testid="clip-notes-off"]') !== null).toBe(saysOff)
    if (saysOff) expect(document.body.textContent).toContain('The Notes plugin is turned off')
    const save = document.body.querySelector<HTMLButtonElement>('button[name="clipSave"]')!
    expect(save.disabled).toBe(!on)
    w.unmount()
    dropPendingClip()
    notesRuntime.setUp(null)
  })
})
