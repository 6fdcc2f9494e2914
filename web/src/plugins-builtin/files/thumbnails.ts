// The grid's thumbnail loader: loads only near the viewport (a few at a
// time), releases the images far from it, and never asks again for a file
// that gave none while it stays bound.
export type ThumbState = 'idle' | 'queued' | 'loading' | 'done' | 'none'

type ObserverCtor = new (cb: IntersectionObserverCallback, init?: IntersectionObserverInit) => Pick<IntersectionObserver, 'observe' | 'unobserve' | 'disconnect'>

export interface ThumbnailLoaderOptions {
  root: Element | null
  concurrency: number
  nearMargin: string
  farMargin: string
  onChange: (key: string, url: string | null) => void
  revoke: (url: string) => void
  /** The intersection observer to use (none: every key is queued at once). */
  observer?: ObserverCtor | null
}

interface Entry {
  state: ThumbState
  els: Set<Element>
  load: (() => Promise<string | null>) | null
  url: string | null
}

export function createThumbnailLoader(opts: ThumbnailLoaderOptions) {
  const entries = new Map<string, Entry>()
  const keyOf = new Map<Element, string>()
  const visible = new Set<string>()
  let queue: string[] = []
  let active = 0
  let disposed = false
  const Ctor = opts.observer === undefined ? (typeof IntersectionObserver === 'undefined' ? null : IntersectionObserver) : opts.observer

  const dequeue = (key: string) => (queue = queue.filter((k) => k !== key))

  function enqueue(key: string, e: Entry) {
    if (e.state !== 'idle') return
    e.state = 'queued'
    queue.push(key)
    pump()
  }

  function pump() {
    while (!disposed && active < opts.concurrency && queue.length > 0) {
      const key = queue.shift()!
      const e = entries.get(key)
      if (!e || e.state !== 'queued') continue
      if (!e.load || !visible.has(key)) {
        e.state = 'idle'
        continue
      }
      e.state = 'loading'
      active += 1
      void e
        .load()
        .catch(() => null)
        .then((url) => {
          active -= 1
          const now = entries.get(key)
          if (disposed || now !== e || e.els.size === 0 || e.state !== 'loading') {
            if (url) opts.revoke(url)
            if (e.state === 'loading') e.state = 'idle'
          } else if (url) {
            e.state = 'done'
            e.url = url
            opts.onChange(key, url)
          } else e.state = 'none'
          pump()
        })
    }
  }

  const near = Ctor
    ? new Ctor(
        (list) => {
          for (const it of list) {
            const key = keyOf.get(it.target)
            const e = key === undefined ? undefined : entries.get(key)
            if (!key || !e) continue
            if (it.isIntersecting) {
              visible.add(key)
              enqueue(key, e)
            } else {
              visible.delete(key)
              if (e.state === 'queued') {
                e.state = 'idle'
                dequeue(key)
              }
            }
          }
        },
        { root: opts.root, rootMargin: opts.nearMargin },
      )
    : null
  const far = Ctor
    ? new Ctor(
        (list) => {
          for (const it of list) {
            if (it.isIntersecting) continue
            const key = keyOf.get(it.target)
            const e = key === undefined ? undefined : entries.get(key)
            if (!key || !e) continue
            if (e.state === 'done' && e.url) {
              opts.revoke(e.url)
              e.url = null
              e.state = 'idle'
              opts.onChange(key, null)
            } else if (e.state === 'loading') e.state = 'idle'
          }
        },
        { root: opts.root, rootMargin: opts.farMargin },
      )
    : null

  function unobserve(el: Element) {
    const key = keyOf.get(el)
    if (key === undefined) return
    keyOf.delete(el)
    near?.unobserve(el)
    far?.unobserve(el)
    const e = entries.get(key)
    if (!e) return
    e.els.delete(el)
    if (e.els.size > 0) return
    // A key that gave no thumbnail stays known, so it is not asked again.
    if (e.state === 'none') return
    if (e.url) opts.revoke(e.url)
    dequeue(key)
    visible.delete(key)
    entries.delete(key)
  }

  function observe(el: Element, key: string, load: () => Promise<string | null>) {
    if (disposed) return
    const old = keyOf.get(el)
    if (old === key) {
      entries.get(key)!.load = load
      return
    }
    if (old !== undefined) unobserve(el)
    let e = entries.get(key)
    if (!e) {
      e = { state: 'idle', els: new Set(), load, url: null }
      entries.set(key, e)
    }
    e.els.add(el)
    e.load = load
    keyOf.set(el, key)
    if (e.state === 'done' && e.url) opts.onChange(key, e.url)
    if (near && far) {
      near.observe(el)
      far.observe(el)
    } else {
      visible.add(key)
      enqueue(key, e)
    }
  }

  function dispose() {
    disposed = true
    for (const e of entries.values()) if (e.url) opts.revoke(e.url)
    near?.disconnect()
    far?.disconnect()
    entries.clear()
    keyOf.clear()
    visible.clear()
    queue = []
  }

  return {
    observe,
    unobserve,
    dispose,
    get stats() {
      return { active, queued: queue.length, urls: [...entries.values()].filter((e) => e.url !== null).length }
    },
    stateOf: (key: string): ThumbState | null => entries.get(key)?.state ?? null,
  }
}

export type ThumbnailLoader = ReturnType<typeof createThumbnailLoader>

const THUMB_EXTENSIONS = new Set(
  'jpg jpeg jfif png gif webp bmp tif tiff heic heif avif ico pdf mp4 m4v mov avi mkv webm 3gp doc docx xls xlsx ppt pptx odt ods odp rtf pages numbers key epub'.split(' '),
)

/** Whether the grid asks for an item's thumbnail (never for folders, path-less items or SVG). */
export function thumbnailEligible(item: { mimeType: string; fsPath: string }): boolean {
  const m = item.mimeType.toLowerCase()
  if (m === 'folder' || item.fsPath === '' || m === 'image/svg+xml') return false
  if (m.startsWith('image/') || m.startsWith('video/') || m.includes('pdf')) return true
  const dot = item.fsPath.lastIndexOf('.')
  return dot >= 0 && THUMB_EXTENSIONS.has(item.fsPath.slice(dot + 1).toLowerCase())
}

/** The cache key: a changed file (path, time or size) gets a new thumbnail. */
export const thumbnailKey = (item: { id: string; fsPath: string; mtime: string | null; size: number }): string => [item.id, item.fsPath, item.mtime ?? '', item.size].join('|')
