// The page-wide event bus: event name → handlers, outliving every component.
export type BusHandler = (payload: unknown) => void

const handlers = new Map<string, Set<BusHandler>>()

function on(name: string, handler: BusHandler): () => void {
  let set = handlers.get(name)
  if (!set) {
    set = new Set()
    handlers.set(name, set)
  }
  set.add(handler)
  return () => {
    const s = handlers.get(name)
    if (!s) return
    s.delete(handler)
    if (s.size === 0) handlers.delete(name)
  }
}

function emit(name: string, payload?: unknown): void {
  const set = handlers.get(name)
  if (!set) return
  for (const h of [...set]) {
    try {
      h(payload)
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
