// The native commands' and the servers' failure texts, read as kinds and
// shown as short texts in both interface languages: the texts below are the
// ones the native side really answers (its contract), byte for byte.
import { describe, it, expect, beforeAll, afterEach, vi } from 'vitest'
import { currentLanguage, installCatalogue } from '@/i18n'
import en from '@/i18n/en'
import vi_ from '@/i18n/vi'
import { CloudApiError } from '@/services/cloud/client'
import { SyncHttpError } from '@/services/sync/transport'
import { describeFailure, failureOf, reportFailure, type FailureContext, type FailureKind } from '@/services/failures'

beforeAll(() => {
  installCatalogue('en', en)
  installCatalogue('vi', vi_)
})
afterEach(() => {
  currentLanguage.value = 'vi'
  vi.restoreAllMocks()
})

const URL_ = 'https://api.zelk.app/api/v1/sync/push'

// [what, raw text, context, kind, the English text begins, the Vietnamese text begins]
const CASES: [string, string, FailureContext, FailureKind, string, string][] = [
  ['cloud: the server hung up', `api_request: error sending request for url (${URL_}): Empty reply from server`, 'cloud', 'serverError',
    'The server had a problem', 'Máy chủ gặp sự cố'],
  ['cloud: no name resolution (offline)', `api_request: error sending request for url (${URL_}): Could not resolve host: api.zelk.app`, 'cloud', 'unreachable',
    'Cannot reach the server. Check your internet connection', 'Không kết nối được tới máy chủ'],
  ['cloud: connection refused', `api_request: error sending request for url (${URL_}): Failed to connect to api.zelk.app port 443 after 2 ms: Couldn't connect to server`, 'cloud', 'unreachable',
    'Cannot reach the server.', 'Không kết nối được tới máy chủ'],
  ['cloud: time-out', `api_request: error sending request for url (${URL_}): Operation timed out after 60001 milliseconds with 0 bytes received`, 'cloud', 'timeout',
    'The server took too long', 'Máy chủ phản hồi quá lâu'],
  ['cloud: an expired certificate (or a wrong clock)', `api_request: error sending request for url (${URL_}): SSL certificate problem: certificate has expired`, 'cloud', 'tls',
    'A secure connection to the server could not be made. Check that this computer\'s date and time', 'Không tạo được kết nối bảo mật tới máy chủ'],
  ['cloud: a host the proxy refuses', 'api_request: chỉ gọi được máy chủ Zelk', 'cloud', 'blocked', 'This address is not allowed', 'Địa chỉ này không được phép'],
  ['cloud: an answer over the cap', 'api_request: phản hồi quá lớn', 'cloud', 'tooLarge', 'The data is too large', 'Dữ liệu quá lớn'],
  ['sync: the page\'s own time limit', 'Sync request timed out after 60s', 'cloud', 'timeout', 'The server took too long', 'Máy chủ phản hồi quá lâu'],
  ['mail: time-out during the talk', 'network error: Operation timed out after 20002 milliseconds with 0 bytes received', 'mail', 'timeout',
    'The server took too long', 'Máy chủ phản hồi quá lâu'],
  ['mail: time-out before the greeting', 'Connection error: connection timed out', 'mail', 'timeout', 'The server took too long', 'Máy chủ phản hồi quá lâu'],
  ['mail: nothing listens on the port', "Connection error: Failed to connect to smtp.example.com port 587 after 1 ms: Couldn't connect to server", 'mail', 'unreachable',
    'Cannot reach the mail server. Check its name and port', 'Không kết nối được tới máy chủ thư'],
  ['mail: a TLS port spoken to in plain text', 'tls error: OpenSSL SSL_connect: SSL_ERROR_SYSCALL in connection to smtp.example.com:587', 'mail', 'tls',
    'A secure connection to the mail server could not be made. Check the security setting', 'Không tạo được kết nối bảo mật tới máy chủ thư'],
  ['mail: no STARTTLS offered', 'internal client error: STARTTLS is not supported on this server', 'mail', 'tls', 'A secure connection to the mail server', 'Không tạo được kết nối bảo mật tới máy chủ thư'],
  ['mail: the login refused', 'permanent error (535): 5.7.8 Username and Password not accepted', 'mail', 'auth',
    'The mail server did not accept the user name or password', 'Máy chủ thư không chấp nhận tên đăng nhập hoặc mật khẩu'],
  ['mail: the server busy', 'transient error (421): 4.7.0 Try again later, closing connection', 'mail', 'serverError', 'The server had a problem', 'Máy chủ gặp sự cố'],
  ['mail: a recipient refused', 'permanent error (550): 5.1.1 The email account that you tried to reach does not exist', 'mail', 'rejected',
    'The mail server refused the message', 'Máy chủ thư từ chối thư'],
  ['mail: not set up', 'SMTP chưa được cấu hình', 'mail', 'notConfigured', 'Email is not set up yet', 'Email chưa được thiết lập'],
  ['mail: not set up (sending)', 'SMTP chưa được cấu hình. Vào Settings → Hệ thống → Email để cài đặt.', 'mail', 'notConfigured', 'Email is not set up yet', 'Email chưa được thiết lập'],
  ['mail: no password', 'Chưa có mật khẩu SMTP', 'mail', 'noPassword', 'The email password is not saved yet', 'Chưa lưu mật khẩu email'],
  ['OAuth: the token endpoint unreachable', 'HTTP error: error sending request for url (https://oauth2.googleapis.com/token)', 'cloud', 'unreachable',
    'Cannot reach the server.', 'Không kết nối được tới máy chủ'],
  ['feed: an internal address', 'blocked_address', 'cloud', 'blocked', 'This address is not allowed', 'Địa chỉ này không được phép'],
  ['feed: the guard saw the socket', 'network:connected to an internal address', 'cloud', 'blocked', 'This address is not allowed', 'Địa chỉ này không được phép'],
  ['feed: not a URL', 'invalid_url', 'cloud', 'badAddress', 'The address is not valid', 'Địa chỉ không hợp lệ'],
  ['feed: a status', 'http_status:404', 'cloud', 'notFound', 'The server could not find', 'Máy chủ không tìm thấy'],
  ['feed: time-out', 'timeout', 'cloud', 'timeout', 'The server took too long', 'Máy chủ phản hồi quá lâu'],
  ['updates: a status', 'Could not fetch a valid release JSON from the remote: status 503', 'cloud', 'serverError', 'The server had a problem', 'Máy chủ gặp sự cố'],
  ['push: over the server\'s limit', 'Push failed: HTTP 413', 'cloud', 'tooLarge', 'The data is too large', 'Dữ liệu quá lớn'],
  ['a local failure', 'disk I/O error', 'cloud', 'unknown', 'Something went wrong', 'Đã xảy ra lỗi'],
]

describe('native failure texts', () => {
  it.each(CASES)('%s', (_what, raw, context, kind, enText, viText) => {
    for (const [lang, want] of [['en', enText], ['vi', viText]] as const) {
      currentLanguage.value = lang
      const f = failureOf(raw, null, context)
      expect(f.kind).toBe(kind)
      expect(f.text.startsWith(want), `${lang}: ${f.text}`).toBe(true)
      expect(f.detail).toBe(raw)
    }
  })
})

describe("the servers' answers", () => {
  // [status, context, kind, the English text begins]
  it.each<[number, FailureContext, FailureKind, string]>([
    [401, 'cloud', 'auth', 'Your session has ended'],
    [401, 'signIn', 'auth', 'The email or password is incorrect.'],
    [422, 'signIn', 'rejected', 'The email or password is incorrect.'],
    [422, 'code', 'rejected', 'Invalid code'],
    [422, 'cloud', 'rejected', 'The server did not accept the request'],
    [429, 'signIn', 'rateLimited', 'Too many attempts'],
    [503, 'cloud', 'serverError', 'The server had a problem'],
  ])('%i (%s)', (status, context, kind, enText) => {
    currentLanguage.value = 'en'
    // The server's own English message is the detail, never the text.
    const f = describeFailure(new CloudApiError('The password is incorrect.', status), context)
    expect(f).toMatchObject({ kind, status, detail: 'The password is incorrect.' })
    expect(f.text.startsWith(enText), f.text).toBe(true)
  })

  it('a request that never reached the server is read by what failed underneath, and both texts are kept', () => {
    currentLanguage.value = 'vi'
    const proxy = new TypeError(`api_request: error sending request for url (${URL_}): Operation timed out after 60001 milliseconds with 0 bytes received`)
    const f = describeFailure(new CloudApiError('Không kết nối được máy chủ. Kiểm tra kết nối mạng.', null, { cause: proxy }))
    expect(f.kind).toBe('timeout')
    expect(f.detail).toBe(`Không kết nối được máy chủ. Kiểm tra kết nối mạng. (${proxy.message})`)
  })

  it('a sync refusal keeps its status', () => {
    currentLanguage.value = 'en'
    expect(describeFailure(new SyncHttpError('Too Many Attempts.', 429))).toMatchObject({ kind: 'rateLimited', status: 429, detail: 'Too Many Attempts.' })
  })
})

describe('the log', () => {
  it('takes the raw text once while it repeats, again when it changes', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const a = 'api_request: error sending request for url (x): Empty reply from server'
    for (const raw of [a, a, a, 'timeout', a]) reportFailure('Test', raw)
    expect(warn.mock.calls.map((c) => c.slice(1))).toEqual([
      ['Test: serverError:', a],
      ['Test: timeout:', 'timeout'],
      ['Test: serverError:', a],
    ])
  })
})
