// A bounded window over a long ordered listing that lives in the database:
// the listing's row count (so a scroll bar can stand for all of it) and at
// most `max` consecutive rows around the place asked for. Reads step from
// the window's edge row (a keyset read, as cheap deep in the listing as at
// its top) when the place asked for touches the window, and read by
// position only for a jump. A write marks the window stale: a read that was
// running when it happened is dropped and made again, so a page read before
// a write never overwrites what the write changed.
export interface WindowSource<T> {
  /** How many rows the listing has. */
  count(): Promise<number>
  /** At most `limit` rows from position `offset` on. */
  at(offset: number, limit: number): Promise<T[]>
  /** At most `limit` rows right after (or right before, backward) the given row, in listing order. */
  next?(row: T, limit: number, backward: boolean): Promise<T[]>
}

export interface WindowView<T> {
  /** The listing's row count. */
  count: number
  /** The position of rows[0] in the listing. */
  start: number
  rows: readonly T[]
  /** Whether the first read of this listing has ended. */
  ready: boolean
}

export interface Span {
  start: number
  end: number
}

export type WindowRead<T> =
  | { kind: 'at'; offset: number; limit: number }
  | { kind: 'next'; from: T; offset: number; limit: number; backward: boolean }

/** The span cut to the listing, and widened to whole pages without passing `max` rows. */
export function clampSpan(want: Span, count: number, page: number, max: number): Span {
  const start = Math.max(0, Math.min(want.start, count))
  const end = Math.max(start, Math.min(count, want.end, start + max))
  const widened = Math.min(count, Math.max(end, start + page), start + max)
  return { start, end: widened }
}

/**
 * What to read so that the window holds the span: nothing when it does;
 * the rows after (or before) the window when the span reaches just past one
 * edge of it; else the span from its position.
 */
export function planRead<T>(view: WindowView<T>, want: Span, page: number, max: number, keyset: boolean): WindowRead<T> | null {
  const span = clampSpan(want, view.count, page, max)
  if (span.end <= span.start) return null
  const have = { start: view.start, end: view.start + view.rows.length }
  if (span.start >= have.start && span.end <= have.end) return null
  if (keyset && view.rows.length > 0) {
    if (span.start >= have.start && span.start <= have.end && span.end > have.end) {
      const limit = Math.min(max, Math.max(page, span.end - have.end))
      return { kind: 'next', from: view.rows[view.rows.length - 1]!, offset: have.end, limit, backward: false }
    }
    if (span.end <= have.end && span.end >= have.start && span.start < have.start) {
      const limit = Math.min(have.start, max, Math.max(page, have.start - span.start))
      return { kind: 'next', from: view.rows[0]!, offset: have.start - limit, limit, backward: true }
    }
  }
  return { kind: 'at', offset: span.start, limit: span.end - span.start }
}

/**
 * The window after a read: the rows read joined to the window when they
 * follow on from it (else they replace it), then cut to `max` rows keeping
 * those nearest the span asked for.
 */
export function applyRead<T>(view: WindowView<T>, read: WindowRead<T>, rows: readonly T[], want: Span, max: number): WindowView<T> {
  let start: number
  let all: T[]
  if (read.kind === 'next' && !read.backward) {
    start = view.start
    all = [...view.rows, ...rows]
  } else if (read.kind === 'next') {
    // Fewer rows than asked came back before the window: the listing changed; they still end where the window starts.
    start = Math.max(0, view.start - rows.length)
    all = [...rows, ...view.rows]
  } else {
    start = read.offset
    all = [...rows]
  }
  if (all.length > max) {
    const centre = Math.floor((want.start + want.end) / 2)
    const from = Math.max(start, Math.min(start + all.length - max, centre - Math.floor(max / 2)))
    all = all.slice(from - start, from - start + max)
    start = from
  }
  return { count: view.count, start, rows: all, ready: view.ready }
}

export interface PagedWindow<T> {
  /** Asks for the rows of the span (what is rendered); reads what the window lacks. */
  show(span: Span): Promise<void>
  /** Reads the count and the window again (after a write, or for another listing); a read running now is made again. */
  reload(): Promise<void>
  /** The window now. */
  view(): WindowView<T>
  /** Forgets everything (the listing is no longer shown). */
  clear(): void
}

export interface PagedWindowOptions<T> {
  source: () => WindowSource<T> | null
  page: number
  max: number
  onChange: (view: WindowView<T>) => void
  /** Called with a read's failure; the window stays as it was. */
  onError?: (err: unknown) => void
}

export function createPagedWindow<T>(opts: PagedWindowOptions<T>): PagedWindow<T> {
  const { page, max } = opts
  let current: WindowView<T> = { count: 0, start: 0, rows: [], ready: false }
  let want: Span = { start: 0, end: page }
  // Bumped by every reload: a read that started under another revision is stale.
  let revision = 0
  let stale = true
  let running: Promise<void> | null = null
  let again = false

  function set(next: WindowView<T>) {
    current = next
    opts.onChange(next)
  }

  async function readOnce(): Promise<boolean> {
    const src = opts.source()
    if (!src) return false
    const rev = revision
    if (stale) {
      const count = await src.count()
      // The window is read again where it was (or where it is asked for), never past the new end.
      const span = clampSpan(want, count, page, max)
      const rows = span.end > span.start ? await src.at(span.start, span.end - span.start) : []
      if (rev !== revision) return true
      stale = false
      set({ count, start: span.start, rows, ready: true })
      return true
    }
    const read = planRead(current, want, page, max, src.next !== undefined)
    if (!read) return false
    const rows = read.kind === 'next' ? await src.next!(read.from, read.limit, read.backward) : await src.at(read.offset, read.limit)
    if (rev !== revision) return true
    set(applyRead(current, read, rows, want, max))
    // A keyset read that came back short reached an end the count did not expect: the listing changed.
    if (read.kind === 'next' && rows.length < read.limit && (read.backward ? current.start > 0 : current.start + current.rows.length < current.count)) {
      stale = true
      return true
    }
    return read.kind === 'next'
  }

  async function pump(): Promise<void> {
    try {
      // Goes on while a read was overtaken, or the span asked for moved meanwhile.
      for (let guard = 0; guard < 50; guard++) {
        again = false
        let more = false
        try {
          more = await readOnce()
        } catch (err) {
          opts.onError?.(err)
          return
        }
        if (!more && !again) return
      }
    } finally {
      running = null
    }
  }

  function run(): Promise<void> {
    again = true
    running ??= pump()
    return running
  }

  return {
    show(span) {
      want = { start: Math.max(0, Math.floor(span.start)), end: Math.max(0, Math.ceil(span.end)) }
      return run()
    },
    reload() {
      revision += 1
      stale = true
      return run()
    },
    view: () => current,
    clear() {
      revision += 1
      stale = true
      want = { start: 0, end: page }
      set({ count: 0, start: 0, rows: [], ready: false })
    },
  }
}
