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

/** What the Apple Notes export read: counts, accounts and folders. */
export interface AppleNotesManifest {
  notes: number
  /** Notes that could not be read. */
  errors: number
  accounts: { id: string; name: string }[]
  folders: { id: string; name: string; account: string; parent: string | null }[]
}

/** One note of an export page. */
export interface AppleNotesNote {
  id: string
  name: string
  /** HTML. */
  body: string
  folder: string
  created: string | number | null
  modified: string | number | null
  locked: boolean
  /** How many attachments the note has. */
  attachments: number
  error: string | null
}

/** The SMTP configuration as stored natively; the password is kept only in the credential store. */
export interface SmtpConfig {
  host: string
  port: number
  /** true: implicit TLS; false: STARTTLS. */
  secure: boolean
  user: string
  from_name: string
  from_email: string
}

export interface NetworkCommands {
  get_smtp_config: CommandSpec<NoArgs, SmtpConfig | null>
  save_smtp_config: CommandSpec<{ config: SmtpConfig }>
  /** Sends a test message with the stored configuration; answers "OK (N ms)". */
  test_smtp_connection: CommandSpec<NoArgs, string>
  /** The token endpoint's answer as text (an error answer of the provider comes back as its body). */
  oauth_exchange_code: CommandSpec<
    {
      tokenUrl: string
      clientId: string
      clientSecret: string | null
      code: string
      codeVerifier: string | null
      redirectUri: string
      tokenAuthHeader: string | null
    },
    string
  >
  oauth_refresh_token: CommandSpec<{ tokenUrl: string; clientId: string; clientSecret: string | null; refreshToken: string }, string>
  oauth_fetch_user_info: CommandSpec<{ userInfoUrl: string; accessToken: string }, string>
  oauth_revoke_token: CommandSpec<{ revokeUrl: string; token: string }>
  /** Revokes (when both are given), deletes both stored tokens and the account's core row. */
  oauth_disconnect: CommandSpec<{ accountId: string; revokeUrl: string | null; token: string | null }>
  send_email: CommandSpec<{ payload: { to: string[]; subject: string; body: string } }>
  api_request: CommandSpec<{ req: ApiRequest }, ApiResponse>
  /** Loads the stored session token into the process; answers whether one exists. */
  auth_token_load: CommandSpec<NoArgs, boolean>
  auth_token_import: CommandSpec<{ token: string }>
  auth_token_clear: CommandSpec
  /** `binary` answers the body as base64 (an image), otherwise as text. */
  http_fetch: CommandSpec<{ url: string; method: string; headers: Record<string, string> | null; body: string | null; binary?: boolean }, HttpFetchAnswer>
  /** Errors are short codes: invalid_url, blocked_address, timeout, too_large, too_many_redirects, not_calendar, http_status:N, network:… */
  fetch_ics: CommandSpec<{ url: string; etag: string | null; lastModified: string | null }, FetchIcsAnswer>
  /** Errors are codes: apple_notes_unsupported on this platform (others: apple_notes_denied, …_timeout, …_busy, apple_notes_failed:…). */
  apple_notes_export: CommandSpec<NoArgs, AppleNotesManifest>
  apple_notes_page: CommandSpec<{ start: number; count: number }, AppleNotesNote[]>
  apple_notes_cleanup: CommandSpec
}
