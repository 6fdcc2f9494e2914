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
