// Where sandboxed plugins' frames show. Every frame sits in one fixed layer
// above the page and is laid over the element of the surface that shows it
// (its anchor) while that surface is shown, hidden otherwise. The surfaces
// attach and detach here, the host places and releases its frames here and
// hears when one is shown or hidden, and a plugin sleeping behind its proxies
// is woken through the sleeper hooks that the lazy start registers. This
// module imports nothing of the host, the lazy start or the surfaces.

export const LAYER_ID = 'zelk-sandbox-layer'

/** What the host hears of its frame being shown and hidden. */
export interface FrameHooks {
  /** The frame is laid over a surface; `changed` when it shows another surface than before. */
  shown(surface: string, changed: boolean): void
  hidden(): void
}

interface Placement {
  frame: HTMLIFrameElement
  anchor: HTMLElement | null
  surface: string | null
  hooks: FrameHooks
}

const placements = new Map<string, Placement>()

/**
 * The lazy start's part: whether a plugin sleeps behind its proxies, dropping
 * or restoring them when the host stops its frame, and waking it.
 */
export interface Sleepers {
  has(id: string): boolean
  drop(id: string): void
  restore(id: string): void
  wake(id: string, reason: 'user' | 'search'): Promise<void>
}

let sleepers: Sleepers = { has: () => false, drop: () => {}, restore: () => {}, wake: async () => {} }

export function setSleepers(s: Sleepers): void {
  sleepers = s
}

export const currentSleepers = (): Sleepers => sleepers

/** Whether a plugin sleeps behind its proxies (its surface then wakes it instead of showing an error). */
export const isFrameSleeping = (id: string): boolean => sleepers.has(id)

/** Starts a sleeping plugin (or marks a running one used); rejects when it cannot start. */
export const wakeFrame = (id: string): Promise<void> => sleepers.wake(id, 'user')

// ---- the layer and placement -----------------------------------------------------------

function layer(): HTMLElement {
  let el = document.getElementById(LAYER_ID)
  if (!el || !el.isConnected) {
    el = document.createElement('div')
    el.id = LAYER_ID
    el.setAttribute('style', 'position:fixed;inset:0;pointer-events:none;z-index:var(--z-base, 1);')
    document.body.appendChild(el)
  }
  return el
}

export function hideFrame(frame: HTMLIFrameElement): void {
  Object.assign(frame.style, { visibility: 'hidden', pointerEvents: 'none', width: '0px', height: '0px' })
}

function position(p: Placement): void {
  const a = p.anchor
  const r = a && a.isConnected ? a.getBoundingClientRect() : null
  if (!r || (r.width === 0 && r.height === 0)) {
    hideFrame(p.frame)
    return
  }
  Object.assign(p.frame.style, {
    visibility: 'visible',
    pointerEvents: 'auto',
    left: `${r.left}px`,
    top: `${r.top}px`,
    width: `${r.width}px`,
    height: `${r.height}px`,
  })
}

let listening = false
let resizeObserver: ResizeObserver | null = null
let repositionQueued = false

function repositionAll(): void {
  if (repositionQueued) return
  repositionQueued = true
  requestAnimationFrame(() => {
    repositionQueued = false
    for (const p of placements.values()) if (p.anchor) position(p)
  })
}

function listen(): void {
  if (listening) return
  listening = true
  window.addEventListener('resize', repositionAll)
  window.addEventListener('scroll', repositionAll, true)
  if (typeof ResizeObserver !== 'undefined') resizeObserver = new ResizeObserver(repositionAll)
}

/** Puts a plugin's frame into the layer, hidden until a surface attaches it. */
export function placeFrame(id: string, frame: HTMLIFrameElement, hooks: FrameHooks): void {
  listen()
  const before = placements.get(id)
  if (before?.anchor) resizeObserver?.unobserve(before.anchor)
  placements.set(id, { frame, anchor: null, surface: null, hooks })
  layer().appendChild(frame)
}

/** Forgets a frame's placement (the host removes the element itself); a newer frame of the plugin stays. */
export function releaseFrame(id: string, frame: HTMLIFrameElement): void {
  const p = placements.get(id)
  if (!p || p.frame !== frame) return
  if (p.anchor) resizeObserver?.unobserve(p.anchor)
  placements.delete(id)
}

export const frameOf = (id: string): HTMLIFrameElement | undefined => placements.get(id)?.frame

/** Whether a surface shows the plugin's frame now. */
export const isFrameAnchored = (id: string): boolean => (placements.get(id)?.anchor ?? null) !== null

/** Lays the plugin's frame over a surface's element, showing that surface. */
export function attachFrame(id: string, surface: string, el: HTMLElement): void {
  const p = placements.get(id)
  if (!p) return
  if (p.anchor && p.anchor !== el) resizeObserver?.unobserve(p.anchor)
  p.anchor = el
  resizeObserver?.observe(el)
  const changed = p.surface !== surface
  p.surface = surface
  p.hooks.shown(surface, changed)
  position(p)
}

/** Hides the frame when the element it lies over is the one going away. */
export function detachFrame(id: string, el: HTMLElement): void {
  const p = placements.get(id)
  if (!p || p.anchor !== el) return
  p.hooks.hidden()
  resizeObserver?.unobserve(el)
  p.anchor = null
  hideFrame(p.frame)
}
