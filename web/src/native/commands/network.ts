// Commands of the neighbouring network services that plugins reach: mail
// through the configured SMTP server, guarded HTTP fetches and calendar feed
// downloads; and the cloud
// API proxy with its session token, which the native side alone holds.
import type { CommandSpec, NoArgs } from './types'

/** One request to the cloud API host (the proxy adds the bearer token). */
export interface ApiRequest {
  url: string
  method: string
  headers: Record<string, string>
  body: string | null
  /** null: 60 s; other values are clamped to 1 s .. 300 s. */
  timeoutMs: number | null
  /** Take a new session token out of a 2xx login answer; its `token` member then reads `true`. */
  captureToken: boolean
}

export interface ApiResponse {
  status: number
  body: string
  contentType: string | null
}

export interface HttpFetchAnswer {
  status: number
  headers: Record<string, string>
  body: string
}

/** A calendar feed download: 304 keeps the validators sent, 200 carries the text. */
export interface FetchIcsAnswer {
  status: 200 | 304
  body: string | null
  etag: string | null
  lastModified: string | null
}

export interface NetworkCommands {
  send_email: CommandSpec<{ payload: { to: string[]; subject: string; body: string } }>
  api_request: CommandSpec<{ req: ApiRequest }, ApiResponse>
  /** Loads the stored session token into the process; answers whether one exists. */
  auth_token_load: CommandSpec<NoArgs, boolean>
  auth_token_import: CommandSpec<{ token: string }>
  auth_token_clear: CommandSpec
  http_fetch: CommandSpec<{ url: string; method: string; headers: Record<string, string> | null; body: string | null }, HttpFetchAnswer>
  /** Errors are short codes: invalid_url, blocked_address, timeout, too_large, too_many_redirects, not_calendar, http_status:N, network:… */
  fetch_ics: CommandSpec<{ url: string; etag: string | null; lastModified: string | null }, FetchIcsAnswer>
}
