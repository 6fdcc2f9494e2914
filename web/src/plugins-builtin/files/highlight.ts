// The preview's light source colouring: one pass over the text that wraps
// comments, strings, numbers, keywords, function and type names in coloured
// spans, and escapes everything else. The output is only ever text and span
// elements with a fixed style; the panel still sanitises it.

const JS = ['const', 'let', 'var', 'function', 'return', 'if', 'else', 'for', 'while', 'do', 'switch', 'case', 'break', 'continue', 'try', 'catch', 'finally', 'throw', 'class', 'extends', 'import', 'export', 'default', 'async', 'await', 'new', 'this', 'typeof', 'instanceof', 'true', 'false', 'null', 'undefined', 'from', 'of', 'in', 'yield', 'delete', 'void']
const KEYWORDS: Record<string, readonly string[]> = {
  javascript: JS,
  typescript: [...JS, 'type', 'interface', 'enum', 'readonly', 'public', 'private', 'protected', 'abstract', 'implements', 'namespace', 'declare', 'keyof', 'as', 'satisfies'],
  python: ['def', 'class', 'return', 'import', 'from', 'if', 'else', 'elif', 'for', 'while', 'try', 'except', 'finally', 'with', 'as', 'pass', 'break', 'continue', 'lambda', 'yield', 'raise', 'global', 'nonlocal', 'async', 'await', 'True', 'False', 'None', 'and', 'or', 'not', 'in', 'is'],
  rust: ['fn', 'let', 'mut', 'pub', 'use', 'mod', 'struct', 'enum', 'impl', 'trait', 'return', 'if', 'else', 'for', 'while', 'loop', 'match', 'async', 'await', 'self', 'Self', 'const', 'static', 'where', 'move', 'ref', 'true', 'false', 'None', 'Some', 'Ok', 'Err', 'crate', 'super', 'dyn', 'as', 'in', 'unsafe'],
  go: ['func', 'var', 'const', 'type', 'struct', 'interface', 'return', 'if', 'else', 'for', 'range', 'switch', 'case', 'default', 'import', 'package', 'go', 'defer', 'map', 'chan', 'select', 'break', 'continue', 'true', 'false', 'nil'],
  bash: ['if', 'then', 'else', 'elif', 'fi', 'for', 'while', 'do', 'done', 'case', 'esac', 'in', 'function', 'return', 'export', 'local', 'echo', 'exit'],
  sql: ['select', 'from', 'where', 'insert', 'into', 'values', 'update', 'set', 'delete', 'create', 'table', 'index', 'drop', 'alter', 'join', 'left', 'right', 'inner', 'outer', 'on', 'and', 'or', 'not', 'null', 'is', 'as', 'order', 'by', 'group', 'having', 'limit', 'offset', 'primary', 'key', 'default', 'distinct', 'union', 'case', 'when', 'then', 'else', 'end', 'in', 'like', 'exists'],
}
const KEYWORD_SETS = Object.fromEntries(Object.entries(KEYWORDS).map(([k, v]) => [k, new Set(v)]))

export const COLORS = { keyword: '#c792ea', string: '#c3e88d', comment: '#546e7a', number: '#f78c6c', fn: '#82aaff', type: '#ffcb6b' } as const
const HASH_COMMENTS = new Set(['python', 'bash', 'yaml', 'toml', 'ruby'])
const UNCOLOURED = new Set(['plaintext', 'markdown', 'html', 'xml', 'json', 'css'])

const LANGUAGE_BY_EXT: Record<string, string> = {
  js: 'javascript', jsx: 'javascript', ts: 'typescript', tsx: 'typescript', py: 'python', rb: 'ruby', rs: 'rust', go: 'go', java: 'java',
  cpp: 'cpp', c: 'c', cs: 'csharp', php: 'php', html: 'html', vue: 'html', xml: 'xml', svg: 'xml', css: 'css', scss: 'css', sass: 'css',
  json: 'json', yaml: 'yaml', yml: 'yaml', toml: 'toml', md: 'markdown', sh: 'bash', bash: 'bash', zsh: 'bash', sql: 'sql', swift: 'swift', kt: 'kotlin',
}

const lastExt = (name: string) => {
  const i = name.lastIndexOf('.')
  return i < 0 ? '' : name.slice(i + 1).toLowerCase()
}

/** The language of a file by its name's extension ("plaintext" when unknown). */
export const languageOf = (name: string): string => LANGUAGE_BY_EXT[lastExt(name)] ?? 'plaintext'

const TEXT_EXTS = new Set('js ts jsx tsx vue py rb rs go java cpp c cs php html xml css scss json yaml yml toml md sh bash sql txt log env gitignore conf ini kt swift'.split(' '))

/** Whether an item previews as text: a text type, or a known source or text extension of its name or path. */
export function isTextPreview(item: { mimeType: string; name: string; fsPath: string }): boolean {
  return item.mimeType.startsWith('text/') || TEXT_EXTS.has(lastExt(item.name)) || TEXT_EXTS.has(lastExt(item.fsPath.split(/[/\\]/).pop() ?? ''))
}

const ENTITIES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }
export const escapeHtml = (text: string): string => text.replace(/[&<>"']/g, (c) => ENTITIES[c]!)

const span = (color: string, text: string, extra = '') => `<span style="color:${color}${extra}">${escapeHtml(text)}</span>`
const WORD_START = /[\p{L}_$]/u
const WORD_PART = /[\p{L}\p{N}_$]/u
const DIGIT = /[0-9]/
const HEX = /0[xX][0-9a-fA-F_]+/y
const DEC = /[0-9_]+(?:\.[0-9_]+)?(?:[eE][+-]?[0-9]+)?/y

export function highlightSource(text: string, language: string): string {
  const src = String(text ?? '')
  if (UNCOLOURED.has(language)) return escapeHtml(src)
  const hash = HASH_COMMENTS.has(language)
  const sql = language === 'sql'
  const keywords = KEYWORD_SETS[language] ?? KEYWORD_SETS.javascript!
  let out = ''
  let i = 0
  const lineEnd = (from: number) => {
    const n = src.indexOf('\n', from)
    return n < 0 ? src.length : n
  }
  while (i < src.length) {
    const c = src[i]!
    const two = src.slice(i, i + 2)
    // Comments.
    if ((!hash && two === '//') || (hash && c === '#') || (sql && two === '--')) {
      const end = lineEnd(i)
      out += span(COLORS.comment, src.slice(i, end), '; font-style:italic')
      i = end
      continue
    }
    if (!hash && two === '/*') {
      const close = src.indexOf('*/', i + 2)
      const end = close < 0 ? src.length : close + 2
      out += span(COLORS.comment, src.slice(i, end), '; font-style:italic')
      i = end
      continue
    }
    // Strings.
    if (c === '"' || c === "'" || c === '`') {
      let j = i + 1
      while (j < src.length) {
        const d = src[j]!
        if (d === '\\') {
          j += 2
          continue
        }
        if (d === c) {
          j += 1
          break
        }
        if (d === '\n' && c !== '`') {
          j += 1
          break
        }
        j += 1
      }
      j = Math.min(j, src.length)
      out += span(COLORS.string, src.slice(i, j))
      i = j
      continue
    }
    // Numbers.
    if (DIGIT.test(c) && (i === 0 || !WORD_PART.test(src[i - 1]!))) {
      HEX.lastIndex = i
      DEC.lastIndex = i
      const piece = (HEX.exec(src) ?? DEC.exec(src))![0]
      out += span(COLORS.number, piece)
      i += piece.length
      continue
    }
    // Words.
    if (WORD_START.test(c)) {
      let j = i + 1
      while (j < src.length && WORD_PART.test(src[j]!)) j += 1
      const word = src.slice(i, j)
      let k = j
      while (src[k] === ' ') k += 1
      if (keywords.has(sql ? word.toLowerCase() : word)) out += span(COLORS.keyword, word, '; font-weight:600')
      else if (src[k] === '(') out += span(COLORS.fn, word)
      else if (!sql && /^\p{Lu}/u.test(word)) out += span(COLORS.type, word)
      else out += escapeHtml(word)
      i = j
      continue
    }
    out += escapeHtml(c)
    i += 1
  }
  return out
}
