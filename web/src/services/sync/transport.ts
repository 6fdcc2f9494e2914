// The sync endpoints of the cloud service, each request with an abort timer
// beside the native time-out, answers read as JSON objects.
import { CLOUD_API_BASE, apiHeaders, cloudFetch } from '@/services/cloud/client'
import type { SyncRecord } from './records'

export const SYNC_REQUEST_TIMEOUT_MS = 60_000
export const SYNC_PING_TIMEOUT_MS = 10_000

/** A refused request: its text, the HTTP status and the answer's `code`. */
export class SyncHttpError extends Error {
  constructor(
    message: string,
    readonly status: number,
    readonly code: string | null = null,
  ) {
    super(message)
    this.name = 'SyncHttpError'
  }
}

export async function syncRequest(path: string, init: { method?: string; body?: string } = {}, timeoutMs = SYNC_REQUEST_TIMEOUT_MS): Promise<Response> {
  const ctl = new AbortController()
  const timer = setTimeout(() => ctl.abort(new Error(`Sync request timed out after ${Math.round(timeoutMs / 1000)}s`)), timeoutMs)
  try {
    return await cloudFetch(CLOUD_API_BASE + path, { method: init.method ?? 'GET', headers: apiHeaders(), body: init.body, timeoutMs, signal: ctl.signal })
  } finally {
    clearTimeout(timer)
  }
}

/** The answer's JSON object; anything else reads as an empty object. */
export async function readObject(res: Response): Promise<Record<string, unknown>> {
  try {
    const v: unknown = JSON.parse(await res.text())
    return v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {}
  } catch {
    return {}
  }
}

export interface PushResult {
  status: string
  ver?: number
  ver_device?: string
  [k: string]: unknown
}

export interface PushAnswer {
  results: PushResult[]
  body: Record<string, unknown>
}

const textOf = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null)

/** POSTs one chunk; a refusal throws a SyncHttpError with the answer's message. */
export async function postPush(records: SyncRecord[]): Promise<PushAnswer> {
  const wire = records.map((r) => (r.revision < 1 ? { ...r, revision: 1 } : r))
  const res = await syncRequest('/sync/push', { method: 'POST', body: JSON.stringify({ records: wire }) })
  const body = await readObject(res)
  if (!res.ok) throw new SyncHttpError(textOf(body.message) ?? `Push failed: HTTP ${res.status}`, res.status, textOf(body.code))
  const given = Array.isArray(body.results) ? (body.results as unknown[]) : []
  const results = records.map((_, i) => {
    const g = given[i]
    return g !== null && typeof g === 'object' && typeof (g as PushResult).status === 'string' ? (g as PushResult) : { status: 'missing' }
  })
  return { results, body }
}

export interface PullPage {
  records: SyncRecord[]
  has_more: boolean
}

export async function getPull(since: number, entityType?: string): Promise<PullPage> {
  const q = new URLSearchParams({ since: String(since) })
  if (entityType) q.set('entity_type', entityType)
  const res = await syncRequest(`/sync/pull?${q.toString()}`)
  const body = await readObject(res)
  if (!res.ok) throw new SyncHttpError(textOf(body.message) ?? `Pull failed: HTTP ${res.status}`, res.status)
  const records = Array.isArray(body.records) ? (body.records as SyncRecord[]) : []
  return { records, has_more: body.has_more === true }
}

export async function getGen(): Promise<unknown> {
  const res = await syncRequest('/sync/gen', {}, SYNC_PING_TIMEOUT_MS)
  if (!res.ok) throw new SyncHttpError(`gen poll failed: ${res.status}`, res.status)
  return (await readObject(res)).gen
}

export async function getStatus(): Promise<Record<string, unknown> | null> {
  const res = await syncRequest('/sync/status', {}, SYNC_PING_TIMEOUT_MS)
  return res.ok ? readObject(res) : null
}

/** The sync endpoints as the engine is given them (services/sync/engine.ts). */
export interface SyncTransport {
  push(records: SyncRecord[]): Promise<PushAnswer>
  pull(since: number, entityType?: string): Promise<PullPage>
  gen(): Promise<unknown>
  status(): Promise<Record<string, unknown> | null>
  request(path: string, init?: { method?: string; body?: string }, timeoutMs?: number): Promise<Response>
}

/** The cloud service's sync endpoints. */
export const cloudTransport: SyncTransport = { push: postPush, pull: getPull, gen: getGen, status: getStatus, request: syncRequest }
