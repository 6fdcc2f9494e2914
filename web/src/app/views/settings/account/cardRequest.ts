// The requests of the two-factor card and the device list: JSON headers of
// their own, an ok answer with no JSON body taken as empty (a removed device
// may answer 204). A failure is a CloudApiError like the account client's:
// the server's message with its status, or "cannot reach the server" over
// the proxy's text, so that the cards show it in the interface language.
import { t } from '@/i18n'
import { CLOUD_API_BASE, CloudApiError, apiHeaders, cloudFetch } from '@/services/cloud/client'

export async function cardRequest(method: string, path: string, body?: unknown): Promise<Record<string, unknown>> {
  let res: Response
  try {
    res = await cloudFetch(CLOUD_API_BASE + path, {
      method,
      headers: apiHeaders(),
      body: body === undefined ? undefined : JSON.stringify(body),
    })
  } catch (err) {
    throw new CloudApiError(t('accountKey.network'), null, { cause: err })
  }
  let data: unknown = null
  try {
    data = JSON.parse(await res.text())
  } catch {
    data = null
  }
  const rec = data !== null && typeof data === 'object' && !Array.isArray(data) ? (data as Record<string, unknown>) : {}
  if (!res.ok) throw new CloudApiError(typeof rec.message === 'string' && rec.message !== '' ? rec.message : `HTTP ${res.status}`, res.status)
  return rec
}
