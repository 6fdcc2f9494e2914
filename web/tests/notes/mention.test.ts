import { describe, it, expect } from 'vitest'
import { getSchema, generateHTML, generateJSON } from '@tiptap/core'
import StarterKit from '@tiptap/starter-kit'
import { EditorState, TextSelection } from '@tiptap/pm/state'
import { Node as PMNode } from '@tiptap/pm/model'
import { findMentionQuery, mentionCandidates, NoteMention } from '@/plugins-builtin/notes/editor/mention'
import { sanitizeHtml } from '@/plugins-builtin/notes/text'

const notes = [
  { id: 'open', title: 'Project plan' },
  { id: 'a', title: 'PROJECT budget' },
  { id: 'b', title: '' },
  { id: 'c', title: 'Groceries' },
  { id: 'vn', title: 'Kế hoạch Đà Lạt' },
  ...Array.from({ length: 10 }, (_, i) => ({ id: `p${i}`, title: `project ${i}` })),
]

describe('the notes offered after "[["', () => {
  it.each([
    ['project', ['a', 'p0', 'p1', 'p2', 'p3', 'p4', 'p5', 'p6']],
    ['', ['a', 'b', 'c', 'vn', 'p0', 'p1', 'p2', 'p3']],
    ['roc', ['c']],
    ['plan', []],
    ['nothing', []],
    ['ke hoach da lat', ['vn']],
    ['ĐÀ LẠT', ['vn']],
  ])('%j', (query, ids) => expect(mentionCandidates(notes, 'open', query, 'Untitled').map((c) => c.id)).toEqual(ids))

  it('labels an untitled note', () => expect(mentionCandidates(notes, 'open', '', 'Untitled')[1]).toEqual({ id: 'b', label: '(Untitled)' }))
})

const extensions = [StarterKit.configure({ link: false, underline: false }), NoteMention]
const schema = getSchema(extensions)

/** A state with the cursor at "|" inside the given HTML. */
function stateAt(html: string): EditorState {
  const doc = PMNode.fromJSON(schema, generateJSON(html.replace('|', '\u2038'), extensions))
  let at = -1
  doc.descendants((n, pos) => {
    if (at < 0 && n.isText && n.text!.includes('\u2038')) at = pos + n.text!.indexOf('\u2038')
  })
  const state = EditorState.create({ doc })
  const tr = state.tr.delete(at, at + 1)
  return state.apply(tr.setSelection(TextSelection.create(tr.doc, at)))
}

describe('the "[[" being typed', () => {
  it.each([
    ['<p>see [[pro|</p>', 'pro', 4],
    ['<p>[[|</p>', '', 0],
    ['<p>[[two words|</p>', 'two words', 0],
    ['<p>[[old]] and [[new|</p>', 'new', 12],
    ['<p><strong>bold</strong> [[x|</p>', 'x', 5],
  ])('%s', (html, query, offset) => {
    const state = stateAt(html)
    const q = findMentionQuery(state)
    expect(q?.query).toBe(query)
    expect(q && state.doc.textBetween(q.from, q.to)).toBe(`[[${query}`)
    expect(q!.from).toBe(1 + offset)
  })

  it.each([
    ['<p>no trigger|</p>'],
    ['<p>[[closed]] |</p>'],
    ['<pre><code>a[[b|</code></pre>'],
    ['<p>[[a <span data-type="mention" data-id="n1" data-label="N">[[N</span> b|</p>'],
    [`<p>[[${'x'.repeat(101)}|</p>`],
  ])('none in %s', (html) => expect(findMentionQuery(stateAt(html))).toBeNull())
})

describe('a mention in the stored HTML', () => {
  const html = '<p>see <span data-type="mention" class="note-mention" data-id="n-1" data-label="Trip &amp; plan">[[Trip &amp; plan</span></p>'

  it('keeps its id and label through the editor and the sanitiser', async () => {
    const json = generateJSON(html, extensions)
    expect(json.content[0].content[1]).toEqual({ type: 'mention', attrs: { id: 'n-1', label: 'Trip & plan' } })
    const out = await sanitizeHtml(generateHTML(json, extensions))
    const span = new DOMParser().parseFromString(out, 'text/html').querySelector('span')!
    expect([span.dataset.type, span.dataset.id, span.dataset.label, span.className, span.textContent]).toEqual(['mention', 'n-1', 'Trip & plan', 'note-mention', '[[Trip & plan'])
  })
})
