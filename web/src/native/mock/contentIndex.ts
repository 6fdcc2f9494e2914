// The mock's stand-in for the native content index: the text of a granted
// "disk" file (its `text`) stored under the item id, searched by a plain
// case-insensitive match, with hits marked U+0001 … U+0002 as the native
// snippets are. Kinds the index does not read are skipped as it skips them.
import type { MockHandlers } from './types'
import { mockDisk } from './files'

const index = new Map<string, { path: string; text: string }>()
const READS = /\.(txt|md|markdown|csv|json|log|html?|xml|docx|pdf|py|ts|js|sql)$/i
const SNIPPET_AROUND = 40

export const mockContentIndex = {
  reset: (): void => index.clear(),
  ids: (): string[] => [...index.keys()],
}

function strings(v: unknown, cmd: string, key: string): string[] {
  if (!Array.isArray(v)) throw `invalid args \`${key}\` for command \`${cmd}\`: expected an array`
  return v.map(String)
}

function snippet(text: string, at: number, len: number): string {
  const from = Math.max(0, at - SNIPPET_AROUND)
  const to = Math.min(text.length, at + len + SNIPPET_AROUND)
  return `${from > 0 ? '…' : ''}${text.slice(from, at)}\u0001${text.slice(at, at + len)}\u0002${text.slice(at + len, to)}${to < text.length ? '…' : ''}`
}

export const CONTENT_INDEX_COMMANDS = {
  files_content_index: (a) => {
    const itemId = a.itemId
    const path = a.path
    if (typeof itemId !== 'string' || typeof path !== 'string') throw 'invalid args for command `files_content_index`'
    if (a.force !== undefined && a.force !== null && typeof a.force !== 'boolean')
      throw 'invalid args `force` for command `files_content_index`: expected a boolean'
    const f = mockDisk.file(path)
    if (!f) throw 'not_found'
    const text = f.text ?? ''
    // An entry still up to date is not read again unless forced, as natively.
    if (a.force !== true && index.get(itemId)?.path === path && index.get(itemId)?.text === text)
      return { status: 'fresh', kind: '', chars: 0, fresh: true }
    index.set(itemId, { path, text })
    return { status: 'ok', kind: 'text', chars: text.length, fresh: false }
  },
  files_content_check: (a) => {
    if (!Array.isArray(a.items)) throw 'invalid args `items` for command `files_content_check`: expected an array'
    const stale: string[] = []
    const missing: string[] = []
    for (const raw of a.items as { id?: unknown; path?: unknown }[]) {
      const id = typeof raw?.id === 'string' ? raw.id : ''
      const path = typeof raw?.path === 'string' ? raw.path : ''
      if (id === '' || path === '' || !READS.test(path)) continue
      const f = mockDisk.file(path)
      if (!f) missing.push(id)
      else if (index.get(id)?.path !== path || index.get(id)?.text !== (f.text ?? '')) stale.push(id)
    }
    return { stale, missing }
  },
  files_content_prune: (a) => {
    const keep = new Set(strings(a.keep, 'files_content_prune', 'keep'))
    let n = 0
    for (const id of [...index.keys()]) if (!keep.has(id) && index.delete(id)) n += 1
    return n
  },
  files_content_remove: (a) => strings(a.itemIds, 'files_content_remove', 'itemIds').filter((id) => index.delete(id)).length,
  files_content_search: (a) => {
    const q = typeof a.query === 'string' ? a.query.trim().toLowerCase() : ''
    const limit = Math.min(500, Math.max(1, typeof a.limit === 'number' ? Math.floor(a.limit) : 20))
    if (q === '') return []
    const out: { itemId: string; snippet: string }[] = []
    for (const [itemId, e] of index) {
      const at = e.text.toLowerCase().indexOf(q)
      if (at >= 0) out.push({ itemId, snippet: snippet(e.text, at, q.length) })
      if (out.length >= limit) break
    }
    return out
  },
  files_content_stats: () => {
    const list = [...index.values()]
    const chars = list.reduce((n, e) => n + e.text.length, 0)
    return { entries: list.length, withText: list.filter((e) => e.text !== '').length, chars, bytes: chars * 2 }
  },
  files_content_clear: () => {
    index.clear()
    return null
  },
  // The byte-order marks and UTF-8; the legacy encodings only the native reader knows.
  files_content_decode: (a) => {
    if (typeof a.data !== 'string') throw 'invalid args `data` for command `files_content_decode`: expected a string'
    const bytes = Uint8Array.from(atob(a.data), (c) => c.charCodeAt(0))
    const label = bytes[0] === 0xff && bytes[1] === 0xfe ? 'utf-16le' : bytes[0] === 0xfe && bytes[1] === 0xff ? 'utf-16be' : 'utf-8'
    if (label === 'utf-8' && bytes.subarray(0, 8192).includes(0)) return { text: null }
    return { text: new TextDecoder(label).decode(bytes) }
  },
} satisfies MockHandlers<
  | 'files_content_index' | 'files_content_check' | 'files_content_prune' | 'files_content_remove' | 'files_content_search' | 'files_content_stats' | 'files_content_clear'
  | 'files_content_decode'
>
