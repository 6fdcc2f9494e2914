// Markdown, the exchange form of notes, in both directions over the HTML
// subset the note editor produces. Tolerant: it never refuses input;
// anything outside the subset is flattened to its text.

// ---- HTML side: a tolerant tree ---------------------------------------------

interface TextNode {
  kind: 'text'
  text: string
}
interface ElementNode {
  kind: 'el'
  name: string
  attrs: Record<string, string>
  children: Node[]
  parent: ElementNode | null
}
type Node = TextNode | ElementNode

const BLOCKS = new Set(['p', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'ul', 'ol', 'blockquote', 'pre', 'hr', 'table', 'div', 'figure'])
const VOIDS = new Set(['br', 'hr', 'img', 'input', 'col', 'wbr', 'meta', 'link', 'source'])
const NAMED: Record<string, string> = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: ' ' }

function decodeEntities(s: string): string {
  return s.replace(/&(#x[0-9a-f]+|#\d+|[a-z]+);/gi, (whole, ref: string) => {
    if (ref[0] === '#') {
      const code = ref[1] === 'x' || ref[1] === 'X' ? parseInt(ref.slice(2), 16) : parseInt(ref.slice(1), 10)
      return Number.isFinite(code) && code >= 0 && code <= 0x10ffff ? String.fromCodePoint(code) : whole
    }
    if (ref.toLowerCase() === '#39') return "'"
    return NAMED[ref.toLowerCase()] ?? whole
  })
}

const TOKEN = /<!--[\s\S]*?(?:-->|$)|<(\/?)([a-zA-Z][a-zA-Z0-9]*)((?:\s+[^\s/>="']+(?:\s*=\s*(?:"[^"]*"|'[^']*'|[^\s>]+))?)*)\s*(\/?)>|[^<]+|</g
const ATTR = /([^\s/>="']+)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+)))?/g

function parseHtml(html: string): ElementNode {
  const root: ElementNode = { kind: 'el', name: '#root', attrs: {}, children: [], parent: null }
  let current = root
  for (const m of html.matchAll(TOKEN)) {
    const whole = m[0]
    if (whole.startsWith('<!--')) continue
    const name = m[2]
    if (name === undefined) {
      current.children.push({ kind: 'text', text: whole === '<' ? '<' : decodeEntities(whole) })
      continue
    }
    const tag = name.toLowerCase()
    if (m[1] === '/') {
      for (let el: ElementNode | null = current; el && el !== root; el = el.parent) {
        if (el.name === tag) {
          current = el.parent ?? root
          break
        }
      }
      continue
    }
    const attrs: Record<string, string> = {}
    for (const a of (m[3] ?? '').matchAll(ATTR)) attrs[a[1]!.toLowerCase()] = decodeEntities(a[2] ?? a[3] ?? a[4] ?? '')
    const el: ElementNode = { kind: 'el', name: tag, attrs, children: [], parent: current }
    current.children.push(el)
    if (!VOIDS.has(tag) && m[4] !== '/') current = el
  }
  return root
}

const textOf = (n: Node): string => (n.kind === 'text' ? n.text : n.children.map(textOf).join(''))

// ---- HTML to Markdown -------------------------------------------------------

function wrap(inner: string, marker: string): string {
  const m = /^(\s*)([\s\S]*?)(\s*)$/.exec(inner)!
  if (m[2] === '') return inner
  return `${m[1]}${marker}${m[2]}${marker}${m[3]}`
}

const INLINE_MARKERS: Record<string, string> = { strong: '**', b: '**', em: '*', i: '*', s: '~~', del: '~~', strike: '~~' }

function inline(nodes: Node[], label = false): string {
  return nodes.map((n) => inlineNode(n, label)).join('')
}

/** A link's or image's target as Markdown reads it back: bare when it has no space, no angle bracket and balanced parentheses, else in <…>. */
function mdTarget(url: string): string {
  let depth = 0
  let balanced = true
  for (const ch of url) {
    if (ch === '(') depth++
    else if (ch === ')' && --depth < 0) balanced = false
  }
  const bare = balanced && depth === 0 && url !== '' && !/[\s<>\\]/.test(url)
  return bare ? url : `<${url.replace(/[<>\\]/g, (c) => `\\${c}`)}>`
}

/** Link text and image alt: brackets and backslashes escaped, so they do not end the label. */
const escLabel = (s: string) => s.replace(/[[\]\\]/g, (c) => `\\${c}`)

function inlineNode(n: Node, label = false): string {
  if (n.kind === 'text') {
    const text = n.text.replace(/\u00a0/g, ' ')
    return label ? escLabel(text) : text
  }
  const marker = INLINE_MARKERS[n.name]
  if (marker) return wrap(inline(n.children, label), marker)
  switch (n.name) {
    case 'br':
      return '\n'
    case 'code': {
      const t = textOf(n)
      return t.includes('`') ? `\`\` ${t} \`\`` : `\`${t}\``
    }
    case 'a': {
      const href = n.attrs.href
      if (href === undefined || href === '') return inline(n.children, label)
      const text = inline(n.children, true) || escLabel(href)
      return `[${text}](${mdTarget(href)})`
    }
    case 'img':
      return `![${escLabel(n.attrs.alt ?? '')}](${mdTarget(n.attrs.src ?? '')})`
    case 'span':
      if (n.attrs['data-type'] === 'mention') {
        const label = n.attrs['data-label'] || textOf(n).replace(/^\[\[/, '').replace(/\]\]$/, '')
        return `[[${label}]]`
      }
      return inline(n.children, label)
    default:
      return inline(n.children, label)
  }
}

function blocks(nodes: Node[], loose: boolean): string {
  const out: string[] = []
  let run: Node[] = []
  const flush = () => {
    const s = inline(run).trim()
    if (s !== '') out.push(s)
    run = []
  }
  for (const n of nodes) {
    if (n.kind === 'el' && BLOCKS.has(n.name)) {
      flush()
      const b = block(n, loose)
      if (b !== '') out.push(b)
    } else run.push(n)
  }
  flush()
  return out.join(loose ? '\n\n' : '\n')
}

function block(el: ElementNode, loose: boolean): string {
  switch (el.name) {
    case 'ul':
    case 'ol':
      return list(el)
    case 'blockquote':
      return blocks(el.children, loose)
        .trim()
        .split('\n')
        .map((l) => (l === '' ? '>' : `> ${l}`))
        .join('\n')
    case 'hr':
      return '---'
    case 'table':
      return table(el)
    case 'pre': {
      const code = el.children.find((c): c is ElementNode => c.kind === 'el' && c.name === 'code')
      const lang = /(?:^|\s)language-([A-Za-z0-9_+#-]+)/.exec(code?.attrs.class ?? '')?.[1] ?? ''
      return `\`\`\`${lang}\n${textOf(code ?? el).replace(/\n$/, '')}\n\`\`\``
    }
    case 'div':
    case 'figure':
      return blocks(el.children, loose).trim()
    case 'p':
      return inline(el.children).trim()
    default: {
      // h1 … h6; a closing run of "#" after a space would be read as the
      // heading's optional closing sequence, so its first "#" is escaped.
      const text = inline(el.children).trim().replace(/(^|\s)(#+)$/, '$1\\$2')
      return `${'#'.repeat(Number(el.name[1]))} ${text}`
    }
  }
}

function list(el: ElementNode): string {
  const ordered = el.name === 'ol'
  const task = el.attrs['data-type'] === 'taskList'
  const start = parseInt(el.attrs.start ?? '', 10)
  let n = Number.isFinite(start) ? start : 1
  const items: string[] = []
  for (const li of el.children) {
    if (li.kind !== 'el' || li.name !== 'li') continue
    const marker = ordered ? `${n++}. ` : '- '
    const box = task || li.attrs['data-type'] === 'taskItem' ? (li.attrs['data-checked'] === 'true' ? '[x] ' : '[ ] ') : ''
    const body = blocks(
      li.children.filter((c) => !(c.kind === 'el' && (c.name === 'label' || c.name === 'input'))),
      false,
    ).trim()
    const indent = ordered ? ' '.repeat(marker.length) : '  '
    const [first = '', ...rest] = body.split('\n')
    items.push([marker + box + first, ...rest.map((l) => (l === '' ? '' : indent + l))].join('\n'))
  }
  return items.join('\n')
}

function rowsOf(el: ElementNode, out: ElementNode[] = []): ElementNode[] {
  for (const c of el.children) {
    if (c.kind !== 'el') continue
    if (c.name === 'tr') out.push(c)
    else rowsOf(c, out)
  }
  return out
}

function table(el: ElementNode): string {
  const rows = rowsOf(el).map((tr) =>
    tr.children
      .filter((c): c is ElementNode => c.kind === 'el' && (c.name === 'td' || c.name === 'th'))
      .map((cell) => blocks(cell.children, false).trim().replace(/\n+/g, ' ').replace(/\|/g, '\\|')),
  )
  if (rows.length === 0) return ''
  const line = (cells: string[]) => `| ${cells.join(' | ')} |`
  const sep = line(Array.from({ length: Math.max(1, rows[0]!.length) }, () => '---'))
  return [line(rows[0]!), sep, ...rows.slice(1).map(line)].join('\n')
}

/** Markdown of a note's HTML. */
export function htmlToMarkdown(html: string | null | undefined): string {
  return blocks(parseHtml(String(html ?? '')).children, true)
    .replace(/\n{3,}/g, '\n\n')
    .trim()
}

// ---- Markdown to HTML -------------------------------------------------------

const escText = (s: string) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
/** An attribute value or link target: every character that could end or open markup as an entity. */
const escAttr = (s: string) =>
  s.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]!)

/** A base64 data URL of png, jpeg, jpg, gif or webp. */
export function isDataImage(url: string): boolean {
  return /^data:image\/(png|jpeg|jpg|gif|webp);base64,[A-Za-z0-9+/]*={0,2}$/i.test(url)
}

/**
 * http(s), mail and phone links, fragments, paths and scheme-less targets;
 * every other scheme (javascript:, data: …) is unsafe. The scheme is read as
 * a browser reads it: controls and blanks before it, and tabs and line
 * breaks anywhere, do not count (a decoded "&#1;javascript:" is a script link).
 */
export function isSafeTarget(url: string): boolean {
  const seen = url.replace(/^[\u0000-\u0020]+/, '').replace(/[\t\n\r]/g, '')
  return /^(https?:|mailto:|tel:|#|\/)/i.test(seen) || !/^[a-z][a-z0-9+.-]*:/i.test(seen)
}

const FENCE = /^\s*(```|~~~)\s*([A-Za-z0-9_+#-]*)\s*$/
const HEADING = /^(#{1,6})(?:[ \t]+(.*?))?[ \t]*$/
/** A heading's optional closing sequence: a run of "#" at the end, after a space (or alone). */
const CLOSING = /(?:^|[ \t]+)#+[ \t]*$/
/** The ASCII punctuation a backslash escapes. */
const ESCAPABLE = /\\([!-/:-@[-`{-~])/g
const RULE = /^ {0,3}([-*_])(?: *\1){2,} *$/
const QUOTE = /^\s*>/
const ITEM = /^(\s*)([-*+]|\d+[.)])\s+(.*)$/
const TABLE_SEP = /^\s*\|?\s*:?-{2,}:?\s*(\|\s*:?-{2,}:?\s*)*\|?\s*$/
const blank = (l: string) => l.trim() === ''
const leading = (l: string) => /^\s*/.exec(l)![0].length
const startsBlock = (l: string) => FENCE.test(l) || HEADING.test(l) || QUOTE.test(l) || ITEM.test(l) || RULE.test(l)

/** The index of the "]" that closes the "[" at `open` (nested pairs and escapes skipped), or -1. */
function closingBracket(s: string, open: number): number {
  let depth = 0
  for (let i = open; i < s.length; i++) {
    const c = s[i]
    if (c === '\\') i++
    else if (c === '[') depth++
    else if (c === ']' && --depth === 0) return i
  }
  return -1
}

const unescape = (s: string) => decodeEntities(s.replace(ESCAPABLE, '$1'))

/**
 * The target and optional title of an inline link from `at` (just after its
 * "("): a <…> target or a bare one with balanced parentheses and no space;
 * answers the target and the index after the closing ")", or null.
 */
function linkTail(s: string, at: number): { url: string; end: number } | null {
  let i = at
  const skip = () => {
    while (s[i] === ' ' || s[i] === '\t') i++
  }
  skip()
  let url = ''
  if (s[i] === '<') {
    const from = ++i
    while (i < s.length && s[i] !== '>') {
      if (s[i] === '<' || s[i] === '\n') return null
      if (s[i] === '\\') i++
      i++
    }
    if (s[i] !== '>') return null
    url = s.slice(from, i++)
  } else {
    const from = i
    let depth = 0
    while (i < s.length) {
      const c = s[i]!
      if (c === '\\' && i + 1 < s.length) i += 2
      else if (c === '(') {
        depth++
        i++
      } else if (c === ')') {
        if (depth === 0) break
        depth--
        i++
      } else if (c <= ' ') break
      else i++
    }
    if (depth !== 0) return null
    url = s.slice(from, i)
  }
  const beforeTitle = i
  skip()
  const quote = s[i]
  if (i > beforeTitle && (quote === '"' || quote === "'" || quote === '(')) {
    const close = quote === '(' ? ')' : quote
    i++
    while (i < s.length && s[i] !== close) i += s[i] === '\\' ? 2 : 1
    if (s[i] !== close) return null
    i++
    skip()
  }
  if (s[i] !== ')') return null
  return { url: unescape(url), end: i + 1 }
}

/** Inline links and images of a line put aside as HTML; a link holds no link, so an outer one whose text has one stays text. */
function links(s: string, aside: string[]): { text: string; found: boolean } {
  const put = (html: string) => `\u0000${aside.push(html) - 1}\u0000`
  let out = ''
  let found = false
  let i = 0
  while (i < s.length) {
    const image = s[i] === '!' && s[i + 1] === '['
    if (s[i] === '[' || image) {
      const open = image ? i + 1 : i
      const close = closingBracket(s, open)
      const tail = close > 0 && s[close + 1] === '(' ? linkTail(s, close + 2) : null
      if (tail) {
        const label = s.slice(open + 1, close)
        if (image) {
          const alt = restoreAside(mdInline(label, aside), aside).replace(/<[^>]*>/g, '')
          const ok = isDataImage(tail.url) || isSafeTarget(tail.url)
          out += ok ? put(`<img src="${escAttr(tail.url)}" alt="${alt.replace(/"/g, '&quot;').replace(/'/g, '&#39;')}">`) : ''
          i = tail.end
          continue
        }
        if (!links(label, []).found) {
          const inner = mdInline(label, aside)
          out += isSafeTarget(tail.url) ? put(`<a href="${escAttr(tail.url)}">${inner}</a>`) : inner
          found = true
          i = tail.end
          continue
        }
      }
    }
    if (s[i] === '\\' && i + 1 < s.length) {
      out += s.slice(i, i + 2)
      i += 2
      continue
    }
    out += s[i++]
  }
  return { text: out, found }
}

/** Puts back what was set aside (code spans, links, escaped characters), however deep they nest. */
function restoreAside(s: string, aside: string[]): string {
  let out = s
  while (out.includes('\u0000')) out = out.replace(/\u0000(\d+)\u0000/g, (_m, i: string) => aside[Number(i)] ?? '')
  return out
}

/** The HTML of a line's inline Markdown; a link's text shares its line's aside, so its code spans come back. */
function mdInline(text: string, shared?: string[]): string {
  const aside = shared ?? []
  const put = (html: string) => `\u0000${aside.push(html) - 1}\u0000`
  let s = text.replace(/``\s?([\s\S]+?)\s?``|`([^`]+)`/g, (_m, a: string | undefined, b: string | undefined) => put(`<code>${escText(a ?? b ?? '')}</code>`))
  s = links(s, aside).text
  s = s.replace(ESCAPABLE, (_m, c: string) => put(escText(c)))
  s = emphasis(escText(s))
  return shared ? s : restoreAside(s, aside)
}

function emphasis(s: string): string {
  return s
    .replace(/\*\*(\S(?:[\s\S]*?\S)?)\*\*/g, '<strong>$1</strong>')
    .replace(/__(\S(?:[\s\S]*?\S)?)__/g, '<strong>$1</strong>')
    .replace(/(^|[^*\w])\*([^*\s](?:[^*]*[^*\s])?)\*(?!\*)/g, '$1<em>$2</em>')
    .replace(/(^|[^\w])_([^_\s](?:[^_]*[^_\s])?)_(?!\w)/g, '$1<em>$2</em>')
    .replace(/~~(\S(?:[\s\S]*?\S)?)~~/g, '<s>$1</s>')
}

function splitCells(line: string): string[] {
  let s = line.trim()
  if (s.startsWith('|')) s = s.slice(1)
  if (s.endsWith('|') && !s.endsWith('\\|')) s = s.slice(0, -1)
  return s.split(/(?<!\\)\|/).map((c) => c.trim().replace(/\\\|/g, '|'))
}

function mdBlocks(input: string[]): string {
  const nonBlank = input.filter((l) => !blank(l))
  const cut = Math.min(99, ...(nonBlank.length ? nonBlank.map(leading) : [0]))
  const lines = input.map((l) => l.slice(Math.min(cut, leading(l))))
  const out: string[] = []
  let i = 0
  while (i < lines.length) {
    const line = lines[i]!
    if (blank(line)) {
      i++
      continue
    }
    const fence = FENCE.exec(line)
    if (fence) {
      const body: string[] = []
      i++
      while (i < lines.length && !lines[i]!.trim().startsWith(fence[1]!)) body.push(lines[i++]!)
      i++
      const cls = fence[2] ? ` class="language-${escAttr(fence[2])}"` : ''
      out.push(`<pre><code${cls}>${escText(body.join('\n'))}</code></pre>`)
      continue
    }
    const heading = HEADING.exec(line)
    if (heading) {
      const level = heading[1]!.length
      out.push(`<h${level}>${mdInline((heading[2] ?? '').replace(CLOSING, ''))}</h${level}>`)
      i++
      continue
    }
    if (RULE.test(line)) {
      out.push('<hr>')
      i++
      continue
    }
    if (QUOTE.test(line)) {
      const body: string[] = []
      while (i < lines.length && QUOTE.test(lines[i]!)) body.push(lines[i++]!.replace(/^\s*> ?/, ''))
      out.push(`<blockquote>${mdBlocks(body)}</blockquote>`)
      continue
    }
    if (ITEM.test(line)) {
      i = mdList(lines, i, out)
      continue
    }
    const next = lines[i + 1]
    if (line.includes('|') && next !== undefined && TABLE_SEP.test(next)) {
      const head = splitCells(line)
      const rows: string[][] = []
      i += 2
      while (i < lines.length && !blank(lines[i]!) && lines[i]!.includes('|')) rows.push(splitCells(lines[i++]!))
      const cells = (row: string[], tag: string) => head.map((_h, k) => `<${tag}><p>${mdInline(row[k] ?? '')}</p></${tag}>`).join('')
      out.push(`<table><tbody><tr>${cells(head, 'th')}</tr>${rows.map((r) => `<tr>${cells(r, 'td')}</tr>`).join('')}</tbody></table>`)
      continue
    }
    const para = [line]
    i++
    while (i < lines.length && !blank(lines[i]!) && !startsBlock(lines[i]!)) para.push(lines[i++]!)
    out.push(`<p>${para.map((l) => mdInline(l.trim())).join('<br>')}</p>`)
  }
  return out.join('')
}

function mdList(lines: string[], from: number, out: string[]): number {
  const first = ITEM.exec(lines[from]!)!
  const indent = first[1]!.length
  const ordered = /\d/.test(first[2]!)
  const items: { text: string; sub: string[] }[] = []
  let i = from
  while (i < lines.length) {
    const line = lines[i]!
    if (blank(line)) break
    const m = ITEM.exec(line)
    if (m && m[1]!.length === indent && /\d/.test(m[2]!) === ordered) {
      items.push({ text: m[3]!, sub: [] })
    } else if (leading(line) > indent && items.length > 0) {
      items[items.length - 1]!.sub.push(line)
    } else break
    i++
  }
  const task = !ordered && items.every((it) => /^\[[ xX]\]\s/.test(it.text))
  const lis = items.map((it) => {
    const sub = it.sub.length > 0 ? mdBlocks(it.sub) : ''
    if (task) {
      const checked = it.text[1] === 'x' || it.text[1] === 'X'
      return `<li data-type="taskItem" data-checked="${checked}"><p>${mdInline(it.text.slice(4).trim())}</p>${sub}</li>`
    }
    return it.sub.length > 0 ? `<li><p>${mdInline(it.text)}</p>${sub}</li>` : `<li>${mdInline(it.text)}</li>`
  })
  const start = parseInt(first[2]!, 10)
  const open = task ? '<ul data-type="taskList">' : ordered ? (start !== 1 ? `<ol start="${start}">` : '<ol>') : '<ul>'
  out.push(`${open}${lis.join('')}${ordered ? '</ol>' : '</ul>'}`)
  return i
}

/** The HTML of a Markdown text. */
export function markdownToHtml(markdown: string | null | undefined): string {
  return mdBlocks(String(markdown ?? '').replace(/\r\n?/g, '\n').split('\n'))
}
