// The content index queue on a scripted native side: the full check in
// batches, pruning only after a whole pass, one indexing call at a time with
// its gap, vanished files dropped unless a copy is kept, short queries asking
// nothing; and the snippets read as text pieces, never as markup.
import { afterEach, describe, expect, it, vi } from 'vitest'
import {
  CONTENT_LAST_SCAN_KEY,
  createContentHitSearch,
  createContentIndexQueue,
  readContentLastScan,
  snippetSegments,
  snippetText,
  type ContentInvoke,
  type ContentQueueItem,
} from '@/plugins-builtin/files/contentIndex'

type Call = [string, Record<string, unknown>]

function setup(opts: { items?: ContentQueueItem[]; answer?: (cmd: string, args: Record<string, unknown>) => unknown; lastScan?: number } = {}) {
  const calls: Call[] = []
  let enabled = true
  const scanned: number[] = []
  let idsRead = 0
  const invoke = (async (cmd: string, args: Record<string, unknown>) => {
    calls.push([cmd, args])
    if (opts.answer) return opts.answer(cmd, args)
    if (cmd === 'files_content_check') return { stale: [], missing: [] }
    return null
  }) as ContentInvoke
  const q = createContentIndexQueue({
    invoke,
    enabled: () => enabled,
    listItems: async () => opts.items ?? [],
    allIds: async () => {
      idsRead++
      return (opts.items ?? []).map((i) => i.id).concat('trashed-1')
    },
    onChange: () => {},
    lastScan: () => opts.lastScan ?? 0,
    onScanned: (t) => scanned.push(t),
  })
  return { q, calls, scanned, idsRead: () => idsRead, disable: () => (enabled = false), named: (cmd: string) => calls.filter((c) => c[0] === cmd) }
}

const docs = (n: number, ext = 'pdf'): ContentQueueItem[] => Array.from({ length: n }, (_, i) => ({ id: `d${i}`, path: `/docs/f${i}.${ext}`, vaultHash: null }))

afterEach(() => vi.useRealTimers())

describe('full check', () => {
  it('checks 1,200 documents in batches of 500, 500 and 200, leaves images and videos out, then prunes with every id', async () => {
    const items = [...docs(1200), { id: 'img', path: '/p/a.PNG', vaultHash: null }, { id: 'vid', path: '/p/b.mp4', vaultHash: null }]
    const s = setup({ items })
    await s.q.scanAll()
    const checks = s.named('files_content_check').map((c) => (c[1].items as { id: string }[]).map((i) => i.id))
    expect(checks.map((b) => b.length)).toEqual([500, 500, 200])
    expect(checks.flat()).not.toContain('img')
    expect(checks.flat()).not.toContain('vid')
    expect(s.named('files_content_prune')).toEqual([['files_content_prune', { keep: [...items.map((i) => i.id), 'trashed-1'] }]])
    expect(s.q.progress()).toMatchObject({ scanned: true, total: 1200, running: false })
    expect(s.scanned).toHaveLength(1)
  })

  it('an index without entries is not pruned, and the library ids are not read for it', async () => {
    const s = setup({ items: docs(3), answer: (cmd) => (cmd === 'files_content_check' ? { stale: [], missing: [] } : cmd === 'files_content_stats' ? { entries: 0, withText: 0, chars: 0, bytes: 0 } : null) })
    await s.q.scanAll()
    expect(s.named('files_content_prune')).toEqual([])
    expect(s.q.progress().scanned).toBe(true)
    expect(s.idsRead()).toBe(0)
  })

  it('a check stopped in its middle prunes nothing and does not count as scanned', async () => {
    let q: ReturnType<typeof setup>['q'] | null = null
    const s = setup({
      items: docs(1200),
      answer: (cmd) => {
        if (cmd === 'files_content_check') {
          q!.stop()
          return { stale: ['d1'], missing: [] }
        }
        return null
      },
    })
    q = s.q
    await s.q.scanAll()
    expect(s.named('files_content_check')).toHaveLength(1)
    expect(s.named('files_content_prune')).toEqual([])
    expect(s.named('files_content_index')).toEqual([])
    expect(s.q.progress().scanned).toBe(false)
  })

  it('queues the stale, drops the missing without a copy, and keeps the one whose copy is kept', async () => {
    const items = [...docs(3), { id: 'kept', path: '/docs/k.docx', vaultHash: 'h'.repeat(64) }]
    const s = setup({ items, answer: (cmd) => (cmd === 'files_content_check' ? { stale: ['d0', 'd2'], missing: ['d1', 'kept'] } : null) })
    await s.q.scanAll()
    expect(s.named('files_content_remove')).toEqual([['files_content_remove', { itemIds: ['d1'] }]])
    expect(s.named('files_content_index').map((c) => c[1].itemId)).toEqual(['d0', 'd2'])
  })

  it('skips a recent check unless forced, and answers a running check with itself', async () => {
    const s = setup({ items: docs(2), lastScan: Date.now() - 60_000 })
    await s.q.scanAll(false)
    expect(s.named('files_content_check')).toEqual([])
    const a = s.q.scanAll()
    const b = s.q.scanAll()
    expect(b).toBe(a)
    await a
    expect(s.named('files_content_check')).toHaveLength(1)
  })
})

describe('indexing queue', () => {
  it('indexes one at a time with 60 ms between calls, one entry per item', async () => {
    vi.useFakeTimers()
    const s = setup()
    s.q.enqueue([{ id: 'a', path: '/x/a.md', vaultHash: null }, { id: 'b', path: '/x/b.txt', vaultHash: null }, { id: 'a', path: '/x/a2.md', vaultHash: null }])
    s.q.enqueue([{ id: 'c', path: '/x/c.jpg', vaultHash: null }])
    await vi.advanceTimersByTimeAsync(0)
    expect(s.named('files_content_index')).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(59)
    expect(s.named('files_content_index')).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(s.named('files_content_index').map((c) => c[1])).toEqual([{ itemId: 'b', path: '/x/b.txt' }, { itemId: 'a', path: '/x/a2.md' }])
    expect(s.q.progress()).toMatchObject({ pending: 0, running: false })
  })

  it('a file not found is dropped from the index only when no copy is kept', async () => {
    const s = setup({ answer: (cmd) => (cmd === 'files_content_index' ? Promise.reject(new Error('not_found')) : null) })
    s.q.enqueue([{ id: 'gone', path: '/x/a.md', vaultHash: null }])
    await s.q.pump()
    await new Promise((r) => setTimeout(r, 80))
    s.q.enqueue([{ id: 'kept', path: '/x/b.md', vaultHash: 'f'.repeat(64) }])
    await new Promise((r) => setTimeout(r, 20))
    expect(s.named('files_content_remove')).toEqual([['files_content_remove', { itemIds: ['gone'] }]])
  })

  it('stop empties the queue; nothing is indexed while disabled', async () => {
    vi.useFakeTimers()
    const s = setup()
    s.disable()
    s.q.enqueue(docs(3, 'txt'))
    await vi.advanceTimersByTimeAsync(500)
    expect(s.named('files_content_index')).toEqual([])
    s.q.stop()
    expect(s.q.progress().pending).toBe(0)
  })
})

describe('search', () => {
  it.each([
    ['', false],
    [' a ', false],
    ['ab', true],
  ])('query %j asks the index: %s', async (query, asks) => {
    const s = setup({ answer: () => [{ itemId: 'x', snippet: 'a' }] })
    await s.q.search(query)
    expect(s.named('files_content_search').length > 0).toBe(asks)
  })

  it('a failing search gives no hits', async () => {
    const s = setup({ answer: () => Promise.reject(new Error('db locked')) })
    expect(await s.q.search('report')).toEqual([])
  })
})

describe("the files view's content hits", () => {
  /** A search whose answers the test releases by hand, in any order. */
  function scripted() {
    const asked: { query: string; answer: (hits: Map<string, string> | Error) => void }[] = []
    const shown: string[][] = []
    const hits = createContentHitSearch(
      (query) => new Promise((ok, fail) => asked.push({ query, answer: (h) => (h instanceof Error ? fail(h) : ok(h)) })),
      (h) => shown.push([...h.keys()]),
    )
    return { hits, asked, shown }
  }
  const flush = () => vi.advanceTimersByTimeAsync(0)

  it('asks once the typing pauses, with the last query only', async () => {
    vi.useFakeTimers()
    const { hits, asked } = scripted()
    for (const q of ['r', 're', 'rep', 'repo']) {
      hits.update(q)
      await vi.advanceTimersByTimeAsync(100)
    }
    expect(asked).toEqual([])
    await vi.advanceTimersByTimeAsync(150)
    expect(asked.map((a) => a.query)).toEqual(['repo'])
  })

  it('drops the late answer of an older query and shows the newest', async () => {
    vi.useFakeTimers()
    const { hits, asked, shown } = scripted()
    hits.update('alpha')
    await vi.advanceTimersByTimeAsync(250)
    hits.update('beta')
    await vi.advanceTimersByTimeAsync(250)
    asked[1]!.answer(new Map([['b', 's']]))
    asked[0]!.answer(new Map([['a', 's']]))
    await flush()
    expect(shown).toEqual([['b']])
  })

  it.each([
    ['a query under two characters', async (h: ReturnType<typeof scripted>) => h.hits.update(' x ')],
    ['a failed search', async (h: ReturnType<typeof scripted>) => {
      h.hits.update('gamma')
      await vi.advanceTimersByTimeAsync(250)
      h.asked[0]!.answer(new Error('index locked'))
    }],
  ])('%s clears the hits', async (_name, act) => {
    vi.useFakeTimers()
    const h = scripted()
    await act(h)
    await flush()
    expect(h.shown).toEqual([[]])
  })

  it('after stop nothing arrives', async () => {
    vi.useFakeTimers()
    const { hits, asked, shown } = scripted()
    hits.update('delta')
    await vi.advanceTimersByTimeAsync(250)
    hits.update('delta!')
    hits.stop()
    await vi.advanceTimersByTimeAsync(1000)
    asked[0]!.answer(new Map([['d', 's']]))
    await flush()
    expect(asked).toHaveLength(1)
    expect(shown).toEqual([])
  })
})

describe('snippets', () => {
  it.each([
    ['plain', [{ text: 'plain', hit: false }]],
    ['…the \u0001quick\u0002 fox', [{ text: '…the ', hit: false }, { text: 'quick', hit: true }, { text: ' fox', hit: false }]],
    ['\u0001a\u0002\u0001b\u0002', [{ text: 'a', hit: true }, { text: 'b', hit: true }]],
    ['line\nbreak', [{ text: 'line break', hit: false }]],
    ['<img src=x onerror=alert(1)> \u0001<b>\u0002', [{ text: '<img src=x onerror=alert(1)> ', hit: false }, { text: '<b>', hit: true }]],
  ])('%j', (snippet, want) => expect(snippetSegments(snippet)).toEqual(want))

  it('reads as text with whitespace collapsed', () => expect(snippetText('  a \u0001b\u0002\n\n c ')).toBe('a b c'))
})

describe('last scan time', () => {
  it.each([
    [null, 0],
    ['abc', 0],
    ['-5', 0],
    ['1700000000000', 1700000000000],
  ])('%j reads as %d', (stored, want) => {
    expect(readContentLastScan({ getItem: (k) => (k === CONTENT_LAST_SCAN_KEY ? stored : null) })).toBe(want)
  })
})
