// The background side of the version comparison.
import { diffHtmlNow } from './diff'

self.onmessage = (e: MessageEvent<{ id: number; oldHtml: string; newHtml: string; imageLabel: string }>) => {
  const { id, oldHtml, newHtml, imageLabel } = e.data
  let parts = null
  try {
    parts = diffHtmlNow(oldHtml, newHtml, imageLabel)
  } catch {
    parts = null
  }
  self.postMessage({ id, parts })
}
