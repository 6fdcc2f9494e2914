// Commands of the neighbouring network services that plugins reach: mail
// through the configured SMTP server and guarded HTTP fetches.
import type { CommandSpec } from './types'

export interface HttpFetchAnswer {
  status: number
  headers: Record<string, string>
  body: string
}

export interface NetworkCommands {
  send_email: CommandSpec<{ payload: { to: string[]; subject: string; body: string } }>
  http_fetch: CommandSpec<{ url: string; method: string; headers: Record<string, string> | null; body: string | null }, HttpFetchAnswer>
}
