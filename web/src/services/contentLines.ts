// Content lines of the iCalendar and vCard text formats: unfolding, parsing a
// line into name, parameters and value, text escapes, structured values and
// folding lines at 75 bytes for writing.

export interface ContentLine {
  /** Upper case, without a group prefix. */
  name: string
  /** Upper-case parameter names; repeated parameters joined by ","; a bare parameter joins TYPE. */
  params: Record<string, string>
  /** The raw text after the first colon outside double quotes. */
  value: string
}

/** Lines of a text: byte-order mark removed, continuation lines joined, blank lines dropped. */
export function unfoldContentLines(text: string): string[] {
  const out: string[] = []
  for (const line of text.replace(/^\uFEFF/, '').split(/\r\n|\n|\r/)) {
    if ((line.startsWith(' ') || line.startsWith('\t')) && out.length > 0) out[out.length - 1] += line.slice(1)
    else out.push(line)
  }
  return out.filter((l) => l.trim() !== '')
}

/** Index of the first ":" outside double quotes, or -1. */
function valueColon(line: string): number {
  let quoted = false
  for (let i = 0; i < line.length; i++) {
    const c = line[i]
    if (c === '"') quoted = !quoted
    else if (c === ':' && !quoted) return i
  }
  return -1
}

/** Splits at ";" outside double quotes, dropping the quote characters. */
function splitParams(head: string): string[] {
  const parts: string[] = []
  let cur = ''
  let quoted = false
  for (const c of head) {
    if (c === '"') quoted = !quoted
    else if (c === ';' && !quoted) {
      parts.push(cur)
      cur = ''
    } else cur += c
  }
  parts.push(cur)
  return parts
}

export function parseContentLine(line: string): ContentLine | null {
  const colon = valueColon(line)
  if (colon <= 0) return null
  const [first, ...rest] = splitParams(line.slice(0, colon))
  const name = (first ?? '').slice((first ?? '').lastIndexOf('.') + 1).toUpperCase()
  if (name === '') return null
  const params: Record<string, string> = {}
  const add = (k: string, v: string) => (params[k] = Object.hasOwn(params, k) ? `${params[k]},${v}` : v)
  for (const p of rest) {
    const eq = p.indexOf('=')
    if (eq < 0) {
      if (p.trim() !== '') add('TYPE', p.trim())
    } else add(p.slice(0, eq).trim().toUpperCase(), p.slice(eq + 1))
  }
  return { name, params, value: line.slice(colon + 1) }
}

export function unescapeText(text: string): string {
  return text.replace(/\\([nN,;:\\])/g, (_m, c: string) => (c === 'n' || c === 'N' ? '\n' : c))
}

export function escapeText(text: string): string {
  return text.replace(/\\/g, '\\\\').replace(/;/g, '\\;').replace(/,/g, '\\,').replace(/\r\n|\r|\n/g, '\\n')
}

/** Splits a structured value at unescaped ";" and unescapes each piece. */
export function splitStructured(value: string): string[] {
  const parts: string[] = []
  let cur = ''
  for (let i = 0; i < value.length; i++) {
    const c = value[i]!
    if (c === '\\' && i + 1 < value.length) {
      cur += c + value[i + 1]
      i++
    } else if (c === ';') {
      parts.push(unescapeText(cur))
      cur = ''
    } else cur += c
  }
  parts.push(unescapeText(cur))
  return parts
}

const encoder = new TextEncoder()

/** A line folded so that no piece exceeds 75 bytes (continuations 74 plus the leading space), never inside a character. */
export function foldContentLine(line: string): string {
  if (encoder.encode(line).length <= 75) return line
  const pieces: string[] = []
  let cur = ''
  let bytes = 0
  let limit = 75
  for (const ch of line) {
    const n = encoder.encode(ch).length
    if (bytes + n > limit) {
      pieces.push(cur)
      cur = ''
      bytes = 0
      limit = 74
    }
    cur += ch
    bytes += n
  }
  pieces.push(cur)
  return pieces.join('\r\n ')
}

/** Each line folded, joined by CRLF, with a CRLF after the last. */
export function joinContentLines(lines: readonly string[]): string {
  return lines.length === 0 ? '' : lines.map(foldContentLine).join('\r\n') + '\r\n'
}
