// The mock's stand-in for the user's files: a small in-memory disk of the
// files "picked" so far (a browser has no file picker that hands over paths),
// their grants, the MIME table by extension, the vault's bookkeeping and the
// thumbnail cache, which stays empty (a browser renders no thumbnails).
//
// A page (or a test) queues the next pick's files in `window.__zelkMockPick`;
// the picker answers them once and grants them. Without a queue a pick is
// cancelled, as the dialog-less browser does. A picked folder (`dir`) can be
// listed, and text files and folders can be written below it; a picked file
// may carry its `text`.
import type { MockHandlers } from './types'
import { TEXT_CHUNK_BYTES, TEXT_CHUNK_FILES, type TextFileRead } from '../commands/files'

export interface MockFile {
  path: string
  size: number
  /** Milliseconds since the Unix epoch, or null. */
  mtime: number | null
  dir?: boolean
  /** The file's text; without it a read answers `size` bytes of numbered lines. */
  text?: string
  /** How long a preview read of it takes, in milliseconds (a slow disk). */
  readDelayMs?: number
}

declare global {
  interface Window {
    __zelkMockPick?: MockFile[]
    /** The stand-in disk's test handle: a browser test deletes a picked file "on disk" through it. */
    __zelkMockDisk?: { remove(path: string): void }
  }
}

const MIME_BY_EXT: Record<string, string> = {
  txt: 'text/plain', md: 'text/markdown', csv: 'text/csv', html: 'text/html', json: 'application/json',
  pdf: 'application/pdf', png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', gif: 'image/gif',
  webp: 'image/webp', svg: 'image/svg+xml', mp4: 'video/mp4', webm: 'video/webm', mp3: 'audio/mpeg',
  wav: 'audio/wav', zip: 'application/zip',
  docx: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
  xlsx: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
}

export function mockMimeOf(path: string): string {
  const name = path.split(/[/\\]/).pop() ?? ''
  const dot = name.lastIndexOf('.')
  return (dot > 0 && MIME_BY_EXT[name.slice(dot + 1).toLowerCase()]) || 'application/octet-stream'
}

const granted = new Map<string, MockFile>()
/** Grants whose file was deleted "on disk": reads fail as the native side's do. */
const deleted = new Set<string>()
const vault = new Map<string, { size: number; file: MockFile }>()

/** The file's bytes, at most `max`: its text, else numbered lines up to its size. */
function contentOf(f: MockFile, max: number): Uint8Array {
  if (f.text !== undefined) return new TextEncoder().encode(f.text).slice(0, max)
  // The lines are ASCII, so characters count as bytes: built as one text and encoded once.
  const n = Math.min(f.size, max)
  const lines: string[] = []
  for (let line = 1, at = 0; at < n; line++) {
    const l = `line ${line}\n`
    lines.push(l)
    at += l.length
  }
  return new TextEncoder().encode(lines.join('').slice(0, n))
}

function previewOf(f: MockFile, maxBytes: unknown, cmd: string): ArrayBuffer {
  if (maxBytes !== undefined && maxBytes !== null && (typeof maxBytes !== 'number' || !Number.isFinite(maxBytes) || maxBytes < 0)) {
    throw `invalid args \`maxBytes\` for command \`${cmd}\`: expected a number`
  }
  if (typeof maxBytes !== 'number' && f.size > PREVIEW_MAX) throw `file_too_large:${f.size}`
  const bytes = contentOf(f, Math.min(typeof maxBytes === 'number' ? maxBytes : PREVIEW_MAX, PREVIEW_MAX))
  return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer
}
const PREVIEW_MAX = 104857600
/** Text files and folders written below picked folders, by path. */
const texts = new Map<string, string>()
const folders = new Set<string>()

/** Test handles of the stand-in disk. */
export const mockDisk = {
  queuePick(files: MockFile[]): void {
    window.__zelkMockPick = files.map((f) => ({ ...f }))
  },
  reset(): void {
    granted.clear()
    deleted.clear()
    vault.clear()
    texts.clear()
    folders.clear()
    delete window.__zelkMockPick
  },
  vaultHashes: (): string[] => [...vault.keys()],
  /** Deletes the file "on disk": its grant stays, reading it fails with the system's not-found text. */
  remove(path: string): void {
    deleted.add(path)
  },
  /** The granted file (null when unknown or deleted), for the content index's stand-in. */
  file: (path: string): MockFile | null => (deleted.has(path) ? null : (granted.get(path) ?? null)),
}
if (typeof window !== 'undefined') window.__zelkMockDisk = { remove: (path) => mockDisk.remove(String(path)) }

function text(a: Record<string, unknown>, cmd: string, key: string): string {
  const v = a[key]
  if (v === undefined || v === null) throw `command ${cmd} missing required key ${key}`
  if (typeof v !== 'string') throw `invalid args \`${key}\` for command \`${cmd}\`: expected a string`
  return v
}

function grantedFile(a: Record<string, unknown>, cmd: string): MockFile {
  const path = text(a, cmd, 'path')
  const f = granted.get(path)
  if (!f) throw `path_not_granted:${path}`
  if (deleted.has(path)) throw `Không mở được đường dẫn: No such file or directory (os error 2)`
  return f
}

function validPick(v: unknown): v is MockFile {
  const f = v as Partial<MockFile> | null
  return typeof f === 'object' && f !== null && typeof f.path === 'string' && f.path.startsWith('/') && !f.path.includes('\0') &&
    typeof f.size === 'number' && Number.isFinite(f.size) && f.size >= 0
}

const parentOf = (p: string) => p.slice(0, Math.max(p.lastIndexOf('/'), 0)) || '/'

/** The path, when it lies in (or is) a picked folder; a path with ".." never does. */
function inGrantedFolder(a: Record<string, unknown>, cmd: string): string {
  const path = text(a, cmd, 'path').replace(/\/+$/, '')
  const ok = !path.split('/').includes('..') && [...granted.values()].some((g) => g.dir === true && (path === g.path || path.startsWith(`${g.path}/`)))
  if (!ok) throw `path_not_granted:${path}`
  return path
}

async function sha256Hex(s: string): Promise<string> {
  const d = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(s))
  return [...new Uint8Array(d)].map((b) => b.toString(16).padStart(2, '0')).join('')
}

const usage = () => ({ bytes: [...vault.values()].reduce((a, b) => a + b.size, 0), count: vault.size })

export const FILE_COMMANDS = {
  pick_and_grant: (a) => {
    const queued = typeof window === 'undefined' ? undefined : window.__zelkMockPick
    if (typeof window !== 'undefined') delete window.__zelkMockPick
    const files = (Array.isArray(queued) ? queued : []).filter(validPick)
    const kind = files.filter((f) => (f.dir === true) === (a.directory === true))
    const picked = a.multiple === true ? kind : kind.slice(0, 1)
    for (const f of picked) {
      granted.set(f.path, {
        path: f.path,
        size: Math.floor(f.size),
        mtime: typeof f.mtime === 'number' ? f.mtime : null,
        text: typeof f.text === 'string' ? f.text : undefined,
        dir: f.dir === true,
        readDelayMs: typeof f.readDelayMs === 'number' && f.readDelayMs > 0 ? Math.min(f.readDelayMs, 10_000) : undefined,
      })
      deleted.delete(f.path)
      if (f.dir === true) folders.add(f.path)
    }
    return picked.map((f) => f.path)
  },
  list_granted_dir: (a) => {
    const path = inGrantedFolder(a, 'list_granted_dir')
    if (!folders.has(path)) throw 'Không phải thư mục'
    const child = (p: string) => parentOf(p) === path && p !== path
    return [
      ...[...folders].filter(child).map((p) => ({ name: p.slice(path.length + 1), path: p, isDir: true, size: 0 })),
      ...[...texts].filter(([p]) => child(p)).map(([p, t]) => ({ name: p.slice(path.length + 1), path: p, isDir: false, size: t.length })),
    ]
  },
  mkdir_granted: (a) => {
    const path = inGrantedFolder(a, 'mkdir_granted')
    for (let p = path; !folders.has(p); p = parentOf(p)) folders.add(p)
    return path
  },
  write_granted_text_file: (a) => {
    const path = inGrantedFolder(a, 'write_granted_text_file')
    if (!folders.has(parentOf(path))) throw 'Thư mục chứa file chưa tồn tại — tạo thư mục trước'
    texts.set(path, text(a, 'write_granted_text_file', 'content'))
    return path
  },
  read_native_file: (a) => {
    const path = text(a, 'read_native_file', 'path')
    const t = texts.get(path)
    if (t === undefined) return Array.from(contentOf(grantedFile(a, 'read_native_file'), Number.MAX_SAFE_INTEGER))
    inGrantedFolder(a, 'read_native_file')
    return Array.from(new TextEncoder().encode(t))
  },
  read_native_text_files: (a) => {
    const cmd = 'read_native_text_files'
    const paths = a.paths
    if (paths === undefined || paths === null) throw `command ${cmd} missing required key paths`
    if (!Array.isArray(paths)) throw `invalid args \`paths\` for command \`${cmd}\`: expected a sequence`
    if (paths.some((p) => typeof p !== 'string')) throw `invalid args \`paths\` for command \`${cmd}\`: expected a string`
    if (paths.length > TEXT_CHUNK_FILES) throw `invalid args \`paths\` for command \`${cmd}\`: at most ${TEXT_CHUNK_FILES} paths`
    const max = a.maxBytes
    if (max !== undefined && max !== null && (typeof max !== 'number' || !Number.isInteger(max) || max < 0)) {
      throw `invalid args \`maxBytes\` for command \`${cmd}\`: expected a number`
    }
    const limit = Math.min(typeof max === 'number' ? max : PREVIEW_MAX, PREVIEW_MAX)
    // As the native side: the texts stop before a file that would pass the chunk's bytes, unless it comes first.
    let budget = TEXT_CHUNK_BYTES
    const out: TextFileRead[] = []
    for (const path of paths as string[]) {
      let bytes: Uint8Array
      try {
        const written = texts.get(path)
        if (written !== undefined) inGrantedFolder({ path }, cmd)
        bytes = written !== undefined ? new TextEncoder().encode(written) : contentOf(grantedFile({ path }, cmd), Number.MAX_SAFE_INTEGER)
      } catch (err) {
        out.push({ error: String(err) })
        continue
      }
      if (out.length > 0 && bytes.length > budget) break
      if (bytes.length > limit) out.push({ error: `file_too_large:${bytes.length}` })
      else {
        out.push({ text: new TextDecoder().decode(bytes) })
        budget -= Math.min(budget, bytes.length)
      }
    }
    return out
  },
  get_file_metadata: (a) => {
    const f = grantedFile(a, 'get_file_metadata')
    return { name: f.path.split('/').pop() ?? '', size: f.size, mimeType: mockMimeOf(f.path), path: f.path, mtime: f.mtime }
  },
  mime_for_paths: (a) => {
    if (!Array.isArray(a.paths)) throw 'invalid args `paths` for command `mime_for_paths`: expected an array'
    return a.paths.map((p) => mockMimeOf(String(p)))
  },
  list_path_grants: () => [...granted.keys()].reverse().map((path) => ({ path, kind: 'file' as const, source: 'picker', createdAt: '' })),
  revoke_path_grant: (a) => granted.delete(text(a, 'revoke_path_grant', 'path')),
  open_granted_file: (a) => {
    grantedFile(a, 'open_granted_file')
    return null
  },
  reveal_granted_file: (a) => {
    grantedFile(a, 'reveal_granted_file')
    return null
  },
  vault_store: async (a) => {
    const f = grantedFile(a, 'vault_store')
    const cap = a.maxTotalBytes
    if (typeof cap !== 'number' || !Number.isFinite(cap)) throw 'invalid args `maxTotalBytes` for command `vault_store`: expected a number'
    const hash = await sha256Hex(f.path)
    const already = vault.has(hash)
    const used = usage().bytes
    if (!already && used + f.size > cap) throw `vault_full:${used}:${cap}`
    vault.set(hash, { size: f.size, file: { ...f } })
    return { hash, size: f.size, already }
  },
  vault_usage: () => usage(),
  vault_gc: (a) => {
    if (!Array.isArray(a.keep)) throw 'invalid args `keep` for command `vault_gc`: expected an array'
    const keep = new Set(a.keep.map(String))
    let removed = 0
    let freed = 0
    for (const [h, { size }] of [...vault]) {
      if (keep.has(h)) continue
      vault.delete(h)
      removed += 1
      freed += size
    }
    return { removed, freed }
  },
  read_native_file_preview: async (a) => {
    // A text written below a picked folder is read as the whole-file read reads it.
    const written = texts.get(text(a, 'read_native_file_preview', 'path'))
    if (written !== undefined) {
      inGrantedFolder(a, 'read_native_file_preview')
      const bytes = new TextEncoder().encode(written)
      const max = typeof a.maxBytes === 'number' && Number.isFinite(a.maxBytes) && a.maxBytes >= 0 ? Math.min(a.maxBytes, PREVIEW_MAX) : PREVIEW_MAX
      return bytes.slice(0, max).buffer
    }
    const f = grantedFile(a, 'read_native_file_preview')
    if (f.readDelayMs) await new Promise((done) => setTimeout(done, f.readDelayMs))
    return previewOf(f, a.maxBytes, 'read_native_file_preview')
  },
  vault_read_preview: (a) => {
    const h = text(a, 'vault_read_preview', 'hash')
    if (!/^[0-9a-f]{64}$/.test(h)) throw 'invalid_hash'
    const v = vault.get(h)
    if (!v) throw 'vault_missing'
    return previewOf(v.file, a.maxBytes, 'vault_read_preview')
  },
  vault_open: (a) => {
    const h = text(a, 'vault_open', 'hash')
    if (!vault.has(h)) throw 'vault_missing'
    return null
  },
  vault_export: (a) => {
    const h = text(a, 'vault_export', 'hash')
    if (!vault.has(h)) throw 'vault_missing'
    return null
  },
  file_thumbnail: (a) => {
    grantedFile(a, 'file_thumbnail')
    throw 'thumbnail_unavailable'
  },
  // The browser has no PDF renderer of the program's: the preview shows its error.
  pdf_render_page: (a) => {
    if (typeof a.hash === 'string') {
      if (!vault.has(a.hash)) throw 'vault_missing'
    } else {
      grantedFile(a, 'pdf_render_page')
    }
    throw 'pdf_failed:unavailable in the browser'
  },
  thumb_cache_usage: () => ({ bytes: 0, count: 0 }),
  thumb_cache_clear: () => ({ bytes: 0, count: 0 }),
} satisfies MockHandlers<
  | 'pick_and_grant' | 'get_file_metadata' | 'mime_for_paths' | 'list_path_grants' | 'revoke_path_grant' | 'open_granted_file'
  | 'reveal_granted_file' | 'vault_store' | 'vault_usage' | 'vault_gc' | 'file_thumbnail' | 'thumb_cache_usage' | 'thumb_cache_clear'
  | 'read_native_file_preview' | 'vault_read_preview' | 'vault_open' | 'vault_export' | 'pdf_render_page'
  | 'list_granted_dir' | 'mkdir_granted' | 'write_granted_text_file' | 'read_native_file' | 'read_native_text_files'
>
