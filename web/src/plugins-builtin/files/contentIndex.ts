// The interface's side of the file content index: which library items are
// sent to the native index, the one-at-a-time indexing queue, the full check
// of the library in batches (stale entries queued, vanished files dropped,
// entries of deleted items pruned), searching, and reading the marked
// snippets the index answers. The native side extracts and stores the text.
import type { CommandArgs, CommandResult, ContentHit } from '@/native/commands'
import { chunks } from '../rows'
import { errorText } from '@/services/errors'

export const CONTENT_CHECK_BATCH = 500
export const CONTENT_GAP_MS = 60
export const CONTENT_MIN_QUERY = 2
export const CONTENT_LOAD_INTERVAL_MS = 600_000
export const CONTENT_START_INTERVAL_MS = 21_600_000
export const CONTENT_START_DELAY_MS = 8000
export const CONTENT_LAST_SCAN_KEY = 'zelk:files-content-last-scan'

/** The documents whose text the index reads, by extension (any case). */
export const INDEXABLE_FILE =
  /\.(txt|text|md|markdown|mdx|csv|tsv|json|jsonc|yml|yaml|toml|ini|cfg|conf|log|tex|bib|srt|vtt|org|rst|adoc|ts|tsx|jsx|mjs|cjs|vue|svelte|py|rb|php|go|rs|java|kt|kts|swift|c|h|cc|cpp|hpp|cs|m|mm|scala|dart|lua|r|pl|sql|css|scss|sass|less|graphql|proto|dockerfile|makefile|gradle|properties|ics|vcf|eml|htm|html|xhtml|xml|rtf|docx|docm|dotx|xlsx|xlsm|xltx|pptx|pptm|ppsx|potx|odt|ods|odp|ott|epub|pdf)$/i

export interface ContentQueueItem {
  id: string
  path: string
  vaultHash: string | null
}

export interface ContentProgress {
  /** Queued items, plus one while an item is being indexed. */
  pending: number
  /** Indexing or checking. */
  running: boolean
  /** A full check finished since the last reset. */
  scanned: boolean
  /** Indexable items found by the last check. */
  total: number
}

type ContentCommand = 'files_content_index' | 'files_content_check' | 'files_content_prune' | 'files_content_remove' | 'files_content_search' | 'files_content_stats'
export type ContentInvoke = <K extends ContentCommand>(cmd: K, args: CommandArgs<K>) => Promise<CommandResult<K> | null | undefined>

export interface ContentQueueDeps {
  invoke: ContentInvoke
  enabled: () => boolean
  listItems: () => Promise<ContentQueueItem[]>
  allIds: () => Promise<string[]>
  onChange: (p: ContentProgress) => void
  lastScan: () => number
  onScanned: (time: number) => void
  gapMs?: number
}

export interface ContentIndexQueue {
  enqueue(items: readonly ContentQueueItem[]): void
  scanAll(force?: boolean, minInterval?: number): Promise<void>
  search(query: string, limit?: number): Promise<ContentHit[]>
  remove(ids: readonly string[]): Promise<void>
  stop(): void
  reset(): void
  progress(): ContentProgress
  pump(): Promise<void>
}

const indexable = (i: { id?: unknown; path?: unknown }): i is ContentQueueItem => typeof i.id === 'string' && i.id !== '' && typeof i.path === 'string' && INDEXABLE_FILE.test(i.path)

export function createContentIndexQueue(deps: ContentQueueDeps): ContentIndexQueue {
  const gap = deps.gapMs ?? CONTENT_GAP_MS
  const queue = new Map<string, ContentQueueItem>()
  let generation = 0
  let pumping = false
  let indexing = false
  let checking: Promise<void> | null = null
  let scanned = false
  let total = 0

  const progress = (): ContentProgress => ({ pending: queue.size + (indexing ? 1 : 0), running: indexing || checking !== null, scanned, total })
  const report = () => deps.onChange(progress())
  const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms))

  function put(items: readonly ContentQueueItem[]): boolean {
    let any = false
    for (const i of items) {
      if (!indexable(i)) continue
      queue.delete(i.id)
      queue.set(i.id, { id: i.id, path: i.path, vaultHash: i.vaultHash ?? null })
      any = true
    }
    return any
  }

  async function dropFromIndex(ids: string[]): Promise<void> {
    if (ids.length === 0) return
    await deps.invoke('files_content_remove', { itemIds: ids }).catch(() => {})
  }

  async function pump(): Promise<void> {
    if (pumping || !deps.enabled()) return
    pumping = true
    const gen = generation
    try {
      while (queue.size > 0 && deps.enabled() && gen === generation) {
        const next = queue.values().next().value!
        queue.delete(next.id)
        indexing = true
        try {
          await deps.invoke('files_content_index', { itemId: next.id, path: next.path })
        } catch (err) {
          // Gone from disk: its entry goes too, unless a kept copy still stands in for it.
          if (errorText(err).includes('not_found') && !next.vaultHash) await dropFromIndex([next.id])
        } finally {
          indexing = false
        }
        report()
        if (queue.size > 0) await sleep(gap)
      }
    } finally {
      pumping = false
    }
    report()
    if (gen !== generation && queue.size > 0) await pump()
  }

  async function check(): Promise<void> {
    const gen = generation
    const live = () => gen === generation && deps.enabled()
    const items = (await deps.listItems()).filter(indexable)
    total = items.length
    report()
    let whole = true
    for (const batch of chunks(items, CONTENT_CHECK_BATCH)) {
      if (!live()) {
        whole = false
        break
      }
      const r = await deps.invoke('files_content_check', { items: batch.map((i) => ({ id: i.id, path: i.path })) })
      const byId = new Map(batch.map((i) => [i.id, i]))
      const stale = (r?.stale ?? []).map((id) => byId.get(String(id))).filter((x): x is ContentQueueItem => x !== undefined)
      if (gen === generation) put(stale)
      await dropFromIndex((r?.missing ?? []).map(String).filter((id) => byId.has(id) && !byId.get(id)!.vaultHash))
      report()
      await sleep(0)
    }
    // Only a pass that went through every batch may say which entries are orphans.
    if (!whole || gen !== generation) return
    // An index without entries has none to prune: the library's ids (every
    // item's, a large list) are not read and sent for it.
    const stats = await deps.invoke('files_content_stats', {}).catch(() => null)
    if (!(stats && stats.entries === 0)) {
      const keep = await deps.allIds()
      await deps.invoke('files_content_prune', { keep }).catch(() => {})
    }
    scanned = true
    deps.onScanned(Date.now())
  }

  function scanAll(force = true, minInterval = CONTENT_LOAD_INTERVAL_MS): Promise<void> {
    if (!deps.enabled()) return Promise.resolve()
    if (checking) return checking
    if (!force) {
      const last = deps.lastScan()
      if (last > 0 && Date.now() - last < minInterval) return Promise.resolve()
    }
    const run = (async () => {
      try {
        await check()
      } catch (err) {
        console.warn('[Files] content scan failed:', err)
      } finally {
        checking = null
        report()
      }
      await pump()
    })()
    checking = run
    report()
    return run
  }

  return {
    enqueue(items) {
      if (!put(items)) return
      report()
      void pump()
    },
    scanAll,
    async search(query, limit = 50) {
      const q = String(query ?? '').trim()
      if (q.length < CONTENT_MIN_QUERY || !deps.enabled()) return []
      try {
        return (await deps.invoke('files_content_search', { query: q, limit })) ?? []
      } catch {
        return []
      }
    },
    async remove(ids) {
      for (const id of ids) queue.delete(id)
      await dropFromIndex([...ids])
    },
    stop() {
      generation += 1
      queue.clear()
      report()
    },
    reset() {
      generation += 1
      queue.clear()
      scanned = false
      deps.onScanned(0)
      report()
    },
    progress,
    pump,
  }
}

// ---- snippets --------------------------------------------------------------

export interface SnippetSegment {
  text: string
  hit: boolean
}

/** The snippet's pieces: U+0001 starts a hit, U+0002 ends it; line breaks read as spaces. */
export function snippetSegments(snippet: string): SnippetSegment[] {
  const out: SnippetSegment[] = []
  let hit = false
  let cur = ''
  const close = (nextHit: boolean) => {
    if (cur !== '') out.push({ text: cur, hit })
    cur = ''
    hit = nextHit
  }
  for (const ch of String(snippet ?? '')) {
    if (ch === '\u0001') close(true)
    else if (ch === '\u0002') close(false)
    else cur += ch === '\n' || ch === '\r' ? ' ' : ch
  }
  close(false)
  return out
}

/** The snippet as plain text, whitespace collapsed. */
export const snippetText = (snippet: string): string =>
  snippetSegments(snippet)
    .map((s) => s.text)
    .join('')
    .replace(/\s+/g, ' ')
    .trim()

// ---- the files view's content hits --------------------------------------------

/** The pause after the last keystroke before the view asks the index. */
export const CONTENT_SEARCH_DELAY_MS = 250

export interface ContentHitSearch {
  /** The search box changed: the pending search is cancelled; a short query clears the hits at once. */
  update(query: string): void
  /** Cancels the pending search and drops any answer still on its way. */
  stop(): void
}

/**
 * The content hits behind the files view's search box. Only the newest
 * query's answer is kept: an answer for an older one arriving late is
 * dropped, and a failed search gives no hits.
 */
export function createContentHitSearch(
  search: (query: string) => Promise<Map<string, string>>,
  onHits: (hits: Map<string, string>) => void,
  delayMs = CONTENT_SEARCH_DELAY_MS,
): ContentHitSearch {
  let timer: ReturnType<typeof setTimeout> | null = null
  let generation = 0
  const cancel = () => {
    generation += 1
    if (timer !== null) clearTimeout(timer)
    timer = null
  }
  return {
    update(query) {
      cancel()
      const q = String(query ?? '').trim()
      if (q.length < CONTENT_MIN_QUERY) {
        onHits(new Map())
        return
      }
      const mine = generation
      timer = setTimeout(() => {
        timer = null
        void search(q)
          .catch(() => new Map<string, string>())
          .then((hits) => {
            if (mine === generation) onHits(hits)
          })
      }, delayMs)
    },
    stop: cancel,
  }
}

/** The time of the last full check in ms (0 when unknown). */
export function readContentLastScan(storage: Pick<Storage, 'getItem'> | null = typeof localStorage === 'undefined' ? null : localStorage): number {
  const n = Number(storage?.getItem(CONTENT_LAST_SCAN_KEY) ?? '')
  return Number.isFinite(n) && n > 0 ? n : 0
}

export function writeContentLastScan(time: number, storage: Pick<Storage, 'setItem' | 'removeItem'> | null = typeof localStorage === 'undefined' ? null : localStorage): void {
  try {
    if (time > 0) storage?.setItem(CONTENT_LAST_SCAN_KEY, String(time))
    else storage?.removeItem(CONTENT_LAST_SCAN_KEY)
  } catch {
    /* storage full or refused: the next start checks again */
  }
}
