// Note share links: the service against the fake cloud (answers, errors,
// the local rows, pending revokes), the manager's merge of server and local
// lists, and the encryption read back by Debian's python3-cryptography.
import { describe, it, expect, beforeAll, beforeEach, afterEach, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { execFileSync } from 'node:child_process'
import {
  NoteShareService,
  ShareError,
  encryptShareDocument,
  formatShareSize,
  mergeShareItems,
  newShareKey,
  shareLink,
  usageOf,
  type LocalShareRow,
  type ServerShare,
  type ShareDocument,
  type ShareFetch,
  type ShareServiceDeps,
} from '@/plugins-builtin/notes/shares'
import { initNotesStore, resetNotesService, useNotesStore } from '@/plugins-builtin/notes/store'
import { FakeCloud } from '../cloud/fakeCloud'
import { notesBackend } from './support'

const BASE = 'https://cloud.test/api/v1'
const NOW = Date.parse('2026-05-01T12:00:00.000Z')

let ctx: Awaited<ReturnType<typeof notesBackend>>['ctx']
let cloud: FakeCloud
let token: string
let sent: { method: string; url: string; body: string }[]

beforeAll(async () => {
  ;({ ctx } = await notesBackend())
})

/** A fetch that hands each request to the fake cloud, with the account's session. */
const cloudFetch: ShareFetch = async (url, init) => {
  const body = typeof init.body === 'string' ? init.body : ''
  sent.push({ method: init.method ?? 'GET', url, body })
  const a = cloud.handle({
    method: init.method ?? 'GET',
    path: url.slice(BASE.length),
    token,
    body: body ? (JSON.parse(body) as Record<string, unknown>) : {},
  })
  return new Response([204, 205, 304].includes(a.status) ? null : a.body, { status: a.status })
}

function service(over: Partial<ShareServiceDeps> = {}): NoteShareService {
  return new NoteShareService(ctx, {
    apiBase: () => BASE,
    headers: () => ({ 'content-type': 'application/json' }),
    isSignedIn: () => true,
    fetch: cloudFetch,
    now: () => NOW,
    ...over,
  })
}

const doc = (html = '<p>Xin chào</p>', title = 'Ghi chú'): ShareDocument => ({ v: 1, title, html, createdAt: '2026-05-01T12:00:00.000Z' })
const rows = () => ctx.db.query<{ share_id: string; note_id: string; revoked: number }>('SELECT share_id, note_id, revoked FROM note_shares_local ORDER BY share_id')
const revokedOf = async (id: string) => (await rows()).find((r) => r.share_id === id)?.revoked

beforeEach(async () => {
  await ctx.db.execute('DELETE FROM note_shares_local')
  await ctx.db.execute('DELETE FROM notes')
  cloud = new FakeCloud()
  cloud.shareNow = () => NOW
  cloud.accounts.push({
    id: 1, name: 'An', email: 'an@example.com', password: 'x', mfaCode: null, crypto_salt: null, e2ee_version: 1, e2ee_kdf_salt: null,
    e2ee_wrapped_dek: null, e2ee_rk_salt: null, e2ee_wrapped_dek_rk: null, e2ee_key_check: null, created_at: '2026-01-01T00:00:00.000Z',
  })
  token = 'tok-1'
  cloud.tokens.set(token, 1)
  sent = []
})

describe('share requests', () => {
  const answer = (status: number, body: string): ShareFetch => async () => new Response(body, { status })
  it.each([
    ['413 without a code', 413, '{}', 'share_too_large', 'share_too_large'],
    ['401 with the server text', 401, '{"message":"Token expired"}', 'not_signed_in', 'Token expired'],
    ['429', 429, '{"message":"Slow down"}', 'rate_limited', 'Slow down'],
    ['a known server code wins over the status', 403, '{"code":"share_limit_count","message":"Too many links"}', 'share_limit_count', 'Too many links'],
    ['a server code on 413 keeps its own', 413, '{"code":"share_limit_bytes"}', 'share_limit_bytes', 'share_limit_bytes'],
    ['e-mail not verified', 403, '{"code":"email_unverified","message":"Verify"}', 'email_unverified', 'Verify'],
    ['an unknown code is a server error with its text', 409, '{"code":"odd","message":"Odd"}', 'server', 'Odd'],
    ['a page that is not JSON', 502, '<html>Bad gateway</html>', 'server', 'HTTP 502'],
    ['a JSON list is no answer object', 500, '[1]', 'server', 'HTTP 500'],
  ])('%s', async (_name, status, body, code, message) => {
    const err = await service({ fetch: answer(status, body) }).request('GET', '/shares').catch((e: unknown) => e)
    expect(err).toBeInstanceOf(ShareError)
    expect(err).toMatchObject({ code, message, status, name: 'ShareError' })
  })

  it('an ok answer that is not JSON reads as {}; a failed request is a network error; signed out sends nothing', async () => {
    expect(await service({ fetch: answer(200, 'fine') }).request('GET', '/shares')).toEqual({})
    const down: ShareFetch = () => Promise.reject(new TypeError('api_request: connection refused'))
    await expect(service({ fetch: down }).request('GET', '/shares')).rejects.toMatchObject({ code: 'network', status: 0 })
    await expect(service({ isSignedIn: () => false }).create('n1', doc(), 7)).rejects.toMatchObject({ code: 'not_signed_in' })
    expect(sent).toEqual([])
  })
})

describe('share links', () => {
  it('creates a link whose key is only in the fragment and the local row', async () => {
    const sh = await service().create('n1', doc(), 7)
    expect(sh).toMatchObject({ noteId: 'n1', active: true, revoked: false, viewCount: 0, expiresAt: '2026-05-08T12:00:00.000Z', updatedAt: null })
    expect(sh.key).toMatch(/^[A-Za-z0-9_-]{43}$/)
    expect(sh.url).toBe(`https://cloud.test/s/${sh.shareId}#k=${sh.key}`)
    const stored = cloud.shares.get(sh.shareId)!
    expect(sh.size).toBe(stored.ciphertext.length)
    expect(JSON.parse(sent[0]!.body)).toEqual({ ciphertext: stored.ciphertext, iv: stored.iv, expires_in_days: 7 })
    expect(sent.some((r) => r.body.includes(sh.key) || r.url.includes(sh.key))).toBe(false)
    expect(stored.ciphertext).not.toContain(btoa('Xin'))
    expect((await ctx.db.query('SELECT key FROM note_shares_local'))[0]?.key).toBe(sh.key)
    expect((await service().listForNote('n1')).map((s) => s.shareId)).toEqual([sh.shareId])
  })

  it('refuses a document past the size limit before any request', async () => {
    const small = service({ maxCipherChars: 100 })
    await expect(small.create('n1', doc('<p>' + 'x'.repeat(200) + '</p>'), null)).rejects.toMatchObject({ code: 'share_too_large' })
    const sh = await service().create('n1', doc(), null)
    await expect(small.updateContent(sh.shareId, doc(crypto.randomUUID().repeat(20)))).rejects.toMatchObject({ code: 'share_too_large' })
    expect(sent.map((r) => r.method)).toEqual(['POST'])
  })

  it('updates the content under the same key; a share the server ended becomes revoked here', async () => {
    const svc = service()
    const sh = await svc.create('n1', doc(), null)
    const before = cloud.shares.get(sh.shareId)!.ciphertext
    cloud.shares.get(sh.shareId)!.view_count = 4
    const up = await svc.updateContent(sh.shareId, doc('<p>mới hơn</p>'))
    expect(up).toMatchObject({ key: sh.key, viewCount: 4, updatedAt: '2026-05-01T12:00:00.000Z', active: true })
    expect(cloud.shares.get(sh.shareId)!.ciphertext).not.toBe(before)

    cloud.shares.get(sh.shareId)!.revoked_at = '2026-05-01T11:00:00.000Z'
    await expect(svc.updateContent(sh.shareId, doc())).rejects.toMatchObject({ code: 'share_inactive' })
    expect(await revokedOf(sh.shareId)).toBe(1)
    await expect(svc.updateContent('nope', doc())).rejects.toMatchObject({ code: 'share_not_found' })
  })

  it('revokes (also a share the server no longer knows) and forgets only what is not active', async () => {
    const svc = service()
    const a = await svc.create('n1', doc(), null)
    const b = await svc.create('n1', doc(), null)
    await expect(svc.forget(a.shareId)).rejects.toMatchObject({ code: 'share_inactive' })
    await svc.revoke(a.shareId)
    expect(cloud.shares.get(a.shareId)!.revoked_at).not.toBeNull()
    cloud.shares.delete(b.shareId)
    await svc.revoke(b.shareId)
    expect(await rows()).toEqual([
      { share_id: a.shareId, note_id: 'n1', revoked: 1 },
      { share_id: b.shareId, note_id: 'n1', revoked: 1 },
    ])
    await svc.forget(a.shareId)
    expect((await rows()).map((r) => r.share_id)).toEqual([b.shareId])

    const c = await svc.create('n1', doc(), 1)
    const later = service({ now: () => NOW + 2 * 86_400_000 })
    expect((await later.listForNote('n1')).find((s) => s.shareId === c.shareId)).toMatchObject({ active: false, revoked: false })
    await later.forget(c.shareId)
    expect((await rows()).map((r) => r.share_id)).toEqual([b.shareId])
  })

  it('refresh copies the server view count, expiry and revocation; a failed list changes nothing', async () => {
    const svc = service()
    const sh = await svc.create('n1', doc(), null)
    Object.assign(cloud.shares.get(sh.shareId)!, { view_count: 9, expires_at: '2026-06-01T00:00:00.000Z' })
    cloud.shareFailure = { status: 500, body: {} }
    await svc.refresh('n1')
    expect((await svc.listForNote('n1'))[0]).toMatchObject({ viewCount: 0, expiresAt: null })
    cloud.shareFailure = null
    await svc.refresh('n1')
    expect((await svc.listForNote('n1'))[0]).toMatchObject({ viewCount: 9, expiresAt: '2026-06-01T00:00:00.000Z', revoked: false })
    cloud.shares.get(sh.shareId)!.revoked_at = '2026-05-01T11:00:00.000Z'
    await svc.refresh('n1')
    expect((await svc.listForNote('n1'))[0]).toMatchObject({ revoked: true, active: false })
  })
})

describe('revokes of notes deleted for good', () => {
  it('drops revoked rows, keeps failed revokes pending and settles them on a later try', async () => {
    let signedIn = true
    const svc = service({ isSignedIn: () => signedIn })
    const live = await svc.create('n1', doc(), null)
    const done = await svc.create('n1', doc(), null)
    const brief = await svc.create('n1', doc(), 1)
    const other = await svc.create('n2', doc(), null)
    await svc.revoke(done.shareId)
    sent = []
    const deletes = () => sent.filter((r) => r.method === 'DELETE').map((r) => r.url.slice(BASE.length))

    cloud.shareFailure = { status: 503, body: { message: 'Maintenance' } }
    await svc.revokeForNotes(['n1'])
    expect(await svc.retryPendingRevokes()).toBe(0) // queued behind the run the deletion started
    expect(await rows()).toEqual([
      { share_id: brief.shareId, note_id: 'n1', revoked: 2 },
      { share_id: live.shareId, note_id: 'n1', revoked: 2 },
      { share_id: other.shareId, note_id: 'n2', revoked: 0 },
    ].sort((x, y) => (x.share_id < y.share_id ? -1 : 1)))
    expect(await svc.listForNote('n1')).toEqual([])

    cloud.shareFailure = null
    signedIn = false
    sent = []
    expect(await svc.retryPendingRevokes()).toBe(0)
    expect(deletes()).toEqual([])

    // Two days on, the one-day link has expired: it goes without a request.
    signedIn = true
    const late = service({ now: () => NOW + 2 * 86_400_000 })
    expect(await late.retryPendingRevokes()).toBe(2)
    expect(deletes()).toEqual([`/shares/${live.shareId}`])
    expect(cloud.shares.get(live.shareId)!.revoked_at).not.toBeNull()
    expect(cloud.shares.get(brief.shareId)!.revoked_at).toBeNull()
    expect((await rows()).map((r) => r.share_id)).toEqual([other.shareId])
  })

  it('a pending revoke the server no longer knows is settled', async () => {
    const svc = service()
    const sh = await svc.create('n1', doc(), null)
    cloud.shares.delete(sh.shareId)
    await svc.revokeForNotes(['n1'])
    await svc.retryPendingRevokes()
    expect(await rows()).toEqual([])
  })
})

describe('the share manager', () => {
  const row = (id: string, over: Partial<LocalShareRow> = {}): LocalShareRow => ({
    share_id: id, note_id: `note-${id}`, key: 'k'.repeat(43), created_at: '2026-04-01T00:00:00.000Z', updated_at: null, expires_at: null, revoked: 0, size: 10, view_count: 1, ...over,
  })
  const srv = (id: string, over: Partial<ServerShare> = {}): ServerShare => ({
    id, created_at: '2026-04-02T00:00:00.000Z', updated_at: null, expires_at: null, revoked_at: null, active: true, view_count: 5, size_bytes: 99, last_viewed_at: null, ...over,
  })
  const notes = new Map([
    ['note-a', { title: 'A', trashed: false }],
    ['note-t', { title: 'T', trashed: true }],
    ['note-e', { title: 'E', trashed: false }],
    ['note-r', { title: 'R', trashed: false }],
    ['note-x', { title: 'X', trashed: false }],
  ])

  it.each([
    ['on both: the server figures win', [srv('a')], [row('a')], { noteState: 'ok', onServer: true, hasLocal: true, hasKey: true, status: 'active', viewCount: 5, size: 99, createdAt: '2026-04-02T00:00:00.000Z' }],
    ['made on another device', [srv('z')], [], { noteState: 'remote', hasLocal: false, hasKey: false, url: null, noteId: null, status: 'active' }],
    ['local only, the note gone', [], [row('m')], { noteState: 'missing', onServer: false, status: 'active', viewCount: 1, size: 10 }],
    ['note in the trash', [srv('t')], [row('t')], { noteState: 'trashed', noteTitle: 'T' }],
    ['revoked at the server', [srv('r', { revoked_at: '2026-04-03T00:00:00.000Z', active: false })], [row('r')], { status: 'revoked' }],
    ['revoked here', [srv('r')], [row('r', { revoked: 1 })], { status: 'revoked' }],
    ['expired by its date (the server expiry counts)', [srv('e', { expires_at: '2026-04-30T00:00:00.000Z' })], [row('e', { expires_at: '2026-09-01T00:00:00.000Z' })], { status: 'expired', expiresAt: '2026-04-30T00:00:00.000Z' }],
    ['the server says not active', [srv('x', { active: false })], [row('x')], { status: 'expired' }],
  ] as const)('%s', (_name, server, local, want) => {
    const items = mergeShareItems([...server], [...local], notes, BASE, NOW)
    expect(items).toHaveLength(1)
    expect(items[0]).toMatchObject(want)
  })

  it('lists each id once, newest first, undated last, ties by id; without the server list only local rows', () => {
    const server = [srv('b', { created_at: '2026-04-05T00:00:00.000Z' }), srv('c', { created_at: null }), srv('a')]
    const local = [row('a'), row('d', { created_at: '2026-04-05T00:00:00.000Z' }), row('e', { created_at: '' })]
    expect(mergeShareItems(server, local, notes, BASE, NOW).map((i) => i.shareId)).toEqual(['b', 'd', 'a', 'c', 'e'])
    expect(mergeShareItems(null, local, notes, BASE, NOW).map((i) => [i.shareId, i.onServer])).toEqual([
      ['d', false],
      ['a', false],
      ['e', false],
    ])
  })

  it.each([
    [{ active: 2, bytes: 10, max_active: 20, quota_bytes: 100 }, { count: 2, bytes: 10, maxCount: 20, maxBytes: 100 }],
    [{ count: 3, bytes: 0, max_count: 5, max_bytes: 9 }, { count: 3, bytes: 0, maxCount: 5, maxBytes: 9 }],
    [{ active: 1, count: 7, bytes: 1, max_active: 2, quota_bytes: 3 }, { count: 1, bytes: 1, maxCount: 2, maxBytes: 3 }],
    [{ active: 1, bytes: '10', max_active: 2, quota_bytes: 3 }, null],
    [{ active: 1, bytes: 1, quota_bytes: 3 }, null],
    [null, null],
  ])('usage %j', (v, want) => expect(usageOf(v)).toEqual(want))

  it('listAll writes the server state into local rows and reports a failed list with local rows kept', async () => {
    await ctx.db.execute("INSERT INTO notes (id, title, content, is_deleted, created_at, updated_at) VALUES ('n1', 'Kế hoạch', '', 0, '2026-01-01', '2026-01-01')")
    const svc = service()
    const sh = await svc.create('n1', doc(), null)
    cloud.shares.get(sh.shareId)!.view_count = 3
    const list = await svc.listAll()
    expect(list.error).toBeNull()
    expect(list.usage).toMatchObject({ count: 1, maxCount: 20 })
    expect(list.items).toEqual([expect.objectContaining({ shareId: sh.shareId, noteTitle: 'Kế hoạch', noteState: 'ok', viewCount: 3, url: sh.url })])
    expect((await svc.listForNote('n1'))[0]?.viewCount).toBe(3)

    cloud.shareFailure = { status: 401, body: { message: 'Unauthenticated.' } }
    const offline = await svc.listAll()
    expect(offline).toMatchObject({ error: 'not_signed_in', usage: null })
    expect(offline.items.map((i) => [i.shareId, i.onServer, i.hasLocal])).toEqual([[sh.shareId, false, true]])
  })

  it.each([
    [0, '0 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1536, '1.5 KB'], [102_400, '100 KB'], [5 * 1024 ** 2, '5.0 MB'], [3 * 1024 ** 4, '3072 GB'],
  ])('size %d → %s', (n, text) => expect(formatShareSize(n)).toBe(text))

  it.each([
    ['https://zelk.app/api/v1', 'https://zelk.app/s/a%2Fb#k=K'],
    ['https://zelk.app/api/v12///', 'https://zelk.app/s/a%2Fb#k=K'],
    ['https://zelk.app/cloud/api/v2', 'https://zelk.app/cloud/s/a%2Fb#k=K'],
    ['https://zelk.app/', 'https://zelk.app/s/a%2Fb#k=K'],
  ])('link of %s', (base, url) => expect(shareLink(base, 'a/b', 'K')).toBe(url))
})

// Debian's own python3-cryptography opens the share as a viewer page would:
// the key from the link's fragment, the ciphertext and IV from the server.
const PEER = `
import sys, json, base64, gzip
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
req = json.load(sys.stdin)
frag = req["url"].split("#k=", 1)[1]
key = base64.urlsafe_b64decode(frag + "=" * (-len(frag) % 4))
plain = AESGCM(key).decrypt(base64.b64decode(req["iv"]), base64.b64decode(req["ciphertext"]), None)
fmt, body = plain[0], plain[1:]
if fmt == 1:
    body = gzip.decompress(body)
print(json.dumps({"format": fmt, "keyBytes": len(key), "ivBytes": len(base64.b64decode(req["iv"])), "doc": json.loads(body.decode("utf-8"))}))
`

// Starting the interpreter and its crypto library takes seconds on a loaded machine.
describe('a peer opens the share from its link', { timeout: 60_000 }, () => {
  it.each([
    ['a short note, which gzip would only make longer', '<p>Chào</p>', 0],
    ['a long repetitive note, sent gzip-compressed', '<p>Đà Lạt mùa hoa dã quỳ. </p>'.repeat(400), 1],
  ])('%s', async (_name, html, format) => {
    const d = doc(html, 'Tiêu đề — “ngoặc”')
    const sh = await service().create('n1', d, 30)
    const stored = cloud.shares.get(sh.shareId)!
    const out = execFileSync('/usr/bin/python3', ['-c', PEER], { input: JSON.stringify({ url: sh.url, iv: stored.iv, ciphertext: stored.ciphertext }), encoding: 'utf8' })
    expect(JSON.parse(out)).toEqual({ format, keyBytes: 32, ivBytes: 12, doc: d })
  })

  it('refuses a key that is not 43 base64url characters', async () => {
    for (const key of ['', 'short', newShareKey() + 'x', newShareKey().slice(0, 42) + '=']) {
      await expect(encryptShareDocument(doc(), key)).rejects.toThrow('invalid share key')
    }
  })
})

describe('the notes store share operations', () => {
  let store: ReturnType<typeof useNotesStore>
  beforeEach(() => {
    localStorage.setItem('zelk:app-settings', JSON.stringify({ autoSaveInterval: 5000 }))
    setActivePinia(createPinia())
    initNotesStore(ctx)
    store = useNotesStore()
  })
  afterEach(() => resetNotesService())

  it('shares only the open note, after its pending edit is written; updates never use a note in the trash', async () => {
    const open = (await store.createNote({ title: 'Mở' }))!
    const other = (await store.createNote({ title: 'Khác' }))!
    await store.openNote(open.id)
    await vi.waitFor(() => expect(store.activeNote?.id).toBe(open.id))
    await expect(store.createShare(other.id, 7)).rejects.toMatchObject({ code: 'not_loaded' })

    store.scheduleSave({ content: '<p>bản mới</p>' })
    store.scheduleSave({ content: '<p>bản mới nhất</p>' })
    // Signed out here: the request is refused, but only after the edit was saved.
    await expect(store.createShare(open.id, 7)).rejects.toMatchObject({ code: 'not_signed_in' })
    expect((await ctx.db.query('SELECT content FROM notes WHERE id = ?', [open.id]))[0]?.content).toBe('<p>bản mới nhất</p>')

    await store.deleteNote(other.id)
    await expect(store.updateShare(other.id, 'sh_x')).rejects.toMatchObject({ code: 'note_missing' })
    await expect(store.updateShare('gone', 'sh_x')).rejects.toMatchObject({ code: 'note_missing' })
  })
})
