// Share links of notes: a snapshot of the note is sealed in this web view
// with AES-GCM under a fresh random key, only the ciphertext goes to the
// cloud, and the key lives in the link's fragment (which browsers never send)
// and in this device's `note_shares_local` row. The server lists every share
// of the account, so links made on other devices can still be revoked here.
import { CLOUD_API_BASE, apiHeaders, cloudFetchAdapter } from '@/services/cloud/client'
import { accountSignedIn } from './account'
import { nullableStr, str, type NotesDb } from './db'
import { errorText } from '@/services/errors'
import { chunks, marks } from '../rows'

/** The longest base64 ciphertext text the server takes. */
export const MAX_SHARE_CIPHER_CHARS = 8_388_608
const TITLE_BATCH = 500
const KEY_PATTERN = /^[A-Za-z0-9_-]{43}$/

export const SERVER_SHARE_CODES = [
  'email_unverified',
  'share_too_large',
  'share_limit_count',
  'share_limit_bytes',
  'share_inactive',
  'share_not_found',
] as const
export type ShareErrorCode = 'not_signed_in' | 'network' | 'server' | 'rate_limited' | 'not_loaded' | 'note_missing' | (typeof SERVER_SHARE_CODES)[number]

export class ShareError extends Error {
  constructor(
    readonly code: string,
    message?: string,
    readonly status = 0,
  ) {
    super(message && message !== '' ? message : code)
    this.name = 'ShareError'
  }
}

export const shareErrorCode = (err: unknown): string => (err instanceof ShareError ? err.code : 'server')

/** The snapshot a link shows. */
export interface ShareDocument {
  v: 1
  title: string
  html: string
  createdAt: string
}

/** One local share as the views see it. */
export interface Share {
  shareId: string
  noteId: string
  key: string
  url: string
  createdAt: string
  updatedAt: string | null
  expiresAt: string | null
  revoked: boolean
  active: boolean
  size: number
  viewCount: number
}

/** One share of the server's list. */
export interface ServerShare {
  id: string
  created_at?: string | null
  updated_at?: string | null
  expires_at?: string | null
  revoked_at?: string | null
  active?: boolean
  view_count?: number
  size_bytes?: number
  last_viewed_at?: string | null
}

export interface ShareUsage {
  count: number
  bytes: number
  maxCount: number
  maxBytes: number
}

export type NoteState = 'ok' | 'trashed' | 'missing' | 'remote'
export type ShareStatus = 'active' | 'expired' | 'revoked'

/** One line of the share manager: a share known to the server, to this device, or both. */
export interface ShareItem {
  shareId: string
  noteId: string | null
  noteTitle: string
  noteState: NoteState
  hasKey: boolean
  hasLocal: boolean
  onServer: boolean
  url: string | null
  status: ShareStatus
  createdAt: string | null
  updatedAt: string | null
  expiresAt: string | null
  lastViewedAt: string | null
  viewCount: number
  size: number
}

export interface ShareList {
  items: ShareItem[]
  usage: ShareUsage | null
  /** The server list's error code; null when it loaded. */
  error: string | null
}

/** A `note_shares_local` row. */
export interface LocalShareRow {
  share_id: string
  note_id: string
  key: string
  created_at: string
  updated_at: string | null
  expires_at: string | null
  revoked: number
  size: number
  view_count: number
}

export type ShareFetch = (input: string, init: RequestInit) => Promise<Response>

export interface ShareServiceDeps {
  apiBase: () => string
  headers: () => Record<string, string>
  isSignedIn: () => boolean
  fetch: ShareFetch
  now: () => number
  maxCipherChars: number
}

const defaultDeps = (): ShareServiceDeps => ({
  apiBase: () => CLOUD_API_BASE,
  headers: apiHeaders,
  isSignedIn: accountSignedIn,
  fetch: cloudFetchAdapter,
  now: Date.now,
  maxCipherChars: MAX_SHARE_CIPHER_CHARS,
})

// ---- encoding and sealing ----------------------------------------------------------

function toBase64(bytes: Uint8Array): string {
  let bin = ''
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000))
  return btoa(bin)
}

const toBase64Url = (bytes: Uint8Array) => toBase64(bytes).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '')

function fromBase64Url(text: string): Uint8Array<ArrayBuffer> {
  const b64 = text.replace(/-/g, '+').replace(/_/g, '/') + '='.repeat((4 - (text.length % 4)) % 4)
  return Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))
}

/** A fresh share key: 32 random bytes, base64url without padding. */
export function newShareKey(): string {
  return toBase64Url(crypto.getRandomValues(new Uint8Array(32)))
}

/** The gzip form of the bytes, or null when this platform cannot make it. */
async function gzip(bytes: Uint8Array<ArrayBuffer>): Promise<Uint8Array<ArrayBuffer> | null> {
  if (typeof CompressionStream === 'undefined') return null
  try {
    const stream = new Response(bytes).body!.pipeThrough(new CompressionStream('gzip'))
    return new Uint8Array(await new Response(stream).arrayBuffer())
  } catch {
    return null
  }
}

/**
 * Seals a document under the key: format byte (0 plain, 1 gzip, whichever is
 * shorter) and the JSON's UTF-8 bytes, AES-GCM with a random 12-byte IV and a
 * 128-bit tag; both parts in standard base64.
 */
export async function encryptShareDocument(doc: ShareDocument, key: string): Promise<{ ciphertext: string; iv: string }> {
  if (!KEY_PATTERN.test(key)) throw new Error('invalid share key')
  const plain = new TextEncoder().encode(JSON.stringify(doc))
  const packed = await gzip(plain)
  const useGzip = packed !== null && packed.length < plain.length
  const body = useGzip ? packed : plain
  const sealed = new Uint8Array(body.length + 1)
  sealed[0] = useGzip ? 1 : 0
  sealed.set(body, 1)
  const iv = crypto.getRandomValues(new Uint8Array(12))
  const cryptoKey = await crypto.subtle.importKey('raw', fromBase64Url(key), 'AES-GCM', false, ['encrypt'])
  const out = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv, tagLength: 128 }, cryptoKey, sealed))
  return { ciphertext: toBase64(out), iv: toBase64(iv) }
}

/** The web origin of the links: the API base without trailing slashes and its "/api/vN". */
export function shareOrigin(apiBase: string): string {
  return apiBase.replace(/\/+$/, '').replace(/\/api\/v\d+$/, '')
}

export function shareLink(apiBase: string, shareId: string, key: string): string {
  return `${shareOrigin(apiBase)}/s/${encodeURIComponent(shareId)}#k=${key}`
}

// ---- reading answers ---------------------------------------------------------------

const isObject = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object' && !Array.isArray(v)
const firstNumber = (...vs: unknown[]): unknown => vs.find((v) => typeof v === 'number')
const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v)

/** The error of a failed answer: a known server code first, then the status. */
export function shareErrorOf(status: number, body: Record<string, unknown>): ShareError {
  const code = typeof body.code === 'string' ? body.code : ''
  const message = typeof body.message === 'string' ? body.message : ''
  if ((SERVER_SHARE_CODES as readonly string[]).includes(code)) return new ShareError(code, message, status)
  if (status === 413) return new ShareError('share_too_large', message, status)
  if (status === 401) return new ShareError('not_signed_in', message, status)
  if (status === 429) return new ShareError('rate_limited', message, status)
  return new ShareError('server', message || `HTTP ${status}`, status)
}

/** The account's share usage, only when all four figures are numbers. */
export function usageOf(v: unknown): ShareUsage | null {
  if (!isObject(v)) return null
  const count = firstNumber(v.active, v.count)
  const bytes = v.bytes
  const maxCount = firstNumber(v.max_active, v.max_count)
  const maxBytes = firstNumber(v.quota_bytes, v.max_bytes)
  if (!isNum(count) || !isNum(bytes) || !isNum(maxCount) || !isNum(maxBytes)) return null
  return { count, bytes, maxCount, maxBytes }
}

function serverSharesOf(v: unknown): ServerShare[] {
  if (!Array.isArray(v)) return []
  return v.filter((s): s is ServerShare => isObject(s) && (typeof s.id === 'string' || typeof s.id === 'number')).map((s) => ({ ...s, id: String(s.id) }))
}

const expired = (expiresAt: string | null | undefined, now: number) => {
  if (!expiresAt) return false
  const ms = Date.parse(expiresAt)
  return Number.isFinite(ms) && ms <= now
}

function rowOf(r: Record<string, unknown>): LocalShareRow {
  return {
    share_id: str(r.share_id),
    note_id: str(r.note_id),
    key: str(r.key),
    created_at: str(r.created_at),
    updated_at: nullableStr(r.updated_at),
    expires_at: nullableStr(r.expires_at),
    revoked: Number(r.revoked ?? 0),
    size: Number(r.size ?? 0),
    view_count: Number(r.view_count ?? 0),
  }
}

export function shareOfRow(row: LocalShareRow, apiBase: string, now: number): Share {
  const revoked = row.revoked !== 0
  return {
    shareId: row.share_id,
    noteId: row.note_id,
    key: row.key,
    url: shareLink(apiBase, row.share_id, row.key),
    createdAt: row.created_at,
    updatedAt: row.updated_at,
    expiresAt: row.expires_at,
    revoked,
    active: !revoked && !expired(row.expires_at, now),
    size: row.size,
    viewCount: row.view_count,
  }
}

/** What a server share changes in its local row (view count, expiry, revocation), or null when nothing. */
export function serverChanges(row: LocalShareRow, s: ServerShare): Partial<Pick<LocalShareRow, 'view_count' | 'expires_at' | 'revoked'>> | null {
  const out: Partial<Pick<LocalShareRow, 'view_count' | 'expires_at' | 'revoked'>> = {}
  if (isNum(s.view_count) && s.view_count !== row.view_count) out.view_count = s.view_count
  const exp = s.expires_at ?? null
  if (exp !== row.expires_at) out.expires_at = exp
  if (s.revoked_at && row.revoked !== 1) out.revoked = 1
  return Object.keys(out).length > 0 ? out : null
}

export interface NoteInfo {
  title: string
  trashed: boolean
}

const dateMs = (v: string | null) => (v ? Date.parse(v) : NaN)

/**
 * The manager's lines: one per share id of the server list and the local
 * rows (server ids first), newest first with undated ones last, ties by id.
 */
export function mergeShareItems(server: ServerShare[] | null, rows: LocalShareRow[], notes: Map<string, NoteInfo>, apiBase: string, now: number): ShareItem[] {
  const local = new Map(rows.map((r) => [r.share_id, r]))
  const remote = new Map((server ?? []).map((s) => [s.id, s]))
  const ids = [...remote.keys(), ...rows.map((r) => r.share_id).filter((id) => !remote.has(id))]
  const items = ids.map((id): ShareItem => {
    const s = remote.get(id)
    const r = local.get(id)
    const note = r ? notes.get(r.note_id) : undefined
    const noteState: NoteState = !r ? 'remote' : !note ? 'missing' : note.trashed ? 'trashed' : 'ok'
    const expiresAt = s ? (s.expires_at ?? null) : (r?.expires_at ?? null)
    const status: ShareStatus =
      Boolean(s?.revoked_at) || r?.revoked === 1 ? 'revoked' : expired(expiresAt, now) || (s !== undefined && s.active === false) ? 'expired' : 'active'
    const hasKey = Boolean(r && r.key !== '')
    return {
      shareId: id,
      noteId: r?.note_id ?? null,
      noteTitle: note?.title ?? '',
      noteState,
      hasKey,
      hasLocal: r !== undefined,
      onServer: s !== undefined,
      url: r && hasKey ? shareLink(apiBase, id, r.key) : null,
      status,
      createdAt: s?.created_at ?? r?.created_at ?? null,
      updatedAt: s?.updated_at ?? r?.updated_at ?? null,
      expiresAt,
      lastViewedAt: s?.last_viewed_at ?? null,
      viewCount: s && isNum(s.view_count) ? s.view_count : (r?.view_count ?? 0),
      size: s && isNum(s.size_bytes) ? s.size_bytes : (r?.size ?? 0),
    }
  })
  return items.sort((a, b) => {
    const ma = dateMs(a.createdAt)
    const mb = dateMs(b.createdAt)
    const ha = Number.isFinite(ma)
    const hb = Number.isFinite(mb)
    if (ha !== hb) return ha ? -1 : 1
    if (ha && hb && ma !== mb) return mb - ma
    return a.shareId < b.shareId ? -1 : a.shareId > b.shareId ? 1 : 0
  })
}

/** Sizes in B, KB, MB or GB (powers of 1024); no decimals for bytes or values of 100 and more. */
export function formatShareSize(bytes: number): string {
  const units = ['B', 'KB', 'MB', 'GB']
  let v = Math.max(0, bytes)
  let u = 0
  while (v >= 1024 && u < units.length - 1) {
    v /= 1024
    u++
  }
  return `${u === 0 || v >= 100 ? Math.round(v) : v.toFixed(1)} ${units[u]}`
}

// ---- the service -------------------------------------------------------------------

export class NoteShareService {
  private readonly deps: ShareServiceDeps
  private pending: Promise<number> | null = null

  constructor(
    private readonly ctx: NotesDb,
    deps: Partial<ShareServiceDeps> = {},
  ) {
    this.deps = { ...defaultDeps(), ...deps }
  }

  private get db() {
    return this.ctx.db
  }

  private now(): number {
    return this.deps.now()
  }

  private nowIso(): string {
    return new Date(this.now()).toISOString()
  }

  /** One cloud request: the answer's JSON when ok, else a ShareError. */
  async request(method: string, path: string, body?: unknown): Promise<Record<string, unknown>> {
    if (!this.deps.isSignedIn()) throw new ShareError('not_signed_in')
    let res: Response
    try {
      res = await this.deps.fetch(this.deps.apiBase() + path, {
        method,
        headers: this.deps.headers(),
        body: body === undefined ? undefined : JSON.stringify(body),
      })
    } catch (err) {
      throw new ShareError('network', errorText(err))
    }
    let data: Record<string, unknown> = {}
    try {
      const v: unknown = JSON.parse(await res.text())
      if (isObject(v)) data = v
    } catch {
      data = {}
    }
    if (res.ok) return data
    throw shareErrorOf(res.status, data)
  }

  private async seal(doc: ShareDocument, key: string): Promise<{ ciphertext: string; iv: string }> {
    const sealed = await encryptShareDocument(doc, key)
    if (sealed.ciphertext.length > this.deps.maxCipherChars) throw new ShareError('share_too_large')
    return sealed
  }

  private async row(shareId: string): Promise<LocalShareRow | null> {
    const r = (await this.db.query('SELECT * FROM note_shares_local WHERE share_id = ?', [shareId]))[0]
    return r ? rowOf(r) : null
  }

  private share(row: LocalShareRow): Share {
    return shareOfRow(row, this.deps.apiBase(), this.now())
  }

  async create(noteId: string, doc: ShareDocument, expiresInDays: number | null): Promise<Share> {
    if (!this.deps.isSignedIn()) throw new ShareError('not_signed_in')
    const key = newShareKey()
    const sealed = await this.seal(doc, key)
    const ans = await this.request('POST', '/shares', { ...sealed, expires_in_days: expiresInDays })
    if (typeof ans.id !== 'string' && typeof ans.id !== 'number') throw new ShareError('server', 'The server gave the share no id')
    const row: LocalShareRow = {
      share_id: String(ans.id),
      note_id: noteId,
      key,
      created_at: typeof ans.created_at === 'string' && ans.created_at !== '' ? ans.created_at : this.nowIso(),
      updated_at: null,
      expires_at: typeof ans.expires_at === 'string' && ans.expires_at !== '' ? ans.expires_at : null,
      revoked: 0,
      size: sealed.ciphertext.length,
      view_count: 0,
    }
    await this.db.execute(
      'INSERT INTO note_shares_local (share_id, note_id, key, created_at, updated_at, expires_at, revoked, size, view_count) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)',
      [row.share_id, row.note_id, row.key, row.created_at, row.updated_at, row.expires_at, row.revoked, row.size, row.view_count],
    )
    return this.share(row)
  }

  async updateContent(shareId: string, doc: ShareDocument): Promise<Share> {
    const row = await this.row(shareId)
    if (!row) throw new ShareError('share_not_found')
    if (!this.deps.isSignedIn()) throw new ShareError('not_signed_in')
    const sealed = await this.seal(doc, row.key)
    let ans: Record<string, unknown>
    try {
      ans = await this.request('PUT', `/shares/${encodeURIComponent(shareId)}`, sealed)
    } catch (err) {
      if (err instanceof ShareError && (err.code === 'share_inactive' || err.code === 'share_not_found')) {
        await this.db.execute('UPDATE note_shares_local SET revoked = 1 WHERE share_id = ? AND revoked = 0', [shareId])
      }
      throw err
    }
    const next: LocalShareRow = {
      ...row,
      updated_at: typeof ans.updated_at === 'string' && ans.updated_at !== '' ? ans.updated_at : this.nowIso(),
      size: sealed.ciphertext.length,
      expires_at: typeof ans.expires_at === 'string' && ans.expires_at !== '' ? ans.expires_at : row.expires_at,
      view_count: isNum(ans.view_count) && ans.view_count > 0 ? ans.view_count : row.view_count,
    }
    await this.db.execute('UPDATE note_shares_local SET updated_at = ?, size = ?, expires_at = ?, view_count = ? WHERE share_id = ?', [
      next.updated_at,
      next.size,
      next.expires_at,
      next.view_count,
      shareId,
    ])
    return this.share(next)
  }

  async revoke(shareId: string): Promise<void> {
    try {
      await this.request('DELETE', `/shares/${encodeURIComponent(shareId)}`)
    } catch (err) {
      if (!(err instanceof ShareError && err.code === 'share_not_found')) throw err
    }
    await this.db.execute('UPDATE note_shares_local SET revoked = 1 WHERE share_id = ?', [shareId])
  }

  /** Deletes a share that is no longer active from this device, key and all. */
  async forget(shareId: string): Promise<void> {
    const row = await this.row(shareId)
    if (row && this.share(row).active) throw new ShareError('share_inactive', 'An active link cannot be forgotten; revoke it first.')
    await this.db.execute('DELETE FROM note_shares_local WHERE share_id = ?', [shareId])
  }

  async listForNote(noteId: string): Promise<Share[]> {
    const rows = await this.db.query('SELECT * FROM note_shares_local WHERE note_id = ? AND revoked != 2 ORDER BY created_at DESC, share_id', [noteId])
    return rows.map((r) => this.share(rowOf(r)))
  }

  private async applyServerList(rows: LocalShareRow[], server: ServerShare[]): Promise<void> {
    const byId = new Map(server.map((s) => [s.id, s]))
    for (const row of rows) {
      const s = byId.get(row.share_id)
      const change = s ? serverChanges(row, s) : null
      if (!change) continue
      const next = { ...row, ...change }
      await this.db.execute('UPDATE note_shares_local SET view_count = ?, expires_at = ?, revoked = ? WHERE share_id = ?', [
        next.view_count,
        next.expires_at,
        next.revoked,
        row.share_id,
      ])
      Object.assign(row, change)
    }
  }

  /** Copies the server's view counts, expiries and revocations into the note's rows; a failed list changes nothing. */
  async refresh(noteId: string): Promise<void> {
    const rows = (await this.db.query('SELECT * FROM note_shares_local WHERE note_id = ?', [noteId])).map(rowOf)
    if (rows.length === 0 || !this.deps.isSignedIn()) return
    let ans: Record<string, unknown>
    try {
      ans = await this.request('GET', '/shares')
    } catch {
      return
    }
    await this.applyServerList(rows, serverSharesOf(ans.data))
  }

  private async noteInfo(ids: string[]): Promise<Map<string, NoteInfo>> {
    const out = new Map<string, NoteInfo>()
    const unique = [...new Set(ids)]
    for (const batch of chunks(unique, TITLE_BATCH)) {
      const rows = await this.db.query(`SELECT id, title, is_deleted FROM notes WHERE id IN (${marks(batch.length)})`, batch)
      for (const r of rows) out.set(str(r.id), { title: str(r.title), trashed: Number(r.is_deleted) === 1 })
    }
    return out
  }

  /** Every share of the account and of this device, with the usage and the server list's error. */
  async listAll(): Promise<ShareList> {
    const rows = (await this.db.query('SELECT * FROM note_shares_local')).map(rowOf)
    let server: ServerShare[] | null = null
    let usage: ShareUsage | null = null
    let error: string | null = null
    try {
      const ans = await this.request('GET', '/shares')
      server = serverSharesOf(ans.data)
      usage = usageOf(ans.usage)
    } catch (err) {
      error = shareErrorCode(err)
    }
    if (server) await this.applyServerList(rows, server)
    const notes = await this.noteInfo(rows.map((r) => r.note_id))
    return { items: mergeShareItems(server, rows, notes, this.deps.apiBase(), this.now()), usage, error }
  }

  /**
   * The notes were deleted for good: their revoked rows go, the others wait
   * as pending revokes, which start at once without being awaited.
   */
  async revokeForNotes(noteIds: string[]): Promise<void> {
    if (noteIds.length === 0) return
    for (const batch of chunks(noteIds, TITLE_BATCH)) {
      const list = marks(batch.length)
      await this.db.execute(`DELETE FROM note_shares_local WHERE revoked = 1 AND note_id IN (${list})`, batch)
      await this.db.execute(`UPDATE note_shares_local SET revoked = 2 WHERE note_id IN (${list})`, batch)
    }
    void this.retryPendingRevokes().catch(() => 0)
  }

  /**
   * Tells the server about the shares of notes deleted for good; answers how
   * many were settled. A failure other than "not found" keeps the row for a
   * later call. A call made while one runs starts after it, so rows marked
   * meanwhile are not missed and no share is deleted twice at once.
   */
  retryPendingRevokes(): Promise<number> {
    const run = (this.pending ?? Promise.resolve(0)).catch(() => 0).then(() => this.runPendingRevokes())
    this.pending = run
    void run.finally(() => {
      if (this.pending === run) this.pending = null
    }).catch(() => undefined)
    return run
  }

  private async runPendingRevokes(): Promise<number> {
    if (!this.deps.isSignedIn()) return 0
    const rows = (await this.db.query('SELECT * FROM note_shares_local WHERE revoked = 2')).map(rowOf)
    let done = 0
    for (const row of rows) {
      if (!expired(row.expires_at, this.now())) {
        try {
          await this.request('DELETE', `/shares/${encodeURIComponent(row.share_id)}`)
        } catch (err) {
          if (!(err instanceof ShareError && err.code === 'share_not_found')) continue
        }
      }
      await this.db.execute('DELETE FROM note_shares_local WHERE share_id = ?', [row.share_id])
      done++
    }
    return done
  }
}
