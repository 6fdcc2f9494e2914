// Work of the contacts feature that would stop the page (reading a large
// vCard file, grouping a large address book) runs in a background worker
// when one can start; otherwise, or when the worker cannot load its module
// (an old build in the cache), on the spot.

export interface WorkerAnswer<T> {
  progress?: number
  result?: T
  error?: string
}

/**
 * The worker `make` starts, or null where none can start. `make` holds the
 * `new Worker(new URL(…, import.meta.url))` itself: the build finds and
 * bundles a worker's module by that form.
 */
export function startWorker(make: () => Worker): Worker | null {
  if (typeof Worker === 'undefined') return null
  try {
    return make()
  } catch {
    return null
  }
}

/**
 * Posts `message` to the worker and answers its result; the worker posts
 * `{ progress }` while it works and then `{ result }` or `{ error }`.
 * Without a worker, `onSpot` answers.
 */
export function inBackground<T>(worker: Worker | null, message: unknown, onSpot: () => T, onProgress?: (share: number) => void): Promise<T> {
  if (!worker) {
    try {
      return Promise.resolve(onSpot())
    } catch (err) {
      return Promise.reject(err instanceof Error ? err : new Error(String(err)))
    }
  }
  return new Promise<T>((resolve, reject) => {
    worker.onmessage = (e: MessageEvent<WorkerAnswer<T>>) => {
      if (typeof e.data.progress === 'number') {
        onProgress?.(e.data.progress)
        return
      }
      worker.terminate()
      if (e.data.result !== undefined) resolve(e.data.result)
      else reject(new Error(e.data.error ?? 'the background work failed'))
    }
    worker.onerror = (e) => {
      worker.terminate()
      e.preventDefault()
      try {
        resolve(onSpot())
      } catch (err) {
        reject(err instanceof Error ? err : new Error(String(err)))
      }
    }
    worker.postMessage(message)
  })
}
