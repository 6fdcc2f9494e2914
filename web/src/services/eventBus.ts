// The page-wide event bus: event name → handlers, outliving every component.
// The shell's own events have typed payloads (BusEvents); a plugin's events
// ("<pluginId>:<name>", or any other name) carry whatever the plugin sends,
// and reach only the listeners that asked to hear installed plugins.
// A new shell event: one entry in BusEvents.

export interface BusEvents {
  /** Asks the shell to open a route (and select its sidebar item). */
  'zelk:navigate': { route: string }
  /** A plugin's setup finished and it runs (the loader). */
  'plugin:loaded': { pluginId: string; version: string }
  /** A running plugin was stopped (the loader). */
  'plugin:unloaded': { pluginId: string }
}

/** The payload of an event: typed for the shell's events, unknown for the others. */
export type BusPayload<N extends string> = N extends keyof BusEvents ? BusEvents[N] : unknown
export type BusHandler<N extends string = string> = (payload: BusPayload<N>) => void

type AnyHandler = (payload: unknown) => void

/** Event name → handler → whether it hears the events that installed plugins emit. */
const handlers = new Map<string, Map<AnyHandler, boolean>>()

export interface ListenOptions {
  /**
   * Whether events an installed plugin emits reach the handler too. Off by
   * default: the shell and the built-in features act only on the program's
   * own events, so a plugin cannot make them act by emitting one of their
   * names (creating a note, a task, an event); an installed plugin's own
   * listeners hear both.
   */
  fromPlugins?: boolean
}

function on<N extends string>(name: N, handler: BusHandler<N>, options: ListenOptions = {}): () => void {
  const h = handler as AnyHandler
  let set = handlers.get(name)
  if (!set) {
    set = new Map()
    handlers.set(name, set)
  }
  set.set(h, options.fromPlugins === true)
  return () => {
    const s = handlers.get(name)
    if (!s) return
    s.delete(h)
    if (s.size === 0) handlers.delete(name)
  }
}

function deliver(name: string, payload: unknown, fromPlugin: boolean): void {
  const set = handlers.get(name)
  if (!set) return
  for (const [h, fromPlugins] of [...set]) {
    if (fromPlugin && !fromPlugins) continue
    try {
      h(payload)
    } catch (err) {
      console.error(`[EventBus] Error in handler for "${name}":`, err)
    }
  }
}

/** An event of the program itself (the shell, a built-in feature): every listener hears it. */
function emit<N extends string>(name: N, ...payload: N extends keyof BusEvents ? [BusEvents[N]] : [unknown?]): void {
  deliver(name, payload[0], false)
}

/** An event an installed plugin emitted: only listeners that asked for plugins' events hear it. */
function emitFromPlugin(name: string, payload?: unknown): void {
  deliver(name, payload, true)
}

function clearAll(): void {
  handlers.clear()
}

function listEvents(): string[] {
  return [...handlers.keys()]
}

export function useEventBus() {
  return { on, emit, emitFromPlugin, clearAll, listEvents }
}
