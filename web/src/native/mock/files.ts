// The mock's stand-in for the user's files: a small in-memory disk of the
// files "picked" so far (a browser has no file picker that hands over paths),
// their grants, the MIME table by extension, the vault's bookkeeping and the
// thumbnail cache, which stays empty (a browser renders no thumbnails).
//
// A page (or a test) queues the next pick's files in `window.__zelkMockPick`;
// the picker answers them once and grants them. Without a queue a pick is
// cancelled, as the dialog-less browser does.
import type { MockHandlers } from './types'

export interface MockFile {
  path: string
  size: number
  /** Milliseconds since the Unix epoch, or null. */
  mtime: number | null
}

declare global {
  interface Window {
    __zelkMockPick?: MockFile[]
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
const vault = new Map<string, number>()

/** Test handles of the stand-in disk. */
export const mockDisk = {
  queuePick(files: MockFile[]): void {
    window.__zelkMockPick = files.map((f) => ({ ...f }))
  },
  reset(): void {
    granted.clear()
    vault.clear()
    delete window.__zelkMockPick
  },
  vaultHashes: (): string[] => [...vault.keys()],
}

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
  return f
}

function validPick(v: unknown): v is MockFile {
  const f = v as Partial<MockFile> | null
  return typeof f === 'object' && f !== null && typeof f.path === 'string' && f.path.startsWith('/') && !f.path.includes('\0') &&
    typeof f.size === 'number' && Number.isFinite(f.size) && f.size >= 0
}

async function sha256Hex(s: string): Promise<string> {
  const d = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(s))
  return [...new Uint8Array(d)].map((b) => b.toString(16).padStart(2, '0')).join('')
}

const usage = () => ({ bytes: [...vault.values()].reduce((a, b) => a + b, 0), count: vault.size })

export const FILE_COMMANDS = {
  pick_and_grant: (a) => {
    const queued = typeof window === 'undefined' ? undefined : window.__zelkMockPick
    if (typeof window !== 'undefined') delete window.__zelkMockPick
    const files = (Array.isArray(queued) ? queued : []).filter(validPick)
    const picked = a.multiple === true ? files : files.slice(0, 1)
    for (const f of picked) granted.set(f.path, { path: f.path, size: Math.floor(f.size), mtime: typeof f.mtime === 'number' ? f.mtime : null })
    return picked.map((f) => f.path)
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
    vault.set(hash, f.size)
    return { hash, size: f.size, already }
  },
  vault_usage: () => usage(),
  vault_gc: (a) => {
    if (!Array.isArray(a.keep)) throw 'invalid args `keep` for command `vault_gc`: expected an array'
    const keep = new Set(a.keep.map(String))
    let removed = 0
    let freed = 0
    for (const [h, size] of [...vault]) {
      if (keep.has(h)) continue
      vault.delete(h)
      removed += 1
      freed += size
    }
    return { removed, freed }
  },
  file_thumbnail: (a) => {
    grantedFile(a, 'file_thumbnail')
    throw 'thumbnail_unavailable'
  },
  thumb_cache_usage: () => ({ bytes: 0, count: 0 }),
  thumb_cache_clear: () => ({ bytes: 0, count: 0 }),
} satisfies MockHandlers<
  | 'pick_and_grant' | 'get_file_metadata' | 'mime_for_paths' | 'list_path_grants' | 'revoke_path_grant' | 'open_granted_file'
  | 'reveal_granted_file' | 'vault_store' | 'vault_usage' | 'vault_gc' | 'file_thumbnail' | 'thumb_cache_usage' | 'thumb_cache_clear'
>
