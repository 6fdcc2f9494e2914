// The note file of the folder export: a front matter of "key: value" lines
// between two "---" lines, then the note's Markdown. The reader is tolerant
// (files written by other programs come in too); the writer is strict.

export interface NoteFileMeta {
  title?: string
  notebook?: string
  tags: string[]
  pinned: boolean
  created?: string
  zelkId?: string
}

export interface NoteFileText {
  meta: NoteFileMeta
  /** Whether a front matter was found. */
  hasFrontMatter: boolean
  body: string
}

type Value = string | string[]

const KEY_LINE = /^([A-Za-z_][A-Za-z0-9_-]*)\s*:(.*)$/
const CLOSE = /^---[ \t]*$/
const ITEM = /^\s*-\s+(.*)$/

/** A value without its quotes: "…" as a JSON string (else the text between them), '…' with doubled quotes made single. */
export function unquote(raw: string): string {
  const v = raw.trim()
  if (v.length >= 2 && v.startsWith('"') && v.endsWith('"')) {
    try {
      const parsed: unknown = JSON.parse(v)
      if (typeof parsed === 'string') return parsed
    } catch {
      /* not JSON: the text between the quotes */
    }
    return v.slice(1, -1)
  }
  if (v.length >= 2 && v.startsWith("'") && v.endsWith("'")) return v.slice(1, -1).replace(/''/g, "'")
  return v
}

/** "[a, "b, c", 'd']" → its items, split at commas outside quotes. */
function inlineList(inner: string): string[] {
  const out: string[] = []
  let cur = ''
  let quote: string | null = null
  for (let i = 0; i < inner.length; i++) {
    const c = inner[i]!
    if (quote) {
      cur += c
      if (c === '\\' && quote === '"' && i + 1 < inner.length) cur += inner[++i]!
      else if (c === quote) quote = null
    } else if (c === '"' || c === "'") {
      quote = c
      cur += c
    } else if (c === ',') {
      out.push(cur)
      cur = ''
    } else cur += c
  }
  out.push(cur)
  return out.map(unquote).filter((s) => s !== '')
}

function readPairs(lines: string[]): Map<string, Value> {
  const out = new Map<string, Value>()
  for (let i = 0; i < lines.length; i++) {
    const m = KEY_LINE.exec(lines[i]!)
    if (!m) continue
    const key = m[1]!.toLowerCase()
    const raw = m[2]!.trim()
    if (raw === '') {
      const items: string[] = []
      while (i + 1 < lines.length) {
        const item = ITEM.exec(lines[i + 1]!)
        if (!item) break
        items.push(unquote(item[1]!))
        i++
      }
      out.set(key, items)
    } else if (raw.startsWith('[') && raw.endsWith(']')) {
      out.set(key, inlineList(raw.slice(1, -1)))
    } else {
      out.set(key, unquote(raw))
    }
  }
  return out
}

const text = (v: Value | undefined): string | undefined => (typeof v === 'string' ? v : undefined)

function tagsOf(v: Value | undefined): string[] {
  if (v === undefined) return []
  const list = Array.isArray(v) ? v : v.split(',')
  return list.map((s) => s.trim()).filter((s) => s !== '')
}

/** Splits a note file into its front matter and its body (a BOM dropped, line ends made LF). */
export function readNoteFile(input: string): NoteFileText {
  const s = input.replace(/^\uFEFF/, '').replace(/\r\n?/g, '\n')
  const none: NoteFileText = { meta: { tags: [], pinned: false }, hasFrontMatter: false, body: s }
  if (!s.startsWith('---\n')) return none
  const lines = s.slice(4).split('\n')
  const end = lines.findIndex((l) => CLOSE.test(l))
  if (end < 0) return none
  const pairs = readPairs(lines.slice(0, end))
  const pinned = pairs.get('pinned')
  const meta: NoteFileMeta = {
    title: text(pairs.get('title')),
    notebook: text(pairs.get('notebook')),
    tags: tagsOf(pairs.get('tags') ?? pairs.get('tag')),
    pinned: pinned === 'true',
    created: text(pairs.get('created')) ?? text(pairs.get('date')),
    zelkId: text(pairs.get('zelk_id')),
  }
  return { meta, hasFrontMatter: true, body: lines.slice(end + 1).join('\n') }
}

export interface NoteFileFields {
  id: string
  title: string
  /** Names from the top-level notebook down; empty for none. */
  notebookPath: string[]
  tags: string[]
  pinned: boolean
  createdAt: string
  updatedAt: string
  markdown: string
}

/** The note file of one note, ending with one newline. */
export function writeNoteFile(n: NoteFileFields): string {
  const lines = ['---', `title: ${JSON.stringify(n.title)}`]
  if (n.notebookPath.length > 0) lines.push(`notebook: ${JSON.stringify(n.notebookPath.join('/'))}`)
  if (n.tags.length > 0) lines.push(`tags: [${n.tags.map((x) => JSON.stringify(x)).join(', ')}]`)
  if (n.pinned) lines.push('pinned: true')
  if (n.createdAt) lines.push(`created: ${n.createdAt}`)
  if (n.updatedAt) lines.push(`updated: ${n.updatedAt}`)
  lines.push(`zelk_id: ${n.id}`, '---', n.markdown.trim())
  return `${lines.join('\n')}\n`
}
