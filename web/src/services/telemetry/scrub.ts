// What leaves the machine in an error report is scrubbed first: quoted
// text, e-mail addresses, ids, secrets after their key words, user names in
// home paths and long numbers; stacks keep only file names with their line
// and column numbers. Fingerprints group reports of one fault whatever the
// numbers and quoted values of one occurrence.

const SCRUB_RULES: [RegExp, string][] = [
  // 25+ characters between an opening and a closing quote.
  [/(["'`\u201C\u2018])[^"'`\u201D\u2019\r\n]{25,}(["'`\u201D\u2019])/g, '$1…$2'],
  [/[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,}/g, '<email>'],
  [/[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}/g, '<id>'],
  [/(bearer )[^\s&"']+/gi, '$1<ẩn>'],
  [/(token|key|password|secret)([=:]\s*)[^\s&"']+/gi, '$1$2<ẩn>'],
  [/(\/(?:Users|home)\/)[^/\s]+/gi, '$1<user>'],
  [/([A-Za-z]:\\Users\\)[^\\\s]+/gi, '$1<user>'],
  [/\d{6,}/g, '<số>'],
]

export function scrub(text: string): string {
  let out = text
  for (const [pattern, replacement] of SCRUB_RULES) out = out.replace(pattern, replacement)
  return out
}

// The schemes the interface's code is loaded from (web, the program's own
// asset scheme, files, blobs, the browsers' internal ones).
const CODE_URL =
  /\b(?:https?|zelkapp|asset|file|blob|chrome|chrome-extension|moz-extension|safari-extension|webkit-masked-url|webpack):[^\s()]+/g

function shortenUrl(url: string): string {
  const m = /^(.*?)((?::\d+){1,2})$/.exec(url)
  const [address, position] = m ? [m[1]!, m[2]!] : [url, '']
  const bare = address.replace(/[?#].*$/, '')
  const segment = bare.replace(/\/+$/, '').split('/').pop() ?? bare
  return segment.replace(/-[A-Za-z0-9_]{8}(\.m?js)$/, '$1') + position
}

export const STACK_LINES = 21
export const STACK_CHARS = 4000

// The shortened addresses are scrubbed on their own and kept out of the
// line's scrubbing: a frame of the web view's engine reads "name@address",
// which the line's rules would take for an e-mail address.
function cleanLine(line: string): string {
  const kept: string[] = []
  const masked = line.replace(CODE_URL, (url) => {
    kept.push(scrub(shortenUrl(url)))
    return `\u0000${kept.length - 1}\u0000`
  })
  return scrub(masked).replace(/\u0000(\d+)\u0000/g, (_, i: string) => kept[Number(i)] ?? '')
}

export function cleanStack(stack: string): string {
  return stack
    .split('\n')
    .slice(0, STACK_LINES)
    .map(cleanLine)
    .join('\n')
    .slice(0, STACK_CHARS)
}

/** The message as fingerprints see it: digits as "#", quoted text emptied. */
export function foldMessage(message: string): string {
  return message
    .replace(/\d/g, '#')
    .replace(/(["'`])(?:(?!\1)[^\r\n])*\1/g, '$1$1')
    .slice(0, 200)
}

/** The first frame line of a stack, without its line and column numbers. */
export function firstFrame(stack: string): string {
  for (const raw of stack.split('\n')) {
    const line = raw.trim()
    if (line.startsWith('at ') || line.includes('@')) return line.replace(/(?::\d+)+\)?$/, '')
  }
  return ''
}

export function fingerprintSource(kind: string, pluginId: string | undefined, message: string, stack: string): string {
  return `${kind}|${pluginId ?? ''}|${foldMessage(message)}|${firstFrame(stack)}`
}

/** The first 16 bytes of SHA-256 over the text, as 32 lower-case hex digits. */
export async function fingerprintOf(source: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(source))
  return [...new Uint8Array(digest).slice(0, 16)].map((b) => b.toString(16).padStart(2, '0')).join('')
}
