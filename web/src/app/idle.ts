// Runs a task when the page is idle (at most 2 s later), or after 100 ms where
// idle callbacks do not exist. Answers a cancel function.
export function whenIdle(task: () => void | Promise<void>): () => void {
  const run = () => void Promise.resolve().then(task).catch((err) => console.error('[App] idle task failed:', err))
  if (typeof window.requestIdleCallback === 'function') {
    const id = window.requestIdleCallback(run, { timeout: 2000 })
    return () => window.cancelIdleCallback(id)
  }
  const id = setTimeout(run, 100)
  return () => clearTimeout(id)
}

/** How long a loaded page waits for a frame before going on without one (a hidden window paints none). */
export const FRAME_WAIT_MS = 200
/** How long the page's load is waited for at most (a resource that never finishes must not hold the start). */
export const LOAD_WAIT_MS = 3000

/**
 * Resolves once the page has loaded and painted its first frame after that
 * (in the task after the next animation frame), so that work started then
 * neither delays the document's load nor the frame painted after it.
 */
export function afterFirstFrame(): Promise<void> {
  return new Promise((resolve) => {
    const cap = setTimeout(resolve, LOAD_WAIT_MS)
    const done = () => {
      clearTimeout(cap)
      resolve()
    }
    const loaded = () => {
      if (typeof window.requestAnimationFrame !== 'function') return void setTimeout(done, 0)
      const noFrame = setTimeout(done, FRAME_WAIT_MS)
      window.requestAnimationFrame(() =>
        setTimeout(() => {
          clearTimeout(noFrame)
          done()
        }, 0),
      )
    }
    if (document.readyState === 'complete') loaded()
    else window.addEventListener('load', loaded, { once: true })
  })
}
