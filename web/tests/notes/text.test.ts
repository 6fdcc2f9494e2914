import { describe, it, expect } from 'vitest'
import { countWords, filterStyle, normalizeTagName, noteExcerpt, readingMinutes, sanitizeHtml } from '@/plugins-builtin/notes/text'

describe('sanitizing note HTML', () => {
  it.each([
    ['<p>hi<script>alert(1)</script></p>', '<p>hi</p>'],
    ['<img src="x" onerror="alert(1)">', '<img src="x">'],
    ['<a href="javascript:alert(1)">x</a>', '<a>x</a>'],
    ['<a href="https://a.example/">x</a>', '<a href="https://a.example/">x</a>'],
    ['<iframe src="https://a.example"></iframe><p>ok</p>', '<p>ok</p>'],
    ['<p style="color: red; text-align: center">x</p>', '<p style="text-align: center">x</p>'],
    ['<p style="position: fixed">x</p>', '<p>x</p>'],
    ['<li data-type="taskItem" data-checked="true" data-evil="1">x</li>', '<li data-type="taskItem" data-checked="true">x</li>'],
    ['<svg><script>alert(1)</script></svg><p>a</p>', '<p>a</p>'],
    ['<span data-type="mention" data-id="n1" data-label="A">[[A</span>', '<span data-type="mention" data-id="n1" data-label="A">[[A</span>'],
    ['<img src="data:image/png;base64,AAAA">', '<img src="data:image/png;base64,AAAA">'],
    ['<a href="data:text/html;base64,PHNjcmlwdD4=">x</a>', '<a>x</a>'],
  ])('%s', async (input, want) => expect(await sanitizeHtml(input)).toBe(want))
})

describe('text functions', () => {
  it.each([
    ['text-align: right; width: 50%', 'text-align: right; width: 50%'],
    ['WIDTH:120PX;min-width: 3.5rem', 'width: 120PX; min-width: 3.5rem'],
    ['text-align: middle; width: calc(1px)', ''],
    ['background: url(javascript:x)', ''],
  ])('filterStyle(%s)', (s, want) => expect(filterStyle(s)).toBe(want))

  it.each([
    ['<p>Hello <b>world</b></p>', false, 'Hello world'],
    ['<p>a</p><img src="data:image/png;base64,QUJD"><p>b</p>', false, 'a b'],
    ['<p>head</p><p clas', true, 'head'],
    ['<p>&amp; kept</p>', false, '&amp; kept'],
    [`<p>${'x'.repeat(200)}</p>`, false, 'x'.repeat(120)],
  ])('noteExcerpt(%s, %s)', (html, partial, want) => expect(noteExcerpt(html, partial)).toBe(want))

  it.each([
    ['  ##Work   Items ', 'work items'],
    ['# #  ', ''],
    ['ĐỒ ÁN', 'đồ án'],
    ['a'.repeat(60), 'a'.repeat(50)],
  ])('normalizeTagName(%s)', (s, want) => expect(normalizeTagName(s)).toBe(want))

  it.each([
    ['', 0],
    ['<p>one two</p><p>three</p>', 3],
    ['<p>a&nbsp;b&#0160;c&#xA0;d</p>', 4],
    ['<p>— … ; 1</p>', 1],
    ['<p>x&amp;y</p>', 1],
    ['<p>Tiếng Việt có dấu</p>', 4],
  ])('countWords(%s) = %i', (html, n) => expect(countWords(html)).toBe(n))

  it.each([
    [0, 0],
    [1, 1],
    [200, 1],
    [201, 2],
  ])('readingMinutes(%i) = %i', (w, m) => expect(readingMinutes(w)).toBe(m))
})
