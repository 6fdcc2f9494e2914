// What a failure means to the user. The native commands answer with texts
// that are part of their contract (callers match them, and they carry the
// transport's own words, mostly English: "api_request: error sending request
// … Empty reply from server", "network error: Operation timed out after …"),
// and the cloud answers with its own English messages. Each is read here as
// one kind (the network is unreachable, a time-out, TLS, refused by the
// outbound guard, an HTTP status of the server …), and each kind has a short
// text in the interface language that says what the user can do. The raw
// text stays with it: for the log and behind a "details" toggle.
import { t, type MessageKey } from '@/i18n'
import { can, log as nativeLog, LogLevel } from '@/native'
import { errorText } from './errors'
import { createLogger } from './logger'

export type FailureKind =
  | 'unreachable'
  | 'timeout'
  | 'tls'
  | 'blocked'
  | 'badAddress'
  | 'auth'
  | 'rateLimited'
  | 'notFound'
  | 'tooLarge'
  | 'serverError'
  | 'rejected'
  | 'notConfigured'
  | 'noPassword'
  | 'unknown'

/** Where the failure happened: the cloud service (the default), signing in, a sign-in's second-factor code, or the user's mail server. */
export type FailureContext = 'cloud' | 'signIn' | 'code' | 'mail'

export interface FailureView {
  kind: FailureKind
  /** The short text in the interface language, with what the user can do. */
  text: string
  /** The raw text, as the command or the server gave it. */
  detail: string
  /** The HTTP status when a server answered. */
  status: number | null
}

// The native texts and codes that name their kind outright, matched on the
// lower-cased text (prefixes are kept whole: "api_request: …", "network:…").
const EXACT: [RegExp, FailureKind][] = [
  [/^smtp chưa được cấu hình/, 'notConfigured'],
  [/^chưa có mật khẩu smtp/, 'noPassword'],
  [/blocked_address|connected to an internal address|chỉ gọi được máy chủ zelk/, 'blocked'],
  [/^invalid_url$|invalid http method|builder error|is not a valid url|must use the `https` protocol|invalid server name/, 'badAddress'],
  [/too_large|phản hồi quá lớn|response quá lớn/, 'tooLarge'],
]

// The mail server's reply codes (RFC 5321): 530/534/535 refuse the login.
const SMTP_REPLY = /\b(transient|permanent) error \((\d{3})\)/

const STATUS_IN_TEXT = /\b(?:http|status:?|http_status:)\s*(\d{3})\b/i

// What the transport said, in the order that tells them apart: a refused
// TLS handshake or an expired clock shows before anything else; a reply cut
// off is the server's, while a connection that never came is the network's.
const TRANSPORT: [RegExp, FailureKind][] = [
  [/\btls\b|\bssl\b|certificate|starttls/, 'tls'],
  [/timed out|timeout|time-out/, 'timeout'],
  [/empty reply|recv failure|send failure|connection reset|response error|body error|weird server reply/, 'serverError'],
  [
    /could not resolve|couldn't resolve|resolve host|failed to connect|couldn't connect|connection refused|connection error|network|no route|unreachable|error sending request|error following redirect|too_many_redirects|failed to fetch|load failed/,
    'unreachable',
  ],
]

function kindOfStatus(status: number): FailureKind | null {
  if (status === 401 || status === 403) return 'auth'
  if (status === 404 || status === 410) return 'notFound'
  if (status === 408) return 'timeout'
  if (status === 413) return 'tooLarge'
  if (status === 429) return 'rateLimited'
  if (status >= 500 && status <= 599) return 'serverError'
  if (status >= 400 && status <= 499) return 'rejected'
  return null
}

/** The kind of a raw failure text, with the HTTP status when a server answered. */
export function failureKind(raw: string, status: number | null = null): FailureKind {
  const text = raw.toLowerCase()
  for (const [re, kind] of EXACT) if (re.test(text)) return kind
  const smtp = SMTP_REPLY.exec(text)
  if (smtp) {
    const code = Number(smtp[2])
    if (code === 530 || code === 534 || code === 535) return 'auth'
    return smtp[1] === 'transient' ? 'serverError' : 'rejected'
  }
  if (text.includes('no compatible authentication mechanism')) return 'rejected'
  const fromText = STATUS_IN_TEXT.exec(raw)
  const byStatus = kindOfStatus(status ?? (fromText ? Number(fromText[1]) : 0))
  if (byStatus) return byStatus
  for (const [re, kind] of TRANSPORT) if (re.test(text)) return kind
  return 'unknown'
}

const TEXTS: Record<FailureKind, MessageKey> = {
  unreachable: 'errors.unreachable',
  timeout: 'errors.timeout',
  tls: 'errors.tls',
  blocked: 'errors.blocked',
  badAddress: 'errors.badAddress',
  auth: 'errors.auth',
  rateLimited: 'errors.rateLimited',
  notFound: 'errors.notFound',
  tooLarge: 'errors.tooLarge',
  serverError: 'errors.serverError',
  rejected: 'errors.rejected',
  notConfigured: 'errors.notConfigured',
  noPassword: 'errors.noPassword',
  unknown: 'errors.unknown',
}

// Where a kind reads differently: a refused login is a wrong password, the
// mail server's name and port are the user's own settings.
const IN_CONTEXT: Partial<Record<FailureContext, Partial<Record<FailureKind, MessageKey>>>> = {
  signIn: { auth: 'errors.authSignIn', rejected: 'errors.authSignIn' },
  code: { auth: 'signIn.invalidCode', rejected: 'signIn.invalidCode' },
  mail: { unreachable: 'errors.unreachableMail', tls: 'errors.tlsMail', auth: 'errors.authMail', rejected: 'errors.rejectedMail' },
}

/** The short text of a kind in the interface language. */
export function failureText(kind: FailureKind, context: FailureContext = 'cloud'): string {
  return t(IN_CONTEXT[context]?.[kind] ?? TEXTS[kind])
}

function statusOf(err: unknown): number | null {
  if (err === null || typeof err !== 'object') return null
  const s = (err as { status?: unknown }).status
  return typeof s === 'number' && Number.isInteger(s) ? s : null
}

/**
 * The raw text of a failure: a command's error text, an Error's message and,
 * when the Error only wraps another (its `cause`, as the account client does
 * for a request that never reached the server), the cause's text after it.
 */
function rawText(err: unknown): string {
  const own = errorText(err)
  const cause = err instanceof Error ? err.cause : undefined
  if (cause === undefined || cause === null) return own
  const inner = rawText(cause)
  return inner === '' || inner === own ? own : `${own} (${inner})`
}

/** A raw failure text (and the HTTP status when a server answered) as the user reads it. */
export function failureOf(detail: string, status: number | null = null, context: FailureContext = 'cloud'): FailureView {
  const kind = failureKind(detail, status)
  return { kind, text: failureText(kind, context), detail, status }
}

/** The failure an Error wraps (its `cause`, innermost first), else the failure itself. */
function rootCause(err: unknown): unknown {
  let e = err
  while (e instanceof Error && e.cause !== undefined && e.cause !== null) e = e.cause
  return e
}

/**
 * A failure as the user reads it: its kind, the short text, the raw text and
 * the status. The kind is read from what the failure wraps when it wraps
 * something (the account client's "cannot reach the server" over the proxy's
 * own text), the status from the failure itself.
 */
export function describeFailure(err: unknown, context: FailureContext = 'cloud'): FailureView {
  const status = statusOf(err)
  const kind = failureKind(errorText(rootCause(err)), status)
  return { kind, text: failureText(kind, context), detail: rawText(err), status }
}

/**
 * The text a view shows for a failure it caught, where it has room for one
 * line: a failure of a request or a command by its kind's short text; one
 * of no known kind as it is (the interface's own texts, which say what
 * happened already, land there).
 */
export function failureMessage(err: unknown, context: FailureContext = 'cloud'): string {
  const f = describeFailure(err, context)
  return f.kind === 'unknown' ? f.detail : f.text
}

/** The HTTP status a failure carries (the account and sync clients' errors have one), else null. */
export function failureStatus(err: unknown): number | null {
  return statusOf(err)
}

const log = createLogger('Failure')
const lastLogged = new Map<string, string>()

/**
 * Describes a failure and writes its raw text to the log under `area` (the
 * console, and the program's log file in the desktop window), once for as
 * long as the same text repeats there: a schedule that fails every minute
 * leaves one line, not one an hour's worth.
 */
export function reportFailure(area: string, err: unknown, context: FailureContext = 'cloud'): FailureView {
  const view = describeFailure(err, context)
  if (lastLogged.get(area) !== view.detail) {
    lastLogged.set(area, view.detail)
    log.warn(`${area}: ${view.kind}:`, view.detail)
    if (can('desktopApp')) nativeLog.write(LogLevel.Warn, `[${area}] ${view.kind}: ${view.detail}`, 'Failure').catch(() => {})
  }
  return view
}
