// A small stand-in for the cloud service, in memory: it answers what the
// interface sends as the real service would (tokens, the second factor, key
// material guarded by the current password, the key check with 409 for
// another key, devices, and the sync store of each account: records with
// versions, a revision counter, paging, quota and request-size refusals;
// the note share links of each account: ciphertext, expiry, revocation).
// Used by the unit tests behind a fake proxy (directly or over a loopback
// socket, see cloudServer.ts) and by the browser tests behind a request route.
export interface FakeAccount {
  id: number
  name: string
  email: string
  password: string
  mfaCode: string | null
  crypto_salt: string | null
  e2ee_version: number
  e2ee_kdf_salt: string | null
  e2ee_wrapped_dek: string | null
  e2ee_rk_salt: string | null
  e2ee_wrapped_dek_rk: string | null
  e2ee_key_check: string | null
  created_at: string
}

export interface FakeAnswer {
  status: number
  body: string
}

export interface FakeRequest {
  method: string
  path: string
  token: string | null
  body: Record<string, unknown>
}

const json = (status: number, v: unknown): FakeAnswer => ({ status, body: JSON.stringify(v) })

/** One record as the server keeps it: what was pushed, its version and its revision. */
export interface StoredRecord {
  id: string
  entity_type: string
  entity_id: string
  payload: string
  revision: number
  deleted_at: number | null
  updated_at: number
  ver: number
  ver_device: string
}

/** The sync store of one account and the knobs a test turns. */
export interface FakeSyncSpace {
  records: Map<string, StoredRecord>
  revision: number
  gen: number
  /** Records per pull page. */
  pageSize: number
  /** Stored payload characters allowed; null: no quota. */
  quotaChars: number | null
  /** Payload characters one push request may carry (413 above); null: any. */
  maxPushChars: number | null
  emailUnverified: boolean
}

/** One share link as the server keeps it: ciphertext only. */
export interface StoredShare {
  id: string
  accountId: number
  ciphertext: string
  iv: string
  created_at: string
  updated_at: string | null
  expires_at: string | null
  revoked_at: string | null
  view_count: number
}

export class FakeCloud {
  /** Share links by id. */
  shares = new Map<string, StoredShare>()
  /** Active links one account may hold (403 share_limit_count above). */
  shareMaxActive = 20
  /** When set, every share request answers this (status and body). */
  shareFailure: { status: number; body: Record<string, unknown> } | null = null
  /** The time the share store reads (ms). */
  shareNow: () => number = Date.now

  accounts: FakeAccount[] = []
  tokens = new Map<string, number>()
  mfaSessions = new Map<string, number>()
  /** Every request, for the tests to read what was sent. */
  log: FakeRequest[] = []
  /** Whether the store refuses a record for quota now, whatever its size (a test's knob). */
  refuse: (entityType: string, entityId: string) => boolean = () => false
  /** When set, every request with a token answers 401 with this message. */
  expireTokens: string | null = null
  private seq = 0
  /** Account id → its sync store. */
  spaces = new Map<number, FakeSyncSpace>()

  space(accountId: number): FakeSyncSpace {
    let sp = this.spaces.get(accountId)
    if (!sp) {
      sp = { records: new Map(), revision: 0, gen: 0, pageSize: 200, quotaChars: null, maxPushChars: null, emailUnverified: false }
      this.spaces.set(accountId, sp)
    }
    return sp
  }

  /** The sync store of the account with this e-mail. */
  spaceOf(email: string): FakeSyncSpace {
    const a = this.accounts.find((x) => x.email === email)
    if (!a) throw new Error(`no account ${email}`)
    return this.space(a.id)
  }

  private push(sp: FakeSyncSpace, body: Record<string, unknown>): FakeAnswer {
    const records = Array.isArray(body.records) ? (body.records as StoredRecord[]) : []
    if (sp.emailUnverified) return json(403, { message: 'Verify your email first.', code: 'email_unverified' })
    const chars = records.reduce((n, r) => n + String(r.payload).length, 0)
    if (sp.maxPushChars !== null && chars > sp.maxPushChars) return json(413, { message: 'Payload too large' })
    let used = [...sp.records.values()].reduce((n, r) => n + r.payload.length, 0)
    const results = records.map((r) => {
      const key = `${r.entity_type}\u0000${r.entity_id}`
      const have = sp.records.get(key)
      if (have && !(r.ver > have.ver)) return { status: 'conflict', ver: have.ver, ver_device: have.ver_device }
      const grow = r.payload.length - (have?.payload.length ?? 0)
      if ((sp.quotaChars !== null && used + grow > sp.quotaChars) || this.refuse(r.entity_type, r.entity_id)) return { status: 'quota_exceeded' }
      used += grow
      sp.records.set(key, { ...r, revision: ++sp.revision, ver_device: r.ver_device ?? '' })
      return { status: 'ok', ver: r.ver, ver_device: r.ver_device ?? '' }
    })
    if (results.some((r) => r.status === 'ok')) sp.gen++
    return json(200, { results, usage_bytes: used, quota_bytes: sp.quotaChars ?? 0 })
  }

  private pull(sp: FakeSyncSpace, query: URLSearchParams): FakeAnswer {
    const since = Number(query.get('since') ?? '0')
    const type = query.get('entity_type')
    const all = [...sp.records.values()].filter((r) => r.revision > since && (!type || r.entity_type === type)).sort((a, b) => a.revision - b.revision)
    return json(200, { records: all.slice(0, sp.pageSize), has_more: all.length > sp.pageSize })
  }

  private userOf(a: FakeAccount) {
    return {
      id: a.id,
      name: a.name,
      email: a.email,
      avatar_url: null,
      bio: null,
      created_at: a.created_at,
      mfa_enabled: a.mfaCode !== null,
      crypto_salt: a.crypto_salt,
      has_recovery_key: a.e2ee_wrapped_dek_rk !== null,
      e2ee_version: a.e2ee_version,
      e2ee_kdf_salt: a.e2ee_kdf_salt,
      e2ee_wrapped_dek: a.e2ee_wrapped_dek,
      e2ee_rk_salt: a.e2ee_rk_salt,
      e2ee_wrapped_dek_rk: a.e2ee_wrapped_dek_rk,
      e2ee_key_check: a.e2ee_key_check,
    }
  }

  private issue(a: FakeAccount): FakeAnswer {
    const token = `tok-${a.id}-${++this.seq}`
    this.tokens.set(token, a.id)
    return json(200, { token, user: this.userOf(a) })
  }

  /** A password reset done on another device: the wrapped key stays under the old password. */
  resetPasswordElsewhere(email: string, password: string): void {
    const a = this.accounts.find((x) => x.email === email)
    if (a) a.password = password
  }

  private shareLinks(accountId: number, method: string, path: string, body: Record<string, unknown>): FakeAnswer {
    if (this.shareFailure) return json(this.shareFailure.status, this.shareFailure.body)
    const now = this.shareNow()
    const iso = (ms: number) => new Date(ms).toISOString()
    const active = (s: StoredShare) => s.revoked_at === null && (s.expires_at === null || Date.parse(s.expires_at) > now)
    const mine = [...this.shares.values()].filter((s) => s.accountId === accountId)
    if (method === 'GET' && path === '/shares') {
      const view = (s: StoredShare) => ({
        id: s.id,
        created_at: s.created_at,
        updated_at: s.updated_at,
        expires_at: s.expires_at,
        revoked_at: s.revoked_at,
        active: active(s),
        view_count: s.view_count,
        size_bytes: s.ciphertext.length,
        last_viewed_at: null,
      })
      const live = mine.filter(active)
      return json(200, {
        data: mine.map(view),
        usage: { active: live.length, bytes: live.reduce((n, s) => n + s.ciphertext.length, 0), max_active: this.shareMaxActive, quota_bytes: 50 * 1024 * 1024 },
      })
    }
    if (method === 'POST' && path === '/shares') {
      if (this.space(accountId).emailUnverified) return json(403, { code: 'email_unverified', message: 'Verify your email first.' })
      if (typeof body.ciphertext !== 'string' || typeof body.iv !== 'string') return json(422, { message: 'ciphertext and iv are required' })
      if (body.ciphertext.length > 8_388_608) return json(413, { code: 'share_too_large', message: 'Share too large' })
      if (mine.filter(active).length >= this.shareMaxActive) return json(403, { code: 'share_limit_count', message: 'Too many active shares' })
      const days = typeof body.expires_in_days === 'number' ? body.expires_in_days : null
      const s: StoredShare = {
        id: `sh_${++this.seq}`,
        accountId,
        ciphertext: body.ciphertext,
        iv: body.iv,
        created_at: iso(now),
        updated_at: null,
        expires_at: days === null ? null : iso(now + days * 86_400_000),
        revoked_at: null,
        view_count: 0,
      }
      this.shares.set(s.id, s)
      return json(201, { id: s.id, created_at: s.created_at, expires_at: s.expires_at })
    }
    const id = decodeURIComponent(path.slice('/shares/'.length))
    const s = this.shares.get(id)
    if (!s || s.accountId !== accountId) return json(404, { code: 'share_not_found', message: 'Share not found' })
    if (method === 'DELETE') {
      s.revoked_at ??= iso(now)
      return json(204, {})
    }
    if (method === 'PUT') {
      if (!active(s)) return json(410, { code: 'share_inactive', message: 'Share is no longer active' })
      if (typeof body.ciphertext !== 'string' || typeof body.iv !== 'string') return json(422, { message: 'ciphertext and iv are required' })
      s.ciphertext = body.ciphertext
      s.iv = body.iv
      s.updated_at = iso(now)
      return json(200, { updated_at: s.updated_at, expires_at: s.expires_at, view_count: s.view_count })
    }
    return json(405, { message: 'Method not allowed' })
  }

  handle(req: FakeRequest): FakeAnswer {
    this.log.push(req)
    const { method, body } = req
    const [path = '', search = ''] = req.path.split('?')
    const route = `${method} ${path}`
    const uid = req.token ? this.tokens.get(req.token) : undefined
    const me = this.accounts.find((a) => a.id === uid)

    if (route === 'POST /auth/register') {
      if (this.accounts.some((a) => a.email === body.email)) return json(422, { message: 'The email has already been taken.' })
      const a: FakeAccount = {
        id: this.accounts.length + 1,
        name: String(body.name),
        email: String(body.email),
        password: String(body.password),
        mfaCode: null,
        crypto_salt: typeof body.crypto_salt === 'string' ? body.crypto_salt : null,
        e2ee_version: 1,
        e2ee_kdf_salt: null,
        e2ee_wrapped_dek: null,
        e2ee_rk_salt: null,
        e2ee_wrapped_dek_rk: null,
        e2ee_key_check: null,
        created_at: '2026-03-01T10:00:00.000Z',
      }
      this.accounts.push(a)
      return this.issue(a)
    }
    if (route === 'POST /auth/login') {
      const a = this.accounts.find((x) => x.email === body.email && x.password === body.password)
      if (!a) return json(422, { message: 'These credentials do not match our records.' })
      if (a.mfaCode) {
        const s = `mfa-${++this.seq}`
        this.mfaSessions.set(s, a.id)
        return json(200, { requires_mfa: true, mfa_session: s })
      }
      return this.issue(a)
    }
    if (route === 'POST /auth/mfa/login') {
      const a = this.accounts.find((x) => x.id === this.mfaSessions.get(String(body.mfa_session)))
      if (!a || body.code !== a.mfaCode) return json(422, { message: 'Invalid code' })
      this.mfaSessions.delete(String(body.mfa_session))
      return this.issue(a)
    }
    if (route === 'POST /auth/forgot-password') return json(200, { status: 'sent' })

    if (this.expireTokens && req.token) return json(401, { message: this.expireTokens })
    if (!me) return json(401, { message: 'Unauthenticated.' })

    if (path === '/shares' || path.startsWith('/shares/')) return this.shareLinks(me.id, method, path, body)

    switch (route) {
      case 'GET /auth/me':
        return json(200, { user: this.userOf(me) })
      case 'POST /auth/logout':
        if (req.token) this.tokens.delete(req.token)
        return json(200, { status: 'ok' })
      case 'PUT /auth/key-check':
        if (me.e2ee_key_check && me.e2ee_key_check !== body.e2ee_key_check) return json(409, { message: 'Key mismatch' })
        me.e2ee_key_check = String(body.e2ee_key_check)
        return json(200, { user: this.userOf(me) })
      case 'PUT /auth/e2ee': {
        if (body.current_password !== me.password) return json(422, { message: 'The password is incorrect.' })
        if (me.e2ee_key_check && body.key_check !== me.e2ee_key_check) return json(409, { message: 'Key mismatch' })
        if (typeof body.wrapped_dek === 'string') {
          me.e2ee_version = 2
          me.e2ee_kdf_salt = String(body.kdf_salt)
          me.e2ee_wrapped_dek = body.wrapped_dek
        }
        if (typeof body.wrapped_dek_rk === 'string') {
          me.e2ee_rk_salt = String(body.rk_salt)
          me.e2ee_wrapped_dek_rk = body.wrapped_dek_rk
        }
        me.e2ee_key_check = String(body.key_check)
        return json(200, { user: this.userOf(me) })
      }
      case 'PUT /auth/profile': {
        if (typeof body.password === 'string') {
          if (body.current_password !== me.password) return json(422, { message: 'The password is incorrect.' })
          me.password = body.password
          if (typeof body.e2ee_wrapped_dek === 'string') {
            me.e2ee_kdf_salt = String(body.e2ee_kdf_salt)
            me.e2ee_wrapped_dek = body.e2ee_wrapped_dek
          }
        }
        if (typeof body.name === 'string') me.name = body.name
        if (typeof body.email === 'string') me.email = body.email
        return json(200, { user: this.userOf(me) })
      }
      case 'POST /sync/push':
        return this.push(this.space(me.id), body)
      case 'GET /sync/pull':
        return this.pull(this.space(me.id), new URLSearchParams(search))
      case 'GET /sync/gen':
        return json(200, { gen: this.space(me.id).gen })
      case 'GET /sync/status':
        return json(200, { records: this.space(me.id).records.size })
      case 'POST /auth/email/resend':
        return json(200, { status: this.space(me.id).emailUnverified ? 'sent' : 'already_verified' })
      case 'GET /devices':
        return json(200, { data: [{ id: 1, name: 'Linux x86_64', platform: 'linux', arch: 'x86_64', last_seen_at: '2026-03-01T10:00:00.000Z', is_current: true }] })
      default:
        return json(404, { message: `No route ${route}` })
    }
  }
}
