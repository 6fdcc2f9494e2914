// The pure half of the sync engine: record versions (which of two edits is
// newer, whether a gathered row must be pushed at all), the content hash that
// tells two payloads apart, how records are cut into bounded requests, the
// smallest ciphertext a payload can become, and where the pull cursor may move.
import type { SyncRecord } from './records'

/** The last version known of one record (a row of `sync_versions`). */
export interface KnownVersion {
  ver: number
  ver_device: string
  fp: string
  hash: string
}

export interface PushPlan {
  push: boolean
  ver: number
  ver_device: string
  fp: string
  hash: string
}

/** The re-queue mark of a written version's fingerprint. */
export const REQUEUED_FP = 'R|'

/**
 * The mark of a version this device pushed itself: such a version is known
 * by its content hash alone, since two edits within one millisecond share a
 * fingerprint (a pulled version keeps its plain fingerprint, so the row its
 * handler wrote is not sent back).
 */
export const PUSHED_FP = 'P|'

/** What a record is, as far as versions care: its deletion time, else its change time (ms). */
export function versionFingerprint(r: Pick<SyncRecord, 'deleted_at' | 'updated_at'>): string {
  return r.deleted_at !== null && r.deleted_at !== undefined ? `D|${r.deleted_at}` : `L|${r.updated_at}`
}

function sortedJson(v: unknown): string {
  if (Array.isArray(v)) return `[${v.map(sortedJson).join(',')}]`
  if (v !== null && typeof v === 'object') {
    const o = v as Record<string, unknown>
    const keys = Object.keys(o).sort()
    return `{${keys.map((k) => `${JSON.stringify(k)}:${sortedJson(o[k])}`).join(',')}}`
  }
  return JSON.stringify(v)
}

/** The key-sorted JSON form of a payload text (the text itself when it is not JSON). */
export function canonicalPayload(text: string): string {
  try {
    return sortedJson(JSON.parse(text))
  } catch {
    return text
  }
}

/** The key-sorted JSON form of a payload already parsed: `canonicalPayload` of its text, without parsing it again. */
export const canonicalValue = (value: unknown): string => sortedJson(value)

/** Lower-case hex SHA-256 of a text. */
async function sha256Hex(text: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text))
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('')
}

/** Lower-case hex SHA-256 of the payload with the keys of every object sorted. */
export async function payloadHash(text: string): Promise<string> {
  return sha256Hex(canonicalPayload(text))
}

/** `texts` hashed by `hash`, 400 at a time together (each digest is its own round to the crypto worker). */
async function hashAll(texts: string[], hash: (text: string) => Promise<string>): Promise<string[]> {
  const out: string[] = []
  for (let at = 0; at < texts.length; at += 400) out.push(...(await Promise.all(texts.slice(at, at + 400).map(hash))))
  return out
}

/** The hashes of many payloads. */
export async function payloadHashes(texts: string[]): Promise<string[]> {
  return hashAll(texts, payloadHash)
}

/** The hashes of many payloads given in their key-sorted form (`canonicalValue`). */
export async function canonicalHashes(canonical: string[]): Promise<string[]> {
  return hashAll(canonical, sha256Hex)
}

/** > 0 when a is newer, < 0 when b is, 0 for the same version; equal counters fall to the device text. */
export function compareVersions(verA: number, deviceA: string, verB: number, deviceB: string): number {
  if (verA !== verB) return verA > verB ? 1 : -1
  if (deviceA === deviceB) return 0
  return deviceA > deviceB ? 1 : -1
}

/** Whether a pulled record must be applied over what this device knows of it. */
export function isNewer(r: Pick<SyncRecord, 'ver' | 'ver_device'>, known: KnownVersion | undefined): boolean {
  if (r.ver === undefined || r.ver === null) return true
  if (!known) return true
  return compareVersions(r.ver, r.ver_device ?? '', known.ver, known.ver_device) > 0
}

/**
 * Whether a gathered record goes out and with which version: a record this
 * device knows no version of goes out as a first version (counter 1, no
 * device), which the server takes only when it holds none, so a copy without
 * a merge base never wins over an edit made elsewhere (the server answers a
 * conflict and both sides are kept); one whose fingerprint or content the
 * server already has stays home; any other is the next version, made by this
 * device.
 */
export function planPush(
  r: Pick<SyncRecord, 'deleted_at' | 'updated_at'>,
  hash: string,
  known: KnownVersion | undefined,
  deviceId: string,
): PushPlan {
  const fp = versionFingerprint(r)
  if (!known) return { push: true, ver: 1, ver_device: '', fp, hash }
  if (known.fp === fp || (hash !== '' && known.hash === hash)) {
    return { push: false, ver: known.ver, ver_device: known.ver_device, fp, hash }
  }
  return { push: true, ver: known.ver + 1, ver_device: deviceId, fp, hash }
}

export const PUSH_CHUNK_RECORDS = 400
export const PUSH_CHUNK_CHARS = 8_388_608
export const GATHER_CHUNK_PLAIN_CHARS = 6_291_456
export const MAX_PAYLOAD_CHARS = 16_777_215

/**
 * Cuts records into chunks of at most `maxRecords` and `maxChars` payload
 * characters, in order; a record longer than the limit is a chunk alone.
 */
export function chunkPushRecords<T extends { payload?: unknown }>(
  records: T[],
  maxRecords = PUSH_CHUNK_RECORDS,
  maxChars = PUSH_CHUNK_CHARS,
): T[][] {
  const out: T[][] = []
  let cur: T[] = []
  let chars = 0
  for (const r of records) {
    const n = typeof r.payload === 'string' ? r.payload.length : 0
    if (cur.length > 0 && (cur.length >= maxRecords || chars + n > maxChars)) {
      out.push(cur)
      cur = []
      chars = 0
    }
    cur.push(r)
    chars += n
  }
  if (cur.length > 0) out.push(cur)
  return out
}

/**
 * The shortest ciphertext text a payload of n characters can become: base64
 * of a 12-byte nonce, at least n bytes and a 16-byte tag. A payload whose
 * bound passes the limit is too large without encrypting it.
 */
export function minCipherChars(n: number): number {
  return 4 * Math.ceil((n + 28) / 3)
}

const TITLE_KEYS = /"(title|name|display_name|subject)"\s*:\s*"((?:[^"\\]|\\.)*)"/g

/** The first title-like text of a payload (within its first 4096 characters), else "". */
export function itemTitle(payload: unknown): string {
  if (typeof payload !== 'string') return ''
  const head = payload.slice(0, 4096)
  for (const m of head.matchAll(TITLE_KEYS)) {
    let text: string
    try {
      text = JSON.parse(`"${m[2]}"`) as string
    } catch {
      continue
    }
    if (text.length >= 1 && text.length <= 80) return text
  }
  return ''
}

export const LARGE_PULL_RECORDS = 200
export const SYNC_BACKUP_HOURS = 12

/** Whether the first page of a pull is big enough to take a backup before applying it. */
export function pullNeedsBackup(cursor: number, hasMore: boolean, pageSize: number): boolean {
  return cursor === 0 || hasMore || pageSize >= LARGE_PULL_RECORDS
}

/**
 * The cursor after applying a page sorted by revision: its last revision when
 * nothing held it back, else just before the lowest held revision (null when
 * that is not above 0).
 */
export function cursorAfterPage(revisions: number[], held: number[]): number | null {
  if (revisions.length === 0) return null
  if (held.length === 0) return revisions[revisions.length - 1]!
  const c = Math.min(...held) - 1
  return c > 0 ? c : null
}

/** The first wait before a failed run is tried again (ms). */
export const RETRY_FIRST_MS = 2000

/** The wait before the next try after a failed run: the first wait, then twice the last, never above `cap`. */
export function nextRetryWait(last: number, cap: number): number {
  return last <= 0 ? Math.min(RETRY_FIRST_MS, cap) : Math.min(last * 2, cap)
}
