// A pending save must not be lost when the page goes away: it runs when the
// page is hidden, when it is left and before it unloads. Whichever of these
// comes first saves; the later ones find nothing left to save.

/** Runs flush whenever the page is hidden, left or about to unload; answers the function that stops it. */
export function flushOnPageLeave(flush: () => void): () => void {
  const onVisibility = () => {
    if (document.visibilityState === 'hidden') flush()
  }
  document.addEventListener('visibilitychange', onVisibility)
  window.addEventListener('pagehide', flush)
  window.addEventListener('beforeunload', flush)
  return () => {
    document.removeEventListener('visibilitychange', onVisibility)
    window.removeEventListener('pagehide', flush)
    window.removeEventListener('beforeunload', flush)
  }
}
