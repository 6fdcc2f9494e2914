// The preview's source colouring: which text becomes a comment, string,
// number, keyword, function or type in each language, and the property that
// matters most: with the tags stripped and the entities undone the output is
// the input again, so nothing is lost, added or left unescaped.
import { describe, expect, it } from 'vitest'
import { COLORS, escapeHtml, highlightSource, isTextPreview, languageOf } from '@/plugins-builtin/files/highlight'
import { htmlLines } from '@/plugins-builtin/files/preview'

/** The coloured pieces as [colour, text]. */
function pieces(html: string): [string, string][] {
  return [...html.matchAll(/<span style="color:(#[0-9a-f]{6})[^"]*">([^<]*)<\/span>/g)].map((m) => [m[1]!, unescape(m[2]!)])
}
const unescape = (s: string) => s.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&#39;/g, "'").replace(/&amp;/g, '&')
const plain = (html: string) => unescape(html.replace(/<\/?span[^>]*>/g, ''))

describe('highlightSource', () => {
  const C = COLORS
  it.each([
    ['python: "#" starts a comment', 'x = 1 # note', 'python', [[C.number, '1'], [C.comment, '# note']]],
    ['python: "//" is no comment', 'a // b', 'python', []],
    ['javascript: "//" and "/* */" are comments, "#" is not', '#a // c\n/* d */', 'javascript', [[C.comment, '// c'], [C.comment, '/* d */']]],
    ['sql: keywords in any case, "--" comments, no type names', 'SELECT Name FROM t -- all', 'sql', [[C.keyword, 'SELECT'], [C.keyword, 'FROM'], [C.comment, '-- all']]],
    ['an escaped quote stays inside the string', 'let s = "a\\"b" + 1', 'javascript', [[C.keyword, 'let'], [C.string, '"a\\"b"'], [C.number, '1']]],
    ['an unclosed string ends at the line break', "x = 'open\ny", 'python', [[C.string, "'open\n"]]],
    ['an unclosed template string runs to the end', 'a = `x\ny', 'typescript', [[C.string, '`x\ny']]],
    ['functions, types and numbers', 'Foo.bar (0x1F, 2.5e3, x1)', 'typescript', [[C.type, 'Foo'], [C.fn, 'bar'], [C.number, '0x1F'], [C.number, '2.5e3']]],
    ['typescript keywords beyond javascript', 'type A = keyof B', 'typescript', [[C.keyword, 'type'], [C.type, 'A'], [C.keyword, 'keyof'], [C.type, 'B']]],
    ['a language without its own set uses the javascript one', 'return null', 'java', [[C.keyword, 'return'], [C.keyword, 'null']]],
  ])('%s', (_name, text, lang, want) => {
    expect(pieces(highlightSource(text, lang))).toEqual(want)
  })

  it.each(['plaintext', 'markdown', 'html', 'xml', 'json', 'css'])('%s is only escaped', (lang) => {
    expect(highlightSource('<b a="1">\'&</b> // x', lang)).toBe(escapeHtml('<b a="1">\'&</b> // x'))
  })

  const samples = [
    'const a = "<script>alert(1)</script>" // <img onerror=x>\n/* unclosed',
    "def f(x):\n    return x['k'] # ' & \"\n",
    'SELECT * FROM t WHERE a = \'it\'\'s\' AND b > 0x10 -- </span>',
    'fn main() { let v = vec![1_000, 2]; println!("{}", v.len()); }\n`tick',
    'Tên biến = 3.14e-2; "chuỗi \\\\" \'',
  ]
  it.each(samples.flatMap((s) => ['javascript', 'python', 'sql', 'rust', 'bash', 'go'].map((l) => [l, s] as const)))('%s: tags stripped and entities undone give the input back', (lang, text) => {
    const html = highlightSource(text, lang)
    expect(plain(html)).toBe(text)
    expect(html.replace(/<\/?span[^>]*>/g, '')).not.toMatch(/[<>"']/)
  })
})

// The preview draws only the lines in view, so each line's HTML must stand on
// its own: a comment or string running over a line break is closed at the end
// of each line and opened again on the next.
describe('htmlLines', () => {
  /** Whether every span opened in the piece is closed in it, and none closed that was not opened. */
  const balanced = (html: string) => {
    let depth = 0
    for (const m of html.matchAll(/<(\/?)span\b[^>]*>/g)) if ((depth += m[1] ? -1 : 1) < 0) return false
    return depth === 0
  }
  it.each([
    ['a comment over three lines', 'a /* one\ntwo\nthree */ b', 'javascript'],
    ['a template string over two lines', 'x = `first\nsecond` + 1', 'typescript'],
    ['a comment at each line end', '# one\n# two\n', 'python'],
    ['blank lines and a trailing break', '\n\nSELECT 1\n', 'sql'],
    ['plain text', 'line 1\nline 2', 'plaintext'],
    ['no text', '', 'javascript'],
  ])('%s: one whole piece per line, the text unchanged', (_name, text, lang) => {
    const lines = htmlLines(highlightSource(text, lang))
    expect(lines).toHaveLength(text.split('\n').length)
    for (const line of lines) expect(balanced(line)).toBe(true)
    expect(lines.map(plain)).toEqual(text.split('\n'))
  })

  it('a colour running over a break is given again on the next line', () => {
    const [first, second] = htmlLines(highlightSource('/* one\ntwo */', 'javascript'))
    expect(pieces(first!)).toEqual([[COLORS.comment, '/* one']])
    expect(pieces(second!)).toEqual([[COLORS.comment, 'two */']])
  })
})

describe('preview kinds', () => {
  it.each([
    ['app.PY', 'python'],
    ['page.vue', 'html'],
    ['x.tsx', 'typescript'],
    ['run.zsh', 'bash'],
    ['notes', 'plaintext'],
  ])('%s reads as %s', (name, lang) => expect(languageOf(name)).toBe(lang))
  it.each([
    [{ mimeType: 'text/csv', name: 'a.csv', fsPath: '' }, true],
    [{ mimeType: 'application/octet-stream', name: 'Makefile.conf', fsPath: '' }, true],
    [{ mimeType: 'application/octet-stream', name: 'renamed', fsPath: '/p/.gitignore' }, true],
    [{ mimeType: 'image/png', name: 'a.png', fsPath: '/p/a.png' }, false],
  ])('%o is text: %s', (item, want) => expect(isTextPreview(item)).toBe(want))
})
