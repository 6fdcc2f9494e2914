import { describe, it, expect } from 'vitest'
import { htmlToMarkdown, markdownToHtml } from '@/plugins-builtin/notes/markdown'
// @ts-expect-error the reference's examples come without types
import spec from 'commonmark-spec'

describe('Markdown → HTML → Markdown keeps every supported construct', () => {
  it.each([
    ['# Title\n\n## Sub', '<h1>Title</h1><h2>Sub</h2>'],
    ['Some **bold** and *italic* and ~~gone~~', '<p>Some <strong>bold</strong> and <em>italic</em> and <s>gone</s></p>'],
    ['- one\n- two\n  - nested', '<ul><li>one</li><li><p>two</p><ul><li>nested</li></ul></li></ul>'],
    ['3. three\n4. four', '<ol start="3"><li>three</li><li>four</li></ol>'],
    ['- [x] done\n- [ ] open', '<ul data-type="taskList"><li data-type="taskItem" data-checked="true"><p>done</p></li><li data-type="taskItem" data-checked="false"><p>open</p></li></ul>'],
    ['```python\nif a < b:\n    print("*x*")\n```', '<pre><code class="language-python">if a &lt; b:\n    print("*x*")</code></pre>'],
    ['| a | b |\n| --- | --- |\n| 1 | x \\| y |', '<table><tbody><tr><th><p>a</p></th><th><p>b</p></th></tr><tr><td><p>1</p></td><td><p>x | y</p></td></tr></tbody></table>'],
    ['[site](https://a.example/x?y=1&z=2)', '<p><a href="https://a.example/x?y=1&amp;z=2">site</a></p>'],
    ['![pic](data:image/png;base64,iVBORw0KGgo=)', '<p><img src="data:image/png;base64,iVBORw0KGgo=" alt="pic"></p>'],
    ['> quoted\n>\n> more', '<blockquote><p>quoted</p><p>more</p></blockquote>'],
    ['---', '<hr>'],
    ['Use `a*b_c` here', '<p>Use <code>a*b_c</code> here</p>'],
    ['line one\nline two', '<p>line one<br>line two</p>'],
  ])('%s', (md, html) => {
    expect(markdownToHtml(md)).toBe(html)
    expect(htmlToMarkdown(html)).toBe(md)
  })
})

// Examples of the CommonMark reference inside the supported subset, compared
// with whitespace between tags, self-closing slashes and a code block's final
// newline normalised.
const norm = (h: string) => h.replace(/\s*\/>/g, '>').replace(/>\s+</g, '><').replace(/\n<\/code>/g, '</code>').trim()
describe('CommonMark examples', () => {
  it.each([
    ['*foo bar*', '<p><em>foo bar</em></p>'],
    ['**foo bar**', '<p><strong>foo bar</strong></p>'],
    ['** foo bar**', '<p>** foo bar**</p>'],
    ['*foo*bar', '<p><em>foo</em>bar</p>'],
    ['_foo_bar', '<p>_foo_bar</p>'],
    ['foo-_(bar)_', '<p>foo-<em>(bar)</em></p>'],
    ['# foo', '<h1>foo</h1>'],
    ['## foo ##', '<h2>foo</h2>'],
    ['#5 bolt', '<p>#5 bolt</p>'],
    ['`foo`', '<p><code>foo</code></p>'],
    ['`` foo ` bar ``', '<p><code>foo ` bar</code></p>'],
    ['***', '<hr />'],
    ['- - -', '<hr />'],
    ['- foo\n- bar', '<ul>\n<li>foo</li>\n<li>bar</li>\n</ul>'],
    ['1. foo\n2. bar', '<ol>\n<li>foo</li>\n<li>bar</li>\n</ol>'],
    ['3. foo', '<ol start="3">\n<li>foo</li>\n</ol>'],
    ['> foo', '<blockquote>\n<p>foo</p>\n</blockquote>'],
    ['```ruby\ndef foo(x)\n  return 3\nend\n```', '<pre><code class="language-ruby">def foo(x)\n  return 3\nend\n</code></pre>'],
    ['[link](/uri)', '<p><a href="/uri">link</a></p>'],
    ['![foo](/url)', '<p><img src="/url" alt="foo" /></p>'],
    ['a < b & c', '<p>a &lt; b &amp; c</p>'],
  ])('%s', (md, want) => expect(norm(markdownToHtml(md))).toBe(norm(want)))
})

describe('unsafe targets and attribute escaping', () => {
  it.each([
    ['[x](javascript:void)', '<p>x</p>'],
    ['[x](JavaScript:void)', '<p>x</p>'],
    ['[x](data:text/html;base64,PHNjcmlwdD4=)', '<p>x</p>'],
    ['![i](data:text/html;base64,PHNjcmlwdD4=)', '<p></p>'],
    ['![i](vbscript:x)', '<p></p>'],
    // Decoded entities: a control before the scheme, a tab inside it.
    ['[x](&#1;javascript:alert(1))', '<p>x</p>'],
    ['[x](java&#9;script:alert(1))', '<p>x</p>'],
    ['![i](&#1;javascript:alert(1))', '<p></p>'],
    ['[q](https://a.example/?a="b\'c<d>)', '<p><a href="https://a.example/?a=&quot;b&#39;c&lt;d&gt;">q</a></p>'],
    ['![a"b\'c](/p.png)', '<p><img src="/p.png" alt="a&quot;b&#39;c"></p>'],
    ['<script>alert(1)</script>', '<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>'],
  ])('%s', (md, want) => expect(markdownToHtml(md)).toBe(want))

  it('never lets a fence language out of its attribute', () => {
    expect(markdownToHtml('```x"><script>\ncode\n```')).not.toContain('<script')
  })
})

describe('HTML → Markdown', () => {
  it.each([
    ['<p><strong> </strong>x</p>', 'x'],
    ['<p><strong>a </strong>b</p>', '**a** b'],
    ['<p><span data-type="mention" data-id="n1" data-label="Plan">[[Plan</span></p>', '[[Plan]]'],
    ['<p><u>under</u> <mark>hi</mark></p>', 'under hi'],
    ['<p>a&nbsp;b &lt;c&gt; &copy;</p>', 'a b <c> &copy;'],
    ['<p>x<!-- note -->y</p>', 'xy'],
    ['<p>unclosed <em>em', 'unclosed *em*'],
    ['<ul data-type="taskList"><li data-type="taskItem" data-checked="true"><label><input type="checkbox" checked><span></span></label><div><p>tiptap</p></div></li></ul>', '- [x] tiptap'],
    ['<ol><li><p>a</p><p>b</p></li></ol>', '1. a\n   b'],
    ['<table><tbody><tr><td>a</td><td>b</td></tr><tr><td>1</td></tr></tbody></table>', '| a | b |\n| --- | --- |\n| 1 |'],
    ['<p><code>a`b</code></p>', '`` a`b ``'],
    [null, ''],
  ])('%s', (html, md) => expect(htmlToMarkdown(html)).toBe(md))
})

// The reference's own examples (the commonmark-spec package) for ATX headings,
// inline links and images inside the supported subset: each reads as the
// reference HTML, and what it reads survives a trip to Markdown and back.
// Left out: reference links and definitions, link titles (dropped), raw
// HTML, autolinks, indented code, and the percent-encoding of targets.
const SPEC = spec.tests as { markdown: string; html: string; number: number }[]
const READS = [63, 64, 65, 66, 67, 70, 72, 73, 74, 75, 76, 77, 78, 79, 483, 484, 485, 486, 487, 488, 490, 492, 493, 495, 496, 497, 498, 499, 500, 501, 511, 512, 513, 514, 515, 516, 517, 518, 519, 520, 521, 522, 523, 525, 575, 578, 580, 581]
// Escapes of block markers in plain text (65, 66, 70, 493) and links without a target (484–487) are not written back.
const NOT_WRITTEN = new Set([65, 66, 70, 484, 485, 486, 487, 493])
const softBreaks = (h: string) => norm(h).replace(/\n/g, '<br>')
describe('CommonMark examples for headings, links and images', () => {
  it.each(READS.map((n) => SPEC.find((t) => t.number === n)!))('example $number', (t) => {
    const html = markdownToHtml(t.markdown)
    expect(softBreaks(html)).toBe(softBreaks(t.html))
    if (!NOT_WRITTEN.has(t.number)) expect(markdownToHtml(htmlToMarkdown(html))).toBe(html)
  })
})

describe('link targets, labels and headings that used to lose text', () => {
  it.each([
    ['<p><a href="https://en.wikipedia.org/wiki/Foo_(bar)">Foo</a></p>', '[Foo](https://en.wikipedia.org/wiki/Foo_(bar))'],
    ['<p><a href="https://a.example/x)y">x</a></p>', '[x](<https://a.example/x)y>)'],
    ['<p><a href="/my file.pdf">tệp của tôi</a></p>', '[tệp của tôi](</my file.pdf>)'],
    ['<p><img src="/p.png" alt="a [b] c"></p>', '![a \\[b\\] c](/p.png)'],
    ['<p><a href="/x">[1] ghi chú</a></p>', '[\\[1\\] ghi chú](/x)'],
    ['<h1>C#</h1>', '# C#'],
    ['<h2>Số #</h2>', '## Số \\#'],
    ['<h3>#</h3>', '### \\#'],
  ])('%s', (html, md) => {
    expect(htmlToMarkdown(html)).toBe(md)
    expect(markdownToHtml(md)).toBe(html)
  })
})
