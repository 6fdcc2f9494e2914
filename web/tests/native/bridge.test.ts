import { describe, it, expect, afterEach, vi } from 'vitest'
import { readAnswer, listen, invoke } from '@/native/bridge'

function response(body: BodyInit, type: string, status = 200): Response {
  return new Response(body, { status, headers: { 'Content-Type': type } })
}

describe('bridge answers', () => {
  const cases: { name: string; res: () => Response; ok?: unknown; err?: string | RegExp }[] = [
    { name: 'ok value', res: () => response('{"ok":[1,2]}', 'application/json'), ok: [1, 2] },
    { name: 'ok null', res: () => response('{"ok":null}', 'application/json'), ok: null },
    { name: 'error text', res: () => response('{"err":"Command plugin:x|y not allowed by ACL"}', 'application/json', 400), err: 'Command plugin:x|y not allowed by ACL' },
    { name: 'not JSON', res: () => response('<html>', 'text/html', 404), err: /no JSON/ },
    { name: 'neither member', res: () => response('{"value":1}', 'application/json'), err: /neither ok nor err/ },
  ]
  it.each(cases)('$name', async (c) => {
    const p = readAnswer(c.res())
    if (c.err === undefined) await expect(p).resolves.toEqual(c.ok)
    else if (typeof c.err === 'string') await expect(p).rejects.toBe(c.err)
    else await expect(p).rejects.toThrow(c.err)
  })

  it('gives bytes of an octet-stream body as an ArrayBuffer', async () => {
    const buf = (await readAnswer(response(new Uint8Array([0, 171]), 'application/octet-stream'))) as ArrayBuffer
    expect(buf).toBeInstanceOf(ArrayBuffer)
    expect([...new Uint8Array(buf)]).toEqual([0, 171])
  })
})

describe('native mode', () => {
  afterEach(() => {
    delete window.__ZELK_NATIVE__
    vi.unstubAllGlobals()
  })

  it('calls through the injected post and delivers native events to listeners', async () => {
    const post = vi.fn(async () => response('{"ok":"1.2.3"}', 'application/json'))
    const fetchMock = vi.fn(async () => response('{"ok":"other"}', 'application/json'))
    vi.stubGlobal('fetch', fetchMock)
    window.__ZELK_NATIVE__ = { version: 1, post }
    await expect(invoke('plugin:app|version', {})).resolves.toBe('1.2.3')
    expect(post).toHaveBeenCalledWith('plugin:app|version', {})
    // The page never posts to the bridge itself: it has no token to send.
    expect(fetchMock).not.toHaveBeenCalled()
    window.__ZELK_NATIVE__ = { version: 1 }
    await expect(invoke('plugin:app|version', {})).rejects.toThrow(/no post/)

    const got: unknown[] = []
    const un = await listen('deep-link://new-url', (e) => got.push(e.payload))
    const broken = await listen('deep-link://new-url', () => {
      throw new Error('listener fault')
    })
    vi.spyOn(console, 'error').mockImplementation(() => {})
    window.__ZELK_NATIVE__.dispatch!('deep-link://new-url', ['zelk://clip?d=x'])
    un()
    broken()
    window.__ZELK_NATIVE__.dispatch!('deep-link://new-url', ['zelk://later'])
    expect(got).toEqual([['zelk://clip?d=x']])
  })
})
