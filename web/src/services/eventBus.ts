// The page-wide event bus: event name → handlers, outliving every component.
// The shell's own events have typed payloads (BusEvents); a plugin's events
// ("<pluginId>:<name>", or any other name) carry whatever the plugin sends.
// A new shell event: one entry in BusEvents.

export interface BusEvents {
  /** Asks the shell to open a route (and select its sidebar item). */
  'zelk:navigate': { route: string }
}

/** The payload of an event: typed for the shell's events, unknown for the others. */
export type BusPayload<N extends string> = N extends keyof BusEvents ? BusEvents[N] : unknown
export type BusHandler<N extends string = string> = (payload: BusPayload<N>) => void

type AnyHandler = (payload: unknown) => void

const handlers = new Map<string, Set<AnyHandler>>()

function on<N extends string>(name: N, handler: BusHandler<N>): () => void {
  const h = handler as AnyHandler
  let set = handlers.get(name)
  if (!set) {
    set = new Set()
    handlers.set(name, set)
  }
  set.add(h)
  return () => {
    const s = handlers.get(name)
    if (!s) return
    s.delete(h)
    if (s.size === 0) handlers.delete(name)
  }
}

function emit<N extends string>(name: N, ...payload: N extends keyof BusEvents ? [BusEvents[N]] : [unknown?]): void {
  const set = handlers.get(name)
  if (!set) return
  for (const h of [...set]) {
    try {
      h(payload[0])
    } catch (err) {
      console.error(`[EventBus] Error in handler for "${name}":`, err)
    }
  }
}

function clearAll(): void {
  handlers.clear()
}

function listEvents(): string[] {
  return [...handlers.keys()]
}

export function useEventBus() {
  return { on, emit, clearAll, listEvents }
}
