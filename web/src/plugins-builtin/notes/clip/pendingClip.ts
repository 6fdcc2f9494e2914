// The one web clip waiting for the user's confirmation. Every deep link is
// offered here first; a newly accepted clip replaces the one waiting.
import { parseClipLink } from './parse'
import { pendingClip } from './clipState'

export { pendingClip }

/** True when the link is a web clip (it is then waiting in the dialog). */
export function acceptClipLink(link: unknown): boolean {
  const clip = parseClipLink(link)
  if (clip === null) return false
  pendingClip.value = clip
  return true
}

export function dropPendingClip(): void {
  pendingClip.value = null
}
