// What the browser tests answer for the cloud API's host: the cross-origin
// headers its answers carry (the mock build calls it from the page's origin),
// and the route handler that hands the page's cloud requests to a fake cloud.
import type { Route } from 'playwright-core'

export const CLOUD_BASE = 'https://api.zelk.app/api/v1'

export const CORS = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Headers': 'authorization, content-type, accept',
  'Access-Control-Allow-Methods': 'GET, POST, PUT, PATCH, DELETE',
}

/** A route handler passing each cloud request on to the fake cloud at `base()` (its answer, CORS added). */
export function forwardTo(base: () => string): (route: Route) => Promise<void> {
  return async (route) => {
    const req = route.request()
    if (req.method() === 'OPTIONS') return route.fulfill({ status: 204, headers: CORS })
    const url = new URL(req.url())
    const headers = await req.allHeaders()
    const res = await fetch(base() + url.pathname.slice('/api/v1'.length) + url.search, {
      method: req.method(),
      headers: { 'content-type': 'application/json', ...(headers.authorization ? { authorization: headers.authorization } : {}) },
      body: req.postData() ?? undefined,
    })
    const body = res.status === 204 ? undefined : await res.text()
    return route.fulfill({ status: res.status, body, headers: { ...CORS, 'Content-Type': 'application/json' } })
  }
}
