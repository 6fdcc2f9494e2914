// The requests of the two-factor card and the device list: JSON headers of
// their own, a non-ok answer shown as its message (or "HTTP n"), a proxy
// failure as its own text.
import { CLOUD_API_BASE, apiHeaders, cloudFetch } from '@/services/cloud/client'

export async function cardRequest(method: string, path: string, body?: unknown): Promise<Record<string, unknown>> {
  const res = await cloudFetch(CLOUD_API_BASE + path, {
    method,
    headers: apiHeaders(),
    body: body === undefined ? undefined : JSON.stringify(body),
  })
  let data: unknown = null
  try {
    data = JSON.parse(await res.text())
  } catch {
    data = null
  }
  const rec = data !== null && typeof data === 'object' && !Array.isArray(data) ? (data as Record<string, unknown>) : {}
  if (!res.ok) throw new Error(typeof rec.message === 'string' && rec.message !== '' ? rec.message : `HTTP ${res.status}`)
  return rec
}
