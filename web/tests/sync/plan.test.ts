// Versions, content hashes, request chunks, the ciphertext bound and the pull
// cursor: the decisions the engine takes before and after talking to the cloud.
import { describe, it, expect } from 'vitest'
import {
  canonicalHashes,
  canonicalPayload,
  canonicalValue,
  chunkPushRecords,
  compareVersions,
  cursorAfterPage,
  isNewer,
  itemTitle,
  minCipherChars,
  payloadHash,
  payloadHashes,
  planPush,
  pullNeedsBackup,
  type KnownVersion,
} from '@/services/sync/plan'

const live = (updated_at: number) => ({ updated_at, deleted_at: null })
const gone = (deleted_at: number) => ({ updated_at: 5, deleted_at })
const known = (k: Partial<KnownVersion>): KnownVersion => ({ ver: 7, ver_device: 'dev-b', fp: 'L|1', hash: 'h-old', ...k })

describe('planPush', () => {
  const cases: {
    name: string
    rec: { updated_at: number; deleted_at: number | null }
    hash: string
    known?: KnownVersion
    want: { push: boolean; ver: number; ver_device: string; fp: string }
  }[] = [
    { name: 'no known version: a first version whatever its time, no device', rec: live(1_700_000_000_000), hash: 'h', want: { push: true, ver: 1, ver_device: '', fp: 'L|1700000000000' } },
    { name: 'no known version of a deletion: a first version too', rec: gone(900), hash: 'h', want: { push: true, ver: 1, ver_device: '', fp: 'D|900' } },
    { name: 'never synced with time 0: counter 1', rec: live(0), hash: 'h', want: { push: true, ver: 1, ver_device: '', fp: 'L|0' } },
    { name: 'same fingerprint: stays home with the known version', rec: live(1), hash: 'h-new', known: known({}), want: { push: false, ver: 7, ver_device: 'dev-b', fp: 'L|1' } },
    { name: 'moved time but same content: stays home', rec: live(2), hash: 'h-old', known: known({}), want: { push: false, ver: 7, ver_device: 'dev-b', fp: 'L|2' } },
    { name: 'a local edit: next counter, this device', rec: live(2), hash: 'h-new', known: known({}), want: { push: true, ver: 8, ver_device: 'dev-a', fp: 'L|2' } },
    { name: 'a deletion of a live record is an edit', rec: gone(3), hash: 'h-del', known: known({}), want: { push: true, ver: 8, ver_device: 'dev-a', fp: 'D|3' } },
    { name: 'a pulled deletion (empty hash) does not match an empty hash', rec: live(4), hash: '', known: known({ hash: '', fp: 'D|3' }), want: { push: true, ver: 8, ver_device: 'dev-a', fp: 'L|4' } },
    { name: 'pushed by this device: the same fingerprint with other content goes out', rec: live(1), hash: 'h-new', known: known({ fp: 'P|L|1' }), want: { push: true, ver: 8, ver_device: 'dev-a', fp: 'L|1' } },
    { name: 'pushed by this device: the same content stays home', rec: live(1), hash: 'h-old', known: known({ fp: 'P|L|1' }), want: { push: false, ver: 7, ver_device: 'dev-b', fp: 'L|1' } },
    { name: 're-queued mark differs from the plain fingerprint', rec: live(1), hash: 'h-new', known: known({ fp: 'R|L|1' }), want: { push: true, ver: 8, ver_device: 'dev-a', fp: 'L|1' } },
  ]
  it.each(cases)('$name', (c) => {
    const p = planPush(c.rec, c.hash, c.known, 'dev-a')
    expect({ push: p.push, ver: p.ver, ver_device: p.ver_device, fp: p.fp }).toEqual(c.want)
    expect(p.hash).toBe(c.hash)
  })
})

describe('compareVersions and staleness', () => {
  it.each([
    [3, 'a', 2, 'z', 1],
    [2, 'z', 3, 'a', -1],
    [5, 'dev', 5, 'dev', 0],
    [5, 'b', 5, 'a', 1],
    [5, '', 5, 'a', -1],
    // Code units, not locale order: "Z" (0x5A) sorts before "a" (0x61).
    [5, 'Z', 5, 'a', -1],
    [5, '\uFF21', 5, '\u{1F600}', 1],
  ])('(%i, %s) against (%i, %s) → %i', (va, da, vb, db, want) => {
    expect(Math.sign(compareVersions(va, da, vb, db))).toBe(want)
  })

  it.each([
    { name: 'no version on the record', rec: {}, k: known({}), want: true },
    { name: 'nothing known', rec: { ver: 1, ver_device: '' }, k: undefined, want: true },
    { name: 'older', rec: { ver: 6, ver_device: 'zz' }, k: known({}), want: false },
    { name: 'the same version again', rec: { ver: 7, ver_device: 'dev-b' }, k: known({}), want: false },
    { name: 'newer', rec: { ver: 8, ver_device: '' }, k: known({}), want: true },
    { name: 'missing device reads as empty', rec: { ver: 7 }, k: known({ ver_device: '' }), want: false },
  ])('a pulled record is applied: $name → $want', (c) => expect(isNewer(c.rec, c.k)).toBe(c.want))
})

describe('payloadHash', () => {
  it('ignores key order at every depth but keeps array order', async () => {
    const a = await payloadHash('{"b":1,"a":{"y":[1,{"q":2,"p":3}],"x":null}}')
    expect(await payloadHash('{"a":{"x":null,"y":[1,{"p":3,"q":2}]},"b":1}')).toBe(a)
    expect(await payloadHash('{"a":{"x":null,"y":[{"p":3,"q":2},1]},"b":1}')).not.toBe(a)
    expect(a).toMatch(/^[0-9a-f]{64}$/)
  })

  it('hashes a text that is not JSON as it is', async () => {
    expect(canonicalPayload('not json {')).toBe('not json {')
    // SHA-256 of "abc".
    expect(await payloadHash('abc')).toBe('ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad')
  })

  it('tells a changed value apart and keeps unicode', async () => {
    expect(await payloadHash('{"t":"Sổ tay"}')).not.toBe(await payloadHash('{"t":"So tay"}'))
    expect(canonicalPayload('{"t":"Sổ","a":"\\u00e9"}')).toBe('{"a":"é","t":"Sổ"}')
  })

  it('of a payload already parsed is the hash of its text', async () => {
    const texts = ['{"b":1,"a":{"y":[1,{"q":2,"p":3}],"x":null}}', '{"t":"Sổ","a":"\\u00e9","n":[]}', '"just a text"', '[3,{"z":0,"a":false}]']
    expect(await canonicalHashes(texts.map((t) => canonicalValue(JSON.parse(t))))).toEqual(await payloadHashes(texts))
  })
})

describe('chunkPushRecords', () => {
  const r = (n: number | null) => ({ payload: n === null ? undefined : 'x'.repeat(n) })
  const sizes = (chunks: { payload?: string }[][]) => chunks.map((c) => c.map((x) => x.payload?.length ?? null))
  it.each([
    { name: 'nothing', recs: [] as (number | null)[], max: 3, chars: 10, want: [] as (number | null)[][] },
    { name: 'the count limit', recs: [1, 1, 1, 1], max: 3, chars: 10, want: [[1, 1, 1], [1]] },
    { name: 'exactly the character limit fits', recs: [4, 6, 1], max: 9, chars: 10, want: [[4, 6], [1]] },
    { name: 'one over the character limit starts a chunk', recs: [4, 7], max: 9, chars: 10, want: [[4], [7]] },
    { name: 'an oversized record is a chunk alone', recs: [2, 15, 3], max: 9, chars: 10, want: [[2], [15], [3]] },
    { name: 'an oversized record first', recs: [15, 3], max: 9, chars: 10, want: [[15], [3]] },
    { name: 'a payload that is not text counts 0', recs: [10, null, null], max: 9, chars: 10, want: [[10, null, null]] },
  ])('$name', (c) => expect(sizes(chunkPushRecords(c.recs.map(r), c.max, c.chars))).toEqual(c.want))

  it('keeps 400 records per chunk by default', () => {
    const chunks = chunkPushRecords(Array.from({ length: 801 }, () => r(1)))
    expect(chunks.map((c) => c.length)).toEqual([400, 400, 1])
  })
})

describe('minCipherChars against real AES-GCM', () => {
  // The payload envelope: base64 of nonce (12) ‖ ciphertext ‖ tag (16).
  async function seal(text: string): Promise<string> {
    const key = await crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, false, ['encrypt'])
    const iv = crypto.getRandomValues(new Uint8Array(12))
    const ct = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, new TextEncoder().encode(text)))
    const all = new Uint8Array(12 + ct.length)
    all.set(iv)
    all.set(ct, 12)
    return Buffer.from(all).toString('base64')
  }
  it.each([
    ['empty', ''],
    ['one byte', 'a'],
    ['two bytes', 'ab'],
    ['three bytes', 'abc'],
    ['a page of ASCII', 'x'.repeat(1000)],
  ])('is exact for ASCII: %s', async (_n, text) => {
    expect(minCipherChars(text.length)).toBe((await seal(text)).length)
  })
  it.each([
    ['Vietnamese', 'Sổ tay đồng bộ'.repeat(20)],
    ['three-byte', '漢字'.repeat(50)],
    ['surrogate pairs', '😀'.repeat(50)],
  ])('never overstates: %s', async (_n, text) => {
    expect(minCipherChars(text.length)).toBeLessThanOrEqual((await seal(text)).length)
  })
  it('puts the limit where a payload stops fitting', () => {
    // Base64 comes in fours: at most 16,777,212 characters, 12,582,909 bytes, 28 of them envelope.
    expect(minCipherChars(12_582_881)).toBe(16_777_212)
    expect(minCipherChars(12_582_882)).toBeGreaterThan(16_777_215)
  })
})

describe('itemTitle', () => {
  it.each([
    ['{"id":"1","title":"Chợ"}', 'Chợ'],
    ['{"id":"1","name":"An \\"Bé\\" Trần"}', 'An "Bé" Trần'],
    ['{"display_name":"Lan","title":"T"}', 'Lan'],
    ['{"subject":"Re: \\u0048i"}', 'Re: Hi'],
    ['{"title":"","name":"fallback"}', 'fallback'],
    [`{"title":"${'x'.repeat(81)}","name":"short"}`, 'short'],
    [`{"body":"${'y'.repeat(4100)}","title":"late"}`, ''],
    ['{"id":"1"}', ''],
    ['not json', ''],
  ])('%s → %s', (payload, want) => expect(itemTitle(payload)).toBe(want))
})

describe('the pull page', () => {
  it.each([
    { name: 'all applied', revs: [10, 11, 12], held: [] as number[], want: 12 },
    { name: 'the third of five failed', revs: [10, 11, 12, 13, 14], held: [12], want: 11 },
    { name: 'two failed: the lower holds', revs: [10, 11, 12, 13], held: [13, 11], want: 10 },
    { name: 'the first ever failed', revs: [1, 2], held: [1], want: null },
    { name: 'empty page', revs: [], held: [], want: null },
  ])('cursor: $name', (c) => expect(cursorAfterPage(c.revs, c.held)).toBe(c.want))

  it.each([
    [0, false, 1, true],
    [50, true, 1, true],
    [50, false, 200, true],
    [50, false, 199, false],
  ])('backup before cursor %i has_more %s page %i → %s', (cursor, more, n, want) => expect(pullNeedsBackup(cursor, more, n)).toBe(want))
})
