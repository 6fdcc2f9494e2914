// The program's links (zelk://…) that features take: each handler says
// whether a link is its own, and may bring an overlay (its dialog) that the
// shell draws from the first link it took. A link that comes before any
// handler took it (at start, before the features are set up) waits and is
// offered to each handler that arrives.
import { computed, shallowReactive, type Component } from 'vue'
import { contributions } from './owned'

export interface DeepLinkHandler {
  id: string
  order?: number
  /** Takes the link when it is this feature's (true); false leaves it to the others. */
  accept(url: string): boolean
  /** Drawn over the shell once the handler took a link. */
  overlay?: Component
}

export const deepLinkHandlers = contributions<DeepLinkHandler>((h) => h.id)

/** Links kept for a handler still to come; the oldest go first past this many. */
export const WAITING_LINKS_MAX = 20
const waiting: string[] = []
const took = shallowReactive(new Set<string>())

function offerTo(handlers: readonly DeepLinkHandler[], url: string): boolean {
  for (const h of handlers) {
    if (!h.accept(url)) continue
    took.add(h.id)
    return true
  }
  return false
}

/** Hands a link to the first handler that takes it; kept for later handlers when none does. */
export function offerDeepLink(url: string): boolean {
  if (offerTo(deepLinkHandlers.list(), url)) return true
  waiting.push(url)
  if (waiting.length > WAITING_LINKS_MAX) waiting.shift()
  return false
}

/** Adds a handler and offers it the links that are waiting. */
export function addDeepLinkHandler(owner: string, handler: DeepLinkHandler): () => void {
  const off = deepLinkHandlers.add(owner, handler)
  for (let i = 0; i < waiting.length; ) {
    if (offerTo([handler], waiting[i]!)) waiting.splice(i, 1)
    else i++
  }
  return off
}

/** The overlays to draw: those of the handlers that took a link. */
export const deepLinkOverlays = computed(() =>
  deepLinkHandlers.list().filter((h): h is DeepLinkHandler & { overlay: Component } => h.overlay !== undefined && took.has(h.id)),
)

/** Forgets the waiting links and what was taken (tests). */
export function resetDeepLinks(): void {
  waiting.length = 0
  took.clear()
}
